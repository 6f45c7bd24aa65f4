// SPDX-License-Identifier: GPL-3.0-or-later
// Remote control end to end: an instance of the program without its windows (the real
// AppController with the capture engine, encoder pool and stream player, published through
// AppControllerRemoteTarget and SNQApplication) is driven through sonquill-remote on a real
// session bus: it loads a real Icecast station on 127.0.0.1, records it, splits the recording,
// stops, and hands both segments to the encoder pool; then terminateSNQ quits it.
//
// The same executable is the instance: started with "--instance" it runs the program instead
// of the tests.
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/Process.h"
#include "platform/Resources.h"
#include "platform/player/StreamPlayer.h"
#include "src/app/AppController.h"
#include "src/app/AppControllerRemoteTarget.h"
#include "src/app/RecordingSessionController.h"
#include "src/encoding/EncoderPool.h"
#include "src/remote/SNQApplication.h"
#include "support/IcecastServer.h"
#include "support/MainLoop.h"
#include "support/TempDir.h"

#include <glib-unix.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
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

// `downloadPath`: the download folder to use; null for the standard one.
int runInstance(const char* downloadPath) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Recordings stay AIFF files: the hand-over is what is looked at, not an encoder.
    Defaults::shared().setInteger("Encoder", 2);
    if (downloadPath != nullptr)
        Defaults::shared().setString("DownloadPath", downloadPath);
    else
        Defaults::shared().removeObjectForKey("DownloadPath");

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
    explicit InstanceProcess(const std::filesystem::path& downloadPath = {}) {
        Process::Options options;
        options.argv = {resources::executablePath().string(), "--instance"};
        if (!downloadPath.empty())
            options.argv.push_back(downloadPath.string());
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

TEST(RemoteControlTest, RecordsAStationSplitsAndStopsThroughSonquillRemote) {
    test::IcecastServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    test::IcecastServer::Source source;
    ASSERT_TRUE(server.startSource(source, &error)) << error;

    // Hand-overs are seen as the encoder pool's notifications on the bus.
    std::vector<plist::Dict> handedOver;
    int finished = 0;
    auto started = NotificationCenter::shared().observe(
        encodingnote::kStart, [&](const Notification& n) { handedOver.push_back(n.userInfo); });
    auto ended = NotificationCenter::shared().observe(encodingnote::kFinish,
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
    NotificationCenter::shared().removeObserver(started);
    NotificationCenter::shared().removeObserver(ended);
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
    InstanceProcess instance(dir / "plain-file" / "music");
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

} // namespace
} // namespace snq

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--instance") == 0)
        return snq::runInstance(argc > 2 ? argv[2] : nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
