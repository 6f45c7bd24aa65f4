// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/NotificationCenter.h"

#include "platform/core/GLibPtr.h"
#include "platform/core/Log.h"
#include "platform/core/MainThread.h"
#include "platform/core/PlistVariant.h"
#include "platform/core/Process.h"

#include <gio/gio.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace snq {
namespace {

constexpr const char* kInterface = "org.sonquill.Sonquill.Notifications";
constexpr const char* kPath = "/org/sonquill/Sonquill/Notifications";
constexpr const char* kSignal = "Post";

using ConnectionPtr = GObjectPtr<GDBusConnection>;

// One subscription. GDBus may still run a callback that was queued before the unsubscribe, so
// the delivery checks `alive` (cleared by removeObserver, from any thread) before calling.
// The GDBus user data owns one reference; the queued deliveries own others.
struct Subscription {
    NotificationCenter::Observer observer;
    std::atomic<bool> alive{true};
};

} // namespace

struct NotificationCenter::Impl {
    // The private bus, when this process had to start one. Ended when the centre is destroyed
    // (at exit), after the connection is closed.
    std::optional<Process> privateDaemon;
    ConnectionPtr connection;

    std::mutex mutex; // guards `subscriptions` and `nextId`
    std::map<ObserverId, std::pair<guint, std::shared_ptr<Subscription>>> subscriptions;
    ObserverId nextId = 1;

    void connect();
    bool startPrivateBus();

    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer userData);
};

bool NotificationCenter::Impl::startPrivateBus() {
    std::optional<std::filesystem::path> daemonPath;
    for (const char* candidate : {"/usr/bin/dbus-daemon", "/bin/dbus-daemon"}) {
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) {
            daemonPath = candidate;
            break;
        }
    }
    if (!daemonPath) {
        log::error("NotificationCenter: no session bus and no dbus-daemon to start one");
        return false;
    }
    Process daemon;
    Process::Options options;
    options.argv = {daemonPath->string(), "--session", "--nofork", "--print-address=1"};
    options.in = Process::Stdio::Null;
    options.out = Process::Stdio::Pipe;
    std::string why;
    if (!daemon.start(options, &why)) {
        log::error("NotificationCenter: cannot start dbus-daemon: %s", why.c_str());
        return false;
    }
    // The daemon prints its address as one line once it listens.
    std::string printed;
    while (printed.find('\n') == std::string::npos) {
        std::string chunk = daemon.readChunk(Process::Stream::Out, 1024);
        if (chunk.empty())
            break;
        printed += chunk;
    }
    std::string address = printed.substr(0, printed.find('\n'));
    if (address.empty()) {
        log::error("NotificationCenter: dbus-daemon printed no address");
        daemon.stop();
        return false;
    }
    // Exported so that children (aacwrap, encoders, further instances) use the same bus. This
    // runs once, on the first use of the centre, before any thread of ours reads the environment.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    log::info("NotificationCenter: started a private session bus at %s", address.c_str());
    privateDaemon.emplace(std::move(daemon));
    return true;
}

void NotificationCenter::Impl::connect() {
    GError* raw = nullptr;
    if (sessionBusConfigured()) {
        connection.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        if (!connection) {
            GErrorPtr error(raw);
            log::warning(
                "NotificationCenter: session bus not reachable (%s); starting a private one",
                error ? error->message : "unknown error");
        }
    }
    if (!connection && startPrivateBus()) {
        raw = nullptr;
        connection.reset(g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &raw));
        if (!connection) {
            GErrorPtr error(raw);
            log::error("NotificationCenter: cannot connect to the private bus: %s",
                       error ? error->message : "unknown error");
        }
    }
    // A bus that goes away (the private one at exit, or a test's session) must not end the
    // program with SIGTERM, which is GLib's default for the shared session connection.
    if (connection)
        g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
}

void NotificationCenter::Impl::onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar*, GVariant* parameters, gpointer userData) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssa{sv})")))
        return;
    auto subscription = *static_cast<std::shared_ptr<Subscription>*>(userData);
    const gchar* name = nullptr;
    const gchar* object = nullptr;
    GVariant* info = nullptr;
    g_variant_get(parameters, "(&s&s@a{sv})", &name, &object, &info);
    Notification notification{name, object, dictFromVariant(info)};
    g_variant_unref(info);

    auto deliver = [subscription, notification = std::move(notification)] {
        if (!subscription->alive)
            return;
        try {
            subscription->observer(notification);
        } catch (const std::exception& e) {
            log::error("NotificationCenter: observer of %s failed: %s", notification.name.c_str(),
                       e.what());
        }
    };
    // Signals arrive in the context that was the thread default when observe() was called; the
    // observers belong on the main thread, so anything that arrives elsewhere is posted there.
    if (g_main_context_is_owner(g_main_context_default()))
        deliver();
    else
        postToMainThread(std::move(deliver));
}

NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::NotificationCenter() : impl_(std::make_unique<Impl>()) {
    impl_->connect();
}

NotificationCenter::~NotificationCenter() {
    if (impl_->connection) {
        std::lock_guard lock(impl_->mutex);
        for (auto& [id, entry] : impl_->subscriptions)
            g_dbus_connection_signal_unsubscribe(impl_->connection.get(), entry.first);
        impl_->subscriptions.clear();
        g_dbus_connection_flush_sync(impl_->connection.get(), nullptr, nullptr);
    }
    if (impl_->privateDaemon) {
        if (impl_->connection)
            g_dbus_connection_close_sync(impl_->connection.get(), nullptr, nullptr);
        impl_->connection.reset();
        impl_->privateDaemon->stop();
    }
}

bool NotificationCenter::post(std::string_view name, std::string_view object,
                              const plist::Dict& userInfo) {
    if (!impl_->connection) {
        log::warning("NotificationCenter: no bus; dropped %.*s", static_cast<int>(name.size()),
                     name.data());
        return false;
    }
    std::string nameText(name);
    std::string objectText(object);
    if (!g_utf8_validate(objectText.data(), static_cast<gssize>(objectText.size()), nullptr))
        objectText.clear();
    GVariant* parameters =
        g_variant_new("(ss@a{sv})", nameText.c_str(), objectText.c_str(), toVariant(plist::Value(userInfo)));
    GError* raw = nullptr;
    // GDBus connections may be used from any thread; the message goes out on GDBus's own thread.
    if (!g_dbus_connection_emit_signal(impl_->connection.get(), nullptr, kPath, kInterface, kSignal,
                                       parameters, &raw)) {
        GErrorPtr error(raw);
        log::error("NotificationCenter: cannot post %s: %s", nameText.c_str(),
                   error ? error->message : "unknown error");
        return false;
    }
    // Immediate delivery: the message is on the wire before post() returns, so a helper that
    // posts and exits right away is still heard.
    g_dbus_connection_flush_sync(impl_->connection.get(), nullptr, nullptr);
    return true;
}

NotificationCenter::ObserverId NotificationCenter::observe(std::string_view name,
                                                           Observer observer) {
    std::lock_guard lock(impl_->mutex);
    ObserverId id = impl_->nextId++;
    auto subscription = std::make_shared<Subscription>();
    subscription->observer = std::move(observer);
    guint handle = 0;
    if (impl_->connection) {
        std::string nameText(name);
        handle = g_dbus_connection_signal_subscribe(
            impl_->connection.get(), nullptr, kInterface, kSignal, kPath, nameText.c_str(),
            G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onSignal,
            std::make_unique<std::shared_ptr<Subscription>>(subscription).release(),
            [](gpointer data) {
                std::unique_ptr<std::shared_ptr<Subscription>> owned(
                    static_cast<std::shared_ptr<Subscription>*>(data));
            });
    }
    impl_->subscriptions.emplace(id, std::make_pair(handle, std::move(subscription)));
    return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->subscriptions.find(id);
    if (it == impl_->subscriptions.end())
        return;
    it->second.second->alive = false;
    if (impl_->connection && it->second.first != 0)
        g_dbus_connection_signal_unsubscribe(impl_->connection.get(), it->second.first);
    impl_->subscriptions.erase(it);
}

bool sessionBusConfigured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        return false;
    std::error_code ec;
    return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
}

} // namespace snq
