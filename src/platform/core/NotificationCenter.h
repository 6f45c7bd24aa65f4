// SPDX-License-Identifier: GPL-3.0-or-later
// System-wide notifications over the D-Bus session bus: the signal
//   org.sonquill.Sonquill.Notifications.Post(s name, s object, a{sv} userInfo)
// on the path /org/sonquill/Sonquill/Notifications. Every process of the program (aacwrap too)
// posts and observes the same way. When no session bus is reachable, a private dbus-daemon is
// started and its address exported in DBUS_SESSION_BUS_ADDRESS so that children find it.
// Post from any thread (not real-time); observers run on the main thread.
#pragma once

#include "platform/core/PropertyList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace snq {

// Whether a session bus is worth trying: an address is configured or the per-user socket exists.
// Otherwise GLib would fall back to X11 autolaunch, which leaves a daemon behind that nobody ends.
bool sessionBusConfigured();

struct Notification {
    std::string name;
    std::string object;
    plist::Dict userInfo;
};

class NotificationCenter {
  public:
    using Observer = std::function<void(const Notification&)>;
    using ObserverId = std::uint64_t;

    static NotificationCenter& shared();

    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // False when no bus could be reached or started (the post is then dropped and logged).
    bool post(std::string_view name, std::string_view object = {},
              const plist::Dict& userInfo = {});
    // Delivers posts of that name (from any process on the bus, this one included).
    ObserverId observe(std::string_view name, Observer observer);
    void removeObserver(ObserverId id);

  private:
    NotificationCenter();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace snq
