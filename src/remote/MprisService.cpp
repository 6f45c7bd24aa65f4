// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/MprisService.h"

#include "platform/core/GLibPtr.h"
#include "platform/core/Guarded.h"
#include "platform/core/Log.h"
#include "platform/player/NowPlaying.h"
#include "remote/MprisMetadata.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstring>
#include <map>

namespace snq {

namespace {

// Puts the program's current player on D-Bus as one object with two interfaces. The constructor
// obtains a connection, registers both interfaces with the same function table, starts watching
// the player and claims the bus name last; the destructor takes these down again. Requests arrive
// in onMethodCall and onGetProperty, which turn their user data back into the Impl and pass the
// work to call, rootProperty or playerProperty. Changes leave through announce, which compares
// fresh property values with those it stored before. Both directions share the cached metadata:
// announce renews it, and a property read returns it as it stands.
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// GDBus checks incoming calls against this XML, so a method or property missing here does not
// reach the handlers. The types bind the getters too: Position is "x" and needs an int64, Volume
// is "d" and needs a double. The constructor relies on the order of the two interfaces, root first
// and Player second.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// Returns a floating reference, as the g_variant_new functions do, so a property getter can hand
// it to GDBus without an unref.
GVariant* stringArray(std::initializer_list<const char*> items) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const char* item : items)
        g_variant_builder_add(&b, "s", item);
    return g_variant_builder_end(&b);
}

// Builds the a{sv} dictionary for the Metadata property. Empty fields are left out rather than
// sent as empty strings, but the track id is always present and must be a valid D-Bus object path.
GVariant* metadataVariant(const MprisMetadata& m) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "mpris:trackid",
                          g_variant_new_object_path(m.trackId.c_str()));
    if (!m.title.empty())
        g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(m.title.c_str()));
    if (!m.artist.empty()) {
        // MPRIS defines xesam:artist as a list of strings, so the single artist is wrapped in an
        // array of length one.
        const char* artists[] = {m.artist.c_str(), nullptr};
        g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
    }
    if (!m.url.empty())
        g_variant_builder_add(&b, "{sv}", "xesam:url", g_variant_new_string(m.url.c_str()));
    if (!m.album.empty())
        g_variant_builder_add(&b, "{sv}", "xesam:album", g_variant_new_string(m.album.c_str()));
    return g_variant_builder_end(&b);
}

} // namespace

// The address of this object is the user data of both registrations and is captured by the player
// observer, so it must stay in place until the destructor has removed them.
struct MprisService::Impl {
    NowPlaying& players;
    Options options;
    GDBusConnection* connection = nullptr; // owned (a reference) when set
    // For this id and the ones below, 0 means nothing was registered, and the destructor skips
    // that step.
    guint rootRegistration = 0;            // org.mpris.MediaPlayer2
    guint registration = 0;                // org.mpris.MediaPlayer2.Player
    guint nameOwner = 0;
    NowPlaying::ObserverId observer = 0;
    GDBusNodeInfo* info = nullptr;

    // What was last announced, to send only what changed.
    std::map<std::string, GVariantPtr, std::less<>> announced;
    // Kept between calls so that refreshMetadata can tell whether something else is playing now.
    MprisMetadata metadata;
    // Counts what has played; 0 means that no metadata has been taken yet.
    std::uint64_t track = 0;

    Impl(NowPlaying& p, Options o) : players(p), options(std::move(o)) {}

    // The metadata of the current player, a new track id whenever what plays changes.
    void refreshMetadata() {
        // Built with the old track number first, just to compare the four text fields with the
        // cached ones.
        MprisMetadata now = MprisMetadata::fromStatus(players.status(), track);
        // The track == 0 test forces a first id even when all fields are empty. The first call
        // moves track from 0 to 1, a later change of title moves it to 2, and a call that finds
        // nothing new leaves it at 2.
        if (now.title != metadata.title || now.artist != metadata.artist ||
            now.url != metadata.url || now.album != metadata.album || track == 0) {
            ++track;
            now = MprisMetadata::fromStatus(players.status(), track);
        } else {
            now.trackId = metadata.trackId;
        }
        metadata = std::move(now);
    }

    // Returns a new floating value, or null for an unknown name. There may be no current player,
    // so each answer that depends on one needs a default.
    GVariant* playerProperty(std::string_view name) {
        const PlayerControl* p = players.current();
        if (name == "PlaybackStatus")
            return g_variant_new_string(
                MprisMetadata::playbackStatus(p ? p->state() : PlayerState::Stopped));
        if (name == "Metadata")
            return metadataVariant(metadata);
        // The player counts in percent and MPRIS uses 1.0 for full volume, so 50 becomes 0.5.
        // Without a player the answer is 1.0.
        if (name == "Volume")
            return g_variant_new_double(p ? p->volume() / 100.0 : 1.0);
        if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate")
            return g_variant_new_double(1.0);
        if (name == "Position")
            return g_variant_new_int64(0);
        if (name == "CanPlay")
            return g_variant_new_boolean(players.canPlay());
        if (name == "CanPause")
            return g_variant_new_boolean(p != nullptr);
        if (name == "CanControl")
            return g_variant_new_boolean(TRUE);
        if (name == "CanGoNext" || name == "CanGoPrevious" || name == "CanSeek")
            return g_variant_new_boolean(FALSE);
        return nullptr;
    }

    GVariant* rootProperty(std::string_view name) {
        if (name == "CanQuit" || name == "HasTrackList")
            return g_variant_new_boolean(FALSE);
        // CanRaise follows the same test as the Raise method in call, so it is true just when
        // Raise has something to run.
        if (name == "CanRaise")
            return g_variant_new_boolean(options.raise ? TRUE : FALSE);
        if (name == "Identity")
            return g_variant_new_string("Sonquill");
        if (name == "DesktopEntry")
            return g_variant_new_string("sonquill");
        if (name == "SupportedUriSchemes")
            return stringArray({"http", "https", "mms", "mmsh", "mmst", "rtsp", "rtmp"});
        if (name == "SupportedMimeTypes")
            return stringArray({"audio/mpeg", "audio/aac", "audio/ogg", "audio/x-mpegurl",
                                "audio/x-scpls", "application/vnd.apple.mpegurl"});
        return nullptr;
    }

    // After every change of the player: PropertiesChanged with what differs from last time.
    void announce() {
        // Must come before the loop, because playerProperty answers "Metadata" from the cache.
        refreshMetadata();
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        bool any = false;
        // These are the properties that playerProperty works out from changing state; it answers
        // the others with constants. One that begins to vary has to be added here. A name unknown
        // to playerProperty would give null, which g_variant_ref_sink cannot take.
        for (const char* name : {"PlaybackStatus", "Metadata", "Volume", "CanPlay", "CanPause"}) {
            GVariantPtr value(g_variant_ref_sink(playerProperty(name)));
            // If the volume goes from 50 to 80 and nothing else differs, the other four are
            // skipped and the signal carries only Volume 0.8.
            auto it = announced.find(name);
            if (it != announced.end() && g_variant_equal(it->second.get(), value.get()))
                continue;
            // The value is no longer floating, so the builder takes a reference of its own and the
            // map can keep this one.
            g_variant_builder_add(&changed, "{sv}", name, value.get());
            announced[name] = std::move(value);
            any = true;
        }
        // A builder that is not turned into a value has to be cleared, or its contents leak. The
        // new values stay in the map even when there is no registration to send them from.
        if (!any || registration == 0) {
            g_variant_builder_clear(&changed);
            return;
        }
        // The null destination makes this a broadcast. g_variant_new consumes the builder, and the
        // null for "as" gives an empty list of invalidated properties, since every new value is
        // sent along.
        g_dbus_connection_emit_signal(
            connection, nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
            "PropertiesChanged", g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr),
            nullptr);
    }

    // Each path must answer the invocation exactly once, because the reply also gives up ownership
    // of it. The null result is the empty reply of a method without output arguments.
    void call(const gchar* interface, const gchar* method, GVariant* parameters,
              GDBusMethodInvocation* invocation) {
        if (std::strcmp(interface, kRootInterface) == 0) {
            // Quit, or Raise without a handler, still gets a normal empty reply.
            if (std::strcmp(method, "Raise") == 0 && options.raise)
                options.raise();
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        // PlayPause stops only when the state maps to "Playing"; any other state, or no player at
        // all, leads to play().
        const PlayerControl* p = players.current();
        const bool active =
            p != nullptr && std::strcmp(MprisMetadata::playbackStatus(p->state()), "Playing") == 0;
        if (std::strcmp(method, "Play") == 0) {
            players.play();
        } else if (std::strcmp(method, "Pause") == 0 || std::strcmp(method, "Stop") == 0) {
            players.stop(); // a live stream cannot wait where it was
        } else if (std::strcmp(method, "PlayPause") == 0) {
            if (active)
                players.stop();
            else
                players.play();
        } else if (std::strcmp(method, "OpenUri") == 0) {
            // Opening addresses goes through a browser window and its embedding page, where the
            // address rules apply; the media keys only control what plays.
            (void)parameters;
            g_dbus_method_invocation_return_dbus_error(invocation,
                                                       "org.freedesktop.DBus.Error.NotSupported",
                                                       "open the address in a Sonquill window");
            return;
        }
        // Next, Previous, Seek and SetPosition do nothing for a live stream.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Runs for ignored commands too: Next alters nothing, so announce finds no difference and
        // sends no signal.
        announce();
    }
};

namespace {

void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                  const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                  gpointer data) {
    guarded("MPRIS method", [&] {
        static_cast<MprisService::Impl*>(data)->call(interface, method, parameters, invocation);
    });
}

// Serves both interfaces. GDBus expects an error to be set whenever a getter returns null, which
// the check at the end takes care of.
GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                        const gchar* name, GError** error, gpointer data) {
    auto* impl = static_cast<MprisService::Impl*>(data);
    GVariant* value = guardedOr("MPRIS property", static_cast<GVariant*>(nullptr), [&] {
        return std::strcmp(interface, kRootInterface) == 0 ? impl->rootProperty(name)
                                                           : impl->playerProperty(name);
    });
    if (value == nullptr)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
}

// There is no setter, in line with the introspection data, where every property is read-only.
const GDBusInterfaceVTable kVTable = {onMethodCall, onGetProperty, nullptr, {}};

} // namespace

// The process id lets several running copies each own a name. It follows "instance" because a part
// of a bus name may not begin with a digit; process 4321 gets a name ending in "instance4321".
std::string MprisService::busName() {
    return "org.mpris.MediaPlayer2.sonquill.instance" + std::to_string(::getpid());
}

MprisService::MprisService(NowPlaying& players, Options options)
    : impl_(std::make_unique<Impl>(players, std::move(options))) {
    Impl& d = *impl_;
    // Either branch leaves exactly one reference in d.connection, which the destructor gives back.
    if (d.options.connection != nullptr) {
        d.connection = static_cast<GDBusConnection*>(g_object_ref(d.options.connection));
    } else {
        GError* raw = nullptr;
        d.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
        GErrorPtr error(raw);
        if (d.connection == nullptr) {
            log::info("no session bus for the media controls: %s",
                      error ? error->message : "unknown");
            return;
        }
    }
    GError* raw = nullptr;
    d.info = g_dbus_node_info_new_for_xml(kIntrospection, &raw);
    GErrorPtr parseError(raw);
    if (d.info == nullptr)
        return;
    // Same order as the interfaces in kIntrospection: index 0 is the root interface, index 1 the
    // Player. Swapping them would make announce and isPublished test the wrong registration.
    guint* ids[] = {&d.rootRegistration, &d.registration};
    for (int i = 0; i < 2 && d.info->interfaces[i] != nullptr; ++i) {
        GError* rawError = nullptr;
        *ids[i] = g_dbus_connection_register_object(
            d.connection, kObjectPath, d.info->interfaces[i], &kVTable, &d, nullptr, &rawError);
        GErrorPtr error(rawError);
        if (*ids[i] == 0)
            log::warning("media controls not published: %s", error ? error->message : "");
    }
    // Gives the cache its first track id before the observer can fire. The announce below then
    // finds an empty map and stores all five values as the basis for later comparisons.
    d.refreshMetadata();
    d.observer = players.addObserver([&d] { d.announce(); });
    d.announce();
    // The name is claimed last, so that a client which sees it appear finds the objects already
    // registered and filled.
    d.nameOwner =
        g_bus_own_name_on_connection(d.connection, busName().c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                     nullptr, nullptr, nullptr, nullptr);
}

// Also runs after a constructor that returned early, hence the test before each step. The observer
// goes first, so that no player change calls announce during the teardown, and the connection is
// released only after the objects have been unregistered from it.
MprisService::~MprisService() {
    Impl& d = *impl_;
    if (d.observer != 0)
        d.players.removeObserver(d.observer);
    if (d.nameOwner != 0)
        g_bus_unown_name(d.nameOwner);
    if (d.connection != nullptr) {
        for (guint id : {d.rootRegistration, d.registration})
            if (id != 0)
                g_dbus_connection_unregister_object(d.connection, id);
        g_object_unref(d.connection);
    }
    if (d.info != nullptr)
        g_dbus_node_info_unref(d.info);
}

bool MprisService::isPublished() const {
    // Tells whether the Player interface was registered. It does not depend on the root interface
    // or on having obtained the bus name, which is requested asynchronously.
    return impl_->registration != 0;
}

} // namespace snq
