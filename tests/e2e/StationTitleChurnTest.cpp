// SPDX-License-Identifier: GPL-3.0-or-later
// A station whose title never rests, in the real program: `sonquill` plays a local Icecast
// station through its player page (the panel showing and watching the stream's status) and
// records it while the station's title is changed through Icecast's admin call ten times a
// second, in bursts of 2 s with pauses of 11 s between them: the page is then quiet long enough
// for the web engine to let go of the script context it made for the panel's last message (it
// does after 10 s), so each burst begins with a change answered after the engine let go. The program must stay up
// through all of it, and the recording must be whole: the two tones of the station (one per
// channel) keep their phase from the first frame to the last.
#include "platform/core/Defaults.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "fixtures/IcecastServer.h"
#include "fixtures/ProgramLaunch.h"
#include "fixtures/RecordingChecks.h"
#include "fixtures/TempDir.h"
#include "fixtures/ToneContinuity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace snq {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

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

std::string describe(const Process::ExitStatus& s) {
    return s.exited ? "exited with " + std::to_string(s.code)
                    : "killed by signal " + std::to_string(s.signal);
}

TEST(StationTitleChurnTest, TheProgramRecordsOnWhileTheTitleChangesTenTimesASecond) {
    test::TempDir download;
    Defaults& defaults = Defaults::shared();
    defaults.setString("DownloadPath", download.path().string());
    defaults.setInteger("Encoder", 2); // the AIFF file is the result
    defaults.setBool("iTunesTaggingAIFF", false);
    defaults.setBool("iTunesAddSessionToPlaylist", false);
    defaults.setBool("RealTimeEncoding", false);
    defaults.setInteger("SplitMethod", 1); // one file: a gap cannot hide at a split
    defaults.setBool("ShowProgressWindow", false);
    defaults.setBool("ShowDesktopNotifications", false);
    defaults.setBool("AutoVersionCheck", false);
    defaults.setString("HomePage", "");

    test::IcecastServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    test::IcecastServer::Source source;
    source.mount = test::IcecastServer::kFineMetadataMount;
    source.frequency = 44100 / test::tones::kLeftPeriod;
    source.rightFrequency = 44100.0 / test::tones::kRightPeriod;
    ASSERT_TRUE(server.startSource(source, &error)) << error;
    ASSERT_TRUE(server.setStreamTitle(source.mount, "Churn - 0"));

    Process program;
    const std::string started = test::startSonquill(program, &error);
    ASSERT_TRUE(program.started()) << error;
    ASSERT_NE(started.find("started"), std::string::npos) << started;
    // The program's log is not read from here on: it must never block on a full pipe.
    std::thread drain([fd = program.stderrFd()] {
        char buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    });

    remote({"connectToURL", "--toURL", server.url(source.mount)});
    ASSERT_TRUE(waitUntil([] { return remote({"isPlaying"}) == "true\n"; }, 20s));
    remote({"startRecording"});
    ASSERT_EQ(remote({"isRecording"}), "true\n");

    // Bursts of 2 s at ten titles a second, then 11 s without a change; 60 s in all.
    int changes = 0;
    const auto begin = Steady::now();
    for (auto next = begin; Steady::now() - begin < 60s && program.isRunning(); next += 100ms) {
        const auto phase = (Steady::now() - begin) % 13s;
        if (phase < 2s) {
            EXPECT_TRUE(server.setStreamTitle(source.mount, "Churn - " + std::to_string(++changes)));
        }
        std::this_thread::sleep_until(next + 100ms);
    }
    const bool alive = program.isRunning();
    std::string ended;
    if (!alive)
        if (auto status = program.waitFor(1s))
            ended = describe(*status);
    EXPECT_TRUE(alive) << "the program ended after " << changes << " title changes: " << ended;
    EXPECT_GT(changes, 60);

    std::vector<fs::path> files;
    if (alive) {
        EXPECT_EQ(remote({"isRecording"}), "true\n");
        remote({"stopRecording"});
        // Handed over once the file has its final name and its header says how long it is
        // (the file is closed on a worker, later on a busy machine).
        EXPECT_TRUE(waitUntil(
            [&] {
                files = test::filesBelow(download.path());
                if (files.size() != 1 || files[0].extension() != ".aiff" ||
                    remote({"isRecording"}) != "false\n")
                    return false;
                const auto samples = test::tones::readAiff(files[0]);
                return samples && samples->size() / 2 > 58 * 44100;
            },
            60s))
            << files.size() << " files";
        remote({"terminateSNQ"});
    }
    if (!program.waitFor(20s))
        program.stop(5000ms);
    drain.join();

    ASSERT_TRUE(alive);
    ASSERT_EQ(files.size(), 1u);
    test::tones::Analysis report;
    report.add(files[0]);
    std::string events;
    for (const auto& e : report.events)
        events += e + "\n";
    EXPECT_TRUE(test::tones::whole(report)) << events;
    EXPECT_GT(double(report.frames) / 44100.0, 58.0);

    for (const char* key :
         {"DownloadPath", "Encoder", "iTunesTaggingAIFF", "iTunesAddSessionToPlaylist",
          "RealTimeEncoding", "SplitMethod", "ShowProgressWindow", "ShowDesktopNotifications",
          "AutoVersionCheck", "HomePage"})
        defaults.removeObjectForKey(key);
}

} // namespace
} // namespace snq
