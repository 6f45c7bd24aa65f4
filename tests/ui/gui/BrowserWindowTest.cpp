// SPDX-License-Identifier: GPL-3.0-or-later
// A browser window of the real application under Xvfb, end to end: the menu bar, the capture
// engine on the null device, a station page served on 127.0.0.1 whose playlist link points at a
// local Icecast station playing a sine tone. Typing the page's address loads it; its playlist
// link shows an embedding page whose player plays, and a recording made meanwhile holds the
// tone; Back returns to the station; the History menu, the text size and the pop-up preference
// work on the window.
#include "platform/core/Defaults.h"
#include "app/AppController.h"
#include "browser/EmbeddingFolder.h"
#include "browser/HTMLMediaHelper.h"
#include "capture/capture_flags.h"
#include "encoding/EncoderPool.h"
#include "ui/gui/MyDocument.h"
#include "ui/gui/SonquillApplication.h"
#include "remote/SNQApplication.h"
#include "remote/ScriptingCommands.h"
#include "fixtures/HttpFileServer.h"
#include "fixtures/IcecastServer.h"
#include "fixtures/MainLoop.h"
#include "fixtures/TempDir.h"
#include "fixtures/WebScript.h"

#include <gtest/gtest.h>

#include <gdk/gdk.h>
#include <glibmm/main.h>
#include <gtkmm/messagedialog.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace snq {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::runScript;

std::string pageURI(MyDocument& doc) {
    const char* uri = webkit_web_view_get_uri(doc.browser().webView());
    return uri ? uri : "";
}

// A picture of the whole window (tool bar, address field and page) for the notes.
void screenshot(Gtk::Window& window, const std::string& name) {
    const char* dir = std::getenv("SNQ_SCREENSHOT_DIR");
    const fs::path folder = dir ? fs::path(dir) : fs::path(std::getenv("HOME")) / "screenshots";
    fs::create_directories(folder);
    test::spinMainLoop(500ms); // let the page paint
    GdkWindow* w = window.get_window()->gobj();
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
    ASSERT_NE(shot, nullptr);
    gdk_pixbuf_save(shot, (folder / name).c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
}

// The labels and the string targets of a menu, its sections and submenus.
void collectMenu(const Glib::RefPtr<Gio::MenuModel>& menu, std::vector<std::string>& labels,
                 std::vector<std::string>& targets) {
    for (int i = 0; menu && i < menu->get_n_items(); ++i) {
        if (GVariant* label = g_menu_model_get_item_attribute_value(menu->gobj(), i, "label",
                                                                    G_VARIANT_TYPE_STRING)) {
            labels.emplace_back(g_variant_get_string(label, nullptr));
            g_variant_unref(label);
        }
        if (GVariant* target = g_menu_model_get_item_attribute_value(menu->gobj(), i, "target",
                                                                     G_VARIANT_TYPE_STRING)) {
            targets.emplace_back(g_variant_get_string(target, nullptr));
            g_variant_unref(target);
        }
        for (Gio::MenuLink link : {Gio::MENU_LINK_SECTION, Gio::MENU_LINK_SUBMENU})
            collectMenu(menu->get_item_link(i, link), labels, targets);
    }
}

// Level and pitch of the left channel in the middle half of an AIFF recording (the sample data
// follows the recording's 4,096-byte header: 16-bit big-endian stereo at 44,100 Hz).
struct Tone {
    double rms = 0;
    double hz = 0;
};
Tone toneOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() <= 4096)
        return {};
    const std::size_t frames = (bytes.size() - 4096) / 4;
    auto left = [&](std::size_t frame) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + 4096 + frame * 4);
        return double(std::int16_t(std::uint16_t(p[0] << 8 | p[1])));
    };
    const std::size_t from = frames / 4, to = frames * 3 / 4;
    double sum = 0;
    int rises = 0;
    for (std::size_t i = from; i < to; ++i) {
        sum += left(i) * left(i);
        if (i > from && left(i - 1) < 0 && left(i) >= 0)
            ++rises;
    }
    const double seconds = double(to - from) / 44100.0;
    return {std::sqrt(sum / double(to - from)), rises / seconds};
}

Gtk::MessageDialog* visibleDialog() {
    for (Gtk::Window* w : Gtk::Window::list_toplevels())
        if (auto* dialog = dynamic_cast<Gtk::MessageDialog*>(w); dialog && dialog->get_visible())
            return dialog;
    return nullptr;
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

// Every button of a widget tree (the window's tool bar among them).
void collectButtons(Gtk::Widget& widget, std::vector<Gtk::Widget*>& out) {
    if (GTK_IS_BUTTON(widget.gobj()))
        out.push_back(&widget);
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
        for (Gtk::Widget* child : container->get_children())
            collectButtons(*child, out);
}

std::string accessibleName(Gtk::Widget& widget) {
    AtkObject* a = gtk_widget_get_accessible(widget.gobj());
    const char* name = a ? atk_object_get_name(a) : nullptr;
    return name ? name : "";
}

// A scripting command sent to this process's own instance over the session bus, as
// sonquill-remote sends it; waits for the answer.
void sendOwnCommand(const char* command, GVariant* arguments) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    const std::string name =
        std::string(SNQApplication::kBusNamePrefix) + SNQApplication::_createIDFromPid(::getpid());
    bool done = false;
    g_dbus_connection_call(
        bus, name.c_str(), SNQApplication::kObjectPath, ScriptingCommands::kInterface, command,
        g_variant_new("(@a{sv})", arguments), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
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

GVariant* muteArguments(bool value) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "value", g_variant_new_boolean(value));
    return g_variant_builder_end(&b);
}

GVariant* urlArguments(const std::string& url) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "toURL", g_variant_new_string(url.c_str()));
    return g_variant_builder_end(&b);
}

class BrowserWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        // Embedding pages go to the temporary folder: this test's own.
        fs::create_directories(tmp_ / "tmp");
        ::setenv("TMPDIR", (tmp_ / "tmp").c_str(), 1);
        std::string error;
        ASSERT_TRUE(icecast_.start(&error)) << error;
        ASSERT_TRUE(icecast_.startSource({}, &error)) << error; // 440 Hz
        ASSERT_TRUE(web_.ok());
        using R = test::HttpFileServer::Response;
        web_.set("/home.html", R::ok("text/html", "<html><head><title>Home</title></head>"
                                                  "<body><p>Start here</p></body></html>"));
        web_.set("/station.html",
                 R::ok("text/html; charset=utf-8",
                       "<html><head><title>Test Station</title></head><body>"
                       "<h1>Test Station</h1><p>A sine tone, all day.</p>"
                       "<p><a id='pls' href='/listen.pls'>Listen (pls)</a></p></body></html>"));
        web_.set("/listen.pls",
                 R::ok("audio/x-scpls", "[playlist]\nNumberOfEntries=1\nFile1=" +
                                            icecast_.url("/radio.mp3") + "\nTitle1=Test\n"));
        web_.set("/popup.html",
                 R::ok("text/html", "<html><head><title>Popper</title></head><body>"
                                    "<script>window.open('/target.html');</script></body></html>"));
        web_.set("/target.html", R::ok("text/html", "<html><head><title>Target</title></head>"
                                                    "<body>T</body></html>"));
        web_.set("/listen-popup.html",
                 R::ok("text/html", "<html><head><title>Listen live</title></head><body>"
                                    "<script>window.open('/listen.pls', 'player', "
                                    "'width=420,height=260');</script></body></html>"));

        Defaults& d = Defaults::shared();
        for (const auto& [key, value] : std::vector<std::pair<std::string, plist::Value>>{
                 {"HomePage", web_.url("/home.html")},
                 {"AutoVersionCheck", false}, // the update service is an outside address
                 {"BlockPopUpWindows", false},
                 {"DownloadPath", (tmp_ / "Music").string()},
                 {"Encoder", 2}, // the AIFF recording as it is
                 {"RealTimeEncoding", false},
                 {"SplitMethod", 1},
                 {"StopRecordingNoAudioSeconds", 30},
                 {"FilenameUseTime", true},
                 {"ShowProgressWindow", false}})
            d.setObject(key, value);
    }

    test::TempDir tmp_;
    test::IcecastServer icecast_;
    test::HttpFileServer web_;
};

TEST_F(BrowserWindowTest, StationPageStreamRecordingBackAndBrowserCommands) {
    auto app = SonquillApplication::create();
    bool ran = false;
    auto body = [&] {
        ran = true;
        const std::string home = web_.url("/home.html");
        const std::string station = web_.url("/station.html");
        const std::string pls = web_.url("/listen.pls");
        ASSERT_EQ(app->documents().size(), 1u);
        MyDocument& doc = *app->documents().front();
        BrowserView& view = doc.browser();
        auto settled = [&](const std::string& address, const std::string& title) {
            return [&, address, title] {
                return doc.url() == address && doc.docTitle() == title && !view.isLoading() &&
                       !view.frameStatus();
            };
        };

        // The first window of the run loads the home page; a later one stays empty.
        ASSERT_TRUE(test::runMainLoopUntil(settled(home, "Home"), 15s)) << view.windowTitle();
        EXPECT_EQ(doc.documentWindow().get_title(), "Home");
        app->activate_action("newDocument");
        ASSERT_EQ(app->documents().size(), 2u);
        MyDocument& later = *app->documents().back();
        EXPECT_EQ(later.url(), "");
        EXPECT_EQ(later.location(), "");
        // A remote connectToURL loads into the window in front: the older one once the user
        // has gone back to it.
        GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
        focus->focus_change.window =
            GDK_WINDOW(g_object_ref(doc.documentWindow().get_window()->gobj()));
        focus->focus_change.in = TRUE;
        gtk_widget_send_focus_change(GTK_WIDGET(doc.documentWindow().gobj()), focus);
        gdk_event_free(focus);
        EXPECT_EQ(app->frontDocument(), &doc);
        const std::string target = web_.url("/target.html");
        sendOwnCommand("connectToURL", urlArguments(target));
        ASSERT_TRUE(test::runMainLoopUntil(settled(target, "Target"), 15s)) << view.windowTitle();
        EXPECT_EQ(later.url(), "");
        later.documentWindow().close();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return app->documents().size() == 1; }, 5s));
        ASSERT_EQ(app->currentDocument(), &doc);

        // Every button of the window has a name a screen reader can say, and a tooltip.
        std::vector<Gtk::Widget*> buttons;
        collectButtons(doc.documentWindow(), buttons);
        ASSERT_GE(buttons.size(), 5u);
        for (Gtk::Widget* b : buttons) {
            EXPECT_NE(accessibleName(*b), "") << G_OBJECT_TYPE_NAME(b->gobj());
            EXPECT_NE(b->get_tooltip_text(), "") << accessibleName(*b);
        }
        EXPECT_EQ(accessibleName(doc.reloadButton()), "Reload");
        EXPECT_EQ(doc.actionButton().get_tooltip_text(),
                  "Idle \u2014 click for the recording menu");

        // A secondary click on the action button shows its menu.
        GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
        press->button.window = GDK_WINDOW(g_object_ref(doc.actionButton().get_window()->gobj()));
        press->button.button = GDK_BUTTON_SECONDARY;
        press->button.device = gdk_seat_get_pointer(
            gdk_display_get_default_seat(gdk_window_get_display(press->button.window)));
        gtk_widget_event(GTK_WIDGET(doc.actionButton().gobj()), press);
        gdk_event_free(press);
        EXPECT_TRUE(doc.actionButton().get_active());
        doc.actionButton().set_active(false);

        // A remote mute: the window's toggle, its tooltip and Recording > Mute follow at once,
        // so the next click unmutes.
        auto muteState = [&] {
            bool on = false;
            app->lookup_action("mute")->get_state(on);
            return on;
        };
        sendOwnCommand("mute", muteArguments(true));
        EXPECT_EQ(gIsMute.load(), 1);
        EXPECT_TRUE(doc.muteToggle().get_active());
        EXPECT_TRUE(muteState());
        EXPECT_EQ(doc.muteToggle().get_tooltip_text(), "Unmute the speakers");
        doc.muteToggle().clicked();
        EXPECT_EQ(gIsMute.load(), 0);
        EXPECT_FALSE(muteState());
        sendOwnCommand("mute", muteArguments(true));
        sendOwnCommand("mute", muteArguments(false));
        EXPECT_FALSE(doc.muteToggle().get_active());
        EXPECT_EQ(gIsMute.load(), 0);

        // A failed address stays in the address field; the page says why.
        const std::string refused =
            "http://127.0.0.1:" + std::to_string(test::freePort()) + "/nothing-here";
        doc.locationTextField().set_text(refused);
        doc.locationTextField().activate();
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] { return view.frameStatus() == "Load Error" && !view.isLoading(); }, 15s));
        test::spinMainLoop(500ms);
        EXPECT_EQ(doc.location(), refused);
        EXPECT_EQ(doc.documentWindow().get_title(), "Untitled:  Load Error");
        screenshot(doc.documentWindow(), "browser-window-load-error.png");

        // Typing the station's address (pasted across two lines) into the address field.
        std::vector<std::string> titles;
        doc.documentWindow().property_title().signal_changed().connect(
            [&] { titles.push_back(doc.documentWindow().get_title()); });
        const std::size_t cut = station.size() / 2;
        doc.locationTextField().set_text("  " + station.substr(0, cut) + " \n " +
                                         station.substr(cut) + "  ");
        doc.locationTextField().activate();
        EXPECT_EQ(doc.location(), station);
        ASSERT_TRUE(test::runMainLoopUntil(settled(station, "Test Station"), 15s))
            << view.windowTitle();
        EXPECT_EQ(doc.documentWindow().get_title(), "Test Station");
        EXPECT_EQ(doc.location(), station);
        EXPECT_TRUE(std::any_of(titles.begin(), titles.end(), [](const std::string& t) {
            return t.size() > 13 && t.ends_with(":  Loading...");
        })) << "no title while loading";
        screenshot(doc.documentWindow(), "browser-window-station-page.png");

        // The playlist link: an embedding page whose player plays the station.
        runScript(view, "document.getElementById('pls').click(); true");
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] {
                auto s = view.playerStatus(pls);
                return HTMLMediaHelper::isEmbeddingPageURL(pageURI(doc)) && s &&
                       s->state == PlayerState::Playing && !view.isLoading();
            },
            25s))
            << pageURI(doc);
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] {
                return runScript(view, "document.querySelector('.snq-player')"
                                       ".getAttribute('data-snq-state')") == "playing";
            },
            5s));
        ASSERT_TRUE(test::runMainLoopUntil([&] { return gIsPlaying.load() == 1; }, 5s));
        EXPECT_EQ(doc.url(), pls);
        EXPECT_EQ(doc.location(), pls);
        EXPECT_EQ(pageURI(doc).rfind(
                      HTMLMediaHelper::fileURLForPath(EmbeddingFolder::instanceFolder()), 0),
                  0u)
            << pageURI(doc);
        EXPECT_EQ(doc.documentWindow().get_title(), "Sonquill");
        EXPECT_TRUE(doc.backButton().get_sensitive());
        screenshot(doc.documentWindow(), "browser-window-embedding-page.png");

        // Recording while it plays captures the tone.
        AppController& controller = *app->controller();
        controller.record();
        ASSERT_EQ(gIsRecording.load(), 1);
        test::spinMainLoop(2500ms);
        controller.stop();
        ASSERT_EQ(gIsRecording.load(), 0);
        EncoderPool& pool = EncoderPool::sharedInstance();
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] {
                return pool.count() == 0 && !pool.isEncoding() &&
                       !aiffFilesBelow(tmp_ / "Music").empty();
            },
            20s));
        const auto files = aiffFilesBelow(tmp_ / "Music");
        ASSERT_EQ(files.size(), 1u);
        const Tone tone = toneOf(files[0]);
        EXPECT_GT(tone.rms, 500.0) << files[0];
        EXPECT_NEAR(tone.hz, 440.0, 25.0) << files[0];

        // Back returns to the station page, and the player stops with the page it belonged to.
        doc.backButton().clicked();
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] { return pageURI(doc) == station && settled(station, "Test Station")(); }, 15s))
            << pageURI(doc);
        EXPECT_EQ(doc.location(), station);
        EXPECT_TRUE(view.playerSources().empty());
        EXPECT_TRUE(doc.forwardButton().get_sensitive());

        // The History menu: the pages and the stream address, never the generated page.
        std::vector<std::string> labels, targets;
        collectMenu(app->historyMenu(), labels, targets);
        EXPECT_NE(std::find(labels.begin(), labels.end(), "Clear History"), labels.end());
        for (const auto& address : {home, station, pls})
            EXPECT_NE(std::find(targets.begin(), targets.end(), address), targets.end()) << address;
        for (const auto& t : targets)
            EXPECT_FALSE(t.ends_with(".snq.html")) << t;
        // An entry loads its address into the window in front; Clear History empties the menu.
        app->activate_action("goToHistoryItem", Glib::Variant<Glib::ustring>::create(home));
        ASSERT_TRUE(test::runMainLoopUntil(settled(home, "Home"), 15s)) << view.windowTitle();
        app->activate_action("clearHistory");
        labels.clear();
        targets.clear();
        collectMenu(app->historyMenu(), labels, targets);
        EXPECT_EQ(labels, std::vector<std::string>{"Clear History"});
        EXPECT_TRUE(targets.empty());

        // Text size, on the window in front.
        const double zoom = view.textZoom();
        app->activate_action("makeTextBigger");
        EXPECT_GT(view.textZoom(), zoom);
        app->activate_action("makeTextSmaller");
        EXPECT_DOUBLE_EQ(view.textZoom(), zoom);

        // Pop-up blocking: the command turns the preference on and the engine follows; the
        // page's own window.open then opens nothing. Off again, it opens a browser window.
        auto blockState = [&] {
            bool on = false;
            app->lookup_action("blockPopUpWindows")->get_state(on);
            return on;
        };
        app->activate_action("blockPopUpWindows");
        EXPECT_TRUE(Defaults::shared().boolForKey("BlockPopUpWindows"));
        EXPECT_FALSE(BrowserView::javaScriptCanOpenWindowsAutomatically());
        EXPECT_TRUE(blockState());
        const std::string popper = web_.url("/popup.html");
        doc.connectURLAsString(popper);
        ASSERT_TRUE(test::runMainLoopUntil(settled(popper, "Popper"), 15s));
        EXPECT_EQ(app->documents().size(), 1u);
        app->activate_action("blockPopUpWindows");
        EXPECT_FALSE(Defaults::shared().boolForKey("BlockPopUpWindows"));
        EXPECT_TRUE(BrowserView::javaScriptCanOpenWindowsAutomatically());
        EXPECT_FALSE(blockState());
        doc.browser().reload();
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] {
                return app->documents().size() == 2 &&
                       app->documents().back()->docTitle() == "Target";
            },
            15s));
        MyDocument& opened = *app->documents().back();
        EXPECT_EQ(opened.url(), web_.url("/target.html"));
        EXPECT_TRUE(opened.documentWindow().get_visible());
        opened.documentWindow().close();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return app->documents().size() == 1; }, 5s));

        // "Listen live": a pop-up whose page is the playlist plays in the pop-up, and what it
        // plays is recorded.
        doc.connectURLAsString(web_.url("/listen-popup.html"));
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] {
                if (app->documents().size() != 2)
                    return false;
                auto s = app->documents().back()->browser().playerStatus(pls);
                return s && s->state == PlayerState::Playing;
            },
            25s));
        MyDocument& popup = *app->documents().back();
        // At the size the page asked for its page area (as wide as its tool bar at least).
        EXPECT_TRUE(test::runMainLoopUntil(
            [&] {
                const auto a = popup.browser().widget().get_allocation();
                return a.get_height() == 260 && a.get_width() >= 420 && a.get_width() < 700;
            },
            5s))
            << popup.browser().widget().get_allocation().get_width() << "x"
            << popup.browser().widget().get_allocation().get_height();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return gIsPlaying.load() == 1; }, 5s));
        EXPECT_EQ(popup.url(), pls);
        for (const auto& f : aiffFilesBelow(tmp_ / "Music"))
            fs::remove(f);
        controller.record();
        test::spinMainLoop(2500ms);
        controller.stop();
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] {
                return pool.count() == 0 && !pool.isEncoding() &&
                       aiffFilesBelow(tmp_ / "Music").size() == 1;
            },
            20s));
        const Tone popupTone = toneOf(aiffFilesBelow(tmp_ / "Music")[0]);
        EXPECT_GT(popupTone.rms, 500.0);
        EXPECT_NEAR(popupTone.hz, 440.0, 25.0);
        popup.documentWindow().close();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return app->documents().size() == 1; }, 5s));

        // Show Downloads where no program shows folders: a notice names the folder.
        fs::create_directories(tmp_ / "Music");
        app->activate_action("showDownloads");
        ASSERT_TRUE(test::runMainLoopUntil([&] { return visibleDialog() != nullptr; }, 5s));
        const std::string notice = visibleDialog()->property_secondary_text().get_value();
        EXPECT_NE(notice.find((tmp_ / "Music").string()), std::string::npos) << notice;
        visibleDialog()->response(Gtk::RESPONSE_OK);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return visibleDialog() == nullptr; }, 5s));

        // Empty Cache: the question (answered "Empty"), then a panel while the web cache folder
        // goes.
        const fs::path cache = BrowserView::cacheFolder();
        fs::create_directories(cache / "left-over");
        std::string asked;
        Glib::signal_timeout().connect_once(
            [&] {
                if (auto* dialog = visibleDialog()) {
                    asked = dialog->property_text().get_value();
                    dialog->response(0);
                }
            },
            300);
        app->activate_action("emptyCache");
        EXPECT_EQ(asked, "Are you sure you want to empty the cache?");
        ASSERT_TRUE(test::runMainLoopUntil([&] { return !fs::exists(cache); }, 10s));
        ASSERT_TRUE(test::runMainLoopUntil([&] { return visibleDialog() == nullptr; }, 5s))
            << "the panel stays";
    };
    Glib::signal_timeout().connect_once(
        [&] {
            body();
            // Nothing left to ask about when quitting.
            if (gIsRecording.load() != 0 && app->controller())
                app->controller()->cancel();
            test::runMainLoopUntil(
                [] {
                    return EncoderPool::sharedInstance().count() == 0 &&
                           !EncoderPool::sharedInstance().isEncoding();
                },
                20s);
            app->activate_action("quit");
        },
        300);
    char name[] = "BrowserWindowTest";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(app->run(1, argv), 0);
    EXPECT_TRUE(ran);
    // No embedding page is left behind: the instance's folder went at quit.
    EXPECT_FALSE(
        fs::exists(EmbeddingFolder::baseFolder() / SNQApplication::_createIDFromPid(::getpid())));
    for (const auto& entry : fs::recursive_directory_iterator(tmp_ / "tmp"))
        EXPECT_NE(entry.path().extension(), ".html") << entry.path();
    // Saved at shutdown: the history as it was left (cleared, then the last pages).
    WebHistory saved;
    ASSERT_TRUE(saved.loadFromFile(WebHistory::standardFile()));
    EXPECT_TRUE(saved.itemForURL(web_.url("/popup.html")));
    EXPECT_FALSE(saved.itemForURL(web_.url("/station.html")));
}

} // namespace
} // namespace snq
