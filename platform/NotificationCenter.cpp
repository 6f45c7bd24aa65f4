// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/NotificationCenter.h"

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Process.h"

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

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// ---- property-list values <-> GVariant ------------------------------------------------------
// Dictionaries travel as a{sv}. A date has no D-Bus type of its own; it travels as the tuple
// (d) of seconds since 1970 so that it comes back as a date.

GVariant* toVariant(const plist::Value& value);

GVariant* dictToVariant(const plist::Dict& dict) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& [key, item] : dict)
        g_variant_builder_add(&builder, "{sv}", key.c_str(), toVariant(item));
    return g_variant_builder_end(&builder);
}

GVariant* toVariant(const plist::Value& value) {
    return std::visit(
        [](const auto& v) -> GVariant* {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return g_variant_new_string("");
            } else if constexpr (std::is_same_v<T, bool>) {
                return g_variant_new_boolean(v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return g_variant_new_int64(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return g_variant_new_double(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                // D-Bus strings must be valid UTF-8; anything else would make the whole message
                // invalid, so it is sent as bytes instead.
                if (!g_utf8_validate(v.data(), static_cast<gssize>(v.size()), nullptr))
                    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, v.data(), v.size(), 1);
                return g_variant_new_string(v.c_str());
            } else if constexpr (std::is_same_v<T, plist::Array>) {
                GVariantBuilder builder;
                g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
                for (const auto& item : v)
                    g_variant_builder_add(&builder, "v", toVariant(item));
                return g_variant_builder_end(&builder);
            } else if constexpr (std::is_same_v<T, plist::Dict>) {
                return dictToVariant(v);
            } else if constexpr (std::is_same_v<T, plist::Data>) {
                return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, v.data(), v.size(), 1);
            } else {
                return g_variant_new("(d)", v.secondsSince1970);
            }
        },
        value.storage());
}

plist::Value fromVariant(GVariant* variant);

plist::Dict dictFromVariant(GVariant* variant) {
    plist::Dict dict;
    GVariantIter iter;
    g_variant_iter_init(&iter, variant);
    const gchar* key = nullptr;
    GVariant* item = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &item)) {
        dict.insert_or_assign(key, fromVariant(item));
        g_variant_unref(item);
    }
    return dict;
}

plist::Value fromVariant(GVariant* variant) {
    const GVariantType* type = g_variant_get_type(variant);
    if (g_variant_type_equal(type, G_VARIANT_TYPE_BOOLEAN))
        return plist::Value(g_variant_get_boolean(variant) != FALSE);
    if (g_variant_type_equal(type, G_VARIANT_TYPE_BYTE))
        return plist::Value(static_cast<long long>(g_variant_get_byte(variant)));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_INT16))
        return plist::Value(static_cast<long long>(g_variant_get_int16(variant)));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT16))
        return plist::Value(static_cast<long long>(g_variant_get_uint16(variant)));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_INT32))
        return plist::Value(static_cast<long long>(g_variant_get_int32(variant)));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT32))
        return plist::Value(static_cast<long long>(g_variant_get_uint32(variant)));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_INT64))
        return plist::Value(static_cast<long long>(g_variant_get_int64(variant)));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT64))
        return plist::Value(static_cast<long long>(g_variant_get_uint64(variant)));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_DOUBLE))
        return plist::Value(g_variant_get_double(variant));
    if (g_variant_type_is_basic(type)) // string, object path, signature
        return plist::Value(std::string(g_variant_get_string(variant, nullptr)));
    if (g_variant_type_equal(type, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(variant);
        plist::Value result = fromVariant(inner);
        g_variant_unref(inner);
        return result;
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE("(d)"))) {
        double seconds = 0;
        g_variant_get(variant, "(d)", &seconds);
        return plist::Value(plist::Date{seconds});
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE_BYTESTRING)) {
        gsize length = 0;
        auto* bytes =
            static_cast<const std::uint8_t*>(g_variant_get_fixed_array(variant, &length, 1));
        return plist::Value(plist::Data(bytes, bytes + length));
    }
    if (g_variant_type_is_subtype_of(type, G_VARIANT_TYPE("a{s*}")))
        return plist::Value(dictFromVariant(variant));
    if (g_variant_type_is_array(type) || g_variant_type_is_tuple(type)) {
        plist::Array array;
        GVariantIter iter;
        g_variant_iter_init(&iter, variant);
        while (GVariant* item = g_variant_iter_next_value(&iter)) {
            array.push_back(fromVariant(item));
            g_variant_unref(item);
        }
        return plist::Value(std::move(array));
    }
    return plist::Value();
}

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

namespace {

// A bus is worth trying when an address is configured or the per-user socket exists; otherwise
// GLib would fall back to X11 autolaunch, which leaves a daemon behind that nobody ends.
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

} // namespace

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
            ErrorPtr error(raw);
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
            ErrorPtr error(raw);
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
        g_variant_new("(ss@a{sv})", nameText.c_str(), objectText.c_str(), dictToVariant(userInfo));
    GError* raw = nullptr;
    // GDBus connections may be used from any thread; the message goes out on GDBus's own thread.
    if (!g_dbus_connection_emit_signal(impl_->connection.get(), nullptr, kPath, kInterface, kSignal,
                                       parameters, &raw)) {
        ErrorPtr error(raw);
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

} // namespace snq
