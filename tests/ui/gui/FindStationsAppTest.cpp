// SPDX-License-Identifier: GPL-3.0-or-later
// Find Stations in the real application under Xvfb, driven through the controls' accessible
// names: searching "jazz" in "DE" against the fixture's directory on 127.0.0.1 lists its
// stations in the directory's order, without the unusable ones; Play opens the first station's
// stream (a local Icecast station) in a browser window, where it plays and records its tone, and
// the directory is told of the play; Bookmark and Schedule... take the station's name and
// stream; Ctrl+Shift+F is the window's key equivalent.
#include "capture/capture_flags.h"
#include "encoding/EncoderPool.h"
#include "fixtures/IcecastServer.h"
#include "fixtures/MainLoop.h"
#include "fixtures/StationDirectoryServer.h"
#include "fixtures/TempDir.h"
#include "fixtures/ToneChecks.h"
#include "fixtures/WebScript.h"
#include "fixtures/WidgetTree.h"
#include "platform/core/Defaults.h"
#include "platform/core/PreferenceKeys.h"
#include "remote/SNQApplication.h"
#include "remote/ScriptingCommands.h"
#include "scheduling/SchedulerController.h"
#include "ui/gui/BookmarksController.h"
#include "ui/gui/BrowserView.h"
#include "ui/gui/MyDocument.h"
#include "ui/gui/SonquillApplication.h"

#include <gtest/gtest.h>

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/combobox.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/treeview.h>

#include <unistd.h>

namespace snq {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Fixture = test::StationDirectoryServer;

Gtk::Window* windowTitled(const Glib::RefPtr<Gtk::Application>& app, const std::string& title) {
    for (Gtk::Window* w : app->get_windows())
        if (w->get_title() == title && w->get_visible())
            return w;
    return nullptr;
}

std::vector<std::string> rowNames(Gtk::TreeView& view) {
    std::vector<std::string> names;
    for (const auto& row : view.get_model()->children()) {
        Glib::ustring name;
        row.get_value(1, name);
        names.push_back(name);
    }
    return names;
}

// A picture of the window for notes and reviews, in $SNQ_SCREENSHOT_DIR or ~/screenshots.
void screenshot(Gtk::Window& window, const std::string& name) {
    const char* dir = std::getenv("SNQ_SCREENSHOT_DIR");
    const fs::path folder = dir ? fs::path(dir) : fs::path(std::getenv("HOME")) / "screenshots";
    fs::create_directories(folder);
    test::spinMainLoop(300ms);
    GdkWindow* w = window.get_window()->gobj();
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
    ASSERT_NE(shot, nullptr);
    gdk_pixbuf_save(shot, (folder / name).c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
}

std::vector<fs::path> aiffFilesBelow(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".aiff")
            out.push_back(it->path());
    return out;
}

// A command to this very instance over the session bus, answered while the loop turns.
void sendOwnCommand(const char* command, const std::string& url) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    const std::string name =
        std::string(SNQApplication::kBusNamePrefix) + SNQApplication::_createIDFromPid(::getpid());
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "toURL", g_variant_new_string(url.c_str()));
    bool done = false;
    g_dbus_connection_call(
        bus, name.c_str(), SNQApplication::kObjectPath, ScriptingCommands::kInterface, command,
        g_variant_new("(a{sv})", &b), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            GVariant* answer =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            EXPECT_EQ(error, nullptr) << (error ? error->message : "");
            if (answer)
                g_variant_unref(answer);
            if (error)
                g_error_free(error);
            *static_cast<bool*>(data) = true;
        },
        &done);
    test::runMainLoopUntil([&] { return done; }, 10s);
    g_object_unref(bus);
}

TEST(FindStationsAppTest, SearchPlayRecordBookmarkAndSchedule) {
    // The server's folder is made first, in the shared temporary folder its user can reach.
    test::IcecastServer icecast;
    test::TempDir tmp;
    fs::create_directories(tmp / "tmp");
    ::setenv("TMPDIR", (tmp / "tmp").c_str(), 1); // the embedding pages go here
    std::string error;
    ASSERT_TRUE(icecast.start(&error)) << error;
    ASSERT_TRUE(icecast.startSource({}, &error)) << error; // /radio.mp3, 440 Hz
    Fixture directory(icecast.url(""));
    ASSERT_TRUE(directory.ok());
    directory.http().set("/home.html", test::HttpFileServer::Response::ok(
                                           "text/html", "<html><title>Home</title></html>"));
    Defaults& d = Defaults::shared();
    for (const auto& [key, value] : std::vector<std::pair<std::string, plist::Value>>{
             {"HomePage", directory.http().url("/home.html")},
             {"AutoVersionCheck", false},
             {"StationDirectoryURL", directory.url()},
             {"StationDirectoryEnabled", true},
             {"DownloadPath", (tmp / "Music").string()},
             {"Encoder", 2},
             {"RealTimeEncoding", false},
             {"SplitMethod", 1},
             {"ShowProgressWindow", false}})
        d.setObject(key, value);
    fs::remove(BookmarkTree::standardFile());

    auto app = SonquillApplication::create();
    bool ran = false;
    auto body = [&] {
        ran = true;
        // Ctrl+Shift+F is the command's key equivalent.
        const auto accels = app->get_accels_for_action("app.findStations");
        ASSERT_EQ(accels.size(), 1u);
        EXPECT_EQ(accels[0], "<Primary><Shift>f");
        // The start page's link opens the window.
        ASSERT_EQ(app->documents().size(), 1u);
        MyDocument& first = *app->documents().front();
        first.connectURLAsString("sonquill:start");
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] {
                return first.browser().docTitle() == "Sonquill" && !first.browser().isLoading();
            },
            15s));
        test::runScript(first.browser(), "document.getElementById('find-stations').click(); true");
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] { return windowTitled(app, "Find Stations") != nullptr; }, 10s));
        Gtk::Window* window = windowTitled(app, "Find Stations");
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(app->documents().size(), 1u); // no window for the link

        // Every control has a name a screen reader can say.
        int controls = 0;
        test::forEachWidget(*window, [&](Gtk::Widget& w) {
            if (GTK_IS_ENTRY(w.gobj()) || GTK_IS_BUTTON(w.gobj()) || GTK_IS_COMBO_BOX(w.gobj()) ||
                GTK_IS_TREE_VIEW(w.gobj())) {
                if (GTK_IS_ENTRY(w.gobj()) && GTK_IS_COMBO_BOX(w.get_parent()->gobj()))
                    return; // a combo box's own entry
                ++controls;
                EXPECT_NE(test::accessibleName(w), "") << G_OBJECT_TYPE_NAME(w.gobj());
            }
        });
        EXPECT_GE(controls, 16);

        auto* name = test::widgetNamed<Gtk::Entry>(*window, "Station name");
        auto* country = test::widgetNamed<Gtk::Entry>(*window, "Country code");
        auto* search = test::widgetNamed<Gtk::Button>(*window, "Search");
        auto* table = test::widgetNamed<Gtk::TreeView>(*window, "Stations");
        auto* play = test::widgetNamed<Gtk::Button>(*window, "Play");
        auto* bookmark = test::widgetNamed<Gtk::Button>(*window, "Bookmark");
        auto* schedule = test::widgetNamed<Gtk::Button>(*window, "Schedule");
        ASSERT_TRUE(name && country && search && table && play && bookmark && schedule);
        EXPECT_FALSE(play->get_sensitive()); // nothing selected yet

        name->set_text("jazz");
        country->set_text("de");
        search->clicked();
        ASSERT_TRUE(
            test::runMainLoopUntil([&] { return table->get_model()->children().size() > 0; }, 20s));
        EXPECT_EQ(rowNames(*table),
                  (std::vector<std::string>{"Jazz Radio Berlin", "Cool Jazz K\u00f6ln",
                                            "Hamburg Jazz Lounge", "Munich Jazz HLS"}));
        const std::string query = directory.http().lastRequestHead("/json/stations/search");
        EXPECT_NE(query.find("name=jazz&countrycode=DE&"), std::string::npos) << query;

        // The directory switched off in the window: the search shows what was kept, and says so.
        auto* online =
            test::widgetNamed<Gtk::CheckButton>(*window, "Use the online station directory");
        auto* notice = test::widgetNamed<Gtk::Label>(*window, "Search notice");
        ASSERT_TRUE(online && notice);
        EXPECT_TRUE(online->get_active());
        online->set_active(false);
        EXPECT_FALSE(Defaults::shared().boolForKey(prefkey::kStationDirectoryEnabled));
        const int searches = directory.searches();
        name->set_text("nothing like it");
        search->clicked();
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] { return notice->get_text().find("turned off") != Glib::ustring::npos; }, 10s));
        EXPECT_EQ(table->get_model()->children().size(), 4u);
        EXPECT_EQ(directory.searches(), searches);
        online->set_active(true);
        name->set_text("jazz");
        search->clicked();
        ASSERT_TRUE(
            test::runMainLoopUntil([&] { return directory.searches() == searches + 1; }, 10s));
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] {
                return notice->get_text() == "2 stations of the answer were left out as unusable.";
            },
            10s))
            << notice->get_text();

        // Play the first: a browser window plays its Icecast stream; the directory counts it.
        table->get_selection()->select(table->get_model()->children().begin());
        screenshot(*window, "find-stations.png");
        ASSERT_TRUE(play->get_sensitive());
        const std::size_t windows = app->documents().size();
        play->clicked();
        ASSERT_EQ(app->documents().size(), windows + 1);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return gIsPlaying.load() == 1; }, 30s));
        EXPECT_EQ(app->documents().back()->url(), icecast.url("/radio.mp3"));
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] { return directory.hits(std::string("/json/url/") + Fixture::kBerlin) == 1; },
            10s));

        // What plays is recorded: the tone.
        AppController& controller = *app->controller();
        ASSERT_TRUE(controller.record());
        test::spinMainLoop(2500ms);
        controller.stop();
        EncoderPool& pool = EncoderPool::sharedInstance();
        // The stop is carried out by the writer and the file finished on a worker: the file is
        // whole once its header says how much it holds.
        std::vector<float> left;
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] {
                if (pool.count() != 0 || pool.isEncoding() ||
                    controller.segmentsFinishing() != 0 || aiffFilesBelow(tmp / "Music").empty())
                    return false;
                left = test::leftChannel(aiffFilesBelow(tmp / "Music")[0]);
                return left.size() > 44100u;
            },
            30s));
        ASSERT_GT(left.size(), 44100u);
        const std::size_t n = 22050;
        const float* middle = left.data() + left.size() / 2 - n / 2;
        EXPECT_GT(test::powerAt(middle, n, 440), 100 * test::powerAt(middle, n, 1000));

        // Bookmark it into the chosen collection (the first run's only one).
        bookmark->clicked();
        BookmarksController& bookmarks = BookmarksController::sharedInstance();
        ASSERT_FALSE(bookmarks.root()->children().empty());
        const auto& collection = bookmarks.root()->children().front()->children();
        ASSERT_EQ(collection.size(), 1u);
        EXPECT_EQ(collection[0]->title(), "Jazz Radio Berlin");

        // A remote connectToURL with station:<id> plays the directory's station in front.
        sendOwnCommand("connectToURL", std::string("station:") + Fixture::kBerlin);
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] {
                return directory.hits(std::string("/json/stations/byuuid?uuids=") +
                                      Fixture::kBerlin) == 1 &&
                       directory.hits(std::string("/json/url/") + Fixture::kBerlin) == 2;
            },
            20s));
        EXPECT_EQ(app->frontDocument()->url(), icecast.url("/radio.mp3"));

        // Schedule...: the Scheduler with the station's name and stream.
        schedule->clicked();
        SchedulerController& scheduler = SchedulerController::sharedInstance();
        EXPECT_EQ(scheduler.view().fieldText(SchedulerController::Field::Station),
                  "Jazz Radio Berlin");
        EXPECT_EQ(scheduler.view().fieldText(SchedulerController::Field::URL),
                  icecast.url("/radio.mp3"));
    };
    Glib::signal_timeout().connect_once(
        [&] {
            body();
            app->activate_action("quit");
        },
        300);
    char argv0[] = "FindStationsAppTest";
    char* argv[] = {argv0, nullptr};
    EXPECT_EQ(app->run(1, argv), 0);
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace snq
