// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/MRWFFileManagerExtensions.h"

#include "platform/core/UniqueFd.h"

#include "support/MRWFStringExtensions.h"
#include "platform/core/Log.h"

#include <gio/gio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace snq {
namespace {

// Creates, prunes and probes folders, and turns paths into file references and standard locations.
// Work on folder chains goes one level at a time: creation walks down from the outermost
// component, while pruning climbs from the removed object until a folder is occupied or the given
// limit is reached. Limits are compared as standardised text, but the file operations use the path
// as the caller wrote it. The standard folders come from environment variables first and from the
// home folder otherwise. Nothing is kept between calls, so each answer reflects the disk and
// environment at that moment.
bool isFolder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeFolder(const fs::path& path, const DirectoryAttributes& attributes) {
    const mode_t mode = attributes.posixPermissions.value_or(0777);
    if (::mkdir(path.c_str(), mode) != 0) {
        // Saved at once, because the stat in isFolder can overwrite errno before it is logged.
        const int error = errno;
        // Another thread or instance may have made it in the meantime.
        if (error == EEXIST && isFolder(path))
            return true;
        log::warning("Could not create the folder %s: %s", path.c_str(), std::strerror(error));
        return false;
    }
    // mkdir takes the umask off the mode, so 0777 under a umask of 022 gives 0755; chmod then sets
    // the exact bits asked for. A failure here is only logged, and the folder still counts as
    // made.
    if (attributes.posixPermissions && ::chmod(path.c_str(), *attributes.posixPermissions) != 0)
        log::warning("Could not set the permissions of %s: %s", path.c_str(), std::strerror(errno));
    return true;
}

std::string withoutTrailingSeparator(std::string text) {
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Whether `path` lies inside the folder `folder` (both standardised), compared component by
// component so that "/music/Sonquill" is not taken to be inside "/music/Son".
bool isInside(const std::string& path, const std::string& folder) {
    // The path must be longer than the folder, so a folder does not count as lying inside itself.
    // This also keeps the index in the next test within the string.
    if (folder.empty() || path.size() <= folder.size() ||
        path.compare(0, folder.size(), folder) != 0)
        return false;
    // The root already ends in its separator: for "/music" the character at index 1 is "m", not
    // "/", so the root needs its own case.
    return folder == "/" || path[folder.size()] == '/';
}

bool holdsAnyEntry(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return true; // cannot tell: treat as occupied and keep it
    bool any = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            any = true;
            break;
        }
    }
    ::closedir(dir);
    return any;
}

OSErr statusForErrno(int error) {
    // Callers see only three failures: nothing usable at that path, no permission, and ioErr for
    // whatever else went wrong.
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return fnfErr;
    case EACCES:
    case EPERM:
        return afpAccessDenied;
    default:
        return ioErr;
    }
}

std::string home() {
    return stringByExpandingTildeInPath("~");
}

// An XDG base directory: the variable when it holds an absolute path, else home + fallback.
std::optional<fs::path> xdgFolder(const char* variable, const char* fallback) {
    // A relative value is ignored like an unset one, as the XDG base directory specification asks.
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/')
        return fs::path(value);
    const std::string h = home();
    if (h.empty())
        return std::nullopt;
    return fs::path(h) / fallback;
}

// The value of XDG_MUSIC_DIR in user-dirs.dirs: "$HOME/..." or an absolute path, in double
// quotes, with backslash escapes. nullopt when absent or malformed.
std::optional<fs::path> musicFolderFromUserDirs() {
    const auto config = xdgFolder("XDG_CONFIG_HOME", ".config");
    if (!config)
        return std::nullopt;
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    constexpr std::string_view key = "XDG_MUSIC_DIR";
    std::optional<fs::path> found;
    // If the file is missing, the first getline fails and the result stays nullopt. A malformed
    // line is skipped without discarding a value found earlier.
    while (std::getline(in, line)) {
        std::string_view rest = line;
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        if (rest.substr(0, key.size()) != key)
            continue;
        rest.remove_prefix(key.size());
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        // Demanding "=" here also drops longer names that merely start with the key, such as
        // XDG_MUSIC_DIR_OLD.
        if (rest.empty() || rest.front() != '=')
            continue;
        rest.remove_prefix(1);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        if (rest.empty() || rest.front() != '"')
            continue;
        rest.remove_prefix(1);
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            // The character after a backslash is taken literally, so an escaped quote does not end
            // the value.
            if (rest[i] == '\\' && i + 1 < rest.size()) {
                value += rest[++i];
            } else if (rest[i] == '"') {
                closed = true;
                break;
            } else {
                value += rest[i];
            }
        }
        if (!closed)
            continue;
        std::string path;
        // Testing for "$HOME/" keeps a value such as "$HOMEWORK" from matching. Five characters
        // are then cut, so "$HOME/Audio" with the home folder /home/me becomes /home/me/Audio.
        if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) {
            const std::string h = home();
            if (h.empty())
                continue;
            path = stringByAppendingPathComponent(h, std::string_view(value).substr(5));
        } else if (!value.empty() && value.front() == '/') {
            path = value;
        } else {
            continue;
        }
        found = fs::path(withoutTrailingSeparator(path)); // the last assignment in the file wins
    }
    return found;
}

} // namespace

std::size_t fileNameLimitAtPath(const fs::path& path) {
    constexpr std::size_t kCommonLimit = 255;
    fs::path folder = path.empty() ? fs::path(".") : path;
    for (;;) {
        // pathconf returns -1 both for "no limit" and for an error, and only the error sets errno.
        // Without this reset a stale ENOENT would send the loop upwards for no reason.
        errno = 0;
        const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
        if (limit > 0)
            return static_cast<std::size_t>(limit);
        if (errno != ENOENT && errno != ENOTDIR)
            return kCommonLimit; // no limit, or the file system will not say
        // Not there yet (the recording folder is made later): ask the folder that will hold it.
        fs::path parent = folder.has_relative_path() ? folder.parent_path() : folder;
        // A relative path such as "a/b" is tried as "a/b", "a" and then ".". The root and "." are
        // their own parents here, which ends the climb.
        if (parent.empty())
            parent = ".";
        if (parent == folder)
            return kCommonLimit;
        folder = std::move(parent);
    }
}

bool createDirectoriesAtPath(const fs::path& path, const DirectoryAttributes& attributes) {
    // An empty path has no components, so the loop does not run and the answer is false.
    bool result = false;
    fs::path prefix;
    for (const fs::path& component : path) {
        if (component.empty())
            continue; // the empty name after a trailing separator
        // For "/music/new" the prefixes are "/", "/music" and "/music/new", so each folder has its
        // parent in place before mkdir is called.
        prefix /= component;
        struct stat st {};
        // stat follows links, so a link to a folder passes as a folder, while a dangling link
        // falls through to makeFolder and fails there.
        if (::stat(prefix.c_str(), &st) == 0)
            result = S_ISDIR(st.st_mode);
        else
            result = makeFolder(prefix, attributes);
        if (!result)
            break;
    }
    return result;
}

void removeFileAndAncestorsFromPath(const fs::path& path, const fs::path& untilPath,
                                    bool /*ignoringDSStore*/) {
    const std::string stop = stringByStandardizingPath(untilPath.native());
    // With a trailing slash, lstat would follow a link to a folder, and parent_path would return
    // the same folder rather than the one above.
    fs::path current = withoutTrailingSeparator(path.native());
    for (;;) {
        struct stat st {};
        if (current.empty() || ::lstat(current.c_str(), &st) != 0)
            return; // nothing there to remove
        std::error_code ec;
        fs::remove_all(current, ec); // a link is removed, never what it points to
        if (ec) {
            log::warning("Could not remove %s: %s", current.c_str(), ec.message().c_str());
            return;
        }
        fs::path parent = current.parent_path();
        if (parent.empty() || parent == current)
            return;
        const std::string standardParent = stringByStandardizingPath(parent.native());
        // With the limit /m, removing /m/a/b/f looks at /m/a/b next, then at /m/a, and stops at
        // /m. An occupied folder ends the climb as well, since the folders above it cannot be
        // empty either.
        if (standardParent == stop || !isInside(standardParent, stop) || holdsAnyEntry(parent))
            return;
        current = std::move(parent);
    }
}

bool trashFileAndAncestorsFromPath(const fs::path& path, const fs::path& untilPath) {
    std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()),
                                                           &g_object_unref);
    GError* error = nullptr;
    if (!g_file_trash(file.get(), nullptr, &error)) {
        log::info("%s cannot go to the trash (%s); it is removed", path.c_str(),
                  error != nullptr ? error->message : "no reason given");
        // The error owns the message text, so it is released only after the log line has used it.
        g_clear_error(&error);
        removeFileAndAncestorsFromPath(path, untilPath, true);
        return false;
    }
    const fs::path parent = fs::path(withoutTrailingSeparator(path.native())).parent_path();
    const std::string stop = stringByStandardizingPath(untilPath.native());
    const std::string standardParent = stringByStandardizingPath(parent.native());
    // removeFileAndAncestorsFromPath deletes its first argument as given, contents included. The
    // parent therefore has to pass the limit and emptiness tests here before it is handed over;
    // the folders above it are tested inside that function.
    if (!parent.empty() && standardParent != stop && isInside(standardParent, stop) &&
        !holdsAnyEntry(parent))
        removeFileAndAncestorsFromPath(parent, untilPath, true);
    return true;
}

OSErr getFSRef(FileReference* ref, const fs::path& path) {
    if (ref == nullptr)
        return paramErr;
    if (path.empty())
        return fnfErr;
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is missing still counts as existing.
    if (::lstat(path.c_str(), &st) != 0)
        return statusForErrno(errno);
    if (S_ISLNK(st.st_mode)) {
        // The link itself, found by name inside its folder; the folder must be reachable.
        const fs::path name = fs::path(withoutTrailingSeparator(path.native())).filename();
        if (name.empty())
            return fnfErr;
        fs::path parent = fs::path(withoutTrailingSeparator(path.native())).parent_path();
        if (parent.empty())
            parent = ".";
        struct stat parentStat {};
        if (::stat(parent.c_str(), &parentStat) != 0)
            return statusForErrno(errno);
    }
    auto made = FileReference::fromPath(path);
    if (!made)
        return fnfErr; // gone between the two looks
    *ref = std::move(*made);
    return noErr;
}

OSErr getFSSpec(FileReference* outSpec, const fs::path& path) {
    if (outSpec == nullptr || path.empty())
        return kFSSpecFailed;
    std::error_code ec;
    // canonical needs the target to exist, so a dangling link fails here although getFSRef accepts
    // it.
    const fs::path target = fs::canonical(path, ec); // follows links, like a file address would
    if (ec)
        return kFSSpecFailed;
    auto made = FileReference::fromPath(target);
    if (!made)
        return kFSSpecFailed;
    *outSpec = std::move(*made);
    return noErr;
}

std::optional<fs::path> findSystemFolderType(OSType folderType, short domain) {
    if (domain != kUserDomain)
        return std::nullopt;
    switch (folderType) {
    case kApplicationSupportFolderType:
        return xdgFolder("XDG_DATA_HOME", ".local/share");
    case kCachedDataFolderType:
        return xdgFolder("XDG_CACHE_HOME", ".cache");
    case kPreferencesFolderType:
        return xdgFolder("XDG_CONFIG_HOME", ".config");
    // The user's configured folder comes first; "Music" in the home folder is used only when
    // user-dirs.dirs gives no usable entry.
    case kMusicDocumentsFolderType: {
        if (auto music = musicFolderFromUserDirs())
            return music;
        const std::string h = home();
        if (h.empty())
            return std::nullopt;
        return fs::path(h) / "Music";
    }
    case kTemporaryFolderType:
        if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/')
            return fs::path(withoutTrailingSeparator(tmp));
        return fs::path("/tmp");
    default:
        return std::nullopt;
    }
}

std::optional<std::string> whyFolderIsNotWritable(const fs::path& path) {
    if (path.empty() || !path.is_absolute())
        return std::string("it is not a full path");
    std::error_code ec;
    fs::path folder = path;
    // With only /music existing, /music/new/album climbs to /music, and that is where the probe
    // file goes. The root has no relative part, so the climb ends there at the latest.
    while (!fs::exists(folder, ec) && folder.has_relative_path())
        folder = folder.parent_path();
    if (!fs::is_directory(folder, ec))
        return folder.string() + " is not a folder";
    // mkostemp replaces the X characters in this buffer, so it must be a writable string, and
    // afterwards it holds the real name that unlink needs.
    std::string probe = (folder / ".sonquill-write-test-XXXXXX").string();
    if (!UniqueFd(::mkostemp(probe.data(), O_CLOEXEC)))
        return std::string(std::strerror(errno));
    ::unlink(probe.c_str());
    return std::nullopt;
}

} // namespace snq
