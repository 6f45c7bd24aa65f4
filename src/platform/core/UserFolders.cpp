// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/UserFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace snq {

// Finds a home folder, trying $HOME first for the current user only and the password database for
// a named one. The lookup answers with an empty path when it finds nothing, which homeFolder()
// turns into "/".
std::filesystem::path homeFolderOf(std::string_view user) {
    if (user.empty()) {
        if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
            return home;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (user.empty())
        ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    else
        ::getpwnam_r(std::string(user).c_str(), &entry, buffer.data(), buffer.size(), &found);
    // `found` stays null both for an unknown user and for a failed lookup.
    if (found == nullptr || found->pw_dir == nullptr)
        return {};
    return found->pw_dir;
}

std::filesystem::path homeFolder() {
    std::filesystem::path home = homeFolderOf({});
    return home.empty() ? std::filesystem::path("/") : home;
}

} // namespace snq
