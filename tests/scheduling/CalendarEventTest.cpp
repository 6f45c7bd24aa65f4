// SPDX-License-Identifier: GPL-3.0-or-later
// Events and vdir calendars: what is written reads back the same (times in a zone, the
// scheduling values, repeats), occurrences come out of recurrences, and whatever is not a
// usable event is refused with a reason.
#include "scheduling/CalendarEvent.h"
#include "scheduling/SchedulingFixture.h"
#include "scheduling/VdirCalendars.h"

#include <gtest/gtest.h>

using namespace snq;
using namespace snq::test;
namespace fs = std::filesystem;

namespace {

// Monday 15 January 2007, 21:00 in Berlin (20:00 UTC).
constexpr std::int64_t kMonday = 1168891200;

// Takes one event through make(), text() and parse(), then changes the parsed copy and sends it
// through text() and parse() again. Comparing with the original fields catches a value that is
// lost or escaped twice on either side.
TEST(CalendarEventTest, AnEventReadsBackAsItWasWrittenInItsZone) {
    CalendarEvent::Fields fields;
    fields.summary = "Radio One \u2013 Night";
    fields.start = kMonday;
    // 9000 seconds are two and a half hours, so the show runs from 21:00 to 23:30 in Berlin.
    fields.stop = kMonday + 9000;
    fields.zone = "Europe/Berlin";
    fields.rrule = "FREQ=WEEKLY;BYDAY=MO,TH";
    fields.properties = {{"X-SONQUILL-URL", "http://127.0.0.1/a;b,c"},
                         {"X-SONQUILL-MUTE", "1"},
                         // Backslashes and line breaks come back once, as they were given.
                         {"X-SONQUILL-STATION", "Radio \\ end\\"},
                         {"X-SONQUILL-SHOW", "two\nlines, one;two"}};
    std::string error;
    auto made = CalendarEvent::make(fields, &error);
    ASSERT_TRUE(made) << error;
    const std::string text = made->text();
    // The start has to be written as local time with its zone, along with the zone's rules. A
    // plain UTC start would pass the checks on start() and stop() but move the repeats by an hour
    // in summer.
    EXPECT_NE(text.find("DTSTART;TZID="), std::string::npos) << text;
    EXPECT_NE(text.find("BEGIN:VTIMEZONE"), std::string::npos) << text;

    auto event = CalendarEvent::parse(text, &error);
    ASSERT_TRUE(event) << error;
    EXPECT_EQ(event->uid(), made->uid());
    EXPECT_FALSE(event->uid().empty());
    EXPECT_EQ(event->summary(), fields.summary);
    EXPECT_EQ(event->start(), kMonday);
    EXPECT_EQ(event->stop(), kMonday + 9000);
    EXPECT_EQ(event->rrule(), fields.rrule);
    // Asked for in lower case although it was set in upper case: the lookup ignores case.
    EXPECT_EQ(event->property("x-sonquill-url"), "http://127.0.0.1/a;b,c");
    EXPECT_EQ(event->property("X-SONQUILL-DJ"), std::nullopt);
    EXPECT_EQ(event->property("X-SONQUILL-STATION"), "Radio \\ end\\");
    EXPECT_EQ(event->property("X-SONQUILL-SHOW"), "two\nlines, one;two");
    // The list of X- properties has to give the same unescaped value as the lookup by name.
    bool listed = false;
    for (const auto& [name, value] : event->xProperties())
        listed |= name == "X-SONQUILL-STATION" && value == "Radio \\ end\\";
    EXPECT_TRUE(listed);

    // Mondays and Thursdays at 21:00 Berlin time, summer time included (19:00 UTC then).
    const auto found = event->occurrences(kMonday, kMonday + 14 * 86400);
    // The four are 15, 18, 22 and 25 January. The window ends exactly when the show of Monday 29
    // January starts, so this also checks that the end is exclusive.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].start, kMonday);
    EXPECT_EQ(found[1].start, kMonday + 3 * 86400);
    EXPECT_EQ(found[3].start, kMonday + 10 * 86400);
    EXPECT_EQ(found[3].stop - found[3].start, 9000);
    const std::int64_t july = 1184526000; // Sunday 15 July 2007, 19:00 UTC
    const auto summer = event->occurrences(july, july + 2 * 86400);
    // The window runs from Sunday to Tuesday, 19:00 UTC each, and holds Monday's show only.
    // Repeating in fixed steps of UTC from January would give 20:00 UTC, 3600 seconds too late.
    ASSERT_EQ(summer.size(), 1u);
    EXPECT_EQ(summer[0].start, july + 86400); // Monday 16 July, 21:00 CEST

    event->setProperty("X-SONQUILL-MUTE", "0");
    // Setting nullopt removes the property; after the next parse it reads as absent, not as an
    // empty value.
    event->setProperty("X-SONQUILL-URL", std::nullopt);
    auto again = CalendarEvent::parse(event->text(), &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->property("X-SONQUILL-MUTE"), "0");
    EXPECT_EQ(again->property("X-SONQUILL-URL"), std::nullopt);
}

TEST(CalendarEventTest, WhatIsNoUsableEventIsRefusedWithAReason) {
    const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:test\r\n";
    const std::string tail = "END:VCALENDAR\r\n";
    // The reason is only a fragment to look for in the message, so the rest of the wording may
    // change.
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"HTML", "<html><body>Shows</body></html>", "not an iCalendar"},
        {"empty", "", "not an iCalendar"},
        {"no event", head + tail, "holds no event"},
        {"no start", head + "BEGIN:VEVENT\r\nUID:a\r\nSUMMARY:x\r\nEND:VEVENT\r\n" + tail,
         "no start"},
        {"no UID", head + "BEGIN:VEVENT\r\nDTSTART:20070115T200000Z\r\nEND:VEVENT\r\n" + tail,
         "no UID"},
        {"bad RRULE",
         head +
             "BEGIN:VEVENT\r\nUID:a\r\nDTSTART:20070115T200000Z\r\nRRULE:FREQ=OFTEN\r\n"
             "END:VEVENT\r\n" +
             tail,
         "malformed"},
        {"ends before it starts",
         head +
             "BEGIN:VEVENT\r\nUID:a\r\nDTSTART:20070115T200000Z\r\n"
             "DTEND:20070115T190000Z\r\nEND:VEVENT\r\n" +
             tail,
         "ends before"},
    };
    for (const Case& c : cases) {
        // A fresh string for each case, so that a message left by the one before cannot satisfy
        // the search.
        std::string error;
        EXPECT_FALSE(CalendarEvent::parse(c.text, &error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
    // make() refuses too, not only parse(). The times are in order here, which leaves the zone as
    // the reason to report.
    CalendarEvent::Fields fields;
    fields.start = kMonday;
    fields.stop = kMonday + 60;
    fields.zone = "Mars/Olympus";
    std::string error;
    EXPECT_FALSE(CalendarEvent::make(fields, &error));
    EXPECT_NE(error.find("unknown time zone"), std::string::npos);
}

TEST(CalendarEventTest, CalendarsAreFoundByTitleAndMadeOnce) {
    TempDir dir;
    VdirCalendars calendars(dir / "calendars");
    std::string error;
    auto none = calendars.list(&error);
    // A calendars folder that does not exist yet gives an empty list, not a failure.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    auto made = calendars.findOrCreate("Radio: One/Two", &error);
    ASSERT_TRUE(made) << error;
    EXPECT_EQ(made->folder.parent_path(), dir / "calendars");
    // The colon, the space and the slash each become an underscore, hence two after "Radio" and
    // one after "One".
    EXPECT_EQ(made->folder.filename(), "Radio__One_Two");
    auto again = calendars.findOrCreate("Radio: One/Two", &error);
    ASSERT_TRUE(again);
    // The second call finds the calendar by its title and makes no new folder.
    EXPECT_EQ(again->folder, made->folder);
    // Another title that makes the same folder name gets a folder of its own.
    auto other = calendars.findOrCreate("Radio? One?Two", &error);
    ASSERT_TRUE(other);
    EXPECT_NE(other->folder, made->folder);
    // Three calls, two titles, two calendars.
    ASSERT_EQ(calendars.list(&error)->size(), 2u);
    // A title that is not there is no error: the result is empty and so is the message, which
    // tells it apart from a folder that cannot be read.
    EXPECT_FALSE(calendars.find("Nothing", &error));
    EXPECT_TRUE(error.empty());

    // The calendars folder is a file: every call says so.
    VdirCalendars broken(dir / "file");
    // The file appears after the object was constructed, so the path has to be checked when a call
    // is made.
    writeText(dir / "file", "x");
    EXPECT_FALSE(broken.list(&error));
    EXPECT_NE(error.find("is not a folder"), std::string::npos);
    EXPECT_FALSE(broken.findOrCreate("Sonquill", &error));
    // The failed creation must leave the file in its way untouched.
    EXPECT_EQ(readText(dir / "file"), "x");
}

} // namespace
