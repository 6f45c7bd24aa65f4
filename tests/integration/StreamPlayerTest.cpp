// SPDX-License-Identifier: GPL-3.0-or-later
// The stream player against a real Icecast station fed by ffmpeg, heard through the audio
// device layer's output monitor (what would go to the speakers, after the player's IOProc).
#include "platform/player/StreamPlayer.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioDeviceTesting.h"

#include "fixtures/HttpFileServer.h"
#include "fixtures/IcecastServer.h"
#include "fixtures/MainLoop.h"
#include "fixtures/TempDir.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using snq::StreamPlayer;
using State = StreamPlayer::State;
using snq::test::IcecastServer;

namespace {

// Collects the left channel of what the device plays. Called on the device thread.
struct OutputMonitor {
    // Guards left and cycles: the device thread writes them in callback(), the test thread reads
    // them.
    std::mutex mutex;
    std::vector<float> left;
    // Counts every callback, even one without a usable buffer. clear() leaves it alone, so two
    // readings can be compared to tell whether the device still runs.
    std::size_t cycles = 0;

    // Static so that it can be handed over as a plain function pointer; context is the monitor
    // given to SNQAudioSetOutputMonitor.
    static void callback(const AudioBufferList* output, const AudioTimeStamp*, void* context) {
        auto* self = static_cast<OutputMonitor*>(context);
        std::lock_guard lock(self->mutex);
        ++self->cycles;
        if (output == nullptr || output->mNumberBuffers == 0 ||
            output->mBuffers[0].mData == nullptr)
            return;
        const auto* samples = static_cast<const float*>(output->mBuffers[0].mData);
        // Counts floats over all interleaved channels, not frames: 4096 bytes are 1024 floats,
        // which at two channels give 512 left samples below.
        const std::size_t n = output->mBuffers[0].mDataByteSize / sizeof(float);
        // The lower bound of 1 matters because this is the loop's step: a step of 0 would never
        // end.
        const std::size_t channels =
            std::max<std::uint32_t>(1, output->mBuffers[0].mNumberChannels);
        // The monitor stays installed for the whole suite, so growth is capped at about ten
        // seconds of sound. The size is checked once per callback, so the last buffer may go past
        // the cap; after that samples are dropped until clear().
        if (self->left.size() < 44100 * 10) {
            for (std::size_t i = 0; i < n; i += channels)
                self->left.push_back(samples[i]);
        }
    }
    void clear() {
        std::lock_guard lock(mutex);
        left.clear();
    }
    std::size_t cycleCount() {
        std::lock_guard lock(mutex);
        return cycles;
    }
    // Waits (serving the main loop) until `seconds` of sound were collected after `settle`
    // seconds (a decoder that joins a stream mid-frame starts with a few quiet frames);
    // returns them.
    std::vector<float> collect(double seconds, double settle = 0.1) {
        // Drops what was played before this call, such as sound at an earlier volume or from an
        // earlier player.
        clear();
        const auto skipped = static_cast<std::size_t>(settle * 44100);
        // Counts samples at 44100 a second: one second with the default settle is 4410 + 44100 =
        // 48510. A total well above the cap in callback() could not be reached.
        const auto wanted = skipped + static_cast<std::size_t>(seconds * 44100);
        // The result is not looked at: after ten seconds the method goes on with whatever has
        // arrived.
        snq::test::runMainLoopUntil(
            [&] {
                // Locked inside the condition and not around the wait, since the device thread
                // needs the mutex to add samples.
                std::lock_guard lock(mutex);
                return left.size() >= wanted;
            },
            10s);
        std::lock_guard lock(mutex);
        // The min keeps the start inside the vector when fewer samples than the settle time came
        // in; the result is then empty.
        return std::vector<float>(
            left.begin() + static_cast<std::ptrdiff_t>(std::min(skipped, left.size())), left.end());
    }
};

// All fields stay 0 for empty input, and frequency also stays 0 when fewer than two rising
// crossings were found.
struct Tone {
    double rms = 0;
    double peak = 0;
    double frequency = 0;
};

// Measures pitch from whole periods between the first and the last rising zero crossing, so
// partial periods at the ends do not count. With 11 crossings, the first at sample 50 and the last
// at 1052, it gives 10 * 44100 / 1002, about 440.1 Hz.
Tone analyse(const std::vector<float>& s) {
    Tone t;
    if (s.empty())
        return t;
    double sum = 0;
    std::size_t rising = 0, first = 0, last = 0;
    bool below = false; // went under -0.01 since the last rising crossing: noise does not count
    for (std::size_t i = 0; i < s.size(); ++i) {
        sum += double(s[i]) * s[i];
        t.peak = std::max(t.peak, double(std::fabs(s[i])));
        below = below || s[i] < -0.01f;
        // Needs a dip under -0.01 before each crossing: a signal that wavers between -0.005 and
        // 0.005 yields none, and jitter around one crossing is counted once because the flag is
        // reset. The i > 0 test protects s[i - 1].
        if (i > 0 && below && s[i - 1] < 0 && s[i] >= 0) {
            if (rising == 0)
                first = i;
            last = i;
            ++rising;
            below = false;
        }
    }
    t.rms = std::sqrt(sum / double(s.size()));
    // Two crossings are the least that span a period; they also make last greater than first, so
    // the divisor is not 0.
    if (rising > 1)
        t.frequency = double(rising - 1) * 44100.0 / double(last - first);
    return t;
}

// Everything a player told its observers, in order.
struct Recorder {
    // Holds each run of equal states once, which lets tests compare the exact sequence.
    std::vector<State> states;
    std::vector<std::string> titles;
    std::string stationName;
    std::string failure;

    // The tests call this before play(), so that Connecting is already in the list. The observer
    // keeps a pointer to this recorder, which therefore must stay where it is.
    void attach(StreamPlayer& player) {
        player.addObserver([this](StreamPlayer::Change change, const StreamPlayer::Status& s) {
            switch (change) {
            case StreamPlayer::Change::State:
                if (states.empty() || states.back() != s.state)
                    states.push_back(s.state);
                if (s.state == State::Failed)
                    failure = s.failureReason;
                break;
            case StreamPlayer::Change::StationName:
                stationName = s.stationName;
                break;
            case StreamPlayer::Change::StreamTitle:
                // Empty titles are left out, so titles holds only real ones.
                if (!s.streamTitle.empty())
                    titles.push_back(s.streamTitle);
                break;
            }
        });
    }
    // Looks through the whole history, unlike waitFor(), which looks at the latest state only.
    bool saw(State s) const { return std::find(states.begin(), states.end(), s) != states.end(); }
    bool waitFor(State s, std::chrono::milliseconds timeout = 15s) {
        // Compares the latest state, so it returns at once if the player is already there, and
        // misses a state that was entered and left between two checks. Use saw() for those.
        return snq::test::runMainLoopUntil([&] { return !states.empty() && states.back() == s; },
                                           timeout);
    }
    bool waitForTitle(const std::string& title, std::chrono::milliseconds timeout = 10s) {
        // Searches every title so far, so a title that has already been replaced still counts.
        // Tests need a new text for each change, or an old entry would satisfy the wait.
        return snq::test::runMainLoopUntil(
            [&] { return std::find(titles.begin(), titles.end(), title) != titles.end(); },
            timeout);
    }
};

bool deviceRunning() {
    AudioDeviceID device = kAudioDeviceUnknown;
    AudioHardwareGetDefaultOutputDevice(&device);
    // Starts at 0, so a query that writes nothing reads as a stopped device.
    std::uint32_t running = 0;
    std::uint32_t size = sizeof running;
    // The two zeros select the master channel and the output side. size goes in as the room
    // available and comes back as the bytes written.
    AudioDeviceGetProperty(device, 0, 0, kAudioDevicePropertyDeviceIsRunning, &size, &running);
    return running != 0;
}

// Shortens the player's delays so that failures show within seconds. The limits of 3 s lie below
// the 5 to 15 s that the tests wait for a state.
StreamPlayer::Options quickOptions() {
    StreamPlayer::Options o;
    o.reconnectWindow = 3s;
    // Retries start 100 ms apart and may grow to 500 ms, which leaves room for several within the
    // reconnect window.
    o.firstRetryDelay = 100ms;
    o.maxRetryDelay = 500ms;
    o.prebuffer = 300ms;
    o.networkTimeout = 3s;
    o.playlists.timeout = 3s;
    return o;
}

} // namespace

class StreamPlayerTest : public ::testing::Test {
  protected:
    // Shared by all tests of the suite, so the station starts once. A test that takes a source
    // down has to bring it back.
    static inline std::unique_ptr<IcecastServer> server;
    // Static because the device layer holds its address from SetUpTestSuite() to
    // TearDownTestSuite(), longer than any single test object lives.
    static inline OutputMonitor monitor;

    static void SetUpTestSuite() {
        server = std::make_unique<IcecastServer>();
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
        // Started with its defaults; the tests expect it at /radio.mp3 with a 440 Hz tone and the
        // name "Sonquill Test Radio".
        IcecastServer::Source mp3;
        ASSERT_TRUE(server->startSource(mp3, &error)) << error;
        IcecastServer::Source ogg;
        ogg.mount = "/radio.ogg";
        ogg.codec = IcecastServer::Codec::Vorbis;
        // An octave above the MP3 source's tone, so a measured frequency also tells which station
        // is heard.
        ogg.frequency = 880;
        ogg.name = "Sonquill Ogg Radio";
        ASSERT_TRUE(server->startSource(ogg, &error)) << error;
        SNQAudioSetOutputMonitor(&OutputMonitor::callback, &monitor);
    }
    static void TearDownTestSuite() {
        SNQAudioSetOutputMonitor(nullptr, nullptr);
        server.reset();
    }
    void SetUp() override {
        // Without a running server each test is reported as skipped instead of failing on its own.
        if (!server || !server->running())
            GTEST_SKIP() << "no Icecast server";
    }
};

TEST_F(StreamPlayerTest, PlaysAStationThroughTheDevice) {
    StreamPlayer player(quickOptions());
    Recorder rec;
    rec.attach(player);
    player.play(server->url("/radio.mp3"), StreamPlayer::Kind::QuickTime);
    ASSERT_TRUE(rec.waitFor(State::Playing)) << rec.failure;
    // Compares the full history: a reconnection on the way to Playing would fail here.
    EXPECT_EQ(rec.states,
              (std::vector<State>{State::Connecting, State::Buffering, State::Playing}));
    // The name is reported as a change of its own and may come after Playing, hence the wait.
    EXPECT_TRUE(
        snq::test::runMainLoopUntil([&] { return rec.stationName == "Sonquill Test Radio"; }));
    EXPECT_EQ(player.status().streamAddress, server->url("/radio.mp3"));
    EXPECT_TRUE(deviceRunning());

    // The tone reaches the device at its own frequency and level (the source's sine peaks at
    // 1/8, spread over two channels at -3 dB: rms 0.0625, within 1 dB).
    Tone tone = analyse(monitor.collect(1.0));
    EXPECT_NEAR(tone.frequency, 440.0, 1.0);
    // Compares levels in decibels: within 1 dB of 0.0625 means an rms from about 0.056 to 0.070.
    EXPECT_NEAR(20 * std::log10(tone.rms / 0.0625), 0.0, 1.0);

    // Titles set by the station arrive as they change.
    ASSERT_TRUE(server->setStreamTitle("/radio.mp3", "Artist – First Song"));
    EXPECT_TRUE(rec.waitForTitle("Artist – First Song"));
    ASSERT_TRUE(server->setStreamTitle("/radio.mp3", "It's the Second"));
    EXPECT_TRUE(rec.waitForTitle("It's the Second"));
    EXPECT_EQ(player.status().streamTitle, "It's the Second");

    // Volume acts before the device: 0 is silence, half way is quieter.
    player.setVolume(0);
    // Lets cycles made with the old volume pass before collect() starts afresh.
    snq::test::spinMainLoop(50ms);
    // Exactly 0, not just quiet: every sample has to be multiplied away.
    EXPECT_EQ(analyse(monitor.collect(0.3)).peak, 0.0);
    player.setVolume(50);
    snq::test::spinMainLoop(50ms);
    // Half volume is a quarter of the amplitude, 0.5 squared: from 0.0625 to about 0.0156. A
    // linear scale would give about 0.031 and miss the 0.01 tolerance.
    EXPECT_NEAR(analyse(monitor.collect(0.5)).rms, tone.rms * 0.25, 0.01);
    player.setVolume(100);

    // Stop stops the device: no more cycles.
    player.stop();
    // Checked before the main loop is served again, so stop() has to have stopped the device by
    // the time it returns.
    EXPECT_FALSE(deviceRunning());
    // Taken after the stop; an equal count 100 ms later shows that no callback came in between.
    const std::size_t cycles = monitor.cycleCount();
    snq::test::spinMainLoop(100ms);
    EXPECT_EQ(monitor.cycleCount(), cycles);
    EXPECT_TRUE(rec.waitFor(State::Stopped, 2s));
}

TEST_F(StreamPlayerTest, PlaysOggWithChangingTitles) {
    StreamPlayer player(quickOptions());
    Recorder rec;
    rec.attach(player);
    player.play(server->url("/radio.ogg"));
    ASSERT_TRUE(rec.waitFor(State::Playing)) << rec.failure;
    EXPECT_NEAR(analyse(monitor.collect(0.5)).frequency, 880.0, 4.0);
    EXPECT_TRUE(
        snq::test::runMainLoopUntil([&] { return rec.stationName == "Sonquill Ogg Radio"; }));
    ASSERT_TRUE(server->setStreamTitle("/radio.ogg", "Ogg One"));
    EXPECT_TRUE(rec.waitForTitle("Ogg One"));
    ASSERT_TRUE(server->setStreamTitle("/radio.ogg", "Ogg Two"));
    EXPECT_TRUE(rec.waitForTitle("Ogg Two"));
    // Still playing the tone after the stream's headers changed. The title is told when its
    // first frame plays, which is where the new chain starts with a jump of phase: measure
    // clear of it.
    EXPECT_NEAR(analyse(monitor.collect(0.5, 0.4)).frequency, 880.0, 4.0);
    // The new chain of headers must not have been taken for the end of the stream.
    EXPECT_EQ(player.state(), State::Playing);
}

TEST_F(StreamPlayerTest, PlaysPlaylistsServedOverHttp) {
    const std::string mp3 = server->url("/radio.mp3");
    server->putFile("station.pls",
                    "[playlist]\nNumberOfEntries=1\nFile1=" + mp3 + "\nTitle1=Test\n");
    // Names its entry by a relative path, which has to be resolved against the playlist's own
    // address to give the same URL as the other two formats.
    server->putFile("station.m3u", "#EXTM3U\n#EXTINF:-1,Test\nradio.mp3\n");
    server->putFile("station.asx",
                    "<ASX version=\"3.0\"><Entry><Ref href=\"" + mp3 + "\"/></Entry></ASX>");
    // Uses a fresh player and recorder for each format, so no state carries over from the one
    // before.
    for (const char* name : {"/station.pls", "/station.m3u", "/station.asx"}) {
        StreamPlayer player(quickOptions());
        Recorder rec;
        rec.attach(player);
        player.play(server->url(name));
        EXPECT_TRUE(rec.waitFor(State::Playing)) << name << ": " << rec.failure;
        // The status gives the address found inside the playlist, not the one passed to play().
        EXPECT_EQ(player.status().streamAddress, mp3) << name;
        EXPECT_NEAR(analyse(monitor.collect(0.3)).frequency, 440.0, 5.0) << name;
    }
}

TEST_F(StreamPlayerTest, RefusesLocalFiles) {
    // A real, playable file on this machine: neither directly nor through a playlist.
    snq::test::TempDir tmp;
    const std::string file = (tmp / "tone.mp3").string();
    auto made =
        snq::Process::run({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                           "sine=frequency=440:duration=2", "-c:a", "libmp3lame", file});
    ASSERT_TRUE(made && made->status.exited && made->status.code == 0);
    server->putFile("local.pls", "[playlist]\nFile1=file://" + file + "\n");
    server->putFile("local.m3u", "#EXTM3U\nfile://" + file + "\n");

    // Covers a file URL, a bare path, two playlists served over HTTP that point to the file, and
    // ffmpeg's concat: protocol wrapped around an address that would play by itself.
    for (const std::string& address :
         {"file://" + file, file, server->url("/local.pls"), server->url("/local.m3u"),
          "concat:" + server->url("/radio.mp3")}) {
        StreamPlayer player(quickOptions());
        Recorder rec;
        rec.attach(player);
        player.play(address);
        EXPECT_TRUE(rec.waitFor(State::Failed, 5s)) << address;
        // waitFor() sees only the final state; this makes sure nothing was played on the way to
        // it.
        EXPECT_FALSE(rec.saw(State::Playing)) << address;
        EXPECT_FALSE(rec.failure.empty());
        EXPECT_FALSE(deviceRunning());
    }
}

TEST_F(StreamPlayerTest, ReconnectsAfterADropAndFailsWhenTheStationIsGone) {
    StreamPlayer::Options options = quickOptions();
    // Twice the usual window: it leaves time to restart the source, and makes the length of the
    // wait measurable further down.
    options.reconnectWindow = 6s;
    StreamPlayer player(options);
    Recorder rec;
    rec.attach(player);
    player.play(server->url("/radio.mp3"));
    ASSERT_TRUE(rec.waitFor(State::Playing)) << rec.failure;

    // The source goes away for a moment and comes back: the player reconnects by itself, with
    // its device stopped meanwhile once what was buffered has been played.
    server->killSource("/radio.mp3");
    EXPECT_TRUE(rec.waitFor(State::Reconnecting, 10s));
    EXPECT_TRUE(snq::test::runMainLoopUntil([] { return !deviceRunning(); }, 5s));
    std::string error;
    // Brought back inside the six-second window; once the window has passed the player reports
    // Failed instead.
    ASSERT_TRUE(server->restartSource("/radio.mp3", &error)) << error;
    EXPECT_TRUE(rec.waitFor(State::Playing, 10s)) << rec.failure;
    EXPECT_NEAR(analyse(monitor.collect(0.3)).frequency, 440.0, 5.0);

    // Gone for good: failure within the reconnect window, and the device stopped first.
    server->killSource("/radio.mp3");
    // Measured from the kill and not from the moment the player notices, so the bounds below leave
    // slack on both sides of the six-second window.
    const auto lost = std::chrono::steady_clock::now();
    bool deviceStoppedWhenToldOfFailure = false;
    // A second observer reads the device at the very moment Failed is told. Checking after
    // waitFor() could not show which of the two came first.
    player.addObserver([&](StreamPlayer::Change c, const StreamPlayer::Status& s) {
        if (c == StreamPlayer::Change::State && s.state == State::Failed)
            deviceStoppedWhenToldOfFailure = !deviceRunning();
    });
    EXPECT_TRUE(rec.waitFor(State::Failed, 15s));
    const auto took = std::chrono::steady_clock::now() - lost;
    EXPECT_GE(took, 5s);
    EXPECT_LT(took, 10s);
    EXPECT_TRUE(deviceStoppedWhenToldOfFailure);
    EXPECT_FALSE(rec.failure.empty());

    // The server is shared, and later tests play this mount again.
    ASSERT_TRUE(server->restartSource("/radio.mp3", &error)) << error;
}

TEST_F(StreamPlayerTest, PlayToolPrintsStatesStationsAndChangingTitles) {
    const auto tool = snq::resources::prefix() / "bin" / "sonquill-play";
    ASSERT_TRUE(std::filesystem::exists(tool)) << tool;
    // The relative href is resolved against the address of /tool.asx, so the tool has to follow it
    // to /radio.mp3.
    server->putFile("tool.asx",
                    "<asx version=\"3.0\"><entry><ref href=\"radio.mp3\"/></entry></asx>");

    struct Case {
        std::string address;
        std::string mount;
        std::string station;
        // Icecast puts a new Ogg title into the stream's own headers seconds later than an ICY
        // title; the player's handling of both is tested above, here only the printing.
        bool titleInTime;
    } cases[] = {
        {server->url("/tool.asx"), "/radio.mp3", "Sonquill Test Radio", true},
        {server->url("/radio.ogg"), "/radio.ogg", "Sonquill Ogg Radio", false},
    };
    for (const Case& c : cases) {
        snq::Process tool_process;
        snq::Process::Options options;
        // The tool ends by itself after four seconds. The title changes about 1.5 s in, which
        // leaves some 2.5 s for it to arrive and be printed.
        options.argv = {tool.string(), c.address, "--kind", "1", "--seconds", "4"};
        options.out = snq::Process::Stdio::Pipe;
        options.err = snq::Process::Stdio::Null;
        ASSERT_TRUE(tool_process.start(options));
        // The station changes its title while the tool plays.
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(server->setStreamTitle(c.mount, "Changed Title"));
        // Reads to the end before waiting: a child blocked on a full pipe would not exit.
        const std::string out = tool_process.readAll(snq::Process::Stream::Out);
        auto status = tool_process.wait();
        EXPECT_TRUE(status.exited && status.code == 0) << out;
        const std::size_t connecting = out.find("state: connecting\n");
        const std::size_t buffering = out.find("state: buffering\n");
        const std::size_t playing = out.find("state: playing\n");
        // npos is the largest value, so a missing "connecting" or "buffering" line already fails
        // its comparison; only a missing "playing" line needs the explicit check.
        EXPECT_TRUE(connecting < buffering && buffering < playing && playing != std::string::npos)
            << out;
        EXPECT_NE(out.find("station: " + c.station + "\n"), std::string::npos) << out;
        if (c.titleInTime) {
            EXPECT_NE(out.find("title: Changed Title\n"), std::string::npos) << out;
        }
    }

    // A refused address has to end the tool with code 1 and print the reason on its standard
    // output.
    auto failed = snq::Process::run({tool.string(), "file:///etc/passwd"});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status.code, 1);
    EXPECT_NE(failed->out.find("state: failed: "), std::string::npos) << failed->out;
}

TEST_F(StreamPlayerTest, AClipEndsAndADeadAddressFailsAtOnce) {
    snq::test::TempDir tmp;
    const auto clip = tmp / "clip.mp3";
    auto made =
        snq::Process::run({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                           "sine=frequency=440:duration=2", "-c:a", "libmp3lame", clip.string()});
    ASSERT_TRUE(made && made->status.exited && made->status.code == 0);
    std::ifstream in(clip, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Serves the clip as a plain file with an end, and counts requests, which the checks below
    // rely on.
    snq::test::HttpFileServer web;
    ASSERT_TRUE(web.ok());
    web.set("/clip.mp3", snq::test::HttpFileServer::Response::ok("audio/mpeg", bytes));

    // A clip plays to its end and stops: no reconnection, no failure.
    {
        StreamPlayer player(quickOptions());
        Recorder rec;
        rec.attach(player);
        player.play(web.url("/clip.mp3"));
        EXPECT_TRUE(rec.waitFor(State::Stopped, 10s)) << rec.failure;
        EXPECT_TRUE(rec.saw(State::Playing));
        EXPECT_FALSE(rec.saw(State::Failed));
        // A single request shows that the end of the clip was not taken for a dropped connection
        // and fetched again.
        EXPECT_EQ(web.hits("/clip.mp3"), 1);
        EXPECT_FALSE(deviceRunning());
    }
    // A station that is not there fails at once with the server's answer.
    {
        StreamPlayer player(quickOptions());
        Recorder rec;
        rec.attach(player);
        const auto start = std::chrono::steady_clock::now();
        // Nothing was set for this path, so the server answers 404.
        player.play(web.url("/gone.mp3"));
        EXPECT_TRUE(rec.waitFor(State::Failed, 5s));
        // Two seconds is less than the three-second reconnect window of quickOptions(), so a
        // player that kept retrying would be too late.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_NE(rec.failure.find("404"), std::string::npos) << rec.failure;
        // No Reconnecting in between: a refusal on the first connection is final.
        EXPECT_EQ(rec.states, (std::vector<State>{State::Connecting, State::Failed}));
    }
}

TEST_F(StreamPlayerTest, PlaysHlsButNotItsLocalSegments) {
    snq::test::TempDir tmp;
    // Makes a three-second stream cut into segments of about a second; ffmpeg names them after the
    // playlist: live0.ts, live1.ts and so on.
    auto made =
        snq::Process::run({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                           "sine=frequency=440:duration=3", "-c:a", "aac", "-f", "hls", "-hls_time",
                           "1", "-hls_playlist_type", "vod", (tmp / "live.m3u8").string()});
    ASSERT_TRUE(made && made->status.exited && made->status.code == 0);
    snq::test::HttpFileServer web;
    ASSERT_TRUE(web.ok());
    std::string playlist;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name = entry.path().filename().string();
        // The directory is listed in no fixed order, so the playlist is kept whenever it turns up,
        // for rewriting below.
        if (name == "live.m3u8")
            playlist = bytes;
        web.set("/" + name,
                snq::test::HttpFileServer::Response::ok(
                    name == "live.m3u8" ? "application/vnd.apple.mpegurl" : "video/mp2t", bytes));
    }
    {
        StreamPlayer player(quickOptions());
        Recorder rec;
        rec.attach(player);
        player.play(web.url("/live.m3u8"));
        EXPECT_TRUE(rec.waitFor(State::Stopped, 15s)) << rec.failure;
        EXPECT_TRUE(rec.saw(State::Playing));
        // A request for the second segment shows that the player followed the playlist past its
        // first entry.
        EXPECT_GE(web.hits("/live1.ts"), 1);
    }
    // The same playlist naming its segments by local path: nothing local is read.
    std::string local = playlist;
    // Puts the folder's file URL before each segment name and leaves "live.m3u8" as it is. The
    // position then moves past the inserted path and the four letters of "live": with a
    // 20-character path, a name at 0 resumes the search at 24, so no name is found twice.
    for (std::size_t at = 0; (at = local.find("live", at)) != std::string::npos;) {
        if (local.compare(at, 9, "live.m3u8") == 0) {
            at += 4;
            continue;
        }
        const std::string path = "file://" + tmp.path().string() + "/";
        local.insert(at, path);
        at += path.size() + 4;
    }
    // Makes sure the rewriting took place; without a local path the test would prove nothing.
    ASSERT_NE(local.find("file://"), std::string::npos);
    web.set("/local.m3u8",
            snq::test::HttpFileServer::Response::ok("application/vnd.apple.mpegurl", local));
    StreamPlayer player(quickOptions());
    Recorder rec;
    rec.attach(player);
    player.play(web.url("/local.m3u8"));
    EXPECT_TRUE(rec.waitFor(State::Failed, 10s)) << local;
    EXPECT_FALSE(rec.saw(State::Playing));
}
