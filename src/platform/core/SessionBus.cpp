// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/SessionBus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace snq::sessionbus {

std::optional<std::filesystem::path> userBusSocket() {
    std::filesystem::path socket;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0')
        socket = std::filesystem::path(runtime) / "bus";
    else
        socket = "/run/user/" + std::to_string(::getuid()) + "/bus";
    // Another user's socket (a runtime folder shared by mistake) is never used.
    struct stat info {};
    // lstat does not follow links, so a symbolic link at this place is refused even when it leads
    // to a socket of this user.
    if (::lstat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
        return std::nullopt;
    return socket;
}

bool useUserBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An address already set is kept as it stands, without checking that a bus answers there.
    if (address != nullptr && *address != '\0')
        return true;
    // The address found goes into the process environment, where libraries and child processes
    // pick it up, and a later call returns at the test above.
    auto socket = userBusSocket();
    if (!socket)
        return false;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket->string()).c_str(), 1);
    return true;
}

} // namespace snq::sessionbus
