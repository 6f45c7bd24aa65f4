// SPDX-License-Identifier: GPL-3.0-or-later
// The calendar library's scheduling handlers, called as the program and users' scripts call
// them: through sonquill-script, on calendars in a data folder of the test's own, with
// stand-ins for systemctl and crontab (SchedulingFixture.h).
#include "scheduling/SchedulingFixture.h"
#include "scheduling/CalendarEvent.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace snq;
using namespace snq::test;
namespace fs = std::filesystem;

namespace {

std::string localMinute(std::time_t when) {
    std::tm t{};
    ::localtime_r(&when, &t);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M", &t);
    return buffer;
}

std::string utcStamp(std::time_t when) {
    std::tm t{};
    ::gmtime_r(&when, &t);
    char buffer[24];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &t);
    return buffer;
}

std::string unitSafe(std::string uid) {
    for (char& c : uid)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            c = '_';
    return uid;
}

class SNQiCalSyncLibraryTest : public ::testing::Test {
  protected:
    std::time_t now() const { return std::time(nullptr); }
    SchedulingFixture cal_;
};

TEST_F(SNQiCalSyncLibraryTest, NewEventIsWrittenWithItsValuesAndGetsATimerAndService) {
    const std::time_t start = now() + 3600, stop = start + 1800;
    ToolRun run = cal_.newEvent("Radio One", "http://127.0.0.1:8000/radio.mp3", start, stop,
                                "FREQ=WEEKLY;BYDAY=MO,TH");
    ASSERT_EQ(run.exit, 0) << run.err;

    // One event in the calendar titled "Sonquill", created on the way.
    auto files = cal_.eventFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(readText(files[0].parent_path() / "displayname"), "Sonquill\n");
    // The file, and where its alarms went (the user manager answers here).
    EXPECT_EQ(run.out, files[0].string() + "\nsystemd\n");
    std::string error;
    auto event = CalendarEvent::read(files[0], &error);
    ASSERT_TRUE(event) << error;
    EXPECT_EQ(event->summary(), "Radio One \u2013 Morning Show");
    EXPECT_EQ(event->start(), start);
    EXPECT_EQ(event->stop(), stop);
    EXPECT_EQ(event->rrule(), "FREQ=WEEKLY;BYDAY=MO,TH");
    EXPECT_EQ(event->property("X-SONQUILL-STATION"), "Radio One");
    EXPECT_EQ(event->property("X-SONQUILL-SHOW"), "Morning Show");
    EXPECT_EQ(event->property("X-SONQUILL-DJ"), "DJ Test");
    EXPECT_EQ(event->property("X-SONQUILL-URL"), "http://127.0.0.1:8000/radio.mp3");
    EXPECT_EQ(event->property("X-SONQUILL-MUTE"), "1");
    EXPECT_EQ(event->property("X-SONQUILL-ARCHIVE"), "0");

    // The alarms: one timer and service pair per occurrence in the next 8 days.
    const auto occurrences = event->occurrences(now(), now() + 8 * 86400);
    ASSERT_FALSE(occurrences.empty());
    const std::vector<std::string> unitFiles = cal_.unitFiles();
    EXPECT_EQ(unitFiles.size(), 2 * occurrences.size());
    const std::string unit =
        "sonquill-" + unitSafe(event->uid()) + "-" + localMinute(occurrences[0].start);
    const std::string timer = readText(cal_.units() / (unit + ".timer"));
    const std::time_t alarm = occurrences[0].start - 60;
    std::tm t{};
    ::gmtime_r(&alarm, &t);
    char onCalendar[64];
    std::strftime(onCalendar, sizeof onCalendar, "OnCalendar=%Y-%m-%d %H:%M:%S UTC\n", &t);
    EXPECT_NE(timer.find(onCalendar), std::string::npos) << timer;
    EXPECT_NE(timer.find("Persistent=false\n"), std::string::npos);
    const std::string service = readText(cal_.units() / (unit + ".service"));
    EXPECT_NE(service.find("ExecStart=\"" + SchedulingFixture::launcher().string() + "\" \"" +
                           files[0].string() + "\" \"" + utcStamp(occurrences[0].start) + "\"\n"),
              std::string::npos)
        << service;

    // The user manager is told: units read again, then every timer enabled and started.
    const std::string calls = cal_.calls();
    EXPECT_NE(calls.find("systemctl --user daemon-reload\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("systemctl --user enable --now sonquill-refresh.timer " + unit + ".timer"),
              std::string::npos)
        << calls;
    // A daily refresh keeps the alarms of repeating events coming beyond the 8 days.
    const std::string daily = readText(cal_.units() / "sonquill-refresh.timer");
    EXPECT_NE(daily.find("OnCalendar=*-*-* 00:05:00\nPersistent=true\n"), std::string::npos)
        << daily;
    EXPECT_NE(readText(cal_.units() / "sonquill-refresh.service")
                  .find("ExecStart=\"" +
                        (resources::prefix() / "bin" / "sonquill-script").string() +
                        "\" \"SNQiCalSyncLibrary\" \"refreshsonquillhelpers\" \"TEXT:Sonquill\"\n"),
              std::string::npos);
}

TEST_F(SNQiCalSyncLibraryTest, RefreshRemovesTheUnitsOfEventsThatAreGone) {
    const std::time_t start = now() + 7200;
    ASSERT_EQ(cal_.newEvent("Radio One", "http://127.0.0.1/a", start, start + 600).exit, 0);
    ASSERT_EQ(cal_.newEvent("Radio Two", "http://127.0.0.1/b", start, start + 600).exit, 0);
    ASSERT_EQ(cal_.unitFiles().size(), 4u);
    // A unit of the user's own stays whatever happens.
    writeText(cal_.units() / "backup.timer", "[Timer]\n");

    auto files = cal_.eventFiles();
    std::string error;
    const std::string goneUid = CalendarEvent::read(files[0], &error)->uid();
    fs::remove(files[0]);
    cal_.clearCalls();
    ToolRun run = cal_.library("refreshsonquillhelpers", {"TEXT:Sonquill"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "1\n");
    const auto left = cal_.unitFiles();
    EXPECT_EQ(left.size(), 3u); // the other event's pair and the user's own
    EXPECT_EQ(std::count(left.begin(), left.end(), "backup.timer"), 1);
    for (const std::string& name : left)
        EXPECT_EQ(name.find(unitSafe(goneUid)), std::string::npos) << name;
    EXPECT_NE(cal_.calls().find("systemctl --user disable --now sonquill-" + unitSafe(goneUid)),
              std::string::npos)
        << cal_.calls();
}

TEST_F(SNQiCalSyncLibraryTest, WithoutAUserManagerTheAlarmsGoIntoAMarkedCrontabBlock) {
    // A data folder whose name cron would cut at the "%": escaped, and passed on to the
    // launcher as the units pass it.
    cal_.setDataName("data 100% it's");
    cal_.setSystemdDown(true);
    writeText(cal_.stubs() / "crontab.txt", "0 3 * * * backup --all\n");
    const std::time_t start = now() + 3 * 3600;
    ToolRun run = cal_.newEvent("Radio O'Neil", "http://127.0.0.1/a", start, start + 600);
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(cal_.unitFiles().empty());
    EXPECT_EQ(run.out.substr(run.out.find('\n') + 1), "crontab\n");

    std::string table = cal_.crontab();
    EXPECT_EQ(table.rfind("0 3 * * * backup --all\n# BEGIN Sonquill", 0), 0u) << table;
    const std::string data = cal_.data().string();
    const std::string env =
        "XDG_DATA_HOME='" + data.substr(0, data.find('%')) + "\\%" +
        data.substr(data.find('%') + 1, data.find('\'') - data.find('%') - 1) + "'\\''s' ";
    EXPECT_NE(table.find("\n5 0 * * * " + env + "'" +
                         (resources::prefix() / "bin" / "sonquill-script").string() +
                         "' 'SNQiCalSyncLibrary' 'refreshsonquillhelpers' 'TEXT:Sonquill'\n"),
              std::string::npos)
        << table;
    const std::time_t alarm = start - 60;
    std::tm t{};
    ::localtime_r(&alarm, &t);
    char when[32];
    std::strftime(when, sizeof when, "%M %H %d %m * ", &t);
    std::string file = cal_.eventFiles()[0].string();
    file.replace(file.find('%'), 1, "\\%");
    file.replace(file.find('\''), 1, "'\\''");
    EXPECT_NE(table.find(std::string(when) + env + "'" + SchedulingFixture::launcher().string() +
                         "' '" + file + "' '" + utcStamp(start) + "'\n"),
              std::string::npos)
        << table;

    // A refresh replaces the block rather than adding another; the user's lines stay.
    ASSERT_EQ(cal_.library("refreshsonquillhelpers", {"TEXT:Sonquill"}).exit, 0);
    EXPECT_EQ(cal_.crontab(), table);

    // Neither the user manager nor cron: the refresh fails and says why.
    cal_.setCronDown(true);
    run = cal_.library("refreshsonquillhelpers", {"TEXT:Sonquill"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("systemd user manager does not answer"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("cannot reach the cron daemon"), std::string::npos) << run.err;

    // And a new event then is not kept.
    run = cal_.newEvent("Radio Two", "http://127.0.0.1/b", start, start + 600);
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("was not kept"), std::string::npos) << run.err;
    EXPECT_EQ(cal_.eventFiles().size(), 1u);
}

TEST_F(SNQiCalSyncLibraryTest, ACronAlarmDueAtOnceGoesOffAtTheNextMinute) {
    // A show starting in 40 s: its alarm is due at once. cron runs a minute's jobs as the minute
    // begins, so a line for the minute under way would never run and the show would be missed.
    cal_.setSystemdDown(true);
    const std::time_t asked = now();
    const std::time_t start = asked + 40;
    ASSERT_EQ(cal_.newEvent("Radio", "http://127.0.0.1/a", start, start + 600).exit, 0);
    const std::string table = cal_.crontab();
    const std::string launcher = " '" + SchedulingFixture::launcher().string() + "' ";
    const std::size_t at = table.find(launcher);
    ASSERT_NE(at, std::string::npos) << table;
    const std::size_t lineStart = table.rfind('\n', at) + 1;
    std::tm when{};
    ASSERT_EQ(std::sscanf(table.c_str() + lineStart, "%d %d %d %d *", &when.tm_min, &when.tm_hour,
                          &when.tm_mday, &when.tm_mon),
              4)
        << table;
    std::tm today{};
    ::localtime_r(&asked, &today);
    when.tm_mon -= 1;
    when.tm_year = today.tm_year + (when.tm_mon < today.tm_mon ? 1 : 0);
    when.tm_isdst = -1;
    const std::time_t minute = std::mktime(&when);
    EXPECT_GT(minute, asked) << table;
    EXPECT_LT(minute, start + 60) << table; // as early as cron can
}

TEST_F(SNQiCalSyncLibraryTest, HostileNamesStayInsideTheirFilesAndLines) {
    // Slashes, dots, a line break, quotes, a backslash, "%" (a systemd specifier) and length.
    const std::string station =
        "AC/DC ../../.. \"Live\" 'n' \\ 100%H%%\n[Service]\nExecStart=/bin/false " +
        std::string(1000, 'x');
    const std::time_t start = now() + 3600;
    ToolRun run = cal_.newEvent(station, "http://127.0.0.1/a", start, start + 600);
    ASSERT_EQ(run.exit, 0) << run.err;
    const auto files = cal_.eventFiles();
    ASSERT_EQ(files.size(), 1u);
    std::string error;
    auto event = CalendarEvent::read(files[0], &error);
    ASSERT_TRUE(event) << error;
    EXPECT_EQ(event->property("X-SONQUILL-STATION")->find("AC/DC ../../.. \"Live\" 'n'"), 0u);

    const auto units = cal_.unitFiles();
    ASSERT_EQ(units.size(), 2u);
    for (const std::string& name : units) {
        EXPECT_EQ(name.rfind("sonquill-", 0), 0u) << name;
        const std::string text = readText(cal_.units() / name);
        // One Description= line, the name's line breaks as spaces and "%" kept literal.
        const std::size_t at = text.find("\nDescription=");
        ASSERT_NE(at, std::string::npos) << text;
        const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
        EXPECT_NE(line.find("100%%H%%%% [Service] ExecStart=/bin/false xxx"), std::string::npos)
            << line;
        EXPECT_EQ(text.find("ExecStart=/bin/false"), text.find(line) + line.find("ExecStart"))
            << text;
    }
}

TEST_F(SNQiCalSyncLibraryTest, BadEventsAreRefusedWithAReasonAndWriteNothing) {
    const std::time_t start = now() + 3600;
    struct Case {
        const char* name;
        std::string url;
        std::time_t start, stop;
        std::string rrule;
        const char* reason;
    } cases[] = {
        {"no address", "", start, start + 60, "", "needs the address"},
        {"in the past", "http://127.0.0.1/a", now() - 600, now() + 600, "", "lies in the past"},
        {"stop before start", "http://127.0.0.1/a", start, start - 60, "", "is not after"},
        {"stop at start", "http://127.0.0.1/a", start, start, "", "is not after"},
        {"malformed RRULE", "http://127.0.0.1/a", start, start + 60, "FREQ=SOMETIMES",
         "repeat rule"},
        {"every minute", "http://127.0.0.1/a", start, start + 30, "FREQ=MINUTELY",
         "more often than recordings"},
        {"every second", "http://127.0.0.1/a", start, start + 1, "FREQ=SECONDLY",
         "more often than recordings"},
    };
    for (const Case& c : cases) {
        ToolRun run = cal_.newEvent("Radio", c.url, c.start, c.stop, c.rrule);
        EXPECT_EQ(run.exit, 1) << c.name;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.name << ": " << run.err;
    }
    EXPECT_TRUE(cal_.eventFiles().empty());
    EXPECT_TRUE(cal_.unitFiles().empty());

    // Dates that are not dates.
    ToolRun run =
        cal_.library("newsnqevent", {"utxt:Radio", "utxt:Show", "utxt:", "utxt:http://x", "shor:0",
                                     "shor:0", "utxt:tomorrow", "utxt:20300101 100000 UTC"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("\"tomorrow\""), std::string::npos) << run.err;
}

TEST_F(SNQiCalSyncLibraryTest, ASpanAcrossAClockChangeIsRefused) {
    // In Berlin the clocks go back at 03:00 on 25 October 2037.
    Process::Options options;
    auto env = cal_.environment();
    ToolRun run;
    {
        std::vector<std::string> argv = {(resources::prefix() / "bin" / "sonquill-script").string(),
                                         "SNQiCalSyncLibrary",
                                         "newsnqevent",
                                         "utxt:Radio",
                                         "utxt:Night",
                                         "utxt:",
                                         "utxt:http://127.0.0.1/a",
                                         "shor:0",
                                         "shor:0",
                                         "utxt:20371025 010000 Europe/Berlin",
                                         "utxt:20371025 040000 Europe/Berlin"};
        options.argv = argv;
        options.env = env;
        options.env.emplace_back("TZ", "Europe/Berlin");
        auto r = Process::run(options, std::nullopt, {});
        ASSERT_TRUE(r);
        run = {r->status.code, r->out, r->err};
    }
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("daylight saving"), std::string::npos) << run.err;
}

TEST_F(SNQiCalSyncLibraryTest, DamagedCalendarsAreReportedAndSkipped) {
    // A calendar folder that is a file: a clear error.
    writeText(cal_.calendars(), "not a folder");
    ToolRun run = cal_.newEvent("Radio", "http://127.0.0.1/a", now() + 3600, now() + 3700);
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("is not a folder"), std::string::npos) << run.err;
    EXPECT_EQ(readText(cal_.calendars()), "not a folder");
    fs::remove(cal_.calendars());

    // An .ics that is not iCalendar is skipped by the refresh (and left as it is); the good
    // event still gets its alarm.
    ASSERT_EQ(cal_.newEvent("Radio", "http://127.0.0.1/a", now() + 3600, now() + 3700).exit, 0);
    const fs::path bad = cal_.eventFiles()[0].parent_path() / "bad.ics";
    writeText(bad, "<html><body>Not a calendar</body></html>");
    run = cal_.library("refreshsonquillhelpers", {"TEXT:Sonquill"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "1\n");
    EXPECT_EQ(readText(bad), "<html><body>Not a calendar</body></html>");

    // Events written by other programs that repeat every second since 1970 or every minute:
    // refused with the reason, quickly, and the others keep their alarms; a daily show since
    // 1970 gets its eight alarms without its fifty years being worked through.
    const fs::path folder = bad.parent_path();
    auto event = [](const std::string& uid, const std::string& start, const std::string& rule) {
        return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nBEGIN:VEVENT\r\nUID:" +
               uid + "\r\nSUMMARY:" + uid + "\r\nDTSTART:" + start + "\r\nDURATION:PT30S\r\n" +
               "RRULE:" + rule + "\r\nX-SONQUILL-URL:http://127.0.0.1/b\r\nEND:VEVENT\r\n" +
               "END:VCALENDAR\r\n";
    };
    const std::time_t daily = now() + 1800;
    char at[32];
    std::strftime(at, sizeof at, "19700101T%H%M%SZ", std::gmtime(&daily));
    writeText(folder / "seconds.ics", event("seconds", "19700101T000000Z", "FREQ=SECONDLY"));
    writeText(folder / "minutes.ics", event("minutes", "20250101T000000Z", "FREQ=MINUTELY"));
    writeText(folder / "daily.ics", event("daily", at, "FREQ=DAILY"));
    run = cal_.library("refreshsonquillhelpers", {"TEXT:Sonquill"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "9\n");
    EXPECT_NE(run.err.find("repeats every second"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("repeats every minute"), std::string::npos) << run.err;
}

TEST_F(SNQiCalSyncLibraryTest, MuteAllSetsEveryEvent) {
    ASSERT_EQ(cal_.newEvent("A", "http://127.0.0.1/a", now() + 3600, now() + 3700, "", 0).exit, 0);
    ASSERT_EQ(cal_.newEvent("B", "http://127.0.0.1/b", now() + 3600, now() + 3700, "", 1).exit, 0);
    for (int mute : {1, 0}) {
        ToolRun run =
            cal_.library("muteallevents", {"TEXT:Sonquill", "shor:" + std::to_string(mute)});
        ASSERT_EQ(run.exit, 0) << run.err;
        for (const fs::path& file : cal_.eventFiles()) {
            std::string error;
            EXPECT_EQ(CalendarEvent::read(file, &error)->property("X-SONQUILL-MUTE"),
                      std::to_string(mute));
        }
    }
}

} // namespace
