// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/EmbeddingFolder.h"

#include "platform/core/Log.h"

#include <glib.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace snq {
namespace {

// Names the folders and also recognises them later. removeFoldersOfEndedInstances() has its length
// written in as 3, so the two must change together.
constexpr const char* kPrefix = "SNQ";

// Makes `dir` (its parent must exist) as a private folder of ours, or checks that it is one: a
// real directory, not a link, owned by us, closed to others.
bool makePrivateFolder(const fs::path& dir) {
    // An existing entry is not a failure yet; the checks below decide whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    // lstat() looks at the link itself, so a symbolic link fails S_ISDIR even when it points to a
    // folder of ours.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    // Any group or other bit counts: 0755 & 0077 leaves 0055, so the mode is set to 0700.
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return false;
    return true;
}

// Shared by instanceFolder() and removeInstanceFolder(); an empty path means no folder is in use.
fs::path& madeFolder() {
    static fs::path folder; // main thread only
    return folder;
}

} // namespace

fs::path EmbeddingFolder::baseFolder() {
    // GLib falls back to the user's cache folder when XDG_RUNTIME_DIR is not set.
    return fs::path(g_get_user_runtime_dir()) / "sonquill";
}

fs::path EmbeddingFolder::instanceFolder() {
    fs::path& folder = madeFolder();
    if (!folder.empty())
        return folder;
    const fs::path base = baseFolder();
    std::error_code ec;
    // Only the parent is made this way. The base itself is left to makePrivateFolder(), which sets
    // its mode and checks its owner. An error here shows up as a failed mkdir() there.
    fs::create_directories(base.parent_path(), ec);
    const fs::path mine = base / (kPrefix + std::to_string(::getpid()));
    // The base must come first, as mkdir() makes one level only. On failure nothing is remembered,
    // so the next call tries again.
    if (!makePrivateFolder(base) || !makePrivateFolder(mine)) {
        log::warning("Browser: no private folder for embedding pages at %s", mine.c_str());
        return {};
    }
    folder = mine;
    return folder;
}

void EmbeddingFolder::removeInstanceFolder() {
    fs::path& folder = madeFolder();
    if (folder.empty())
        return;
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec)
        log::warning("Browser: could not remove %s: %s", folder.c_str(), ec.message().c_str());
    folder.clear();
}

bool EmbeddingFolder::isRunning(pid_t pid) {
    // Signal 0 only tests for existence, and EPERM means the process exists under another user.
    // Zero and negative numbers would address process groups, so they are excluded.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

int EmbeddingFolder::removeFoldersOfEndedInstances(const fs::path& base) {
    int removed = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Accepts the prefix and one to ten digits, which std::stoll() can always hold. "SNQ4321"
        // passes, while "SNQ" and "SNQ12a" are left alone.
        if (name.rfind(kPrefix, 0) != 0 || name.size() == 3 || name.size() > 13 ||
            name.find_first_not_of("0123456789", 3) != std::string::npos)
            continue;
        const long long pid = std::stoll(name.substr(3));
        if (pid == ::getpid() || isRunning(static_cast<pid_t>(pid)))
            continue;
        // A separate error code, so one folder that cannot be removed does not end the loop
        // through `ec`.
        std::error_code gone;
        fs::remove_all(it->path(), gone);
        if (!gone)
            ++removed;
    }
    return removed;
}

} // namespace snq
