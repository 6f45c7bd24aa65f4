// SPDX-License-Identifier: GPL-3.0-or-later
// A desktop notification sent straight to the notification service on the session bus
// (org.freedesktop.Notifications.Notify), for the programs that have no GTK application to send
// one through: the instance without windows and the calendar launcher. Without a notification
// service (or a bus) nothing is shown and nothing fails beyond the answer.
#pragma once

#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace snq {

struct DesktopNotification {
    std::string title;
    std::string body;
    bool urgent = false;
};

// Sends the notice on `connection` (null: the session bus, when one is configured). With `wait`
// the call blocks until the service answered (at most a few seconds), for a program about to
// end; true when it was shown. Without `wait` it returns at once and answers whether it was sent.
bool sendDesktopNotification(const DesktopNotification& notice, GDBusConnection* connection,
                             bool wait);

} // namespace snq
