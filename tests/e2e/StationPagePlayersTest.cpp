// SPDX-License-Identifier: GPL-3.0-or-later
// Station pages' own players in the real program: `sonquill` opens local station pages (told
// through sonquill-remote), their players are pressed through the accessibility bus as a user
// (or a screen reader) presses them, and what they play is recorded. Each page's stream must be
// played by the program's own player (isPlaying true) and recorded (the station's tone in the
// file): an <audio controls> element, `new Audio(url).play()` from a button, an <audio> with an
// HLS <source> (made by ffmpeg, served locally), an hls.js (MediaSource) player of that stream,
// and a "Listen live" pop-up holding an <audio> player. The page's own Pause button pauses the program's player. A page whose sound the web
// engine plays itself (through a local sound server with a null output) is named in the
// window's status bar, read through the accessibility bus.
#include "platform/core/Defaults.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "platform/core/UniqueFd.h"
#include "fixtures/HttpFileServer.h"
#include "fixtures/IcecastServer.h"
#include "fixtures/ProgramLaunch.h"
#include "fixtures/RecordingChecks.h"
#include "fixtures/TempDir.h"
#include "fixtures/ToneChecks.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace snq {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr int kStationTone = 440; // the Icecast station
constexpr int kHlsTone = 660;     // the HLS stream

std::string remote(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), (resources::prefix() / "bin" / "sonquill-remote").string());
    const auto result = Process::run(arguments, std::string());
    return result && result->status.exited && result->status.code == 0 ? result->out : "";
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Steady::now() + timeout;
    while (!done()) {
        if (Steady::now() >= deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// The program's log, read on a thread of its own (the program must never block on a full pipe).
class LogReader {
  public:
    explicit LogReader(int fd, std::string start) : fd_(::dup(fd)), log_(std::move(start)) {
        thread_ = std::thread([this] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
                if (n <= 0)
                    break;
                std::lock_guard lock(mutex_);
                log_.append(buffer, std::size_t(n));
            }
        });
    }
    ~LogReader() {
        if (thread_.joinable())
            thread_.join();
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return log_;
    }

  private:
    UniqueFd fd_;
    std::mutex mutex_;
    std::string log_;
    std::thread thread_;
};

using AccessiblePtr = std::unique_ptr<AtspiAccessible, decltype(&g_object_unref)>;

// The first accessible of the program `pid` (its windows and the pages in them) with this role
// and name, depth first.
AccessiblePtr findAccessible(pid_t pid, AtspiRole role, const std::string& name) {
    std::function<AtspiAccessible*(AtspiAccessible*, int)> find =
        [&](AtspiAccessible* a, int depth) -> AtspiAccessible* {
        if (atspi_accessible_get_role(a, nullptr) == role) {
            gchar* n = atspi_accessible_get_name(a, nullptr);
            const bool match = n != nullptr && name == n;
            g_free(n);
            if (match)
                return static_cast<AtspiAccessible*>(g_object_ref(a));
        }
        if (depth > 60 || atspi_accessible_get_role(a, nullptr) == ATSPI_ROLE_MENU_BAR)
            return nullptr;
        const int children = atspi_accessible_get_child_count(a, nullptr);
        for (int i = 0; i < children; ++i) {
            AccessiblePtr child(atspi_accessible_get_child_at_index(a, i, nullptr),
                                g_object_unref);
            if (!child)
                continue;
            if (AtspiAccessible* found = find(child.get(), depth + 1))
                return found;
        }
        return nullptr;
    };
    AccessiblePtr desktop(atspi_get_desktop(0), g_object_unref);
    const int apps = desktop ? atspi_accessible_get_child_count(desktop.get(), nullptr) : 0;
    for (int i = 0; i < apps; ++i) {
        AccessiblePtr app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr),
                          g_object_unref);
        if (app && atspi_accessible_get_process_id(app.get(), nullptr) == guint(pid))
            return AccessiblePtr(find(app.get(), 0), g_object_unref);
    }
    return AccessiblePtr(nullptr, g_object_unref);
}

// Presses the button a screen reader would press: its first action ("press", "click").
bool press(pid_t pid, const std::string& name) {
    AccessiblePtr button(nullptr, g_object_unref);
    if (!waitUntil(
            [&] {
                button = findAccessible(pid, ATSPI_ROLE_PUSH_BUTTON, name);
                return button != nullptr;
            },
            20s))
        return false;
    AtspiAction* action = atspi_accessible_get_action_iface(button.get());
    if (action == nullptr)
        return false;
    const bool done = atspi_action_do_action(action, 0, nullptr);
    g_object_unref(action);
    return done;
}

// Writes a 660 Hz HLS stream (AAC in MPEG-TS, 4 s segments, 60 s in all) and serves it.
bool serveHls(test::HttpFileServer& web, const fs::path& dir, std::string* error) {
    const auto made = Process::run(
        {"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
         "sine=frequency=" + std::to_string(kHlsTone) + ":sample_rate=44100:duration=60", "-c:a",
         "aac", "-b:a", "128k", "-f", "hls", "-hls_time", "4", "-hls_playlist_type", "vod",
         "-hls_segment_filename", (dir / "seg%03d.ts").string(), (dir / "stream.m3u8").string()},
        std::string());
    if (!made || !made->status.exited || made->status.code != 0) {
        *error = made ? made->err : "ffmpeg did not start";
        return false;
    }
    using R = test::HttpFileServer::Response;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const bool playlist = entry.path().extension() == ".m3u8";
        web.set("/hls/" + name, R::ok(playlist ? "application/vnd.apple.mpegurl" : "video/mp2t",
                                      test::readAll(entry.path())));
    }
    return true;
}

// A WAV file of one second of a 440 Hz tone, as a data: address (a sound no player of the
// program's can take: the web engine plays it itself).
std::string toneDataAddress() {
    constexpr int kRate = 8000;
    std::string wav = "RIFF....WAVEfmt ";
    auto le = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wav.push_back(char((v >> (8 * i)) & 0xff));
    };
    le(16, 4), le(1, 2), le(1, 2), le(kRate, 4), le(kRate * 2, 4), le(2, 2), le(16, 2);
    wav += "data";
    le(kRate * 2, 4);
    for (int i = 0; i < kRate; ++i)
        le(std::uint32_t(std::uint16_t(std::int16_t(12000 * std::sin(2 * M_PI * 440 * i / kRate)))),
           2);
    const std::uint32_t riff = std::uint32_t(wav.size() - 8);
    for (int i = 0; i < 4; ++i)
        wav[std::size_t(4 + i)] = char((riff >> (8 * i)) & 0xff);
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(wav.data()), wav.size());
    std::string address = std::string("data:audio/wav;base64,") + encoded;
    g_free(encoded);
    return address;
}

// The text of the label named `name` in the program's windows, as a screen reader reads it.
std::optional<std::string> labelText(pid_t pid, const std::string& name) {
    AccessiblePtr label = findAccessible(pid, ATSPI_ROLE_LABEL, name);
    if (!label)
        return std::nullopt;
    AtspiText* text = atspi_accessible_get_text_iface(label.get());
    if (text == nullptr)
        return std::nullopt;
    gchar* t = atspi_text_get_text(text, 0, -1, nullptr);
    std::string out = t != nullptr ? t : "";
    g_free(t);
    g_object_unref(text);
    return out;
}

class StationPagePlayersTest : public testing::Test {
  protected:
    void SetUp() override {
        Defaults& defaults = Defaults::shared();
        defaults.setString("DownloadPath", download_.path().string());
        defaults.setInteger("Encoder", 2); // the AIFF file is the result
        defaults.setBool("iTunesTaggingAIFF", false);
        defaults.setBool("iTunesAddSessionToPlaylist", false);
        defaults.setBool("RealTimeEncoding", false);
        defaults.setInteger("SplitMethod", 1); // one file per recording
        defaults.setBool("ShowProgressWindow", false);
        defaults.setBool("ShowDesktopNotifications", false);
        defaults.setBool("AutoVersionCheck", false);
        defaults.setBool("BlockPopUpWindows", false);
        defaults.setString("HomePage", "");
    }
    void TearDown() override {
        for (const char* key :
             {"DownloadPath", "Encoder", "iTunesTaggingAIFF", "iTunesAddSessionToPlaylist",
              "RealTimeEncoding", "SplitMethod", "ShowProgressWindow", "ShowDesktopNotifications",
              "AutoVersionCheck", "BlockPopUpWindows", "HomePage"})
            Defaults::shared().removeObjectForKey(key);
    }

    // Records about three seconds of what plays and gives the file.
    std::optional<fs::path> recordAWhile(LogReader& log) {
        const auto before = test::filesBelow(download_.path(), ".aiff");
        remote({"startRecording"});
        if (remote({"isRecording"}) != "true\n")
            return std::nullopt;
        // 3 s of sound past the header.
        const auto enough = std::uintmax_t(4096 + 3 * 176400);
        waitUntil(
            [&] {
                for (const auto& f : test::filesBelow(download_.path(), ".aiff"))
                    if (std::find(before.begin(), before.end(), f) == before.end()) {
                        std::error_code ec;
                        if (fs::file_size(f, ec) > enough)
                            return true;
                    }
                return false;
            },
            20s);
        remote({"stopRecording"});
        std::optional<fs::path> made;
        waitUntil(
            [&] {
                if (remote({"isRecording"}) != "false\n")
                    return false;
                for (const auto& f : test::filesBelow(download_.path(), ".aiff"))
                    if (std::find(before.begin(), before.end(), f) == before.end())
                        made = f;
                return made.has_value();
            },
            20s);
        if (!made)
            ADD_FAILURE() << "no recording; log:\n" << log.text();
        return made;
    }

    // The recording holds the tone `own` (not `other`) for most of its length.
    static void expectTone(const fs::path& file, double own, double other) {
        const auto sound = test::leftChannel(file);
        std::size_t audible = 0;
        const auto wrong = test::stretchesNotOf(sound, own, {other}, &audible);
        EXPECT_GT(audible, 40u) << file; // 2 s of 50 ms stretches
        EXPECT_LE(wrong.size(), 2u) << file; // the odd stretch at a segment's edge
    }

    test::TempDir download_;
};

TEST_F(StationPagePlayersTest, StationPagesOwnPlayersPlayThroughSonquillAndAreRecorded) {
    test::IcecastServer icecast;
    std::string error;
    ASSERT_TRUE(icecast.start(&error)) << error;
    test::IcecastServer::Source source;
    source.frequency = kStationTone;
    ASSERT_TRUE(icecast.startSource(source, &error)) << error;
    const std::string stream = icecast.url(source.mount);

    test::HttpFileServer web;
    ASSERT_TRUE(web.ok());
    test::TempDir hls;
    ASSERT_TRUE(serveHls(web, hls.path(), &error)) << error;
    using R = test::HttpFileServer::Response;
    web.set("/controls.html",
            R::ok("text/html", "<html><head><title>Controls</title></head><body>"
                               "<audio controls src='" +
                                   stream + "'></audio></body></html>"));
    web.set("/script.html",
            R::ok("text/html", "<html><head><title>Script</title></head><body>"
                               "<button onclick=\"new Audio('" +
                                   stream + "').play()\">Listen</button></body></html>"));
    web.set("/hls.html", R::ok("text/html", "<html><head><title>HLS</title></head><body>"
                                            "<audio controls><source src='/hls/stream.m3u8' "
                                            "type='application/vnd.apple.mpegurl'></audio>"
                                            "</body></html>"));
    web.set("/popup.html",
            R::ok("text/html", "<html><head><title>Station</title></head><body><button "
                               "onclick=\"window.open('/player.html', 'player', "
                               "'width=420,height=260')\">Listen live</button></body></html>"));
    web.set("/player.html",
            R::ok("text/html", "<html><head><title>Player</title></head><body>"
                               "<audio controls autoplay src='" +
                                   stream + "'></audio></body></html>"));

    // A MediaSource player (hls.js from the npm registry, installed by scripts/install-deps.sh)
    // playing the same HLS stream.
    const fs::path hlsjs = fs::path(SNQ_TEST_WEB_DIR) / "node_modules/hls.js/dist/hls.min.js";
    ASSERT_TRUE(fs::exists(hlsjs)) << hlsjs << ": run scripts/install-deps.sh";
    web.set("/hls.min.js", R::ok("text/javascript", test::readAll(hlsjs)));
    web.set("/mse.html",
            R::ok("text/html", "<html><head><title>MSE</title><script src='/hls.min.js'>"
                               "</script></head><body><video id='v' controls></video>"
                               "<button onclick='v.play()'>Listen</button><script>"
                               "const h = new Hls(); h.attachMedia(v); "
                               "h.loadSource('/hls/stream.m3u8');</script></body></html>"));
    web.set("/unrecordable.html",
            R::ok("text/html", "<html><head><title>Chime</title></head><body>"
                               "<audio autoplay loop src='" +
                                   toneDataAddress() + "'></audio></body></html>"));

    // A sound server with a null output, for the web engine's own sound (the program's player
    // plays through its own device layer, which does not use it).
    test::TempDir soundDir;
    const std::string socket = (soundDir.path() / "pulse.sock").string();
    Process soundServer;
    Process::Options sound;
    sound.argv = {"/usr/bin/pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
                  "--use-pid-file=no", "--disable-shm=yes", "--load=module-null-sink",
                  "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket};
    sound.env = {{"HOME", soundDir.path().string()}, {"XDG_RUNTIME_DIR", soundDir.path().string()}};
    sound.err = Process::Stdio::Null;
    ASSERT_TRUE(soundServer.start(sound, &error)) << error;
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); }, 15s));
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);

    Process program;
    std::string started = test::startSonquill(program, &error);
    ASSERT_TRUE(program.started()) << error;
    ASSERT_NE(started.find("started"), std::string::npos) << started;
    LogReader log(program.stderrFd(), std::move(started));
    // The program ends before its log is closed, whatever the test found.
    struct Ending {
        Process& program;
        ~Ending() {
            remote({"terminateSNQ"});
            if (!program.waitFor(20s))
                program.stop(5000ms);
        }
    } ending{program};
    atspi_init();

    const struct {
        const char* page;
        const char* button; // pressed to play; none: the page plays by itself
        int tone;
    } cases[] = {
        {"/controls.html", "Play", kStationTone},
        {"/script.html", "Listen", kStationTone},
        {"/hls.html", "Play", kHlsTone},
        {"/mse.html", "Listen", kHlsTone},
        {"/unrecordable.html", nullptr, 0},
        {"/popup.html", "Listen live", kStationTone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        remote({"connectToURL", "--toURL", web.url(c.page)});
        ASSERT_TRUE(waitUntil([] { return remote({"isPlaying"}) == "false\n"; }, 15s));
        if (c.button == nullptr) {
            // A page whose sound the program cannot take over (the engine plays it itself):
            // the window says so, and nothing plays for a recording.
            const std::string notice = "This page plays sound Sonquill cannot record. Try its "
                                       "stream link or Open Stream…";
            EXPECT_TRUE(waitUntil(
                [&] { return labelText(program.pid(), "Page notice") == notice; }, 20s))
                << labelText(program.pid(), "Page notice").value_or("(no such label)");
            EXPECT_EQ(remote({"isPlaying"}), "false\n");
            continue;
        }
        ASSERT_TRUE(press(program.pid(), c.button)) << "no button " << c.button;
        ASSERT_TRUE(waitUntil([] { return remote({"isPlaying"}) == "true\n"; }, 25s))
            << log.text();
        const auto file = recordAWhile(log);
        ASSERT_TRUE(file);
        expectTone(*file, c.tone, c.tone == kStationTone ? kHlsTone : kStationTone);

        if (std::string(c.page) == "/controls.html") {
            // The element's own Pause button pauses the program's player.
            ASSERT_TRUE(press(program.pid(), "Pause"));
            EXPECT_TRUE(waitUntil([] { return remote({"isPlaying"}) == "false\n"; }, 15s));
        }
    }


    remote({"terminateSNQ"});
    const auto status = program.waitFor(20s);
    EXPECT_TRUE(status && status->exited && status->code == 0) << "the program did not end";
}

} // namespace
} // namespace snq
