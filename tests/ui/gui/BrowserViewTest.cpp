// SPDX-License-Identifier: GPL-3.0-or-later
// A real browser view in a window under Xvfb, with pages from a local HTTP server and streams
// from a local Icecast server: titles while loading, embedding pages whose player panels play
// the stream through the program's own player, history, Back, links that must not load,
// pop-up blocking and failed loads.
#include "ui/gui/BrowserView.h"

#include "platform/core/Defaults.h"
#include "browser/HTMLMediaHelper.h"
#include "encoding/Presets.h"
#include "fixtures/HttpFileServer.h"
#include "fixtures/IcecastServer.h"
#include "fixtures/MainLoop.h"
#include "fixtures/TempDir.h"
#include "fixtures/WebScript.h"

#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace snq {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::runScript;

// Runs an async function body (it may await) in the given world and gives its result as text.
std::string runAsync(BrowserView& view, const std::string& body, const char* world) {
    struct Result {
        bool done = false;
        std::string text;
    } result;
    webkit_web_view_call_async_javascript_function(
        view.webView(), body.c_str(), -1, nullptr, world, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), res, &error);
            if (value) {
                char* s = jsc_value_to_string(value);
                r->text = s ? s : "";
                g_free(s);
                g_object_unref(value);
            }
            if (error) {
                r->text = std::string("error: ") + error->message;
                g_error_free(error);
            }
            r->done = true;
        },
        &result);
    test::runMainLoopUntil([&] { return result.done; }, 10s);
    return result.text;
}

// Sends one message to the player handler from the program's script world, naming the page as
// the panels do: the reply's state, or "refused".
std::string sendPlayerMessage(BrowserView& view, const std::string& messageJSON) {
    return runAsync(view,
                    "try {"
                    "  const m = " +
                        messageJSON +
                        ";"
                        "  const r = await window.webkit.messageHandlers.snqplayer.postMessage("
                        "    typeof m === 'object' && m !== null"
                        "      ? Object.assign({page: location.href.split('#')[0]}, m) : m);"
                        "  return r.state + '/' + r.volume;"
                        "} catch (e) { return 'refused'; }",
                    "snq");
}

// Writes what the view shows to a PNG file (the screenshots of the issue note).
void snapshot(BrowserView& view, const fs::path& file) {
    bool done = false;
    struct Call {
        bool* done;
        std::string file;
    } call{&done, file.string()};
    webkit_web_view_get_snapshot(
        view.webView(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* c = static_cast<Call*>(data);
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
            if (surface) {
                cairo_surface_write_to_png(surface, c->file.c_str());
                cairo_surface_destroy(surface);
            }
            *c->done = true;
        },
        &call);
    test::runMainLoopUntil([&] { return done; }, 10s);
}

fs::path screenshotFolder() {
    const char* dir = std::getenv("SNQ_SCREENSHOT_DIR");
    fs::path p = dir ? fs::path(dir) : fs::path(std::getenv("HOME")) / "screenshots";
    fs::create_directories(p);
    return p;
}

class BrowserViewTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        static Gtk::Main kit;
        Defaults::shared().registerDefaults(Presets::standardPresets());
        // The preset home page is an outside address: tests never go there.
        Defaults::shared().setString("HomePage", "http://127.0.0.1:9/home");
        icecast_ = std::make_unique<test::IcecastServer>();
        std::string error;
        ASSERT_TRUE(icecast_->start(&error)) << error;
        ASSERT_TRUE(icecast_->startSource({}, &error)) << error;
        web_ = std::make_unique<test::HttpFileServer>();
        ASSERT_TRUE(web_->ok());
        servePages();
    }
    static void TearDownTestSuite() {
        web_.reset();
        icecast_.reset();
    }

    static void servePages() {
        using R = test::HttpFileServer::Response;
        const std::string stream = icecast_->url("/radio.mp3");
        deadPort_ = std::to_string(test::freePort());
        web_->set("/station.html",
                  R::ok("text/html; charset=utf-8",
                        "<html><head><title>Test Station</title></head><body>"
                        "<h1>Test Station</h1><p>A sine tone, all day.</p><ul>"
                        "<li><a id='pls' href='/listen.pls'>Listen (pls)</a></li>"
                        "<li><a id='m3u' href='" +
                            stream +
                            ".m3u'>Listen (m3u)</a></li>"
                            "<li><a id='mms' href='mms://127.0.0.1:" +
                            deadPort_ +
                            "/radio'>Listen (mms)</a></li>"
                            "<li><a id='empty' href='/empty.pls'>Nowhere</a></li>"
                            "<li><a id='qtl' href='/live.qtl'>Listen (QuickTime)</a></li>"
                            "<li><a id='mail' href='mailto:dj@example.org'>Write to us</a></li>"
                            "<li><a id='cal' href='webcal://127.0.0.1:" +
                            deadPort_ +
                            "/Shows.ics'>Shows</a></li>"
                            "</ul></body></html>"));
        web_->set("/listen.pls", R::ok("audio/x-scpls", "[playlist]\nNumberOfEntries=1\nFile1=" +
                                                            stream + "\nTitle1=Test\n"));
        web_->set("/live.qtl", R::ok("application/x-quicktimeplayer",
                                     "<?xml version=\"1.0\"?><?quicktime type=\"application/"
                                     "x-quicktime-media-link\"?><embed src=\"" +
                                         stream + "\" autoplay=\"true\" />"));
        web_->set("/slow.html", R::endlessStream("text/html", "<p>still coming</p>\n"));
        web_->set("/empty.pls", R::ok("audio/x-scpls", "[playlist]\nNumberOfEntries=0\n"));
        web_->set("/goes-to-calendar.html",
                  R::ok("text/html", "<html><body><script>location.href = 'webcal://127.0.0.1:" +
                                         deadPort_ + "/Takeover.ics';</script></body></html>"));
        web_->set("/framed.html",
                  R::ok("text/html", "<html><head><title>Framed</title></head><body>"
                                     "<p>Player below</p><iframe name='player' width='500' "
                                     "height='240' src='/listen.pls'></iframe></body></html>"));
        web_->set("/popup.html",
                  R::ok("text/html",
                        "<html><head><title>Popper</title></head><body>"
                        "<script>window.open('/target.html');</script></body></html>"));
        web_->set("/listen-popup.html",
                  R::ok("text/html", "<html><head><title>Listen live</title></head><body>"
                                     "<script>window.open('/listen.pls');</script></body></html>"));
        // Station pages whose own players are media elements.
        const std::string logger =
            "<script>window.seen = []; function log(e) { seen.push(e.type); }"
            "function follow(a) { for (const t of ['play', 'playing', 'pause', 'waiting', "
            "'error', 'ended', 'volumechange', 'sonquilltitle']) a.addEventListener(t, log); "
            "a.addEventListener('sonquilltitle', e => { window.titleSeen = e.detail; }); }"
            "</script>";
        web_->set("/audio.html",
                  R::ok("text/html", "<html><head><title>Audio</title>" + logger +
                                         "</head><body><audio id='a' controls src='" + stream +
                                         "'></audio><script>follow(a)</script>"
                                         "<iframe id='f' src='/audio-frame.html'></iframe>"
                                         "</body></html>"));
        web_->set("/audio-frame.html",
                  R::ok("text/html", "<html><body><video id='v'><source src='/clip.mp4' "
                                     "type='video/mp4'></video><audio id='local' "
                                     "src='data:audio/wav;base64,AAAA'></audio></body></html>"));
        web_->set("/autoplay.html",
                  R::ok("text/html", "<html><head><title>Player</title></head><body>"
                                     "<audio controls autoplay src='" +
                                         stream + "'></audio></body></html>"));
        web_->set("/embedded.html",
                  R::ok("text/html", "<html><head><title>Embedded</title></head><body>"
                                     "<embed id='e' src='/listen.pls' width='300' height='40'>"
                                     "</body></html>"));
        // A media element that preloads an endless stream (the engine's own download of it
        // would never end).
        web_->set("/preload.html",
                  R::ok("text/html", "<html><head><title>Preload</title></head><body>"
                                     "<audio preload='auto' src='" +
                                         stream + "'></audio></body></html>"));
        web_->set("/listen-live.html",
                  R::ok("text/html", "<html><head><title>Station</title></head><body><button "
                                     "id='live' onclick=\"window.open('/autoplay.html', "
                                     "'player', 'width=420,height=260')\">Listen live</button>"
                                     "</body></html>"));
        web_->set("/script-audio.html",
                  R::ok("text/html", "<html><head><title>Script</title>" + logger +
                                         "</head><body><button id='listen' onclick=\"window.p = "
                                         "new Audio('" +
                                         stream +
                                         "'); follow(p); p.play().then(() => { window.resolved "
                                         "= true; })\">Listen</button></body></html>"));
        web_->set(
            "/target.html",
            R::ok("text/html", "<html><head><title>Target</title></head><body>T</body></html>"));
    }

    void SetUp() override {
        WebHistory::setOptionalSharedHistory(&history_);
        Defaults::shared().setBool("BlockPopUpWindows", true);
        BrowserView::Options options;
        options.openExternally = [this](const std::string& a) { opened_.push_back(a); };
        options.embeddingFolder = pages_.path(); // not left behind in the system's folder
        view_ = std::make_unique<BrowserView>(options);
        view_->signal_window_title().connect(
            [this](const std::string& t) { titles_.push_back(t); });
        view_->signal_location().connect([this](const std::string& l) { location_ = l; });
        view_->signal_progress().connect(
            [this](bool shown, double value) { progress_.emplace_back(shown, value); });
        view_->signal_loading().connect([this](bool l) {
            loading_ = l;
            loadEvents_.push_back(l);
        });
        window_.set_default_size(800, 600);
        window_.add(view_->widget());
        window_.show_all();
    }

    void TearDown() override {
        window_.remove();
        view_.reset();
        WebHistory::setOptionalSharedHistory(nullptr);
    }

    std::string pageURI() const {
        const char* uri = webkit_web_view_get_uri(view_->webView());
        return uri ? uri : "";
    }

    // Loads a page and waits for the end of its load.
    // True when a load started after event `from` and has ended since.
    bool loadEndedSince(std::size_t from) const {
        for (std::size_t i = from; i < loadEvents_.size(); ++i)
            if (loadEvents_[i])
                for (std::size_t j = i + 1; j < loadEvents_.size(); ++j)
                    if (!loadEvents_[j])
                        return true;
        return false;
    }

    void open(const std::string& address) {
        const std::size_t from = loadEvents_.size();
        view_->connectURLAsString(address);
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] { return loadEndedSince(from) && pageURI() == address && !view_->frameStatus(); },
            15s))
            << "loading " << address << ": " << view_->windowTitle();
    }

    void click(const std::string& id) {
        runScript(*view_, "document.getElementById('" + id + "').click(); true");
    }

    bool onEmbeddingPage() const { return HTMLMediaHelper::isEmbeddingPageURL(pageURI()); }

    static inline std::unique_ptr<test::IcecastServer> icecast_;
    static inline std::unique_ptr<test::HttpFileServer> web_;
    static inline std::string deadPort_;
    test::TempDir pages_;
    WebHistory history_;
    Gtk::Window window_;
    std::unique_ptr<BrowserView> view_;
    std::vector<std::string> titles_;
    std::vector<std::string> opened_;
    std::string location_;
    bool loading_ = false;
    std::vector<bool> loadEvents_; // true: a load started; false: it ended
    std::vector<std::pair<bool, double>> progress_;
};

TEST_F(BrowserViewTest, StationPageTitleReadsLoadingWhileItLoadsThenItsTitle) {
    const std::string station = web_->url("/station.html");
    open(station);
    // The title may arrive after the end of the load.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return view_->docTitle() == "Test Station"; }, 5s));
    EXPECT_EQ(view_->windowTitle(), "Test Station");
    ASSERT_FALSE(titles_.empty());
    EXPECT_EQ(titles_.front(), ":  Loading...");
    EXPECT_EQ(titles_.back(), "Test Station");
    EXPECT_EQ(location_, station);
    EXPECT_EQ(view_->url(), station);
    // The address field's bar: shown at 0 when the load starts, hidden when it ends.
    ASSERT_GE(progress_.size(), 2u);
    EXPECT_EQ(progress_.front(), std::make_pair(true, 0.0));
    EXPECT_EQ(progress_.back(), std::make_pair(false, 0.0));
    auto item = history_.itemForURL(station);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title, "Test Station");
    snapshot(*view_, screenshotFolder() / "station-page.png");
}

TEST_F(BrowserViewTest, PlaylistLinksShowAnEmbeddingPageWhosePanelPlaysTheStream) {
    const std::string station = web_->url("/station.html");
    const struct {
        const char* link;
        std::string address;
    } cases[] = {
        {"pls", web_->url("/listen.pls")},
        {"m3u", icecast_->url("/radio.mp3.m3u")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        open(station);
        click(c.link);
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] {
                auto s = view_->playerStatus(c.address);
                return onEmbeddingPage() && s && s->state == PlayerState::Playing;
            },
            25s))
            << pageURI();
        // One stream, one panel (an m3u link gives a RealPlayer page).
        EXPECT_EQ(runScript(*view_, "document.querySelectorAll('.snq-player').length"), "1");
        // The panel in the page shows what the player does.
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] {
                return runScript(*view_, "document.querySelector('.snq-player')"
                                         ".getAttribute('data-snq-state')") == "playing";
            },
            5s));
        EXPECT_EQ(view_->url(), c.address);
        EXPECT_EQ(location_, c.address);
        EXPECT_EQ(view_->docTitle(), "Sonquill");
        EXPECT_TRUE(history_.itemForURL(c.address));
        for (const auto& day : history_.orderedLastVisitedDays())
            for (const auto& item : history_.orderedItemsLastVisitedOnDay(day))
                EXPECT_FALSE(WebHistory::isExcludedURL(item->URLString)) << item->URLString;
        if (std::string(c.link) == "pls") {
            snapshot(*view_, screenshotFolder() / "embedding-page.png");
            // The page never asks: the player tells the panel of a new title when it comes.
            ASSERT_TRUE(icecast_->setStreamTitle("/radio.mp3", "Pushed – To The Panel"));
            EXPECT_TRUE(test::runMainLoopUntil(
                [&] {
                    return runScript(*view_, "document.querySelector('.snq-title').textContent")
                               .find("Pushed – To The Panel") != std::string::npos;
                },
                15s));
            // An embedding page shows one small panel: composited without the GPU.
            EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(
                          webkit_web_view_get_settings(view_->webView())),
                      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        }

        // Back lands on the station page, and the player stops with the page it belonged to.
        view_->goBack();
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] {
                return pageURI() == station && view_->docTitle() == "Test Station" && !loading_;
            },
            15s));
        EXPECT_TRUE(view_->playerSources().empty());
        EXPECT_EQ(location_, station);
    }
}

TEST_F(BrowserViewTest, StreamAddressLinkIsEmbeddedAndAnEmptyPlaylistFailsWithoutHanging) {
    open(web_->url("/station.html"));
    click("mms");
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            return onEmbeddingPage() && runScript(*view_, "document.querySelector('.snq-player')"
                                                          ".getAttribute('data-snq-kind')") == "0";
        },
        15s));
    // The Windows Media player is an OBJECT holding an EMBED: one player, one panel.
    EXPECT_EQ(runScript(*view_, "document.querySelectorAll('.snq-player').length"), "1");
    // The page finishes loading although its player cannot connect.
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !view_->frameStatus() && !loading_; }, 10s))
        << view_->windowTitle();
    EXPECT_EQ(view_->windowTitle(), "Sonquill");
    const std::string mms = "mms://127.0.0.1:" + deadPort_ + "/radio";
    EXPECT_EQ(view_->url(), mms);
    EXPECT_TRUE(history_.itemForURL(mms));

    // A typed stream address in the main frame: the QuickTime page for an rtsp movie.
    const std::string rtsp = "rtsp://127.0.0.1:" + deadPort_ + "/live.mov";
    view_->connectURLAsString(rtsp);
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            return view_->url() == rtsp &&
                   runScript(*view_, "document.querySelector('.snq-player')"
                                     ".getAttribute('data-snq-kind')") == "2";
        },
        15s));

    open(web_->url("/station.html"));
    click("empty");
    const std::string empty = web_->url("/empty.pls");
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            auto s = view_->playerStatus(empty);
            return s && s->state == PlayerState::Failed;
        },
        20s));
}

TEST_F(BrowserViewTest, PlaylistInAFrameIsEmbeddedInThatFrameOnly) {
    const std::string framed = web_->url("/framed.html");
    open(framed);
    const std::string pls = web_->url("/listen.pls");
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            auto s = view_->playerStatus(pls);
            return s && s->state == PlayerState::Playing;
        },
        25s));
    EXPECT_EQ(pageURI(), framed);
    EXPECT_EQ(view_->url(), framed);
    EXPECT_EQ(view_->docTitle(), "Framed");
    snapshot(*view_, screenshotFolder() / "framed-page.png");
}

TEST_F(BrowserViewTest, QuickTimeLinkFileLoadsItsTargetIntoTheHiddenFrameAndPlaysIt) {
    open(web_->url("/station.html"));
    click("qtl");
    const std::string stream = icecast_->url("/radio.mp3");
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            auto s = view_->playerStatus(stream);
            return onEmbeddingPage() && s && s->state == PlayerState::Playing;
        },
        25s))
        << pageURI();
    EXPECT_EQ(runScript(*view_, "document.querySelector('frame[name=hidden]').src.slice(0, 5)"),
              "data:");
}

// One stream, one panel: an OBJECT with its fallback EMBED (or OBJECT) inside is one player,
// whatever the markup, and RealPlayer's image window and its controls, two players of one
// stream, show one panel.
TEST_F(BrowserViewTest, EachPlayerOfAnEmbeddingPageGetsOnePanel) {
    const std::string src = "http://127.0.0.1:" + deadPort_ + "/radio";
    const struct {
        const char* name;
        std::string body;
        const char* panels;
    } cases[] = {
        {"object with data and an embed",
         "<object type='application/x-mplayer2' data='" + src +
             "'><embed type='application/x-mplayer2' src='" + src + "'></object>",
         "1"},
        {"object with a param and a RealPlayer embed",
         "<object classid='clsid:CFCDAA03-8BE4-11cf-B84B-0020AFBBCCFA'><param name='src' value='" +
             src + "'><embed type='audio/x-pn-realaudio-plugin' src='" + src +
             "' controls='All'></object>",
         "1"},
        {"object holding an object",
         "<object classid='clsid:22D6F312-B0F6-11D0-94AB-0080C74C7E95'><param name='FileName' "
         "value='" +
             src + "'><object type='application/x-mplayer2' data='" + src + "'></object></object>",
         "1"},
        {"RealPlayer image window and controls", HTMLMediaHelper::embedHtmlForRealPlayerSrc(src),
         "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path page = HTMLMediaHelper::writeEmbeddingPage(
            "<html><body>" + c.body + "</body></html>", pages_.path());
        open(HTMLMediaHelper::fileURLForPath(page));
        EXPECT_EQ(runScript(*view_, "document.querySelectorAll('.snq-player').length"), c.panels);
        EXPECT_EQ(runScript(*view_, "document.querySelectorAll('embed, object').length"), "0");
    }
}

TEST_F(BrowserViewTest, PlayerMessagesAreCheckedAndOnlyForStreamsThePageEmbeds) {
    const std::string station = web_->url("/station.html");
    const std::string stream = icecast_->url("/radio.mp3");
    open(station);
    // Page scripts do not see the handler at all; the program's world does, but an ordinary
    // page may not play anything through it.
    EXPECT_EQ(runScript(*view_, "String(!!(window.webkit && window.webkit.messageHandlers && "
                                "window.webkit.messageHandlers.snqplayer))"),
              "false");
    EXPECT_EQ(sendPlayerMessage(*view_, "{command: 'play', src: '" + stream + "', kind: 0}"),
              "refused");
    EXPECT_TRUE(view_->playerSources().empty());

    click("pls");
    const std::string pls = web_->url("/listen.pls");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return view_->playerStatus(pls).has_value(); }, 15s));
    const struct {
        std::string message;
        std::string reply;
    } cases[] = {
        {"{command: 'volume', src: '" + pls + "', volume: 40}", "/40"},
        {"{command: 'volume', src: '" + pls + "', volume: 140}", "refused"},
        {"{command: 'volume', src: '" + pls + "', volume: 4.5}", "refused"},
        {"{command: 'volume', src: '" + pls + "', volume: '40'}", "refused"},
        {"{command: 'play', src: '" + pls + "', kind: 7}", "refused"},
        {"{command: 'play', src: '" + stream + "', kind: 1}", "refused"},
        {"{command: 'format', src: '" + pls + "'}", "refused"},
        {"{command: 'status'}", "refused"},
        {"'play'", "refused"},
        {"{command: 'stop', src: '" + pls + "'}", "stopped/40"},
    };
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::string reply = sendPlayerMessage(*view_, c.message);
        if (c.reply.front() == '/')
            EXPECT_TRUE(reply.ends_with(c.reply)) << reply;
        else
            EXPECT_EQ(reply, c.reply);
    }
    // A page that keeps asking for a stream it does not embed is logged once, not each time.
    const std::string foreign = "{command: 'play', src: '" + stream + "', kind: 0}";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sendPlayerMessage(*view_, foreign), "refused");
    const std::string log = testing::internal::GetCapturedStderr();
    std::size_t said = 0;
    for (auto at = log.find("which it does not embed"); at != std::string::npos;
         at = log.find("which it does not embed", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << log;
    EXPECT_EQ(view_->playerSources(), std::vector<std::string>{pls});
}

// A station page's own <audio> element plays through the program's player, whoever drives it:
// the page sees the element's usual events and state, and the element itself loads nothing.
TEST_F(BrowserViewTest, AStationPagesAudioElementPlaysThroughTheProgramsPlayer) {
    const std::string stream = icecast_->url("/radio.mp3");
    open(web_->url("/audio.html"));
    auto playing = [&] {
        auto s = view_->playerStatus(stream);
        return s && s->state == PlayerState::Playing;
    };
    EXPECT_FALSE(view_->playerStatus(stream)); // nothing plays before the page asks
    runScript(*view_, "a.play(); true");
    ASSERT_TRUE(test::runMainLoopUntil(playing, 20s));
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            return runScript(*view_, "seen.filter(t => t !== 'waiting' && t !== "
                                     "'sonquilltitle').join(' ')") == "play playing";
        },
        10s))
        << runScript(*view_, "seen.join(' ')");
    // What the page reads of its element.
    EXPECT_EQ(runScript(*view_, "[a.paused, a.srcObject, a.currentSrc, a.duration, a.readyState]"
                                ".join(' ')"),
              "false  " + stream + " Infinity 4");
    test::spinMainLoop(1200ms);
    EXPECT_GT(std::stod(runScript(*view_, "a.currentTime")), 1.0);
    // The element's own pipeline has nothing to load: an empty source of the program's.
    EXPECT_EQ(runScript(*view_, "String(document.getElementById('a').srcObject instanceof "
                                "MediaSource)",
                        "snq"),
              "true");

    // The station's titles reach the element.
    ASSERT_TRUE(icecast_->setStreamTitle("/radio.mp3", "Element – Title"));
    EXPECT_TRUE(test::runMainLoopUntil(
        [&] { return runScript(*view_, "String(window.titleSeen)") == "Element – Title"; }, 15s));
    EXPECT_NE(runScript(*view_, "a.title").find("Element – Title"), std::string::npos);

    // Pause follows the element.
    runScript(*view_, "a.pause(); true");
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            auto s = view_->playerStatus(stream);
            return s && s->state == PlayerState::Stopped;
        },
        10s));
    EXPECT_EQ(runScript(*view_, "a.paused"), "true");

    // Elements that name no network stream are the engine's: a video file, a data: address.
    EXPECT_EQ(view_->playerSources(), std::vector<std::string>{stream});
    EXPECT_EQ(runScript(*view_, "const d = document.getElementById('f').contentDocument;"
                                "[d.getElementById('v').srcObject, "
                                "d.getElementById('local').srcObject].join(',')"),
              ",");

    // Leaving the page stops its players.
    open(web_->url("/station.html"));
    EXPECT_TRUE(view_->playerSources().empty());
}

// `new Audio(url).play()` from a button: an element outside the document is played too, and
// play()'s promise is kept when the program's player plays. What a page may have played is
// checked: network streams only, and a few players at most.
TEST_F(BrowserViewTest, ScriptMadeAudioPlaysAndOnlyNetworkStreamsAreAccepted) {
    const std::string stream = icecast_->url("/radio.mp3");
    open(web_->url("/script-audio.html"));
    click("listen");
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            auto s = view_->playerStatus(stream);
            return s && s->state == PlayerState::Playing;
        },
        20s));
    EXPECT_TRUE(test::runMainLoopUntil(
        [&] { return runScript(*view_, "String(window.resolved)") == "true"; }, 10s));
    EXPECT_EQ(runScript(*view_, "p.isConnected"), "false");

    // A page's script cannot hand the program an element of another kind of address.
    runScript(*view_, "const x = new Audio('file:///etc/passwd'); x.play(); "
                      "document.dispatchEvent(new MouseEvent('snqmediaannounce', "
                      "{relatedTarget: new Audio('data:audio/wav;base64,AAAA')})); true");
    const std::string dead = "http://127.0.0.1:" + deadPort_ + "/";
    const struct {
        std::string message;
        std::string reply;
    } cases[] = {
        {"{command: 'media-play', id: 'f:1', src: 'file:///etc/passwd'}", "refused"},
        {"{command: 'media-play', id: 'f:1', src: 'data:audio/mpeg;base64,AAAA'}", "refused"},
        {"{command: 'media-play', id: 'f:1', src: 'javascript:alert(1)'}", "refused"},
        {"{command: 'media-play', id: 'f:1', src: 'http://'}", "refused"},
        {"{command: 'media-play', id: 'f:1'}", "refused"},
        {"{command: 'media-play', id: 7, src: '" + dead + "'}", "refused"},
        {"{command: 'media-volume', id: 'f:1', volume: 101}", "refused"},
        {"{command: 'media-watch', id: 'nobody', seen: 0}", "refused"},
        {"{command: 'media-fly', id: 'f:1'}", "refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(sendPlayerMessage(*view_, c.message), c.reply);
    }
    // Eight players at most for one page (the button's is one).
    for (int i = 2; i <= 8; ++i)
        EXPECT_NE(sendPlayerMessage(*view_, "{command: 'media-play', id: 'f:" +
                                                std::to_string(i) + "', src: '" + dead +
                                                std::to_string(i) + "'}"),
                  "refused");
    EXPECT_EQ(sendPlayerMessage(*view_, "{command: 'media-play', id: 'f:9', src: '" + dead + "9'}"),
              "refused");
    const auto sources = view_->playerSources();
    EXPECT_EQ(sources.size(), 8u);
    for (const auto& src : sources)
        EXPECT_TRUE(src.starts_with("http://127.0.0.1:")) << src;
}

// The usual "Listen live" pop-up holding an <audio autoplay> player: the pop-up's view plays it,
// and the window is asked for at the size the page wants.
TEST_F(BrowserViewTest, AListenLivePopUpsAudioElementPlaysInThePopUp) {
    Defaults::shared().setBool("BlockPopUpWindows", false);
    std::unique_ptr<Gtk::Window> popupWindow;
    std::unique_ptr<BrowserView> popup;
    std::optional<std::pair<int, int>> asked;
    view_->signal_create_view().connect([&](const std::string&) {
        popup = std::make_unique<BrowserView>(*view_, BrowserView::Options{});
        popup->signal_show().connect([&] { asked = popup->requestedSize(); });
        popupWindow = std::make_unique<Gtk::Window>();
        popupWindow->add(popup->widget());
        popupWindow->show_all();
        return popup.get();
    });
    open(web_->url("/listen-live.html"));
    click("live");
    const std::string stream = icecast_->url("/radio.mp3");
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            auto s = popup ? popup->playerStatus(stream) : std::nullopt;
            return s && s->state == PlayerState::Playing;
        },
        25s))
        << (popup ? runScript(*popup, "document.querySelector('audio').paused") + " " +
                        runScript(*popup, "String(document.querySelector('audio').srcObject)", "snq") + " " +
                        std::to_string(popup->playerSources().size()) + " " +
                        std::to_string(view_->playerSources().size())
                  : "no pop-up");
    EXPECT_TRUE(view_->playerSources().empty());
    EXPECT_EQ(asked, std::make_optional(std::make_pair(420, 260)));
    popupWindow->remove();
    popup.reset();
}

// A station page's plug-in player, an <embed> of a playlist, gets a player (there are no
// plug-ins: it was an empty box), and a media element preloading an endless stream does not keep
// the window saying "Loading...".
TEST_F(BrowserViewTest, AStationPagesPlaylistEmbedGetsAPlayerAndPreloadingMediaEndsTheLoad) {
    open(web_->url("/embedded.html"));
    EXPECT_EQ(runScript(*view_, "document.querySelectorAll('embed').length + ' ' + "
                                "document.querySelectorAll('audio[controls]').length"),
              "0 1");
    runScript(*view_, "document.querySelector('audio').play(); true");
    const std::string pls = web_->url("/listen.pls");
    EXPECT_TRUE(test::runMainLoopUntil(
        [&] {
            auto s = view_->playerStatus(pls);
            return s && s->state == PlayerState::Playing;
        },
        25s));

    // open() waits for the end of the load: the title is the page's, with no "Loading...".
    open(web_->url("/preload.html"));
    EXPECT_EQ(view_->windowTitle(), "Preload");
}

TEST_F(BrowserViewTest, ClosingWhileLoadingStopsTheLoadAndTheSignals) {
    view_->connectURLAsString(web_->url("/slow.html"));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return loading_; }, 10s));
    const std::size_t titles = titles_.size();
    const std::size_t events = loadEvents_.size();
    EXPECT_TRUE(view_->prepareToClose());
    test::spinMainLoop(500ms);
    EXPECT_FALSE(view_->isLoading());
    EXPECT_EQ(titles_.size(), titles);
    EXPECT_EQ(loadEvents_.size(), events);
}

// Stop on a page that has begun to arrive: the window stops saying it is loading.
TEST_F(BrowserViewTest, StoppingACommittedLoadEndsTheLoadingState) {
    view_->connectURLAsString(web_->url("/slow.html"));
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return loading_ && pageURI() == web_->url("/slow.html"); }, 10s));
    test::spinMainLoop(500ms); // the first chunks are shown
    view_->stopLoading();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !loading_; }, 5s));
    EXPECT_FALSE(view_->isLoading());
    ASSERT_FALSE(progress_.empty());
    EXPECT_FALSE(progress_.back().first);
    EXPECT_EQ(view_->windowTitle().find("Loading"), std::string::npos) << view_->windowTitle();
}

TEST_F(BrowserViewTest, MailtoAndWebcalLinksStayOnThePage) {
    const std::string station = web_->url("/station.html");
    open(station);
    std::vector<std::string> webcal;
    std::vector<bool> asked;
    view_->signal_open_webcal().connect([&](const std::string& a, bool userAsked) {
        webcal.push_back(a);
        asked.push_back(userAsked);
    });
    const std::size_t from = loadEvents_.size();
    click("mail");
    click("cal");
    test::spinMainLoop(1s);
    EXPECT_EQ(opened_, std::vector<std::string>{"mailto:dj@example.org"});
    EXPECT_EQ(webcal, std::vector<std::string>{"webcal://127.0.0.1:" + deadPort_ + "/Shows.ics"});
    EXPECT_EQ(pageURI(), station);
    EXPECT_EQ(loadEvents_.size(), from); // no load started
    EXPECT_EQ(view_->windowTitle(), "Test Station");
    EXPECT_FALSE(history_.itemForURL(webcal.empty() ? "" : webcal[0]));

    // A page that goes to a calendar by itself, with no click: said so, so the user is asked.
    webcal.clear();
    asked.clear();
    open(web_->url("/goes-to-calendar.html"));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !webcal.empty(); }, 10s));
    EXPECT_EQ(webcal[0], "webcal://127.0.0.1:" + deadPort_ + "/Takeover.ics");
    EXPECT_EQ(asked, std::vector<bool>{false});
}

TEST_F(BrowserViewTest, BlockPopUpWindowsDecidesWhetherAScriptOpensAWindow) {
    for (bool block : {true, false}) {
        SCOPED_TRACE(block);
        Defaults::shared().setBool("BlockPopUpWindows", block);
        EXPECT_EQ(BrowserView::javaScriptCanOpenWindowsAutomatically(), !block);
        std::vector<std::string> requested;
        std::unique_ptr<Gtk::Window> popupWindow;
        std::unique_ptr<BrowserView> popup;
        sigc::connection conn =
            view_->signal_create_view().connect([&](const std::string& address) {
                requested.push_back(address);
                popup = std::make_unique<BrowserView>(*view_, BrowserView::Options{});
                popupWindow = std::make_unique<Gtk::Window>();
                popupWindow->add(popup->widget());
                return popup.get();
            });
        open(web_->url("/popup.html"));
        if (block) {
            test::spinMainLoop(1500ms);
            EXPECT_TRUE(requested.empty());
        } else {
            ASSERT_TRUE(test::runMainLoopUntil(
                [&] { return popup && popup->docTitle() == "Target"; }, 15s));
            EXPECT_EQ(requested, std::vector<std::string>{web_->url("/target.html")});
            popupWindow->remove();
            popup.reset();
        }
        conn.disconnect();
    }
}

// The usual "Listen live" link: a pop-up whose page is a playlist. Its panels talk to the
// pop-up's own view, which embedded the stream, not to the opener's.
TEST_F(BrowserViewTest, PlaylistOpenedInAPopUpPlaysThere) {
    Defaults::shared().setBool("BlockPopUpWindows", false);
    std::unique_ptr<Gtk::Window> popupWindow;
    std::unique_ptr<BrowserView> popup;
    view_->signal_create_view().connect([&](const std::string&) {
        popup = std::make_unique<BrowserView>(*view_, BrowserView::Options{});
        popupWindow = std::make_unique<Gtk::Window>();
        popupWindow->add(popup->widget());
        popupWindow->show_all();
        return popup.get();
    });
    open(web_->url("/listen-popup.html"));
    const std::string pls = web_->url("/listen.pls");
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            auto s = popup ? popup->playerStatus(pls) : std::nullopt;
            return s && s->state == PlayerState::Playing;
        },
        25s));
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            return runScript(*popup, "document.querySelector('.snq-player')"
                                     ".getAttribute('data-snq-state')") == "playing";
        },
        5s));
    EXPECT_EQ(runScript(*popup, "document.querySelectorAll('.snq-player').length"), "1");
    EXPECT_TRUE(view_->playerSources().empty());
    popupWindow->remove();
    popup.reset();
}

// A failed load: "Untitled:  Load Error", the address asked for stays in the address field (not
// the page before it), a page of ours says why and offers Retry, and nothing enters the history.
TEST_F(BrowserViewTest, FailedAndMalformedAddressesGiveLoadErrorAndUntitled) {
    const struct {
        std::string address;
        std::string reason; // on our error page; "" when the engine gives no page for it
    } cases[] = {
        {"http://127.0.0.1:" + deadPort_ + "/refused", "Could not connect: Connection refused"},
        {"http://no-such-host.invalid/", "Server not found"},
        // A port the engine refuses: it shows an empty page and reports no failure.
        {"http://127.0.0.1:9/", "Not allowed to use restricted network port"},
        {"http://[::1/", ""},
        {"nonsense:/x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        open(web_->url("/station.html"));
        ASSERT_TRUE(
            test::runMainLoopUntil([&] { return view_->docTitle() == "Test Station"; }, 5s));
        view_->connectURLAsString(c.address);
        ASSERT_TRUE(
            test::runMainLoopUntil([&] { return view_->frameStatus() == "Load Error"; }, 15s))
            << view_->windowTitle();
        EXPECT_EQ(view_->docTitle(), "Untitled");
        EXPECT_EQ(view_->windowTitle(), "Untitled:  Load Error");
        test::runMainLoopUntil([&] { return !loading_; }, 5s);
        EXPECT_FALSE(loading_);
        if (!c.reason.empty()) {
            ASSERT_TRUE(test::runMainLoopUntil(
                [&] {
                    return runScript(*view_, "document.getElementById('reason').textContent") ==
                           c.reason;
                },
                10s))
                << runScript(*view_, "document.body.innerText");
            EXPECT_EQ(runScript(*view_, "document.getElementById('address').textContent"),
                      c.address);
            EXPECT_EQ(runScript(*view_, "document.getElementById('retry').textContent"), "Retry");
            test::spinMainLoop(300ms);
            EXPECT_EQ(view_->windowTitle(), "Untitled:  Load Error");
            EXPECT_EQ(location_, c.address);
            EXPECT_EQ(view_->url(), c.address);
            EXPECT_FALSE(history_.itemForURL(c.address));
            if (c.reason == "Server not found")
                snapshot(*view_, screenshotFolder() / "load-error-page.png");
        }
        EXPECT_NE(location_, web_->url("/station.html"));
        EXPECT_NE(location_, "about:blank");
    }
}

// The start page (the initial HomePage) needs no network: a short guide and the streams played
// lately, which are links. It is no visit itself.
TEST_F(BrowserViewTest, StartPageListsTheStreamsPlayedLately) {
    const std::string stream = icecast_->url("/radio.mp3");
    history_.addVisit(web_->url("/station.html"), "Test Station"); // a page, not a stream
    history_.addVisit(stream, stream);
    open("sonquill:start");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return view_->docTitle() == "Sonquill"; }, 5s));
    EXPECT_EQ(runScript(*view_, "document.querySelectorAll('#guide li').length"), "4");
    EXPECT_EQ(runScript(*view_, "Array.from(document.querySelectorAll('#recent a'))"
                                ".map(a => a.href).join(' ')"),
              stream);
    EXPECT_FALSE(history_.itemForURL("sonquill:start"));
    snapshot(*view_, screenshotFolder() / "start-page.png");

    view_->connectURLAsString("sonquill:nothing");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return view_->frameStatus() == "Load Error"; }, 10s));
}

TEST_F(BrowserViewTest, TypedAddressesTextSizeHomePageAndCache) {
    const std::string station = web_->url("/station.html");
    std::string typed = "  " + station.substr(0, 12) + "\n   " + station.substr(12) + "  \n";
    EXPECT_EQ(view_->connectTypedAddress(typed), station);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return view_->docTitle() == "Test Station"; }, 15s));

    const double zoom = view_->textZoom();
    view_->makeTextBigger();
    EXPECT_GT(view_->textZoom(), zoom);
    view_->makeTextSmaller();
    view_->makeTextSmaller();
    EXPECT_LT(view_->textZoom(), zoom);
    for (int i = 0; i < 20; ++i)
        view_->makeTextSmaller();
    EXPECT_GE(view_->textZoom(), 0.5);

    EXPECT_EQ(BrowserView::homePageForFirstWindow(), "http://127.0.0.1:9/home");
    EXPECT_EQ(BrowserView::homePageForFirstWindow(), std::nullopt);

    EXPECT_EQ(BrowserView::applicationNameForUserAgent().rfind("Safari/", 0), 0u);
    auto texts = BrowserView::emptyCacheTexts();
    EXPECT_EQ(texts.alertTitle, "Are you sure you want to empty the cache?");
    EXPECT_EQ(texts.panelMessage, "Emptying web cache...");
    const fs::path cache = BrowserView::cacheFolder();
    EXPECT_EQ(cache, fs::path(std::getenv("XDG_CACHE_HOME")) / "sonquill");
    fs::create_directories(cache / "extra");
    std::ofstream(cache / "extra" / "file") << "cached";
    bool emptied = false;
    BrowserView::emptyCache([&] { emptied = true; });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return emptied; }, 10s));
    EXPECT_FALSE(fs::exists(cache / "extra"));
}

} // namespace
} // namespace snq
