// SPDX-License-Identifier: GPL-3.0-or-later
// What the desktop sees of a recording, end to end under Xvfb and a session bus of its own: a
// real Icecast station plays in a browser window and is recorded. The window's status bar shows
// the elapsed time advancing, the file being written and the tone's level; `gdbus` finds the
// player on the bus as an MPRIS media player that plays and follows the station's title; and the
// finished MP3 encode reaches the notification server this test owns on the bus.
#include "platform/core/Defaults.h"
#include "platform/core/GLibPtr.h"
#include "platform/core/Process.h"
#include "platform/player/NowPlaying.h"
#include "app/AppController.h"
#include "capture/capture_flags.h"
#include "encoding/EncoderPool.h"
#include "ui/gui/MyDocument.h"
#include "ui/gui/SonquillApplication.h"
#include "remote/MprisService.h"
#include "fixtures/IcecastServer.h"
#include "fixtures/MainLoop.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <atk/atk.h>
#include <gdk/gdk.h>
#include <gio/gio.h>
#include <glibmm/main.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

namespace snq {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A notification server on the test's bus: it owns org.freedesktop.Notifications on a
// connection of its own and keeps every Notify call's summary, body and actions.
class NotificationServer {
  public:
    // The strings are copies, so they outlive the D-Bus message they came from. The actions stay
    // in the flat order of the call, each identifier followed by its label.
    struct Notice {
        std::string summary, body;
        std::vector<std::string> actions;
    };

    // Connects, registers the object and then asks for the name; the object goes first so that a
    // client that sees the name can call it at once. When no connection is made the constructor
    // returns early and `owned_` stays false, which a caller notices by waiting on owned(). The
    // callbacks hold `this`, so the object must stay at one address while it is registered.
    NotificationServer() {
        GError* raw = nullptr;
        GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        GErrorPtr error(raw);
        if (!address)
            return;
        // A private connection, not the shared one g_bus_get_sync would hand out, so the server is
        // a bus client separate from the program under test. The message bus flag makes GDBus say
        // Hello to the bus, which is needed to get a unique name and then own a well-known one.
        connection_.reset(g_dbus_connection_new_for_address_sync(
            address.get(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
        if (!connection_)
            return;
        info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
        g_dbus_connection_register_object(connection_.get(), "/org/freedesktop/Notifications",
                                          info_->interfaces[0], &vtable, this, nullptr, nullptr);
        owner_ = g_bus_own_name_on_connection(
            connection_.get(), "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) {
                static_cast<NotificationServer*>(self)->owned_ = true;
            },
            nullptr, this, nullptr);
    }
    // The two checks cover a constructor that returned early. The name is given up here, while
    // `connection_` is still alive; as a member it is released only after this body.
    ~NotificationServer() {
        if (owner_ != 0)
            g_bus_unown_name(owner_);
        if (info_ != nullptr)
            g_dbus_node_info_unref(info_);
    }

    // The name is granted asynchronously, so this turns true only once the main loop has run the
    // callback.
    bool owned() const { return owned_; }
    const std::vector<Notice>& notices() const { return notices_; }

  private:
    // GDBus checks incoming arguments against these signatures before it calls onCall, and rejects
    // methods not listed. The format string that unpacks Notify and the types of the replies must
    // therefore change together with this XML.
    static constexpr const char* kXml = R"(<node>
      <interface name="org.freedesktop.Notifications">
        <method name="Notify">
          <arg direction="in" type="s"/><arg direction="in" type="u"/>
          <arg direction="in" type="s"/><arg direction="in" type="s"/>
          <arg direction="in" type="s"/><arg direction="in" type="as"/>
          <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/>
          <arg direction="out" type="u"/>
        </method>
        <method name="GetCapabilities"><arg direction="out" type="as"/></method>
        <method name="CloseNotification"><arg direction="in" type="u"/></method>
        <method name="GetServerInformation">
          <arg direction="out" type="s"/><arg direction="out" type="s"/>
          <arg direction="out" type="s"/><arg direction="out" type="s"/>
        </method>
        <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
        <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
      </interface></node>)";

    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                       gpointer data) {
        auto* self = static_cast<NotificationServer*>(data);
        if (std::strcmp(method, "Notify") == 0) {
            const gchar *app, *icon, *summary, *body;
            guint32 replaces;
            GVariantIter* actions;
            GVariant* hints;
            gint32 timeout;
            // `&s` lends pointers into `parameters`, so the strings are not freed. `as` and
            // `@a{sv}` hand over an iterator and a reference that belong to this function, hence
            // the free and the unref below.
            g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary,
                          &body, &actions, &hints, &timeout);
            Notice n{summary, body, {}};
            const gchar* action;
            while (g_variant_iter_next(actions, "&s", &action))
                n.actions.push_back(action);
            g_variant_iter_free(actions);
            g_variant_unref(hints);
            self->notices_.push_back(std::move(n));
            // The reply is the notification's id. Taking the count after the push makes the first
            // id 1, since zero is not a valid id. `replaces` is ignored: an updated notification
            // is added as another notice.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u)", guint32(self->notices_.size())));
        } else if (std::strcmp(method, "GetCapabilities") == 0) {
            const gchar* caps[] = {"body", "actions", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else if (std::strcmp(method, "GetServerInformation") == 0) {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "test", "sonquill", "1", "1.2"));
        } else {
            // A null value sends an empty reply, which fits CloseNotification, the one declared
            // method left for this branch.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    GObjectPtr<GDBusConnection> connection_;
    GDBusNodeInfo* info_ = nullptr;
    guint owner_ = 0;
    bool owned_ = false;
    std::vector<Notice> notices_;
};

// Runs a command to its end while the main loop serves the program (the command may be talking
// to it); its standard output.
std::string run(std::vector<std::string> argv) {
    Process p;
    Process::Options options;
    options.argv = std::move(argv);
    options.out = Process::Stdio::Pipe;
    options.err = Process::Stdio::Null;
    if (!p.start(options))
        return {};
    std::string out;
    // The command may be waiting for an answer from this very process, so a plain blocking wait
    // could leave both stuck. The loop's result is not checked; output is read after the command
    // exits or ten seconds pass.
    test::runMainLoopUntil(
        [&] {
            if (!p.isRunning())
                return true;
            return false;
        },
        10s);
    out = p.readAll(Process::Stream::Out);
    p.wait();
    return out;
}

// Starts a fresh gdbus for each call and returns the property as GVariant text, so callers search
// for fragments such as `'xesam:title': <'First Song'>`. If the command cannot start, the text is
// empty and the searches fail.
std::string mprisMetadata() {
    return run({"gdbus", "call", "--session", "--dest", MprisService::busName(), "--object-path",
                MprisService::kObjectPath, "--method", "org.freedesktop.DBus.Properties.Get",
                "org.mpris.MediaPlayer2.Player", "Metadata"});
}

// The RMS level in dB of full scale of the left channel in the middle of an AIFF recording.
double recordedRmsDb(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // Skips the first 4096 bytes and counts four bytes a frame, two 16-bit channels. A file of
    // 4496 bytes gives 100 frames, of which the loop reads 25 to 74, leaving out the start and end
    // of the recording. A file too short gives no frames.
    const std::size_t frames = bytes.size() > 4096 ? (bytes.size() - 4096) / 4 : 0;
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t f = frames / 4; f < frames * 3 / 4; ++f) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + 4096 + f * 4);
        // Samples are big-endian, and the bytes are read as unsigned so that the low one cannot
        // spread a sign bit. Bytes C0 00 make 49152, which as a 16-bit integer is -16384, or -0.5
        // of full scale.
        const double v = std::int16_t(b[0] << 8 | b[1]) / 32768.0;
        sum += v * v;
        ++n;
    }
    // An RMS of 0.25 gives about -12 dB. With no samples read the result is -999, far from any
    // level the meter could match.
    return n > 0 ? 20 * std::log10(std::sqrt(sum / double(n))) : -999;
}

// The RMS of the left channel from the meter's accessible description ("Left −9.0 dB peak,
// −12.0 dB RMS; ...").
std::optional<double> meterRmsDb(Gtk::Widget& meter) {
    AtkObject* a = gtk_widget_get_accessible(meter.gobj());
    const char* text = a ? atk_object_get_description(a) : nullptr;
    if (text == nullptr)
        return std::nullopt;
    std::string s(text);
    // The true minus sign as ASCII, for the parse.
    for (std::size_t at; (at = s.find("\u2212")) != std::string::npos;)
        s.replace(at, 3, "-");
    std::smatch m;
    // `[^,]*` steps over the peak figure up to the comma, so "Left -9.0 dB peak, -12.0 dB RMS"
    // captures -12.0. Text without that pattern yields no value instead of a false level.
    if (!std::regex_search(s, m, std::regex(R"(Left [^,]*, (-?[0-9.]+) dB RMS)")))
        return std::nullopt;
    return std::stod(m[1]);
}

// The window must already be realized, as its GdkWindow is used directly. A failed ASSERT here
// leaves only this function; the test records the failure and the caller goes on.
void screenshot(Gtk::Window& window, const std::string& name) {
    const char* dir = std::getenv("SNQ_SCREENSHOT_DIR");
    const fs::path folder = dir ? fs::path(dir) : fs::path(std::getenv("HOME")) / "screenshots";
    fs::create_directories(folder);
    GdkWindow* w = window.get_window()->gobj();
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
    ASSERT_NE(shot, nullptr);
    gdk_pixbuf_save(shot, (folder / name).c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
}

TEST(StatusAndNotificationsTest, StatusBarMediaControlsAndANotifiedEncode) {
    test::TempDir tmp;
    test::IcecastServer icecast;
    std::string error;
    ASSERT_TRUE(icecast.start(&error)) << error;
    test::IcecastServer::Source source;
    source.name = "Status Test Radio";
    ASSERT_TRUE(icecast.startSource(source, &error)) << error;
    const std::string stream = icecast.url(source.mount);

    // The settings are stored before the application is created, so whatever it reads while
    // starting already sees them.
    Defaults& d = Defaults::shared();
    for (const auto& [key, value] : std::vector<std::pair<std::string, plist::Value>>{
             {"HomePage", ""},
             {"AutoVersionCheck", false},
             {"DownloadPath", (tmp / "Music").string()},
             {"Encoder", 3}, // MP3 with lame
             {"DeleteAIFF", false},
             {"RealTimeEncoding", false},
             {"SplitMethod", 1},
             {"FilenameUseTime", false},
             {"ShowProgressWindow", false},
             {"ShowDesktopNotifications", true}})
        d.setObject(key, value);

    NotificationServer notifications;
    ASSERT_TRUE(test::runMainLoopUntil([&] { return notifications.owned(); }, 5s));

    auto app = SonquillApplication::create();
    bool ran = false;
    // The steps live in a lambda because a failed ASSERT returns from the enclosing function. Here
    // that ends only the steps, and the timer callback below still cleans up and quits.
    auto body = [&] {
        ran = true;
        ASSERT_EQ(app->documents().size(), 1u);
        MyDocument& doc = *app->documents().front();
        doc.documentWindow().resize(1000, 600);
        doc.connectURLAsString(stream);
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] {
                const PlayerControl* p = NowPlaying::shared().current();
                return p != nullptr && p->state() == PlayerState::Playing &&
                       gIsPlaying.load() == 1;
            },
            25s));
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] { return doc.statusBar().playerState().get_text() == "Playing"; }, 2s));
        EXPECT_EQ(doc.statusBar().nowPlaying().get_text(), "Status Test Radio");

        // The media controls find the player, playing.
        const std::string introspection =
            run({"gdbus", "introspect", "--session", "--dest", MprisService::busName(),
                 "--object-path", MprisService::kObjectPath});
        EXPECT_NE(introspection.find("readonly s PlaybackStatus = 'Playing'"), std::string::npos)
            << introspection;
        EXPECT_NE(introspection.find("readonly s Identity = 'Sonquill'"), std::string::npos);
        EXPECT_NE(introspection.find("readonly b CanGoNext = false"), std::string::npos);

        // A new title: the player sees it, and the media controls follow within 2 s.
        ASSERT_TRUE(icecast.setStreamTitle(source.mount, "Test Artist - First Song"));
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] { return NowPlaying::shared().status().streamTitle == "Test Artist - First Song"; },
            15s));
        // The clock starts once the player has the title, so the two seconds measure only the way
        // from the player to the bus, not the delay of the stream.
        const auto seen = std::chrono::steady_clock::now();
        std::string metadata;
        while (std::chrono::steady_clock::now() - seen < 2s) {
            metadata = mprisMetadata();
            if (metadata.find("'xesam:title': <'First Song'>") != std::string::npos)
                break;
        }
        EXPECT_NE(metadata.find("'xesam:title': <'First Song'>"), std::string::npos) << metadata;
        EXPECT_NE(metadata.find("'xesam:artist': <['Test Artist']>"), std::string::npos);
        EXPECT_NE(metadata.find("'xesam:album': <'Status Test Radio'>"), std::string::npos);

        // Recording: the elapsed time advances, the file is the one on disk, the title says so.
        AppController& controller = *app->controller();
        ASSERT_TRUE(controller.record());
        // With the later 2000 ms this puts the second reading about 3.2 s into the recording,
        // hence "Session 0:03". Further waiting added in between could push the display to the
        // next second.
        test::spinMainLoop(1200ms);
        StatusBar& bar = doc.statusBar();
        EXPECT_TRUE(bar.sessionTime().get_visible());
        const std::string early = bar.sessionTime().get_text();
        const auto progress = controller.recordingProgress();
        ASSERT_TRUE(progress);
        EXPECT_EQ(bar.fileName().get_text(), progress->file.filename().string());
        EXPECT_TRUE(fs::exists(progress->file)) << progress->file;
        // rfind with position 0 tests for a prefix: it returns 0 when the title starts with the
        // mark and npos otherwise, which is what the check after stop() expects.
        EXPECT_EQ(doc.documentWindow().get_title().rfind("\u25cf REC", 0), 0u)
            << doc.documentWindow().get_title();
        test::spinMainLoop(2000ms);
        EXPECT_NE(bar.sessionTime().get_text(), early);
        EXPECT_EQ(bar.sessionTime().get_text(), "Session 0:03");
        EXPECT_NE(bar.fileSize().get_text(), "");
        // Read while recording is still running; the comparison with the file has to wait until
        // after stop().
        const std::optional<double> shownDb = meterRmsDb(bar.levelMeter());
        screenshot(doc.documentWindow(), "status-bar-recording.png");
        const fs::path recorded = progress->file;
        controller.stop();
        EXPECT_EQ(doc.documentWindow().get_title().rfind("\u25cf REC", 0), std::string::npos);

        // The meter showed the level of what was recorded.
        ASSERT_TRUE(shownDb) << "no level on the meter";
        const double fileDb = recordedRmsDb(recorded);
        EXPECT_NEAR(*shownDb, fileDb, 1.0);

        // The MP3 encode finishes and the desktop is told, naming the file.
        const std::string mp3 = recorded.stem().string() + ".mp3";
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] {
                for (const auto& n : notifications.notices())
                    if (n.body.find(mp3) != std::string::npos)
                        return true;
                return false;
            },
            30s))
            << mp3;
        // The wait above ensures at least one match. Each notice naming the MP3 is checked, and
        // others are ignored.
        for (const auto& n : notifications.notices())
            if (n.body.find(mp3) != std::string::npos) {
                EXPECT_EQ(n.summary, "Encoding finished");
                EXPECT_EQ(n.body, mp3 + " is ready");
                // Actions come as identifier and label pairs.
                EXPECT_NE(std::find(n.actions.begin(), n.actions.end(), "Show in Folder"),
                          n.actions.end());
                EXPECT_NE(std::find(n.actions.begin(), n.actions.end(), "Play"), n.actions.end());
            }
        EXPECT_TRUE(fs::exists(recorded.parent_path() / mp3));
    };
    // Fires once, 300 ms into the main loop that app->run() starts below. Capturing locals by
    // reference works because run() blocks in this function until the quit action.
    Glib::signal_timeout().connect_once(
        [&] {
            body();
            // The steps may have ended early with a recording still on, so it is cancelled before
            // the encoders are waited for.
            if (gIsRecording.load() != 0 && app->controller())
                app->controller()->cancel();
            // Lets queued and running encodes finish before quitting. The result is not checked,
            // so after 20 s the application is told to quit anyway and run() can return.
            test::runMainLoopUntil(
                [] {
                    return EncoderPool::sharedInstance().count() == 0 &&
                           !EncoderPool::sharedInstance().isEncoding();
                },
                20s);
            app->activate_action("quit");
        },
        300);
    char name[] = "StatusAndNotificationsTest";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(app->run(1, argv), 0);
    // Shows only that the timer reached the steps; `ran` is set before the first check, whose
    // failures are reported on their own.
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace snq
