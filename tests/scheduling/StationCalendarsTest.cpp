// SPDX-License-Identifier: GPL-3.0-or-later
// Station calendars through the calendar library, as the sync window and users' scripts call
// it (sonquill-script): a calendar served by a local web server is subscribed to, listed,
// copied into "Sonquill" as scheduled recordings (once, however often it is copied), emptied,
// and given alarms; feeds that are no calendars are refused with the reason.
#include "scheduling/SchedulingFixture.h"
#include "scheduling/CalendarEvent.h"
#include "fixtures/HttpFileServer.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace snq;
using namespace snq::test;
namespace fs = std::filesystem;

namespace {

std::string utc(std::time_t when) {
    std::tm t{};
    ::gmtime_r(&when, &t);
    char buffer[24];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &t);
    return buffer;
}

// A station's calendar: a weekly show with its stream address and a one-off with an
// organizer, both starting in 12 hours (so the weekly show's next week is well inside the 8 days
// that get alarms, not on their edge); an event without any address; `extra` added as it is.
std::string stationCalendar(const std::string& stream, const std::string& extra = "") {
    const std::time_t first = std::time(nullptr) + 12 * 3600;
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test FM//EN\r\n"
           "X-WR-CALNAME:Test FM\\, Live\r\n"
           "BEGIN:VEVENT\r\nUID:weekly-1@test.fm\r\nSUMMARY:Morning Show\r\n"
           "DTSTART:" +
           utc(first) + "\r\nDTEND:" + utc(first + 3600) +
           "\r\n"
           "RRULE:FREQ=WEEKLY\r\nURL:" +
           stream +
           "\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:special-2@test.fm\r\nSUMMARY:Special\r\n"
           "ORGANIZER;CN=DJ Night:mailto:night@test.fm\r\n"
           "DTSTART:" +
           utc(first + 7200) + "\r\nDTEND:" + utc(first + 9000) +
           "\r\n"
           "URL:" +
           stream +
           "\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:talk-3@test.fm\r\nSUMMARY:Talk\r\n"
           "DTSTART:" +
           utc(first + 9000) + "\r\nDTEND:" + utc(first + 9600) +
           "\r\n"
           "END:VEVENT\r\n" +
           extra + "END:VCALENDAR\r\n";
}

class StationCalendarsTest : public ::testing::Test {
  protected:
    std::vector<fs::path> icsFiles(const fs::path& folder) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".ics")
                files.push_back(entry.path());
        return files;
    }
    fs::path calendarFolder(const std::string& title) {
        for (const auto& entry : fs::directory_iterator(cal_.calendars()))
            if (readText(entry.path() / "displayname") == title + "\n")
                return entry.path();
        return {};
    }

    SchedulingFixture cal_;
    HttpFileServer web_;
};

TEST_F(StationCalendarsTest, SubscribedCalendarIsCopiedIntoSonquillOnceAndGetsAlarms) {
    ASSERT_TRUE(web_.ok());
    const std::string stream = "http://127.0.0.1:8000/radio.mp3";
    web_.set("/shows.ics", HttpFileServer::Response::ok("text/calendar", stationCalendar(stream)));
    const std::string address = "webcal://127.0.0.1:" + std::to_string(web_.port()) + "/shows.ics";

    ToolRun run = cal_.library("openwebcal", {"utxt:" + address});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "Test FM, Live\n");
    const fs::path station = calendarFolder("Test FM, Live");
    ASSERT_FALSE(station.empty());
    EXPECT_EQ(readText(station / "subscription"), address + "\n");
    EXPECT_EQ(icsFiles(station).size(), 3u);
    // Fetching again updates that calendar.
    ASSERT_EQ(cal_.library("openwebcal", {"utxt:" + address}).exit, 0);
    EXPECT_EQ(web_.hits("/shows.ics"), 2);

    ASSERT_EQ(cal_.library("newcalendar", {"TEXT:Sonquill", "shor:1"}).exit, 0);
    run = cal_.library("getcalendartitles");
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "Sonquill\nTest FM, Live\n");

    // Two copies make two scheduled recordings, not four; the event without an address is
    // left out.
    for (int copy = 0; copy < 2; ++copy) {
        run = cal_.library("insertcalendarevents", {"utxt:Test FM, Live", "TEXT:Sonquill"});
        ASSERT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(run.out, "2\n");
    }
    const auto copies = icsFiles(calendarFolder("Sonquill"));
    ASSERT_EQ(copies.size(), 2u);
    std::string error;
    int weekly = 0;
    for (const fs::path& file : copies) {
        auto event = CalendarEvent::read(file, &error);
        ASSERT_TRUE(event) << error;
        EXPECT_EQ(event->property("X-SONQUILL-URL"), stream);
        EXPECT_EQ(event->property("X-SONQUILL-STATION"), "Test FM, Live");
        if (event->property("X-SONQUILL-SHOW") == "Special") {
            EXPECT_EQ(event->property("X-SONQUILL-DJ"), "DJ Night");
        }
        weekly += event->rrule() == "FREQ=WEEKLY";
    }
    EXPECT_EQ(weekly, 1);

    // The alarms for the copies: the weekly show comes twice within 8 days.
    run = cal_.library("refreshsonquillhelpers", {"TEXT:Sonquill"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "3\n");
    EXPECT_EQ(cal_.unitFiles().size(), 6u);

    // Emptied: no events, and the next refresh takes the alarms away.
    ASSERT_EQ(cal_.library("newcalendar", {"TEXT:Sonquill", "shor:1"}).exit, 0);
    EXPECT_TRUE(icsFiles(calendarFolder("Sonquill")).empty());
    ASSERT_EQ(cal_.library("refreshsonquillhelpers", {"TEXT:Sonquill"}).exit, 0);
    EXPECT_TRUE(cal_.unitFiles().empty());
}

TEST_F(StationCalendarsTest, AStationCalendarTitledSonquillNeverBecomesTheProgramsCalendar) {
    // Subscribed before the program's own calendar exists, under the program's own title.
    ASSERT_TRUE(web_.ok());
    std::string feed = stationCalendar("http://127.0.0.1:8000/radio.mp3");
    feed.replace(feed.find("X-WR-CALNAME:Test FM\\, Live"), 27, "X-WR-CALNAME:Sonquill");
    web_.set("/takeover.ics", HttpFileServer::Response::ok("text/calendar", feed));
    const std::string address =
        "webcal://127.0.0.1:" + std::to_string(web_.port()) + "/takeover.ics";
    ToolRun run = cal_.library("openwebcal", {"utxt:" + address});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "Sonquill (2)\n");
    const fs::path station = calendarFolder("Sonquill (2)");
    ASSERT_FALSE(station.empty());

    // The user's own event goes into a calendar of its own, and alone gets an alarm.
    const std::time_t start = std::time(nullptr) + 6 * 3600;
    run = cal_.newEvent("My Station", "http://127.0.0.1/mine", start, start + 1800);
    ASSERT_EQ(run.exit, 0) << run.err;
    const fs::path own = calendarFolder("Sonquill");
    ASSERT_FALSE(own.empty());
    EXPECT_NE(own, station);
    EXPECT_FALSE(fs::exists(own / "subscription"));
    ASSERT_EQ(icsFiles(own).size(), 1u);
    EXPECT_EQ(icsFiles(station).size(), 3u);
    run = cal_.library("refreshsonquillhelpers", {"TEXT:Sonquill"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "1\n");

    // Fetching the station's calendar again changes nothing of the user's.
    run = cal_.library("openwebcal", {"utxt:" + address});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "Sonquill (2)\n");
    EXPECT_EQ(icsFiles(own).size(), 1u);
    EXPECT_EQ(readText(own / "displayname"), "Sonquill\n");
    // Emptying the program's calendar never touches the station's.
    ASSERT_EQ(cal_.library("newcalendar", {"TEXT:Sonquill", "shor:1"}).exit, 0);
    EXPECT_TRUE(icsFiles(own).empty());
    EXPECT_EQ(icsFiles(station).size(), 3u);
}

TEST_F(StationCalendarsTest, FeedsThatAreNoCalendarsAreRefusedWithTheReason) {
    ASSERT_TRUE(web_.ok());
    web_.set("/page.ics",
             HttpFileServer::Response::ok("text/html", "<html><body>Shows</body></html>"));
    web_.set("/empty.ics", HttpFileServer::Response::ok("text/calendar", ""));
    web_.set("/huge.ics",
             HttpFileServer::Response::endlessStream("text/calendar", std::string(65536, 'x')));
    web_.set("/loop.ics", HttpFileServer::Response::redirect("/loop.ics"));
    web_.set("/gone.ics", HttpFileServer::Response{404, "text/plain", "gone", "", false});
    const std::string base = "webcal://127.0.0.1:" + std::to_string(web_.port());
    struct Case {
        std::string address;
        const char* reason;
    } cases[] = {
        {base + "/page.ics", "no iCalendar"},
        {base + "/empty.ics", "no iCalendar"},
        {base + "/huge.ics", "larger than 5 MiB"},
        {base + "/loop.ics", "redirects more than 5 times"},
        {base + "/gone.ics", "answered 404"},
        {"http://192.0.2.1/shows.ics", "not a webcal or https address"},
        {"shows.ics", "not a calendar address"},
    };
    for (const Case& c : cases) {
        ToolRun run = cal_.library("openwebcal", {"utxt:" + c.address});
        EXPECT_EQ(run.exit, 1) << c.address;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.address << ": " << run.err;
    }
    EXPECT_EQ(web_.hits("/loop.ics"), 6);
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(cal_.calendars(), ec) || fs::is_empty(cal_.calendars(), ec));

    // Events without times or with a malformed repeat are left out; the rest is kept.
    web_.set("/odd.ics",
             HttpFileServer::Response::ok(
                 "text/calendar",
                 stationCalendar("http://127.0.0.1:8000/a",
                                 "BEGIN:VEVENT\r\nUID:no-times@test.fm\r\nSUMMARY:x\r\n"
                                 "END:VEVENT\r\nBEGIN:VEVENT\r\nUID:bad-rule@test.fm\r\n"
                                 "DTSTART:20300101T100000Z\r\nRRULE:FREQ=NOW\r\nEND:VEVENT\r\n")));
    ToolRun run = cal_.library("openwebcal", {"utxt:" + base + "/odd.ics"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(icsFiles(calendarFolder("Test FM, Live")).size(), 3u);

    // A second subscription with the same title: copying that title is refused, as the two
    // cannot be told apart.
    web_.set("/other.ics",
             HttpFileServer::Response::ok("text/calendar", stationCalendar("http://127.0.0.1/b")));
    ASSERT_EQ(cal_.library("openwebcal", {"utxt:" + base + "/other.ics"}).exit, 0);
    run = cal_.library("insertcalendarevents", {"utxt:Test FM, Live", "TEXT:Sonquill"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("two calendars are titled"), std::string::npos) << run.err;
    run = cal_.library("insertcalendarevents", {"utxt:No Such FM", "TEXT:Sonquill"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("no calendar titled"), std::string::npos) << run.err;
}

} // namespace
