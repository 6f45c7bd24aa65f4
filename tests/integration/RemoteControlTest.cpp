// SPDX-License-Identifier: GPL-3.0-or-later
// Remote control end to end: an instance of the program without its windows (the real
// AppController with the capture engine, encoder pool and stream player, published through
// AppControllerRemoteTarget and SNQApplication) is driven through sonquill-remote on a real
// session bus: it loads a real Icecast station on 127.0.0.1, records it, splits the recording,
// stops, and hands both segments to the encoder pool; then terminateSNQ quits it.
//
// The same executable is the instance: started with "--instance" it runs the program instead
// of the tests.
#include "app/AppController.h"
#include "app/AppControllerRemoteTarget.h"
#include "app/RecordingJournal.h"
#include "app/RecordingSessionController.h"
#include "capture/AIFFRecordingFile.h"
#include "encoding/EncoderPool.h"
#include "fixtures/IcecastServer.h"
#include "fixtures/MainLoop.h"
#include "fixtures/RecordingChecks.h"
#include "fixtures/TempDir.h"
#include "platform/core/Defaults.h"
#include "platform/core/FileReference.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "platform/player/StreamPlayer.h"
#include "remote/SNQApplication.h"

#include <glib-unix.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace snq {
namespace {

// ---- the instance -------------------------------------------------------------------------------

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The user in front of the program: every alert is reported. A question is answered with its
// default button, which never quits over a recording or queued encodings, but only after a
// while, as a user away from the screen would: a dialog's own loop runs meanwhile.
class HeadlessView final : public AppController::View {
  public:
    explicit HeadlessView(GMainLoop* loop) : loop_(loop) {}
    int runAlert(const AppController::Alert& alert) override {
        say("question " + alert.message);
        GMainLoop* dialog = g_main_loop_new(nullptr, FALSE);
        g_timeout_add_seconds(
            20,
            [](gpointer data) {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            dialog);
        g_main_loop_run(dialog);
        g_main_loop_unref(dialog);
        return 0;
    }
    void showAlert(const AppController::Alert& alert) override { say("alert " + alert.message); }
    void displayRecordingState(const AppController::DisplayState&) override {}
    void showProgressWindow() override {}
    void showRepairPanel() override {}
    void openFile(const std::filesystem::path&) override {}
    void openURL(const std::string&) override {}
    void terminate() override { g_main_loop_quit(loop_); }

  private:
    GMainLoop* loop_;
};

// `downloadPath`: the download folder to use, null for the standard one; `encoder`: the
// encoder code, null for AIFF; `noAudioSeconds`: the no-audio period, null for the preset;
// `lamePath`: the LAME encoder, null for the preset.
int runInstance(const char* downloadPath, const char* encoder, const char* noAudioSeconds,
                const char* lamePath) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Recordings stay AIFF files unless told otherwise: the hand-over is what is looked at.
    Defaults::shared().setInteger("Encoder", encoder != nullptr ? std::atoi(encoder) : 2);
    if (downloadPath != nullptr)
        Defaults::shared().setString("DownloadPath", downloadPath);
    else
        Defaults::shared().removeObjectForKey("DownloadPath");
    if (noAudioSeconds != nullptr)
        Defaults::shared().setInteger("StopRecordingNoAudioSeconds", std::atoi(noAudioSeconds));
    else
        Defaults::shared().removeObjectForKey("StopRecordingNoAudioSeconds");
    if (lamePath != nullptr)
        Defaults::shared().setString("LamePath", lamePath);
    else
        Defaults::shared().removeObjectForKey("LamePath");

    HeadlessView view(loop);
    RecordingSessionController session(
        std::make_unique<RecordingSessionController::NamesOnlyView>());
    EncoderPool pool;
    AppController controller(view, AppController::Options{&pool, &session});
    if (!controller.applicationDidFinishLaunching()) {
        say("launch failed");
        return 2;
    }
    StreamPlayer player;
    player.addObserver([](StreamPlayer::Change change, const StreamPlayer::Status& status) {
        if (change == StreamPlayer::Change::State)
            say(std::string("player ") + StreamPlayer::stateName(status.state));
    });
    AppControllerRemoteTarget target(controller, {[&](const std::string& url) { player.play(url); },
                                                  {},
                                                  {},
                                                  [&] {
                                                      if (controller.applicationShouldTerminate())
                                                          view.terminate();
                                                  }});
    int status = 0;
    {
        SNQApplication application(target);
        say("ready " + application.snqID() +
            (application.isRegistered() ? " registered" : " unregistered"));
        g_unix_signal_add(
            SIGTERM,
            [](gpointer data) {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop);
        g_main_loop_run(loop);
        status = application.isRegistered() ? 0 : 1;
    }
    player.stop();
    controller.applicationWillTerminate();
    say("ended");
    g_main_loop_unref(loop);
    return status;
}

// ---- the tests ----------------------------------------------------------------------------------

struct RemoteResult {
    int status = -1;
    std::string out;
    std::string err;
};

RemoteResult remote(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {(resources::prefix() / "bin" / "sonquill-remote").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RemoteResult result;
    auto run = Process::run(argv, std::string()); // empty standard input
    if (!run)
        return result;
    result.out = std::move(run->out);
    result.err = std::move(run->err);
    result.status = run->status.exited ? run->status.code : -1;
    return result;
}

std::string ask(std::vector<std::string> arguments) {
    auto result = remote(std::move(arguments));
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

// The instance process and the lines it writes.
class InstanceProcess {
  public:
    // Settings of its own: the download folder, the encoder code and the no-audio period.
    explicit InstanceProcess(std::vector<std::string> settings = {}) {
        Process::Options options;
        options.argv = {resources::executablePath().string(), "--instance"};
        options.argv.insert(options.argv.end(), settings.begin(), settings.end());
        options.in = Process::Stdio::Null;
        options.out = Process::Stdio::Pipe;
        std::string error;
        if (!process_.start(options, &error))
            ADD_FAILURE() << "cannot start the instance: " << error;
    }
    ~InstanceProcess() {
        if (process_.started())
            process_.stop(5000ms);
    }
    Process& process() { return process_; }

    // The next line that starts with `prefix`, waiting at most `timeout` for the instance to
    // write it.
    std::optional<std::string> waitFor(const std::string& prefix,
                                       std::chrono::milliseconds timeout = 15s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            for (auto end = buffer_.find('\n'); end != std::string::npos;
                 end = buffer_.find('\n')) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd{process_.stdoutFd(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            std::string chunk = process_.readChunk(Process::Stream::Out);
            if (chunk.empty())
                return std::nullopt;
            buffer_ += chunk;
        }
    }

  private:
    Process process_;
    std::string buffer_;
};

// Observes a notification on the bus for as long as it lives: a failed assertion leaves a test
// early, and the observer must not outlive the test's variables it writes to.
class Observation {
  public:
    Observation(std::string_view name, NotificationCenter::Observer observer)
        : id_(NotificationCenter::shared().observe(name, std::move(observer))) {}
    ~Observation() { NotificationCenter::shared().removeObserver(id_); }
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;

  private:
    NotificationCenter::ObserverId id_;
};

TEST(RemoteControlTest, RecordsAStationSplitsAndStopsThroughSonquillRemote) {
    test::IcecastServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    test::IcecastServer::Source source;
    ASSERT_TRUE(server.startSource(source, &error)) << error;

    // Hand-overs are seen as the encoder pool's notifications on the bus.
    std::vector<plist::Dict> handedOver;
    int finished = 0;
    std::optional<Observation> started(
        std::in_place, encodingnote::kStart,
        [&](const Notification& n) { handedOver.push_back(n.userInfo); });
    std::optional<Observation> ended(std::in_place, encodingnote::kFinish,
                                     [&](const Notification&) { ++finished; });

    InstanceProcess instance;
    auto ready = instance.waitFor("ready ");
    ASSERT_TRUE(ready);
    ASSERT_NE(ready->find(" registered"), std::string::npos) << *ready;
    const std::string id = ready->substr(6, ready->find(' ', 6) - 6);
    EXPECT_EQ(ask({"snqIDs"}), id + "\n");

    EXPECT_EQ(ask({"isPlaying"}), "false\n");
    ask({"connectToURL", "--toURL", server.url(source.mount)});
    ASSERT_TRUE(instance.waitFor("player playing"));
    EXPECT_EQ(ask({"isPlaying"}), "true\n");

    ask({"startRecording", "--broadcastername", "Loopback: Radio", "--showname", "Remote",
         "--djname", "Tester"});
    EXPECT_EQ(ask({"isRecording"}), "true\n");
    std::this_thread::sleep_for(1500ms);
    ask({"splitNow"});
    std::this_thread::sleep_for(1500ms);
    ask({"stopRecording"});
    EXPECT_EQ(ask({"isRecording"}), "false\n");

    ASSERT_TRUE(test::runMainLoopUntil([&] { return handedOver.size() >= 2; }, 20s))
        << handedOver.size() << " segments handed over";
    EXPECT_EQ(handedOver.size(), 2u);
    for (const auto& record : handedOver) {
        auto guid = record.find(encodingnote::kGuid);
        ASSERT_NE(guid, record.end());
        EXPECT_EQ(guid->second.toString().value_or("").rfind(id + "-", 0), 0u);
        auto input = record.find(encodingnote::kInput);
        ASSERT_NE(input, record.end());
        std::string path = input->second.toString().value_or("");
        // The names cleaned on their way in: no ":" below the download folder.
        EXPECT_NE(path.find("Loopback Radio"), std::string::npos) << path;
        std::error_code ec;
        EXPECT_GT(std::filesystem::file_size(path, ec), 4096u) << path;
    }

    // Once both are done the instance is idle, and terminateSNQ quits it without a question.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return finished >= 2; }, 30s));
    started.reset();
    ended.reset();
    ask({"terminateSNQ"});
    ASSERT_TRUE(instance.waitFor("ended", 10s));
    auto status = instance.process().waitFor(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(remote({"snqIDs"}).status, 1);
}

TEST(RemoteControlTest, AStartThatFailsAnswersFalseAtOnceWhileItsAlertIsUp) {
    // A download folder that cannot be made: the recording cannot start, and the disk-error
    // alert goes up; the command must not wait for anyone to answer it.
    test::TempDir dir;
    std::ofstream(dir / "plain-file") << "not a folder";
    InstanceProcess instance({(dir / "plain-file" / "music").string()});
    ASSERT_TRUE(instance.waitFor("ready "));

    const auto sent = std::chrono::steady_clock::now();
    const RemoteResult result = remote({"startRecording", "--broadcastername", "Nowhere"});
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_LT(took, 1s);
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_NE(result.err.find("could not be started"), std::string::npos) << result.err;
    const auto alert = instance.waitFor("alert ", 5s);
    ASSERT_TRUE(alert);
    EXPECT_NE(alert->find("could not be created"), std::string::npos) << *alert;
    EXPECT_EQ(ask({"isRecording"}), "false\n");
    // The instance goes on serving commands.
    ask({"terminateSNQ"});
    ASSERT_TRUE(instance.waitFor("ended", 10s));
}

TEST(RemoteControlTest, ARecordingKilledMidwayIsRepairedAndHandedOverAtTheNextStart) {
    test::IcecastServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    test::IcecastServer::Source source;
    ASSERT_TRUE(server.startSource(source, &error)) << error;
    test::TempDir dir;
    int finished = 0;
    Observation ended(encodingnote::kFinish, [&](const Notification&) { ++finished; });
    {
        InstanceProcess first({dir.path().string(), "3"}); // MP3 (LAME), encoded afterwards
        ASSERT_TRUE(first.waitFor("ready "));
        ask({"connectToURL", "--toURL", server.url(source.mount)});
        ASSERT_TRUE(first.waitFor("player playing"));
        ask({"startRecording", "--broadcastername", "Crash FM", "--showname", "Late", "--djname",
             "Nobody"});
        std::this_thread::sleep_for(3s);
        ASSERT_EQ(::kill(first.process().pid(), SIGKILL), 0);
        first.process().wait();
    }
    // What the killed instance left: its file, whose header still says it is empty.
    const auto left = test::filesBelow(dir.path(), ".aiff");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(test::bigEndian32(test::readAll(left[0]), 22), 0u);
    EXPECT_EQ(test::filesBelow(dir.path(), ".tmp").size(), 1u); // its standby

    InstanceProcess second({dir.path().string(), "3"});
    ASSERT_TRUE(second.waitFor("ready "));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return finished >= 1; }, 30s));
    EXPECT_TRUE(test::filesBelow(dir.path(), ".tmp").empty());
    const auto mp3s = test::filesBelow(dir.path(), ".mp3");
    ASSERT_EQ(mp3s.size(), 1u);
    EXPECT_EQ(mp3s[0].filename().string().substr(0, 3), "001");
    auto probe = Process::run({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                               "format=duration:format_tags=album,artist", "-of",
                               "default=noprint_wrappers=1", mp3s[0].string()});
    ASSERT_TRUE(probe && probe->status.code == 0);
    EXPECT_NE(probe->out.find("album=Crash FM"), std::string::npos) << probe->out;
    EXPECT_NE(probe->out.find("artist=Nobody"), std::string::npos) << probe->out;
    const auto duration = probe->out.find("duration=");
    ASSERT_NE(duration, std::string::npos);
    EXPECT_GT(std::stod(probe->out.substr(duration + 9)), 2.0) << probe->out;
    ask({"terminateSNQ"});
    ASSERT_TRUE(second.waitFor("ended", 10s));
}

TEST(RemoteControlTest, AnEncodingCutOffByAKillLeavesNoShortFileAndIsDoneAgainAtTheNextStart) {
    namespace fs = std::filesystem;
    test::IcecastServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    test::IcecastServer::Source source;
    ASSERT_TRUE(server.startSource(source, &error)) << error;
    test::TempDir dir;
    const fs::path music = dir / "music";
    // An encoder that has written the start of its file when the program is killed.
    const fs::path slowLame = dir / "slow-lame";
    const fs::path encoderPid = dir / "encoder.pid";
    std::ofstream(slowLame) << "#!/bin/sh\necho $$ > '" << encoderPid.string()
                            << "'\neval out=\\${$#}\nhead -c 30000 /dev/zero > \"$out\"\n"
                               "exec sleep 600\n";
    fs::permissions(slowLame, fs::perms::owner_all);
    std::vector<std::string> outputs;
    Observation ended(encodingnote::kFinish, [&](const Notification& n) {
        if (n.userInfo.count(encodingnote::kProgressKey) &&
            n.userInfo.at(encodingnote::kProgressKey).toString() == "Okay")
            outputs.push_back(n.userInfo.at(encodingnote::kOutput).toString().value_or(""));
    });
    {
        InstanceProcess first({music.string(), "3", "30", slowLame.string()});
        ASSERT_TRUE(first.waitFor("ready "));
        ask({"connectToURL", "--toURL", server.url(source.mount)});
        ASSERT_TRUE(first.waitFor("player playing"));
        ask({"startRecording", "--broadcastername", "Encode FM"});
        std::this_thread::sleep_for(2s);
        ask({"stopRecording"});
        ASSERT_TRUE(test::runMainLoopUntil([&] { return fs::exists(encoderPid); }, 30s));
        ASSERT_EQ(::kill(first.process().pid(), SIGKILL), 0);
        first.process().wait();
    }
    pid_t encoder = 0;
    std::ifstream(encoderPid) >> encoder;
    ASSERT_GT(encoder, 0);
    ::kill(encoder, SIGKILL);
    // Nothing under the result's name: only the encoder's partial file beside the recording.
    EXPECT_TRUE(test::filesBelow(music, ".mp3").empty());
    EXPECT_EQ(test::filesBelow(music, ".partial").size(), 1u);
    ASSERT_EQ(test::filesBelow(music, ".aiff").size(), 1u);

    InstanceProcess second({music.string(), "3", "30", "/usr/bin/lame"});
    ASSERT_TRUE(second.waitFor("ready "));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !outputs.empty(); }, 60s));
    const auto mp3s = test::filesBelow(music, ".mp3");
    ASSERT_EQ(mp3s.size(), 1u) << mp3s.back();
    EXPECT_EQ(mp3s[0].filename().string(), outputs[0]);
    auto probe = Process::run({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                               "format=duration", "-of", "default=noprint_wrappers=1:nokey=1",
                               mp3s[0].string()});
    ASSERT_TRUE(probe && probe->status.code == 0);
    EXPECT_GT(std::stod(probe->out), 1.5) << probe->out;
    ask({"terminateSNQ"});
    ASSERT_TRUE(second.waitFor("ended", 10s));
}

TEST(RemoteControlTest, ACraftedJournalTouchesNothingButTheProgramsOwnRecordings) {
    // A journal left as by an instance that died, naming the user's files beside a real
    // recording of the program: only the recording is repaired and handed over, in its folder.
    namespace fs = std::filesystem;
    test::TempDir dir;
    const fs::path music = dir / "music";
    const fs::path documents = dir / "Documents";
    fs::create_directories(music / "Station");
    fs::create_directories(documents);
    const fs::path recording = music / "Station" / "001 - Morning.aiff";
    std::ofstream(recording).close();
    AIFFRecordingFile::initWithPath(recording).reset();
    std::ofstream(recording, std::ios::app) << std::string(2 * 44100 * 4, '\x11');
    std::ofstream(documents / "notes.txt") << "my notes";
    std::ofstream(documents / "thesis.odt") << "my thesis";
    std::ofstream(music / "talk.wav") << "RIFF....WAVE";
    fs::create_directories(music / "empty-folder");
    fs::create_symlink(documents / "notes.txt", music / "notes-link");

    auto jobFor = [](const fs::path& path, std::int64_t encoder, const std::string& name) {
        return plist::Dict{{jobkey::kAlias, FileReference::fromPath(path)->toValue()},
                           {jobkey::kEncoder, plist::Value(encoder)},
                           {jobkey::kDesiredName, plist::Value(name)},
                           {jobkey::kAlbumName, plist::Value(std::string("Crafted FM"))}};
    };
    RecordingJournal::State state;
    state.segments = {
        {documents / "notes.txt", jobFor(documents / "notes.txt", 3, "notes")},
        {documents / "thesis.odt", jobFor(documents / "thesis.odt", 2, "../renamed-thesis")},
        {music / "talk.wav", jobFor(music / "talk.wav", 3, "talk")},
        {recording, jobFor(recording, 2, "../escaped")},
    };
    state.standbys = {documents / "notes.txt", music / "empty-folder", music / "notes-link"};
    state.downloadFolders = {music};
    const fs::path journals = fs::path(std::getenv("XDG_DATA_HOME")) / "sonquill" /
                              "Recordings in progress";
    fs::create_directories(journals);
    ASSERT_TRUE(plist::writeFileAtomically(journals / "2147483645.plist",
                                           RecordingJournal::toDict(state)));

    std::vector<std::string> inputs;
    Observation ended(encodingnote::kFinish, [&](const Notification& n) {
        if (auto input = n.userInfo.find(encodingnote::kInput); input != n.userInfo.end())
            inputs.push_back(input->second.toString().value_or(""));
    });
    InstanceProcess instance({music.string()});
    ASSERT_TRUE(instance.waitFor("ready "));
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            return std::any_of(inputs.begin(), inputs.end(), [](const std::string& input) {
                return input.find("Morning") != std::string::npos;
            });
        },
        30s));
    // The recording, repaired in its folder (its name may gain the time it was handed over):
    // its header counts its two seconds.
    const auto aiffs = test::filesBelow(dir.path(), ".aiff");
    ASSERT_EQ(aiffs.size(), 1u);
    EXPECT_EQ(aiffs[0].parent_path(), music / "Station");
    EXPECT_EQ(aiffs[0].filename().string().rfind("001 - Morning", 0), 0u) << aiffs[0];
    EXPECT_EQ(test::bigEndian32(test::readAll(aiffs[0]), 22), 2u * 44100u);
    // Everything else as it was.
    EXPECT_EQ(test::readAll(documents / "notes.txt"), "my notes");
    EXPECT_EQ(test::readAll(documents / "thesis.odt"), "my thesis");
    EXPECT_FALSE(fs::exists(dir / "renamed-thesis.odt"));
    EXPECT_EQ(test::readAll(music / "talk.wav"), "RIFF....WAVE");
    EXPECT_TRUE(test::filesBelow(dir.path(), ".mp3").empty());
    EXPECT_TRUE(fs::is_directory(music / "empty-folder"));
    EXPECT_TRUE(fs::is_symlink(music / "notes-link"));
    EXPECT_EQ(inputs.size(), 1u);
    ask({"terminateSNQ"});
    ASSERT_TRUE(instance.waitFor("ended", 10s));
}

// The longest run of frames in a 16-bit big-endian stereo recording (after its 4,096-byte
// header) whose samples are all near zero, in seconds; and the share of such frames.
std::pair<double, double> silenceOf(const std::string& aiff) {
    std::size_t run = 0, longest = 0, silent = 0, frames = 0;
    for (std::size_t i = 4096; i + 4 <= aiff.size(); i += 4, ++frames) {
        auto sample = [&](std::size_t at) {
            return std::abs(
                int(std::int16_t((std::uint8_t(aiff[at]) << 8) | std::uint8_t(aiff[at + 1]))));
        };
        const bool quiet = sample(i) < 64 && sample(i + 2) < 64;
        run = quiet ? run + 1 : 0;
        silent += quiet ? 1 : 0;
        longest = std::max(longest, run);
    }
    return {double(longest) / 44100.0, frames > 0 ? double(silent) / double(frames) : 1.0};
}

TEST(RemoteControlTest, OutagesSplitTheRecordingOrEndItAfterTheNoAudioPeriod) {
    test::IcecastServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    test::IcecastServer::Source source;
    ASSERT_TRUE(server.startSource(source, &error)) << error;
    test::TempDir dir;
    std::vector<std::string> handedOver;
    Observation started(encodingnote::kStart, [&](const Notification& n) {
        if (auto input = n.userInfo.find(encodingnote::kInput); input != n.userInfo.end())
            handedOver.push_back(input->second.toString().value_or(""));
    });
    // The player's reconnection backs off up to 4 s between attempts, and a busy machine takes
    // seconds more to bring the station back: a period that leaves room for both.
    constexpr auto kNoAudio = 15s;
    InstanceProcess instance({dir.path().string(), "2", "15"});
    ASSERT_TRUE(instance.waitFor("ready "));
    // A stream that answers 404 fails and never counts as playing.
    ask({"connectToURL", "--toURL", server.url("/missing.mp3")});
    ASSERT_TRUE(instance.waitFor("player failed", 10s));
    EXPECT_EQ(ask({"isPlaying"}), "false\n");
    ask({"connectToURL", "--toURL", server.url(source.mount)});
    ASSERT_TRUE(instance.waitFor("player playing"));
    ask({"startRecording", "--broadcastername", "Outage FM"});
    std::this_thread::sleep_for(2s);

    // Shorter than the no-audio period: the player stops its device while it reconnects, the
    // recording is split there and goes on in the next segment when the station is back.
    // Meanwhile the mount answers 404: the player does not count as playing.
    server.killSource(source.mount);
    ASSERT_TRUE(instance.waitFor("player reconnecting", 10s));
    EXPECT_TRUE(test::runMainLoopUntil([] { return ask({"isPlaying"}) == "false\n"; }, 5s));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(server.restartSource(source.mount, &error)) << error;
    ASSERT_TRUE(instance.waitFor("player playing", 15s));
    EXPECT_EQ(ask({"isRecording"}), "true\n");
    EXPECT_EQ(ask({"isPlaying"}), "true\n");
    std::this_thread::sleep_for(2s);

    // Longer than the period: the recording ends the period after the device stopped.
    server.killSource(source.mount);
    const auto dropped = std::chrono::steady_clock::now();
    ASSERT_TRUE(instance.waitFor("player reconnecting", 10s));
    ASSERT_TRUE(test::runMainLoopUntil([] { return ask({"isRecording"}) == "false\n"; }, 40s));
    EXPECT_EQ(ask({"isPlaying"}), "false\n");
    const auto ended = std::chrono::steady_clock::now() - dropped;
    // The device plays out what it had buffered (up to the player's 3-second buffer) first.
    EXPECT_GE(ended, kNoAudio - 1s);
    EXPECT_LE(ended, kNoAudio + 8s);

    ASSERT_TRUE(test::runMainLoopUntil([&] { return handedOver.size() >= 2; }, 10s));
    test::spinMainLoop(500ms);
    ASSERT_EQ(handedOver.size(), 2u); // the segment begun at the second drop stayed empty
    for (const auto& path : handedOver) {
        const auto [longest, share] = silenceOf(test::readAll(path));
        EXPECT_LT(longest, 1.0) << path; // the outages are not in the recording
        EXPECT_LT(share, 0.2) << path;
        EXPECT_GT(std::filesystem::file_size(path), 4096u + 44100u * 4u) << path;
    }
    ask({"terminateSNQ"});
    ASSERT_TRUE(instance.waitFor("ended", 10s));
}

} // namespace
} // namespace snq

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--instance") == 0)
        return snq::runInstance(argc > 2 ? argv[2] : nullptr, argc > 3 ? argv[3] : nullptr,
                                argc > 4 ? argv[4] : nullptr, argc > 5 ? argv[5] : nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
