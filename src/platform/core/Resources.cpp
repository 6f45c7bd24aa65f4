// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/Resources.h"

#include <cstdlib>
#include <sstream>
#include <unistd.h>

#ifndef SNQ_BUILD_NUMBER
// bundleVersion() returns this when the build sets no number; SNQ_SHORT_VERSION has no such
// default and must come from the build.
#define SNQ_BUILD_NUMBER "1"
#endif

namespace fs = std::filesystem;

namespace snq::resources {
namespace {

// Directories are ruled out first, because X_OK on a folder only means it may be searched. A
// missing or unreadable path gives false rather than an exception.
bool is_executable_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

} // namespace

fs::path executablePath() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

fs::path prefix() {
    if (const char* env = std::getenv("SNQ_PREFIX"); env != nullptr && *env != '\0')
        return fs::path(env);
    // bin/<program> and libexec/sonquill/<helper> both sit below the prefix.
    fs::path folder = executablePath().parent_path();
    // /opt/a/libexec/sonquill/aacwrap climbs two levels from its folder to /opt/a, while
    // /opt/a/bin/x climbs one. Both folder names must match, so a bin folder's parent is never
    // skipped.
    if (folder.filename() == "sonquill" && folder.parent_path().filename() == "libexec")
        return folder.parent_path().parent_path();
    return folder.parent_path();
}

fs::path shareDir() { return prefix() / "share" / "sonquill"; }
fs::path libexecDir() { return prefix() / "libexec" / "sonquill"; }
fs::path libDir() { return prefix() / "lib" / "sonquill"; }

std::optional<fs::path> resource(std::string_view name) {
    fs::path p = shareDir() / fs::path(name);
    std::error_code ec;
    if (fs::exists(p, ec))
        return p;
    return std::nullopt;
}

std::optional<fs::path> findOnPath(std::string_view name) {
    // A slash would let the name leave the folder it is joined to, and an absolute name would
    // replace that folder altogether.
    if (name.empty() || name.find('/') != std::string_view::npos)
        return std::nullopt;
    const char* path = std::getenv("PATH");
    // The default list applies only when PATH is unset; a PATH set to nothing yields no folders
    // and so nullopt.
    std::istringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // Shells read an empty entry as the current directory; here it is skipped.
        if (folder.empty())
            continue;
        fs::path candidate = fs::path(folder) / fs::path(name);
        if (is_executable_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> tool(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos)
        return std::nullopt;
    fs::path bundled = libexecDir() / fs::path(name);
    if (is_executable_file(bundled))
        return bundled;
    return findOnPath(name);
}

std::string bundleVersion() { return SNQ_BUILD_NUMBER; }

std::string shortVersionString() { return SNQ_SHORT_VERSION; }

} // namespace snq::resources
