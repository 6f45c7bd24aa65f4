// SPDX-License-Identifier: GPL-3.0-or-later
// What the calendar launcher does with an instance it has just started: the moment the new
// `sonquill` (with its start page as the home page) first answers on the bus, it is told to
// play a local Icecast station, as the launcher hands over a show. The station must play: the
// first window's own start-up load may not take the place of the address handed over.
#include "platform/core/Defaults.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "fixtures/IcecastServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace snq {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

struct Answer {
    int code = -1;
    std::string out;
};

Answer remote(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), (resources::prefix() / "bin" / "sonquill-remote").string());
    const auto result = Process::run(arguments, std::string());
    if (!result || !result->status.exited)
        return {};
    return {result->status.code, result->out};
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = 100ms) {
    const auto deadline = Steady::now() + timeout;
    while (!done()) {
        if (Steady::now() >= deadline)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

TEST(ProgramStartHandOverTest, AStationHandedOverAsSoonAsANewInstanceAnswersPlays) {
    Defaults& defaults = Defaults::shared();
    defaults.removeObjectForKey("HomePage"); // the start page, as a user has it
    defaults.setBool("AutoVersionCheck", false);
    defaults.setBool("ShowDesktopNotifications", false);

    test::IcecastServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    test::IcecastServer::Source source;
    ASSERT_TRUE(server.startSource(source, &error)) << error;

    Process program;
    Process::Options options;
    options.argv = {(resources::prefix() / "bin" / "sonquill").string()};
    options.in = Process::Stdio::Null;
    ASSERT_TRUE(program.start(options, &error)) << error;
    const std::string id = "SNQ" + std::to_string(program.pid());

    // The launcher's steps, each at once after the one before.
    ASSERT_TRUE(waitUntil([&] { return remote({"snqIDs"}).out.find(id) != std::string::npos; },
                          60s, 20ms))
        << "the program never answered on the bus";
    EXPECT_EQ(remote({"reserveForScheduling", "--snqid", id}).out, "true\n");
    EXPECT_EQ(remote({"connectToURL", "--snqid", id, "--toURL", server.url(source.mount)}).code,
              0);
    EXPECT_TRUE(waitUntil([&] { return remote({"isPlaying", "--snqid", id}).out == "true\n"; },
                          30s))
        << "the station handed over never played";

    remote({"terminateSNQ", "--snqid", id});
    if (!program.waitFor(20s))
        program.stop(5000ms);
    for (const char* key : {"AutoVersionCheck", "ShowDesktopNotifications"})
        defaults.removeObjectForKey(key);
}

} // namespace
} // namespace snq
