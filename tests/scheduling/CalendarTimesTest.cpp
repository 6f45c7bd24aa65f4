// SPDX-License-Identifier: GPL-3.0-or-later
// When the occurrences of stored events start and how long they last, on a machine whose own
// zone (New York) is not the calendar's (Berlin): daylight-saving changes in the event's zone,
// floating and all-day times, DURATION instead of DTEND, and the limits of a repeat.
#include "scheduling/CalendarEvent.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace snq;

namespace {

const bool gZone = [] {
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    return true;
}();

// Seconds since 1970 of a UTC date and time.
std::int64_t utc(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return ::timegm(&t);
}

CalendarEvent eventOf(const std::string& lines) {
    const std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                             "BEGIN:VEVENT\r\nUID:show@test\r\nDTSTAMP:20370101T000000Z\r\n"
                             "SUMMARY:Night\r\n" +
                             lines + "END:VEVENT\r\nEND:VCALENDAR\r\n";
    std::string error;
    auto event = CalendarEvent::parse(text, &error);
    EXPECT_TRUE(event) << error;
    return event ? *event : *CalendarEvent::parse(text, &error);
}

// "YYYY-MM-DD HH:MM+minutes" in UTC of each occurrence.
std::string starts(const std::vector<CalendarEvent::Occurrence>& found) {
    std::string out;
    for (const auto& o : found) {
        char buffer[64];
        const auto s = static_cast<std::time_t>(o.start);
        std::tm t{};
        ::gmtime_r(&s, &t);
        std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &t);
        out += (out.empty() ? "" : " ") + std::string(buffer) + "+" +
               std::to_string((o.stop - o.start) / 60);
    }
    return out;
}

TEST(CalendarTimesTest, OccurrencesStartWhenTheShowDoesAndLastAsLong) {
    const std::int64_t from = utc(2027, 1, 1, 0, 0), to = utc(2038, 1, 1, 0, 0);
    const std::string berlin = "DTSTART;TZID=Europe/Berlin:";
    const std::string berlinEnd = "DTEND;TZID=Europe/Berlin:";
    struct Case {
        const char* name;
        std::string lines;
        const char* expected; // UTC
    } cases[] = {
        // Berlin's clocks go forward at 02:00 on Sunday 28 March 2027: 02:30 that night is
        // 03:30 summer time, and the Sundays after it are 02:30 summer time again.
        {"weekly across the skipped hour",
         berlin + "20270321T023000\r\n" + berlinEnd +
             "20270321T033000\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n",
         "2027-03-21 01:30+60 2027-03-28 01:30+60 2027-04-04 00:30+60 2027-04-11 00:30+60"},
        {"daily across the skipped hour",
         berlin + "20270327T021500\r\n" + berlinEnd +
             "20270327T023000\r\nRRULE:FREQ=DAILY;COUNT=3\r\n",
         "2027-03-27 01:15+15 2027-03-28 01:15+15 2027-03-29 00:15+15"},
        // They go back at 03:00 on Sunday 31 October 2027: 02:30 happens twice, recorded once
        // (the first), and the Sunday after it is 02:30 winter time.
        {"weekly in the repeated hour",
         berlin + "20271024T023000\r\n" + berlinEnd +
             "20271024T033000\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n",
         "2027-10-24 00:30+60 2027-10-31 00:30+60 2027-11-07 01:30+60"},
        {"across midnight and the change",
         berlin + "20270320T230000\r\n" + berlinEnd +
             "20270321T010000\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n",
         "2027-03-20 22:00+120 2027-03-27 22:00+120 2027-04-03 21:00+120"},
        // Floating times are the user's wall-clock times (New York here), like the start.
        {"floating",
         "DTSTART:20270105T210000\r\nDTEND:20270105T220000\r\nRRULE:FREQ=WEEKLY;COUNT=2\r\n",
         "2027-01-06 02:00+60 2027-01-13 02:00+60"},
        {"DURATION instead of DTEND",
         berlin + "20270105T210000\r\nDURATION:PT2H\r\nRRULE:FREQ=DAILY;COUNT=2\r\n",
         "2027-01-05 20:00+120 2027-01-06 20:00+120"},
        {"EXDATE and UNTIL in UTC",
         berlin + "20270105T210000\r\n" + berlinEnd +
             "20270105T220000\r\n"
             "RRULE:FREQ=DAILY;UNTIL=20270108T200000Z\r\nEXDATE;TZID=Europe/"
             "Berlin:20270106T210000\r\n",
         "2027-01-05 20:00+60 2027-01-07 20:00+60 2027-01-08 20:00+60"},
        {"EXDATE of a day",
         "DTSTART:20270105T210000Z\r\nDTEND:20270105T220000Z\r\nRRULE:FREQ=DAILY;COUNT=3\r\nEXDATE;"
         "VALUE=DATE:20270106\r\n",
         "2027-01-05 21:00+60 2027-01-07 21:00+60"},
        // An all-day event is the user's whole day, as its start and stop say.
        {"all day", "DTSTART;VALUE=DATE:20270105\r\nDTEND;VALUE=DATE:20270106\r\n",
         "2027-01-05 05:00+1440"},
    };
    for (const Case& c : cases) {
        const CalendarEvent event = eventOf(c.lines);
        const auto found = event.occurrences(from, to);
        EXPECT_EQ(starts(found), c.expected) << c.name;
        ASSERT_FALSE(found.empty()) << c.name;
        EXPECT_EQ(found[0].start, event.start()) << c.name;
        EXPECT_EQ(found[0].stop, event.stop()) << c.name;
        // The launcher looks its occurrence up by the start the alarm names.
        for (const auto& o : found)
            EXPECT_EQ(starts(event.occurrences(o.start, o.start + 1)), starts({o})) << c.name;
    }
}

} // namespace

namespace {

TEST(CalendarTimesTest, ChangedAndCancelledInstancesStayWithTheirRepeatingShow) {
    // As calendar servers export them: the changed instances apart from the series (here even
    // before it), all with the series' UID.
    const std::string text =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
        "BEGIN:VEVENT\r\nUID:night@test\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:Night (late)\r\n"
        "RECURRENCE-ID;TZID=Europe/Berlin:20270111T210000\r\n"
        "DTSTART;TZID=Europe/Berlin:20270111T220000\r\nDTEND;TZID=Europe/Berlin:20270111T223000\r\n"
        "END:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:night@test\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:Night\r\n"
        "DTSTART;TZID=Europe/Berlin:20270104T210000\r\nDTEND;TZID=Europe/Berlin:20270104T220000\r\n"
        "RRULE:FREQ=WEEKLY;COUNT=4\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:other@test\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:Other\r\n"
        "DTSTART:20270105T100000Z\r\nDTEND:20270105T110000Z\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:night@test\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:Night\r\n"
        "RECURRENCE-ID;TZID=Europe/Berlin:20270118T210000\r\nSTATUS:CANCELLED\r\n"
        "DTSTART;TZID=Europe/Berlin:20270118T210000\r\nDTEND;TZID=Europe/Berlin:20270118T220000\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    int skipped = -1;
    std::string error;
    auto events = CalendarEvent::splitCalendar(text, &skipped, &error);
    ASSERT_TRUE(events) << error;
    EXPECT_EQ(skipped, 0);
    ASSERT_EQ(events->size(), 2u); // one file per show, not one per instance
    CalendarEvent night = (*events)[0];
    EXPECT_EQ(night.uid(), "night@test");
    EXPECT_EQ(night.rrule(), "FREQ=WEEKLY;COUNT=4");
    const std::int64_t from = utc(2027, 1, 1, 0, 0), to = utc(2027, 2, 1, 0, 0);
    const char* expected = "2027-01-04 20:00+60 2027-01-11 21:00+30 2027-01-25 20:00+60";
    EXPECT_EQ(starts(night.occurrences(from, to)), expected);
    // Read back from its file's text, and under a copy's new UID.
    auto again = CalendarEvent::parse(night.text(), &error);
    ASSERT_TRUE(again) << error;
    again->setUid("copy-night@test");
    again = CalendarEvent::parse(again->text(), &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(starts(again->occurrences(from, to)), expected);
    EXPECT_EQ(again->text().find("UID:night@test"), std::string::npos);
    EXPECT_EQ(starts(again->occurrences(utc(2027, 1, 11, 21, 0), utc(2027, 1, 11, 21, 0) + 1)),
              "2027-01-11 21:00+30");
}

} // namespace
