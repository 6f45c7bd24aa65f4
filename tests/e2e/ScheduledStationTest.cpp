// SPDX-License-Identifier: GPL-3.0-or-later
// A scheduled recording end to end, without a display: an event is made in the "Sonquill"
// calendar with sonquill-script, its refresh writes the alarm's timer and service (systemctl is
// a stand-in), the test runs the service's ExecStart as the timer would, and the launcher hands
// the occurrence through sonquill-remote to a running instance (the real AppController, capture
// engine, stream player and encoder pool, without windows), which records a real Icecast tone
// from the start to the stop into Scheduled/<station>/<show>/<year>/<month>/<day folder>,
// encodes it with lame and is unscheduled afterwards. Spans are seconds where a user's are
// minutes: the event runs from now + 8 s to now + 14 s.
//
// The same executable is the instance: started with "--instance DOWNLOADS" it runs the program.
#include "platform/core/Defaults.h"
#include "platform/player/StreamPlayer.h"
#include "scheduling/SchedulingFixture.h"
#include "app/AppController.h"
#include "app/AppControllerRemoteTarget.h"
#include "app/RecordingSessionController.h"
#include "encoding/EncoderPool.h"
#include "remote/SNQApplication.h"
#include "fixtures/IcecastServer.h"
#include "fixtures/ProcessLines.h"
#include "fixtures/RecordingChecks.h"

#include <glib-unix.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace snq {
namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Nobody is in front of this instance: alerts are reported, questions get their default.
class UnattendedView final : public AppController::View {
  public:
    explicit UnattendedView(GMainLoop* loop) : loop_(loop) {}
    int runAlert(const AppController::Alert& alert) override {
        say("question " + alert.message);
        return 0;
    }
    void showAlert(const AppController::Alert& alert) override { say("alert " + alert.message); }
    void displayRecordingState(const AppController::DisplayState&) override {}
    void showProgressWindow() override {}
    void showRepairPanel() override {}
    void openFile(const fs::path&) override {}
    void openURL(const std::string&) override {}
    void terminate() override { g_main_loop_quit(loop_); }

  private:
    GMainLoop* loop_;
};

int runInstance(const char* downloads) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    Defaults& defaults = Defaults::shared();
    defaults.setString("DownloadPath", downloads);
    defaults.setInteger("Encoder", 3); // MP3 (LAME), after the recording
    defaults.setBool("RealTimeEncoding", false);
    defaults.setBool("ShowProgressWindow", false);

    UnattendedView view(loop);
    RecordingSessionController session(
        std::make_unique<RecordingSessionController::NamesOnlyView>());
    EncoderPool pool;
    AppController::Options options;
    options.encoderPool = &pool;
    options.session = &session;
    AppController controller(view, options);
    if (!controller.applicationDidFinishLaunching())
        return 2;
    StreamPlayer player;
    AppControllerRemoteTarget target(controller, {[&](const std::string& url) {
                                                      say("playing " + url);
                                                      player.play(url);
                                                  },
                                                  {},
                                                  {},
                                                  [&] { view.terminate(); }});
    {
        SNQApplication application(target);
        say("ready " + application.snqID());
        g_unix_signal_add(
            SIGTERM,
            [](gpointer data) {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop);
        g_main_loop_run(loop);
    }
    player.stop();
    controller.applicationWillTerminate();
    g_main_loop_unref(loop);
    return 0;
}

// The arguments of the service's ExecStart=, unquoted as systemd does.
std::vector<std::string> execStart(const std::string& service) {
    std::vector<std::string> argv;
    const auto begin = service.find("\nExecStart=");
    if (begin == std::string::npos)
        return argv;
    const std::string line = service.substr(begin + 11, service.find('\n', begin + 1) - begin - 11);
    static const std::regex word(R"re("((?:[^"\\]|\\.)*)")re");
    for (std::sregex_iterator it(line.begin(), line.end(), word), end; it != end; ++it) {
        std::string text = (*it)[1];
        text = std::regex_replace(text, std::regex(R"(\\(.))"), "$1");
        text = std::regex_replace(text, std::regex("%%"), "%");
        text = std::regex_replace(text, std::regex(R"(\$\$)"), "$$");
        argv.push_back(text);
    }
    return argv;
}

std::string localTime(std::time_t when, const char* pattern) {
    std::tm t{};
    ::localtime_r(&when, &t);
    char buffer[128];
    std::strftime(buffer, sizeof buffer, pattern, &t);
    return buffer;
}

double secondsOfAudio(const fs::path& file) {
    auto probe = Process::run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                               "default=noprint_wrappers=1:nokey=1", file.string()});
    return probe && probe->status.code == 0 ? std::atof(probe->out.c_str()) : -1;
}

TEST(ScheduledStationTest, AnAlarmsServiceRecordsTheShowIntoItsScheduledFolder) {
    test::IcecastServer station;
    std::string error;
    ASSERT_TRUE(station.start(&error)) << error;
    test::IcecastServer::Source source;
    ASSERT_TRUE(station.startSource(source, &error)) << error;

    test::SchedulingFixture cal;
    test::TempDir downloads;
    test::ProcessLines instance(
        {resources::executablePath().string(), "--instance", downloads.path().string()},
        cal.environment());
    ASSERT_TRUE(instance.waitFor("ready "));

    // 1. The event, from now + 8 s to now + 14 s.
    const std::time_t start = std::time(nullptr) + 8, stop = start + 6;
    test::ToolRun made = cal.newEvent("Loopback Radio", station.url(source.mount), start, stop, "",
                                      /*mute*/ 0, /*archive*/ 0);
    ASSERT_EQ(made.exit, 0) << made.err;

    // 2. Its refresh wrote the alarm: one timer and service pair.
    std::vector<std::string> units = cal.unitFiles();
    ASSERT_EQ(units.size(), 2u);
    ASSERT_EQ(fs::path(units[0]).extension(), ".service");
    ASSERT_EQ(fs::path(units[1]).extension(), ".timer");
    const std::vector<std::string> command = execStart(test::readText(cal.units() / units[0]));
    ASSERT_EQ(command.size(), 3u);

    // 3. The service runs as its timer would (a little early).
    test::ToolRun launched = cal.run(command);
    ASSERT_EQ(launched.exit, 0) << launched.err;
    ASSERT_TRUE(instance.waitFor("playing " + station.url(source.mount)));

    // 4. Recorded from the start to the stop, encoded, and the instance is free again.
    const fs::path folder =
        downloads.path() / "Scheduled" / "Loopback Radio" / "Morning Show" /
        localTime(start, "%Y") / localTime(start, "%B") /
        (localTime(start, "%d %b, %A, %I.%M%p") + "-" + localTime(stop, "%I.%M%p"));
    std::vector<fs::path> encoded;
    const auto deadline = std::chrono::steady_clock::now() + 45s;
    while (encoded.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(250ms);
        encoded = test::filesBelow(folder, ".mp3");
    }
    ASSERT_EQ(encoded.size(), 1u) << "nothing encoded in " << folder;
    // lame writes the file as it goes: wait for its end.
    double seconds = -1;
    for (int i = 0; i < 40 && seconds < 4; ++i) {
        std::this_thread::sleep_for(250ms);
        seconds = secondsOfAudio(encoded[0]);
    }
    EXPECT_NEAR(seconds, 6.0, 2.0) << encoded[0];
    const auto remote = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(),
                         (resources::prefix() / "bin" / "sonquill-remote").string());
        return cal.run(std::move(arguments)).out;
    };
    EXPECT_EQ(remote({"isScheduled"}), "false\n");
    EXPECT_EQ(remote({"isRecording"}), "false\n");
    remote({"terminateSNQ"});
}

} // namespace
} // namespace snq

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--instance") == 0)
        return snq::runInstance(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
