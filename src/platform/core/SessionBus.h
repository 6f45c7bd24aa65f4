// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the user's session bus where the environment does not name it. cron and systemd
// timers start programs without DBUS_SESSION_BUS_ADDRESS (cron also without XDG_RUNTIME_DIR),
// while the user's bus still listens at its usual place: $XDG_RUNTIME_DIR/bus, else
// /run/user/<uid>/bus. Without an address GLib would autolaunch a bus through X11, which finds no
// instance and leaves a daemon behind.
//
// Call before any thread reads the environment (it may set DBUS_SESSION_BUS_ADDRESS).
#pragma once

#include <filesystem>
#include <optional>

namespace snq::sessionbus {

// The socket of the user's bus at its usual place when one listens there and belongs to this
// user; nullopt otherwise.
std::optional<std::filesystem::path> userBusSocket();

// True when DBUS_SESSION_BUS_ADDRESS names a bus, after setting it to the user's socket when it
// was unset and one exists.
bool useUserBus();

} // namespace snq::sessionbus
