// SPDX-License-Identifier: GPL-3.0-or-later
// Scheduled recordings with no Sonquill running, no display and no session bus (DISPLAY,
// WAYLAND_DISPLAY and DBUS_SESSION_BUS_ADDRESS unset, a runtime folder without a bus), as an
// alarm from cron or a logged-out user's timer meets them:
// - the ExecStart of the alarm's generated service finds no instance, starts a private bus and
//   `sonquill --headless` on it, hands the show over, records a local Icecast station into
//   Scheduled/<station>/<show>/..., encodes it with lame, and the instance (and the launcher with
//   it) ends afterwards;
// - `sonquill --headless --stay` driven by sonquill-remote records a stream without loading GTK
//   or the web engine and without starting a web process.
#include "platform/core/Defaults.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "scheduling/SchedulingFixture.h"
#include "scheduling/InstanceStarter.h"
#include "fixtures/IcecastServer.h"
#include "fixtures/RecordingChecks.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace snq {
namespace {

using Steady = std::chrono::steady_clock;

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

// The preferences the program started with `config` as XDG_CONFIG_HOME reads.
void writePreferences(const fs::path& config, const fs::path& downloads) {
    Defaults defaults(config / "sonquill" / "org.sonquill.Sonquill.plist");
    defaults.setString("DownloadPath", downloads.string());
    defaults.setInteger("Encoder", 3); // MP3 (LAME), after the recording
    defaults.setBool("RealTimeEncoding", false);
    defaults.setBool("ShowProgressWindow", false);
    defaults.setBool("AutoVersionCheck", false);
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = Steady::now() + limit;
    while (!done()) {
        if (Steady::now() >= deadline)
            return false;
        std::this_thread::sleep_for(200ms);
    }
    return true;
}

TEST(HeadlessScheduleTest, AnAlarmWithNothingRunningStartsAnInstanceWithoutDisplayOrBus) {
    test::IcecastServer station;
    std::string error;
    ASSERT_TRUE(station.start(&error)) << error;
    test::IcecastServer::Source source;
    ASSERT_TRUE(station.startSource(source, &error)) << error;

    test::SchedulingFixture cal;
    test::TempDir downloads;
    writePreferences(cal.config(), downloads.path());

    // The show: from now + 10 s to now + 16 s; the instance starts on the alarm.
    const std::time_t start = std::time(nullptr) + 10, stop = start + 6;
    test::ToolRun made = cal.newEvent("Loopback Radio", station.url(source.mount), start, stop, "",
                                      /*mute*/ 1, /*archive*/ 0);
    ASSERT_EQ(made.exit, 0) << made.err;
    std::vector<std::string> units = cal.unitFiles();
    ASSERT_EQ(units.size(), 2u);
    const std::vector<std::string> command = execStart(test::readText(cal.units() / units[0]));
    ASSERT_EQ(command.size(), 3u);

    // Runs until the instance it started has recorded, encoded and ended.
    const auto began = Steady::now();
    test::ToolRun launched = cal.run(command);
    ASSERT_EQ(launched.exit, 0) << launched.err;
    EXPECT_NE(launched.err.find("private"), std::string::npos) << launched.err;
    EXPECT_NE(launched.err.find("without a display"), std::string::npos) << launched.err;
    EXPECT_NE(launched.err.find("handed over to SNQ"), std::string::npos) << launched.err;
    EXPECT_GT(Steady::now() - began, 12s) << "the launcher ended before the show did";

    const fs::path folder =
        downloads.path() / "Scheduled" / "Loopback Radio" / "Morning Show" /
        localTime(start, "%Y") / localTime(start, "%B") /
        (localTime(start, "%d %b, %A, %I.%M%p") + "-" + localTime(stop, "%I.%M%p"));
    const std::vector<fs::path> encoded = test::filesBelow(folder, ".mp3");
    ASSERT_EQ(encoded.size(), 1u) << "nothing encoded in " << folder << "\n" << launched.err;
    EXPECT_NEAR(secondsOfAudio(encoded[0]), 6.0, 2.0) << encoded[0];
}

// The libraries a process has mapped, one path a line.
std::string mappedFiles(pid_t pid) {
    return test::readText("/proc/" + std::to_string(pid) + "/maps");
}

// Whether any process whose parent is `pid` runs `name`.
bool hasChildNamed(pid_t pid, const std::string& name) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string process = entry.path().filename().string();
        if (process.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = test::readText(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || stat.find('(') == std::string::npos)
            continue;
        const std::string comm = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
        int parent = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == pid && comm.find(name) != std::string::npos)
            return true;
    }
    return false;
}

TEST(HeadlessScheduleTest, TheInstanceWithoutDisplayRecordsWithoutToolkitOrWebEngine) {
    test::IcecastServer station;
    std::string error;
    ASSERT_TRUE(station.start(&error)) << error;
    test::IcecastServer::Source source;
    ASSERT_TRUE(station.startSource(source, &error)) << error;
    test::TempDir config, downloads;
    writePreferences(config.path(), downloads.path());
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);

    // `sonquill --headless --stay` on a private bus the starter makes.
    InstanceStarter::Options options;
    options.headlessProgram = resources::prefix() / "bin" / "sonquill";
    options.headlessArguments = {"--headless", "--stay"};
    options.sessionEnvironment = InstanceStarter::Environment{};
    InstanceStarter starter(options);
    std::optional<std::string> id = starter.start(&error);
    ASSERT_TRUE(id) << error;
    EXPECT_FALSE(starter.startedWithDisplay());

    const auto remote = [](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(),
                         (resources::prefix() / "bin" / "sonquill-remote").string());
        auto result = Process::run(arguments);
        return result && result->status.exited ? result->status.code : -1;
    };
    const pid_t pid = std::stoi(id->substr(3));
    ASSERT_EQ(remote({"connectToURL", "--toURL", station.url(source.mount)}), 0);
    ASSERT_EQ(remote({"startRecording", "--broadcastername", "Loopback Radio"}), 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& file : test::filesBelow(downloads.path(), ".aiff"))
                if (fs::file_size(file) > 4 * 44100 * 2 * 2)
                    return true;
            return false;
        },
        30s))
        << "no recording grew to 2 s in " << downloads.path();

    // (libX11 may be mapped: Debian's FFmpeg links it through VA-API; no display is opened.)
    const std::string maps = mappedFiles(pid);
    for (const char* library : {"libgtk-3", "libgtkmm", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded";
    EXPECT_FALSE(hasChildNamed(pid, "WebKit"));

    ASSERT_EQ(remote({"stopRecording"}), 0);
    ASSERT_EQ(remote({"terminateSNQ"}), 0);
    // It ends once the recording is encoded.
    const Process::ExitStatus ended = starter.waitForInstance();
    EXPECT_TRUE(ended.exited && ended.code == 0);
    EXPECT_EQ(test::filesBelow(downloads.path(), ".mp3").size(), 1u);
}

} // namespace
} // namespace snq

int main(int argc, char** argv) {
    // What cron or a logged-out user's timer gives: no display and no bus anywhere to be found.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
        ::unsetenv(name);
    static snq::test::TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
