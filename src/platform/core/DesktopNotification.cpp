// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/DesktopNotification.h"

#include "platform/core/GLibPtr.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"

#include <gio/gio.h>

namespace snq {

namespace {

// Builds one Notify call and sends it over D-Bus, on the caller's connection or on a session bus
// connection held for the length of the call. The floating parameters are taken over by the call
// that sends them. `wait` chooses between a call whose answer is dropped and a blocking one whose
// reply decides the result.
constexpr int kTimeoutMs = 5000;

GVariant* notifyParameters(const DesktopNotification& notice) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    // The service expects a byte here: 2 is critical, 1 normal.
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(notice.urgent ? 2 : 1));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("sonquill"));
    // Texts that are not UTF-8 would make the whole message invalid.
    auto valid = [](const std::string& text) {
        // An invalid title or body becomes empty, so the other text still arrives.
        return g_utf8_validate(text.data(), gssize(text.size()), nullptr) ? text : std::string();
    };
    const std::string title = valid(notice.title), body = valid(notice.body);
    // 0 replaces no earlier notification, nullptr gives an empty action list and -1 leaves the
    // expiry to the service. The strings are copied, and `hints` is consumed.
    return g_variant_new("(susssasa{sv}i)", "Sonquill", 0u, "sonquill", title.c_str(),
                         body.c_str(), nullptr, &hints, -1);
}

} // namespace

bool sendDesktopNotification(const DesktopNotification& notice, GDBusConnection* connection,
                             bool wait) {
    GObjectPtr<GDBusConnection> own;
    if (connection == nullptr) {
        if (!sessionBusConfigured())
            return false;
        GError* raw = nullptr;
        own.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        GErrorPtr error(raw);
        if (!own)
            return false;
        // By default GDBus ends the process when this shared connection closes; a lost bus must
        // not do that.
        g_dbus_connection_set_exit_on_close(own.get(), FALSE);
        connection = own.get();
    }
    if (!wait) {
        // Nobody waits for the answer; GDBus keeps the connection until the call is done.
        g_dbus_connection_call(connection, "org.freedesktop.Notifications",
                               "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                               "Notify", notifyParameters(notice), G_VARIANT_TYPE("(u)"),
                               G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr,
                               nullptr);
        // True means queued only; a later error goes unnoticed.
        return true;
    }
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(
        connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify", notifyParameters(notice),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &raw));
    GErrorPtr error(raw);
    if (!reply)
        log::info("no desktop notification shown: %s", error ? error->message : "no answer");
    // A timeout, an error answer or a reply not of type (u) leaves `reply` null, hence false.
    return bool(reply);
}

} // namespace snq
