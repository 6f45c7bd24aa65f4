// SPDX-License-Identifier: GPL-3.0-or-later
// The scheduling rules that need no window: what a schedule dictionary and a Scheduler event may
// be, the folders and labels of a scheduled recording, the "newsnqevent" arguments, the
// Scheduler window's OK and cleaning rules and the scheduling sheet's return codes. Local times
// are those of Europe/Berlin (set for the whole program), so that a change to daylight saving
// time can be placed.
#include "scheduling/ScheduleRequest.h"
#include "scheduling/ScheduledEvent.h"
#include "scheduling/SchedulerController.h"
#include "scheduling/SchedulingSheetController.h"
#include "scheduling/SyncICalController.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

using namespace snq;
using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

namespace {

// Berlin's zone for every test of this program.
const bool gZone = [] {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // The value is a dummy: initialising the constant is what sets TZ and has tzset() load it.
    // This happens during static initialisation, ahead of the test bodies, so the times they build
    // with mktime() are already Berlin times.
    return true;
}();

// Turns a Berlin wall-clock time into a time point. Month and day are given as on a calendar,
// while tm counts years from 1900 and months from 0: December 2026 becomes tm_year 126, tm_mon 11.
TimePoint local(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // -1 lets mktime() work out from the zone whether summer time applies. With the 0 left by t{},
    // 21:00 on 15 July would be read as winter time and come out as 22:00 CEST.
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

double seconds(TimePoint t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// A complete dictionary that fromDict() accepts. Tests change the two dates or take a key away, so
// a failure points at that one change.
plist::Dict schedule(TimePoint from, TimePoint to) {
    plist::Dict d;
    d["fromDate"] = plist::Date{seconds(from)};
    d["toDate"] = plist::Date{seconds(to)};
    d["closewindow"] = true;
    d["broadcastername"] = "Radio One";
    d["showname"] = "Night Show";
    d["djname"] = "Ann";
    d["snqid"] = "SNQ42"; // ignored
    return d;
}

TEST(ScheduleRequest, ReadsTheDictionaryAndRefusesWhatCannotBeScheduled) {
    // The clock is a fixed value handed to refusal(), so the cases give the same answer on
    // whatever day the tests run.
    const TimePoint now = local(2026, 12, 18, 12, 0);
    auto request = ScheduleRequest::fromDict(schedule(now + 1h, now + 2h));
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->closeWindow);
    EXPECT_EQ(request->broadcasterName, "Radio One");
    EXPECT_EQ(request->djName, "Ann");

    // An empty refusal means the recording may be scheduled. A start in the past is accepted as
    // long as the stop is still ahead; once both have passed it is refused.
    struct Case {
        const char* what;
        TimePoint from, to;
        std::optional<std::string> refusal;
    } cases[] = {
        {"ahead", now + 1h, now + 2h, std::nullopt},
        {"started 10 minutes ago: starts at once", now - 10min, now + 20min, std::nullopt},
        {"wholly past", now - 2h, now - 1h, "The recording's start and stop both lie in the past."},
        {"stops as it starts", now + 1h, now + 1h, "The recording would stop before it starts."},
        {"stops before it starts", now + 2h, now + 1h,
         "The recording would stop before it starts."},
    };
    for (const auto& c : cases) {
        auto r = ScheduleRequest::fromDict(schedule(c.from, c.to));
        // Reading and judging are separate steps: fromDict() accepts even a stop before the start,
        // and refusal() is what turns it down. The assertion also guards the dereference below.
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->refusal(now), c.refusal) << c.what;
    }

    // Missing or wrongly typed dates are refused with the key named.
    for (auto [key, value] : {std::pair<const char*, plist::Value>{"fromDate", plist::Value()},
                              {"toDate", plist::Value("20261218 120000 CET")}}) {
        plist::Dict d = schedule(now, now + 1h);
        // A null value in the table stands for a missing key, so the key is erased rather than
        // stored as null. The other case stores text where a plist::Date is expected.
        if (value.isNull())
            d.erase(key);
        else
            d[key] = value;
        std::string error;
        EXPECT_FALSE(ScheduleRequest::fromDict(d, &error));
        EXPECT_NE(error.find(key), std::string::npos) << error;
    }
}

TEST(ScheduleRequest, FoldersAndSheetLabels) {
    // Monday 15 January 2007, 21:00 to 23:30.
    auto request =
        ScheduleRequest::fromDict(schedule(local(2007, 1, 15, 21, 0), local(2007, 1, 15, 23, 30)));
    ASSERT_TRUE(request);
    // The last folder carries both ends of the recording in 12-hour form with dots, 21:00 to 23:30
    // giving 09.00PM-11.30PM. The sheet label below writes the same start with a colon, 09:00PM.
    EXPECT_EQ(request->recordingPathComponents("station", "show"),
              (std::vector<std::string>{"Scheduled", "station", "show", "2007", "January",
                                        "15 Jan, Monday, 09.00PM-11.30PM"}));
    EXPECT_EQ(ScheduleRequest::sheetTimeLabel(request->from), "09:00PM, Mon 15 Jan");
    EXPECT_EQ(ScheduleRequest::nameLabel("A", "B", "C"), "A - B - C");

    // Goes there and back: the dictionary built from a start and a length has to be one that
    // fromDict() reads. Here the stop comes out at 21:01, and closeWindow is false, unlike in the
    // dictionaries from schedule().
    const plist::Dict timed = ScheduleRequest::timedRecording(request->from, 60s, "A", "B", "C");
    auto back = ScheduleRequest::fromDict(timed);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->to - back->from, 60s);
    EXPECT_FALSE(back->closeWindow);
}

// An event that passes problem() when its times do. The DJ name is left unset, which the "no
// names" case relies on: clearing station and show then leaves no name at all.
ScheduledEvent event(TimePoint start, TimePoint stop) {
    ScheduledEvent e;
    e.station = "Radio One";
    e.show = "Night Show";
    e.url = "http://127.0.0.1:8000/stream";
    e.start = start;
    e.stop = stop;
    return e;
}

TEST(ScheduledEvent, ProblemsTheWindowRefuses) {
    const TimePoint now = local(2026, 3, 20, 12, 0);
    const TimePoint start = local(2026, 3, 21, 21, 0);
    // An empty problem means the window accepts the event. The rule on the start is stricter than
    // in ScheduleRequest: an event that began an hour ago is refused although its stop is still an
    // hour ahead.
    struct Case {
        const char* what;
        ScheduledEvent e;
        std::optional<std::string> problem;
    } cases[] = {
        {"fine", event(start, start + 1h), std::nullopt},
        {"no URL",
         [&] {
             auto e = event(start, start + 1h);
             e.url.clear();
             return e;
         }(),
         "The recording has no stream or page address."},
        {"no names",
         [&] {
             auto e = event(start, start + 1h);
             e.station.clear();
             e.show.clear();
             return e;
         }(),
         "The recording needs a station, show or DJ name."},
        {"in the past", event(now - 1h, now + 1h), "The recording's start lies in the past."},
        {"stop before start", event(start, start - 1min),
         "The recording would stop before it starts."},
        // 29 March 2026, 02:00 CET becomes 03:00 CEST.
        {"across the change to summer time",
         event(local(2026, 3, 29, 1, 0), local(2026, 3, 29, 4, 0)),
         "The clocks change to or from daylight saving time during this recording. Choose a "
         "start and stop on the same side of the change."},
        {"after the change", event(local(2026, 3, 29, 4, 0), local(2026, 3, 29, 5, 0)),
         std::nullopt},
    };
    // In the summer time case the clock shows three hours, 01:00 to 04:00, but only two pass:
    // 01:00 CET is 00:00 UTC and 04:00 CEST is 02:00 UTC. The case after it starts at 04:00 the
    // same day and is accepted, so it is the span that counts, not the date.
    for (const auto& c : cases)
        EXPECT_EQ(c.e.problem(now), c.problem) << c.what;
}

TEST(ScheduledEvent, NewSNQEventCarriesNineTypedArguments) {
    auto e = event(local(2026, 7, 15, 21, 0), local(2026, 7, 15, 23, 30));
    e.dj = "Ann";
    e.mute = true;
    // The days run from Monday at index 0 to Sunday at index 6, so the entries set here, 0, 2 and
    // 6, become MO, WE and SU.
    e.repeatDays = {true, false, true, false, false, false, true};
    const SubroutineEvent call = e.newSNQEvent();
    EXPECT_EQ(call.handlerName(), "newsnqevent");
    // The handler receives its arguments by position, so order and type matter as much as the
    // text. Flags travel as 16-bit integers, and times as local time followed by the zone's
    // abbreviation.
    struct Expected {
        DescType type;
        std::string value;
    } expected[] = {
        {typeUnicodeText, "Radio One"},
        {typeUnicodeText, "Night Show"},
        {typeUnicodeText, "Ann"},
        {typeUnicodeText, "http://127.0.0.1:8000/stream"},
        {typeSInt16, "1"},
        {typeSInt16, "0"},
        {typeUnicodeText, "20260715 210000 CEST"},
        {typeUnicodeText, "20260715 233000 CEST"},
        {typeUnicodeText, "FREQ=WEEKLY;BYDAY=MO,WE,SU"},
    };
    // Has to stop the test on a mismatch, since the loop indexes arguments() by the length of the
    // expected table.
    ASSERT_EQ(call.arguments().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(call.arguments()[i].type(), expected[i].type) << i;
        EXPECT_EQ(call.arguments()[i].toText(), expected[i].value) << i;
    }
    // Winter time has its own abbreviation; no repeat is the empty text.
    auto winter = event(local(2026, 12, 18, 9, 5), local(2026, 12, 18, 10, 0)).newSNQEvent();
    EXPECT_EQ(winter.arguments()[6].toText(), "20261218 090500 CET");
    EXPECT_EQ(winter.arguments()[8].toText(), "");
}

TEST(ScheduledEvent, TimeFields) {
    // The result lies strictly after the time given: a full hour moves on to the next one, 10:00
    // to 11:00, and 23:59 rolls over into the following day.
    EXPECT_EQ(ScheduledEvent::nextFullHour(local(2026, 12, 18, 10, 0)), local(2026, 12, 18, 11, 0));
    EXPECT_EQ(ScheduledEvent::nextFullHour(local(2026, 12, 18, 23, 59)), local(2026, 12, 19, 0, 0));
    EXPECT_EQ(ScheduledEvent::dateText(local(2026, 2, 3, 4, 5)), "2026-02-03");
    EXPECT_EQ(ScheduledEvent::timeText(local(2026, 2, 3, 4, 5)), "04:05");

    struct Parse {
        const char* date;
        const char* time;
        std::optional<TimePoint> expected;
    } parses[] = {
        {"2026-12-18", "21:30", local(2026, 12, 18, 21, 30)},
        {" 2026-12-18 ", "9:05", local(2026, 12, 18, 9, 5)},
        {"2026-02-30", "10:00", std::nullopt}, // no such day
        {"2026-03-29", "02:30", std::nullopt}, // skipped by the change to summer time
        {"2026-12-18", "24:00", std::nullopt},
        {"18.12.2026", "10:00", std::nullopt},
        {"2026-12-18", "10", std::nullopt},
    };
    // Blanks around the date and a one-digit hour are accepted. mktime() alone would not do for
    // the refusals, as it normalises instead of failing: 30 February 2026 would quietly become 2
    // March.
    for (const auto& p : parses)
        EXPECT_EQ(ScheduledEvent::parseLocal(p.date, p.time), p.expected)
            << p.date << " " << p.time;

    const TimePoint start = local(2026, 12, 18, 23, 0);
    // The stop is the first moment after the start at which the clock shows that time. 23:30 falls
    // on the same evening, 01:00 on the next day, and 23:00, equal to the start, a full day later,
    // so a recording of no length cannot result.
    EXPECT_EQ(ScheduledEvent::stopAtTimeOfDay(start, "23:30"), local(2026, 12, 18, 23, 30));
    EXPECT_EQ(ScheduledEvent::stopAtTimeOfDay(start, "01:00"), local(2026, 12, 19, 1, 0));
    EXPECT_EQ(ScheduledEvent::stopAtTimeOfDay(start, "23:00"), local(2026, 12, 19, 23, 0));
    EXPECT_EQ(ScheduledEvent::stopAtTimeOfDay(start, "x"), std::nullopt);

    EXPECT_EQ(ScheduledEvent::parseMinutes(" 90 "), 90);
    // Whole positive minutes are wanted. 1441 is one minute more than a day, which has 1440.
    for (const char* bad : {"", "0", "-5", "1441", "1.5", "ten"})
        EXPECT_EQ(ScheduledEvent::parseMinutes(bad), std::nullopt) << bad;
}

TEST(SchedulerRules, OkayNeedsAURLAndOneName) {
    struct Case {
        const char *url, *station, *show, *dj;
        bool enabled;
    } cases[] = {
        {"http://a", "Radio", "", "", true}, {"http://a", "", "", "DJ", true},
        {"", "Radio", "Show", "DJ", false},  {"http://a", "", "", "", false},
        {"  ", "Radio", "", "", false},      {"http://a", " \n ", "", "", false},
    };
    // The address is required, and any one of the three names is enough. Fields holding nothing
    // but blanks or line breaks count as empty.
    for (const auto& c : cases)
        EXPECT_EQ(SchedulerController::okayEnabled(c.url, c.station, c.show, c.dj), c.enabled)
            << c.url << "|" << c.station << "|" << c.show << "|" << c.dj;
}

TEST(SchedulerRules, FieldsAreCleanedWhenLeft) {
    // With true, the colon and the slash are dropped without a replacement, hence "OneTwo"; with
    // false they stay, as an address needs them. The single blank inside the text is kept either
    // way.
    EXPECT_EQ(SchedulerController::trimmedText("Radio: One/Two", true), "Radio OneTwo");
    EXPECT_EQ(SchedulerController::trimmedText("Radio: One/Two", false), "Radio: One/Two");
    // Blanks next to a line break go along with it, so the two pieces join with nothing between
    // them.
    EXPECT_EQ(SchedulerController::trimmedText("  a \n\t b  ", false), "ab");
    EXPECT_EQ(SchedulerController::trimmedText("http://x/\r\n/y", false), "http://x//y");
    EXPECT_EQ(SchedulerController::trimmedText("", true), "");
}

TEST(SchedulingSheet, CancelOnlyAfterTheBoxAndEachEndReachesTheHandlerOnce) {
    auto owned = std::make_unique<SchedulingSheetController::StateOnlyView>();
    // The reference is taken before the view is moved into the controller. It stays valid because
    // the move hands over the pointer, not the object, and the controller lives to the end of the
    // test.
    auto& view = *owned;
    SchedulingSheetController sheet(std::move(owned));
    std::vector<int> codes;
    sheet.beginSheet([&](int code) { codes.push_back(code); });
    sheet.setCancelState(false);
    sheet.setCloseWindowState(true);
    EXPECT_TRUE(sheet.isSheetAttached());
    EXPECT_FALSE(view.cancelEnabled);

    // Changing the view's field just imitates the tick. The button follows when
    // updateCancelRecording() reads the box, so each change needs that call.
    view.cancel = true; // the user ticks the box
    sheet.updateCancelRecording();
    EXPECT_TRUE(view.cancelEnabled);
    view.cancel = false;
    sheet.updateCancelRecording();
    EXPECT_FALSE(view.cancelEnabled);

    // Cancelling reports -1 and detaches the sheet. The close that follows finds no sheet, so its
    // code is dropped and the handler has still run once.
    sheet.cancelSheet();
    sheet.closeSheetWithReturnCode(SchedulingSheetController::kNoAudio); // no sheet any more
    EXPECT_EQ(codes, std::vector<int>{-1});
    EXPECT_FALSE(sheet.isSheetAttached());
    EXPECT_FALSE(view.windowClosed); // only the schedule's own end closes the window

    // The same controller can show a sheet again after one has ended. This time the scheduled stop
    // ends it: the handler gets 0, and the window closes without a second setCloseWindowState().
    sheet.beginSheet([&](int code) { codes.push_back(code); });
    sheet.endAtScheduledStop();
    EXPECT_EQ(codes, (std::vector<int>{-1, 0}));
    EXPECT_TRUE(view.windowClosed);
}

} // namespace

namespace {

TEST(SyncICalTable, TitlesReversedWithoutTheProgramsOwnCalendar) {
    using C = SyncICalController;
    EXPECT_EQ(C::tableTitles({"A", "B", "Sonquill", "C"}),
              (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(C::tableTitles({"Sonquill"}), std::vector<std::string>{});
    // Two calendars with the same title are both listed.
    EXPECT_EQ(C::tableTitles({"Jazz", "Jazz"}), (std::vector<std::string>{"Jazz", "Jazz"}));
}

TEST(SyncICalTable, TicksKeepTheirOrderAndCellsAnswerByColumn) {
    SyncICalTableDataSource source;
    source.setNames({"C", "B", "A"});
    // Ticks go through the same setter a table view would use: value, column, row. Rows count from
    // 0, so row 0 is "C" and row 2 is "A".
    const auto tick = [&](int row, bool on) { source.setObjectValue(on, "CHECKBOX", row); };
    // C, then A, then C off and on again: A is copied first, C second.
    tick(0, true);
    tick(2, true);
    tick(0, false);
    tick(0, true);
    // The list follows the order of ticking, not of the rows. It goes from C to C, A; unticking
    // leaves A; ticking C again appends it, giving A, C.
    EXPECT_EQ(source.active(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(source.objectValue("CHECKBOX", 0), plist::Value(true));
    EXPECT_EQ(source.objectValue("CHECKBOX", 1), plist::Value(false));
    EXPECT_EQ(source.objectValue("NAME", 1), plist::Value("B"));
    // An unknown column and a row past the end, here 3 with three rows, both answer null instead
    // of failing.
    EXPECT_TRUE(source.objectValue("OTHER", 1).isNull());
    EXPECT_TRUE(source.objectValue("NAME", 3).isNull());
    EXPECT_EQ(source.numberOfRows(), 3);

    // Only the tick column is written; rows out of range are ignored.
    source.setObjectValue("X", "NAME", 1);
    source.setObjectValue(true, "CHECKBOX", 7);
    EXPECT_EQ(source.names(), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(source.active(), (std::vector<std::string>{"A", "C"}));

    // New titles clear every tick.
    source.setNames({"D"});
    // Active entries are titles, so ticks kept from the old list would name calendars that the
    // table no longer shows.
    EXPECT_TRUE(source.active().empty());
}

} // namespace
