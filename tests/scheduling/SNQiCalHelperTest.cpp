// SPDX-License-Identifier: GPL-3.0-or-later
// The calendar launcher as an alarm runs it: SNQiCalHelper EVENT.ics START against instances on
// a real session bus (tests/support/RemoteInstanceMain: the real registry and scripting
// commands, a delegate that reports what it is asked), through the real sonquill-remote.
#include "platform/core/Resources.h"
#include "scheduling/SchedulingFixture.h"
#include "scheduling/CalendarEvent.h"
#include "scheduling/MissedRecordings.h"
#include "fixtures/ProcessLines.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace snq;
using namespace snq::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string utcStamp(std::time_t when) {
    std::tm t{};
    ::gmtime_r(&when, &t);
    char buffer[24];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &t);
    return buffer;
}

class SNQiCalHelperTest : public ::testing::Test {
  protected:
    // An instance; its ID.
    std::string startInstance(std::unique_ptr<ProcessLines>& instance) {
        instance = std::make_unique<ProcessLines>(
            std::vector<std::string>{
                (resources::prefix() / "tests" / "RemoteInstanceMain").string()},
            cal_.environment());
        auto ready = instance->waitFor("ready ");
        if (!ready || ready->find(" registered") == std::string::npos) {
            ADD_FAILURE() << "the instance did not register";
            return {};
        }
        return ready->substr(6, ready->find(' ', 6) - 6);
    }

    ToolRun launch(const fs::path& event, std::time_t start) {
        return cal_.run({SchedulingFixture::launcher().string(), event.string(), utcStamp(start)});
    }

    ToolRun remote(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(),
                         (resources::prefix() / "bin" / "sonquill-remote").string());
        return cal_.run(std::move(arguments));
    }

    SchedulingFixture cal_;
};

TEST_F(SNQiCalHelperTest, HandsTheOccurrenceToAFreeInstanceOnce) {
    std::unique_ptr<ProcessLines> instance;
    const std::string id = startInstance(instance);
    ASSERT_FALSE(id.empty());

    const std::time_t start = std::time(nullptr) + 600, stop = start + 900;
    ToolRun made = cal_.newEvent("Radio One", "http://127.0.0.1:9/radio.mp3", start, stop, "",
                                 /*mute*/ 1, /*archive*/ 1);
    ASSERT_EQ(made.exit, 0) << made.err;
    const fs::path event = cal_.eventFiles().at(0);

    ToolRun run = launch(event, start);
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.err.find("handed over to " + id), std::string::npos) << run.err;
    ASSERT_TRUE(instance->waitFor(id + " connectURLAsString http://127.0.0.1:9/radio.mp3"));
    auto schedule = instance->waitFor(id + " scheduleRecordingWithDict ");
    ASSERT_TRUE(schedule);
    EXPECT_NE(schedule->find(" broadcastername=Radio One "), std::string::npos) << *schedule;
    EXPECT_NE(schedule->find(" showname=Morning Show "), std::string::npos) << *schedule;
    EXPECT_NE(schedule->find(" djname=DJ Test "), std::string::npos) << *schedule;
    EXPECT_NE(schedule->find(" closewindow=true "), std::string::npos) << *schedule;
    EXPECT_NE(schedule->find(" fromDate=@" + std::to_string(start) + " "), std::string::npos)
        << *schedule;
    EXPECT_NE(schedule->find(" toDate=@" + std::to_string(stop)), std::string::npos) << *schedule;
    EXPECT_EQ(remote({"isMute"}).out, "true\n");
    EXPECT_EQ(remote({"isScheduled"}).out, "true\n");

    // The alarm goes off twice (a refresh in between, a second timer): one schedule only.
    run = launch(event, start);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.err.find("handed over already"), std::string::npos) << run.err;
    instance->process().writeAll("ping\n", 5);
    ASSERT_TRUE(instance->waitFor("ok ping"));
    int schedules = 0;
    for (const std::string& line : instance->seen())
        schedules += line.find("scheduleRecordingWithDict") != std::string::npos;
    EXPECT_EQ(schedules, 1);
}

TEST_F(SNQiCalHelperTest, ABusyInstanceMakesItAskForANewOne) {
    std::unique_ptr<ProcessLines> instance;
    const std::string id = startInstance(instance);
    ASSERT_FALSE(id.empty());
    instance->process().writeAll("set gIsRecording 1\n", 19);
    ASSERT_TRUE(instance->waitFor("ok set"));

    const std::time_t start = std::time(nullptr) + 600;
    ASSERT_EQ(cal_.newEvent("Radio Two", "http://127.0.0.1:9/two", start, start + 60).exit, 0);
    ToolRun run = launch(cal_.eventFiles().at(0), start);
    ASSERT_EQ(run.exit, 0) << run.err;
    ASSERT_TRUE(instance->waitFor(id + " newKWETask"));
    // The new instance took it (it ends with the test's bus).
    EXPECT_EQ(run.err.find("handed over to " + id + "\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("handed over to SNQ"), std::string::npos) << run.err;
    const ToolRun ids = remote({"snqIDs"});
    EXPECT_EQ(std::count(ids.out.begin(), ids.out.end(), '\n'), 2) << ids.out;
    // End the second instance so it does not outlive the test.
    std::string second;
    for (std::size_t at = 0; at < ids.out.size();) {
        const std::size_t end = ids.out.find('\n', at);
        const std::string line = ids.out.substr(at, end - at);
        if (line != id)
            second = line;
        at = end + 1;
    }
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(remote({"terminateSNQ", "--snqid", second}).exit, 0);
}

TEST_F(SNQiCalHelperTest, WhatCannotBeHandedOverFailsWithAMessage) {
    const std::time_t start = std::time(nullptr) + 600;
    ASSERT_EQ(cal_.newEvent("Radio", "http://127.0.0.1:9/a", start, start + 60).exit, 0);
    const fs::path good = cal_.eventFiles().at(0);

    // An event without an address, a time that is no occurrence, a file that is no calendar.
    CalendarEvent::Fields fields;
    fields.summary = "Nowhere";
    fields.start = start;
    fields.stop = start + 60;
    fields.properties = {{"X-SONQUILL-STATION", "Nowhere"}};
    std::string error;
    const fs::path noUrl = good.parent_path() / "no-url.ics";
    ASSERT_TRUE(CalendarEvent::make(fields, &error)->write(noUrl, &error)) << error;

    // No instance runs: the launcher starts one without windows (this bus has no display),
    // which refuses the station's address; the hand-over fails, the instance is ended, and the
    // claim is taken back so that the next alarm may try again.
    fields.properties = {{"X-SONQUILL-STATION", "Local"}, {"X-SONQUILL-URL", "file:///etc/hosts"}};
    const fs::path local = good.parent_path() / "local-file.ics";
    ASSERT_TRUE(CalendarEvent::make(fields, &error)->write(local, &error)) << error;
    ToolRun run = launch(local, start);
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("started Sonquill without a display SNQ"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("the station could not be loaded"), std::string::npos) << run.err;
    EXPECT_NE(remote({"snqIDs"}).exit, 0) << "the started instance still runs";
    // Listed for the next start of the program, with the event's title and the reason.
    const auto missed =
        MissedRecordings(cal_.data() / "sonquill" / "Missed recordings").entries();
    ASSERT_EQ(missed.size(), 1u);
    EXPECT_EQ(missed[0].title, "Nowhere");
    EXPECT_NE(missed[0].reason.find("could not be loaded"), std::string::npos);
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(cal_.data() / "sonquill" / "Schedules", ec));
    const fs::path html = good.parent_path() / "page.ics";
    writeText(html, "<html></html>");
    struct Case {
        fs::path file;
        std::string start;
        const char* reason;
    } cases[] = {
        {noUrl, utcStamp(start), "has no station address"},
        {good, utcStamp(start + 30), "is not the start of an occurrence"},
        {html, utcStamp(start), "not an iCalendar"},
        {good, "tomorrow", "\"tomorrow\""},
    };
    for (const Case& c : cases) {
        run = cal_.run({SchedulingFixture::launcher().string(), c.file.string(), c.start});
        EXPECT_EQ(run.exit, 1) << c.reason;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
    run = cal_.run({SchedulingFixture::launcher().string(), good.string()});
    EXPECT_EQ(run.exit, 2);
}

} // namespace
