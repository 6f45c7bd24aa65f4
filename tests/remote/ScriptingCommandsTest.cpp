// SPDX-License-Identifier: GPL-3.0-or-later
// The scripting commands' argument handling without a bus: calendar dates, computeDateTime, the
// address check, name cleaning, schedule dates and values on the wire.
#include "remote/ScriptingCommands.h"
#include "platform/core/PlistVariant.h"
#include "remote/RemoteDateTime.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace snq {
namespace {

using plist::Date;
using plist::Dict;
using plist::Value;

// 2007-01-15 21:00:00 UTC
constexpr double kJan15At2100Gmt = 1168894800;

// Sets TZ for one test and puts the old value back.
class ScopedTZ {
  public:
    // The old value is copied into a std::string before setenv runs, because the pointer that
    // getenv returns may no longer be valid once the environment changes.
    explicit ScopedTZ(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", zone, 1);
    }
    // A TZ that was not set before is removed again rather than set to an empty string, since the
    // C library treats those two states differently.
    ~ScopedTZ() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
    }

  private:
    // Empty when TZ was not set at construction; a TZ that was set to an empty string is still
    // held as a value.
    std::optional<std::string> old_;
};

TEST(RemoteDateTimeTest, ParsesTheCalendarFormat) {
    // A row without seconds is a text that the parser must refuse.
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    // The accepted rows mostly write one instant in several zones: 22:00 in Berlin in January is
    // UTC+1, so 21:00 GMT. An abbreviation stands for its own fixed offset whatever the season, so
    // 23:00 CEST in January is 23 - 2 = 21:00 GMT. White space around the text is tolerated, but a
    // doubled space inside it is not.
    const Case cases[] = {
        {"20070115 210000 GMT", kJan15At2100Gmt},
        {"20070115 210000 UTC", kJan15At2100Gmt},
        {"20070115 220000 Europe/Berlin", kJan15At2100Gmt},
        {"20070115 160000 America/New_York", kJan15At2100Gmt},
        {"20070115 220000 +0100", kJan15At2100Gmt},
        {"20070115 160000 -05:00", kJan15At2100Gmt},
        {"  20070115 210000 GMT\n", kJan15At2100Gmt},
        {"20070704 120000 Europe/Berlin", 1183543200}, // summer time: UTC+2
        // Not the format.
        {"2007-01-15 21:00:00 GMT", std::nullopt},
        {"20070115 210000", std::nullopt},
        {"20070115  210000 GMT", std::nullopt},
        {"", std::nullopt},
        // Impossible dates and times.
        {"20070230 120000 GMT", std::nullopt},
        {"20071301 120000 GMT", std::nullopt},
        {"20070115 246000 GMT", std::nullopt},
        // Zones that do not resolve are errors, not guesses.
        {"20070115 210000 Mars/Olympus", std::nullopt},
        // Instants beyond the years 1 to 9999 once the zone's offset is taken off.
        {"99991231 235959 EDT", std::nullopt},
        {"99991231 235959 -0400", std::nullopt},
        {"00010101 000000 +0100", std::nullopt},
        // Abbreviations as `date +%Z` writes them.
        {"20070115 230000 CEST", kJan15At2100Gmt},
        {"20070115 160000 EST", kJan15At2100Gmt},
        {"20070116 060000 JST", kJan15At2100Gmt},
        {"20070115 210000 ABC3", std::nullopt}, // a POSIX rule, not a name
        {"20070115 210000 XYZ", std::nullopt},
        {"20070115 210000 gmt", std::nullopt},
        {"20070115 210000 ../../../etc/passwd", std::nullopt},
        {"20070115 210000 /usr/share/zoneinfo/UTC", std::nullopt},
        {"20070115 210000 Europe/Berlin extra", std::nullopt},
    };
    // The first assertion ends the test when only one side has a value. Past it, a parsed result
    // guarantees that the row has seconds, so dereferencing them is valid.
    for (const auto& c : cases) {
        auto parsed = RemoteDateTime::parseCalendarDate(c.text);
        ASSERT_EQ(parsed.has_value(), c.seconds.has_value()) << c.text;
        if (parsed) {
            EXPECT_DOUBLE_EQ(parsed->secondsSince1970, *c.seconds) << c.text;
        }
    }
}

TEST(RemoteDateTimeTest, YearsBeforeOneThousandRoundTrip) {
    for (const char* text : {"09990304 050607 UTC", "00010101 000000 UTC", "01230615 120000 GMT"}) {
        auto parsed = RemoteDateTime::parseCalendarDate(text);
        ASSERT_TRUE(parsed) << text;
        // The comparison is character for character, so the year has to come back padded to four
        // digits ("0999", not "999"). The parsed zone has to keep the name as written too, because
        // UTC and GMT are the same offset but must not be swapped.
        EXPECT_EQ(RemoteDateTime::formatCalendarDate(parsed->secondsSince1970, parsed->zone), text);
    }
}

// Before standard time a zone ran on local mean time, an offset with seconds (Berlin: +00:53:28).
// The text keeps them, so the instant survives the round trip.
TEST(RemoteDateTimeTest, LocalMeanTimeKeepsTheSecondsOfItsOffset) {
    // The instant falls at 21:26:24 UTC. Adding 53 minutes 28 seconds gives 22:19:52 in Berlin; an
    // offset cut to +0053 would bring the text back 28 seconds away from where it started.
    const double instant = -8629641216; // 1696-07-19, Berlin on LMT
    const std::string text = RemoteDateTime::formatCalendarDate(instant, "Europe/Berlin");
    // The zone starts at index 16: eight digits of date, a space, six digits of time and another
    // space.
    EXPECT_EQ(text.substr(16), "+005328");
    auto back = RemoteDateTime::parseCalendarDate(text);
    ASSERT_TRUE(back) << text;
    EXPECT_DOUBLE_EQ(back->secondsSince1970, instant);
    // Seconds are optional, and colons stand between all the parts or between none.
    for (const char* offset : {"+00:53:28", "-003700", "+0530"})
        EXPECT_TRUE(RemoteDateTime::isKnownTimeZone(offset)) << offset;
    // Refused here are colons between only some of the parts, a seconds field of 60, an odd number
    // of digits and a colon with nothing after it.
    for (const char* offset : {"+00:5328", "+0053:28", "+005360", "+00532", "+00:53:"})
        EXPECT_FALSE(RemoteDateTime::isKnownTimeZone(offset)) << offset;
}

TEST(RemoteDateTimeTest, FormatsInTheNamedOrSystemZoneAndParsesBack) {
    EXPECT_EQ(RemoteDateTime::formatCalendarDate(kJan15At2100Gmt, "GMT"), "20070115 210000 GMT");
    EXPECT_EQ(RemoteDateTime::formatCalendarDate(kJan15At2100Gmt, "Europe/Berlin"),
              "20070115 220000 CET");
    // 180 days after 15 January is 14 July, when Berlin is at UTC+2, so 21:00 UTC reads 23:00 and
    // the abbreviation changes from CET to CEST.
    EXPECT_EQ(RemoteDateTime::formatCalendarDate(kJan15At2100Gmt + 180 * 86400, "Europe/Berlin"),
              "20070714 230000 CEST");
    {
        ScopedTZ tz("Asia/Tokyo");
        EXPECT_EQ(RemoteDateTime::systemTimeZoneName(), "Asia/Tokyo");
        // With no zone argument the system zone is used. Tokyo is nine hours ahead, so 21:00 UTC
        // on the 15th is 06:00 on the 16th.
        EXPECT_EQ(RemoteDateTime::formatCalendarDate(kJan15At2100Gmt), "20070116 060000 JST");
    }
    {
        // A change of the system zone is seen at once.
        ScopedTZ tz(":Europe/Berlin");
        // The leading colon is part of the TZ syntax, not of the zone's name, and must not show up
        // in the answer.
        EXPECT_EQ(RemoteDateTime::systemTimeZoneName(), "Europe/Berlin");
    }
    {
        // A rule without a database name: its abbreviation is resolved against it.
        ScopedTZ tz("EST5EDT,M3.2.0,M11.1.0");
        std::string text = RemoteDateTime::formatCalendarDate(kJan15At2100Gmt);
        EXPECT_EQ(text, "20070115 160000 EST");
        // This parse has to stay inside the block, while the rule is still the system zone, for
        // the abbreviation to be looked up against it.
        auto back = RemoteDateTime::parseCalendarDate(text);
        ASSERT_TRUE(back);
        EXPECT_DOUBLE_EQ(back->secondsSince1970, kJan15At2100Gmt);
    }
}

// `date +'%Y%m%d %H%M%S %Z'` run in other zones, summer and winter, parses to the instant it
// was made from, whatever the user's own zone.
TEST(RemoteDateTimeTest, AcceptsWhatDateWritesInAnyZone) {
    // The last two instants are an hour apart but both read 01:30 on a New York clock, so the
    // abbreviation alone tells them apart.
    const double instants[] = {kJan15At2100Gmt, 1184529600 /* 2007-07-15 20:00 UTC */,
                               1194157800 /* 2007-11-04 06:30 UTC: 01:30 EST, after 01:30 EDT */,
                               1194154200 /* 2007-11-04 05:30 UTC: 01:30 EDT */};
    const char* zones[] = {"America/New_York", "America/Los_Angeles", "Europe/Berlin",
                           "Asia/Tokyo",       "Asia/Kolkata",        "UTC"};
    for (const char* own : {"UTC", "America/New_York", "Europe/Dublin"}) {
        for (const char* zone : zones) {
            // IST is Irish summer time to a user in Dublin, India's time to everybody else.
            if (std::string(own) == "Europe/Dublin" && std::string(zone) == "Asia/Kolkata")
                continue;
            for (double instant : instants) {
                // GNU date reads "@" and a number as seconds since 1970. The cast to an integer
                // keeps std::to_string from adding six decimals.
                const std::string at = "@" + std::to_string(static_cast<long long>(instant));
                // This string and the one above must outlive the spawn call, because argv and envp
                // only point into them.
                const std::string tz = std::string("TZ=") + zone;
                const char* argv[] = {"date", "-d", at.c_str(), "+%Y%m%d %H%M%S %Z", nullptr};
                // This list replaces the child's whole environment, so date sees the zone under
                // test and not the TZ of the test process. LC_ALL=C keeps the user's locale out of
                // the output.
                const char* envp[] = {tz.c_str(), "LC_ALL=C", nullptr};
                gchar* out = nullptr;
                gint status = 0;
                // The const_casts are there because GLib declares both arrays as pointers to
                // non-const strings.
                ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv),
                                         const_cast<gchar**>(envp), G_SPAWN_SEARCH_PATH, nullptr,
                                         nullptr, &out, nullptr, &status, nullptr));
                // The output is copied before the buffer is freed. It still ends with the newline
                // that date prints, which the parser has to accept.
                const std::string text = out ? out : "";
                g_free(out);
                // The user's zone is set for the parse alone; the child got its own zone through
                // envp. An abbreviation can mean different zones, and the user's zone may decide
                // which one is taken.
                ScopedTZ user(own);
                auto parsed = RemoteDateTime::parseCalendarDate(text);
                ASSERT_TRUE(parsed) << text << " (user in " << own << ")";
                if (std::string(own) == "Europe/Dublin" && text.ends_with(" IST"))
                    EXPECT_EQ(parsed->zone, "Europe/Dublin");
                // For example, 21:00 UTC in Kolkata is written "20070116 023000 IST" and must be
                // read at +05:30 to give the same instant.
                EXPECT_DOUBLE_EQ(parsed->secondsSince1970, instant)
                    << text << " (user in " << own << ")";
            }
        }
    }
}

// What computeDateTime answers as text, given back to scheduleRecording, is the same instant,
// also in the hour that New York's clocks repeat.
TEST(ScriptingCommandsTest, ComputeDateTimeTextRoundTripsIntoScheduleDates) {
    for (const char* own : {"America/New_York", "Europe/Berlin", "Asia/Tokyo"}) {
        ScopedTZ user(own);
        for (const char* timezone : {"20070110 210000 GMT", "20071104 013000 EDT",
                                     "20071104 013000 EST", "20070701 120000 CEST"}) {
            // The two requests differ only in "formatstring", so the date answer serves as the
            // reference for the text answer.
            Dict asText{{"timezone", timezone}, {"formatstring", true}};
            Dict asDate{{"timezone", timezone}};
            auto text = ScriptingCommands::computeDateTime(asText, nullptr);
            auto date = ScriptingCommands::computeDateTime(asDate, nullptr);
            // Both answers are checked for presence and type here, since the lines below
            // dereference them without another test.
            ASSERT_TRUE(text && text->get<std::string>() && date && date->get<Date>())
                << timezone << " " << own;
            // "toDate" gets the same text only because a schedule without it is refused; the
            // comparison uses "fromDate".
            Dict schedule{{"fromDate", *text->get<std::string>()},
                          {"toDate", *text->get<std::string>()}};
            std::string error;
            ASSERT_TRUE(ScriptingCommands::parseScheduleDates(schedule, &error)) << error;
            ASSERT_TRUE(schedule["fromDate"].get<Date>());
            // parseScheduleDates works in place: the strings put in above are now dates. For 01:30
            // EDT and 01:30 EST in New York the instants must stay 05:30 and 06:30 UTC, so the
            // text has to carry the right abbreviation.
            EXPECT_DOUBLE_EQ(schedule["fromDate"].get<Date>()->secondsSince1970,
                             date->get<Date>()->secondsSince1970)
                << *text->get<std::string>() << " " << own;
        }
    }
}

// computeDateTime through the command, with the system zone away from GMT.
TEST(ScriptingCommandsTest, ComputeDateTimePlacesTheTimeOnTheDayBeforeTheDelta) {
    // New York is five hours behind GMT in January, so an answer left in GMT would not match the
    // expected texts.
    ScopedTZ tz("America/New_York");
    struct Case {
        const char* deltadate;
        // Seconds, added to both the time and the delta before they are compared.
        std::int64_t offset;
        const char* expected; // formatted in the system zone
    };
    // "timezone" is 21:00 GMT on the 10th in each row, but only its time of day reaches the
    // answer; the day comes from "deltadate". A delta at 22:00 on the 15th gives 21:00 that day,
    // while one at 20:00 comes too early for it and gives 21:00 on the 14th.
    const Case cases[] = {
        // 2007-01-15 21:00 GMT
        {"20070115 220000 GMT", 0, "20070115 160000 EST"},
        // 2007-01-14 21:00 GMT
        {"20070115 200000 GMT", 0, "20070114 160000 EST"},
        // Both an hour later: T 22:00 on the 10th, D 23:00 on the 15th: 2007-01-15 22:00 GMT.
        {"20070115 220000 GMT", 3600, "20070115 170000 EST"},
        // D 21:00 on the 15th lies before 22:00 that day: 2007-01-14 22:00 GMT.
        {"20070115 200000 GMT", 3600, "20070114 170000 EST"},
        // The delta given in another zone: the same instant as 22:00 GMT.
        {"20070115 170000 America/New_York", 0, "20070115 160000 EST"},
    };
    for (const auto& c : cases) {
        Dict arguments{{"timezone", "20070110 210000 GMT"},
                       {"deltadate", c.deltadate},
                       {"offset", Value(static_cast<long long>(c.offset))},
                       {"formatstring", true}};
        std::string error;
        auto answer = ScriptingCommands::computeDateTime(arguments, &error);
        ASSERT_TRUE(answer) << error;
        ASSERT_TRUE(answer->get<std::string>()) << c.deltadate;
        EXPECT_EQ(*answer->get<std::string>(), c.expected) << c.deltadate << " " << c.offset;
    }

    // Without "formatstring" the answer is the date itself; a date may stand for "deltadate".
    Dict asDate{{"timezone", "20070110 210000 GMT"}, {"deltadate", Date{kJan15At2100Gmt + 3600}}};
    auto answer = ScriptingCommands::computeDateTime(asDate, nullptr);
    ASSERT_TRUE(answer && answer->get<Date>());
    // The delta is 22:00 GMT on the 15th, so the last 21:00 before it is one hour earlier, on the
    // same day.
    EXPECT_DOUBLE_EQ(answer->get<Date>()->secondsSince1970, kJan15At2100Gmt);

    // Without "deltadate" the answer is T (moved by the offset).
    Dict noDelta{{"timezone", "20070110 210000 GMT"}, {"offset", 60}};
    answer = ScriptingCommands::computeDateTime(noDelta, nullptr);
    ASSERT_TRUE(answer && answer->get<Date>());
    // T keeps its own day here: 10 January, five days before the constant, plus 60 seconds, so
    // 21:01:00 GMT.
    EXPECT_DOUBLE_EQ(answer->get<Date>()->secondsSince1970, kJan15At2100Gmt - 5 * 86400 + 60);
}

TEST(ScriptingCommandsTest, ComputeDateTimeKeepsTheWallClockAcrossSummerTime) {
    ScopedTZ tz("UTC");
    // 21:00 in Berlin, winter time on the 20th of March, summer time from the 25th.
    Dict arguments{{"timezone", "20070320 210000 Europe/Berlin"},
                   {"deltadate", "20070330 220000 Europe/Berlin"},
                   {"formatstring", true}};
    auto answer = ScriptingCommands::computeDateTime(arguments, nullptr);
    ASSERT_TRUE(answer && answer->get<std::string>());
    // 21:00 in Berlin is 20:00 UTC on the 20th but 19:00 UTC on the 30th. Adding whole days of
    // 86400 seconds to the first instant would give 20:00 UTC, which is 22:00 on Berlin's clocks.
    EXPECT_EQ(*answer->get<std::string>(), "20070330 190000 UTC");
}

TEST(ScriptingCommandsTest, ComputeDateTimeRefusesWrongArguments) {
    // In order: no "timezone" at all, a date where a text with a zone is needed, an unknown zone,
    // a delta of the wrong type, one that does not parse, one far outside the supported years, an
    // offset given as text and a flag that is not a boolean.
    const Dict cases[] = {
        {},
        {{"timezone", Date{kJan15At2100Gmt}}},
        {{"timezone", "20070110 210000 Mars/Olympus"}},
        {{"timezone", "20070110 210000 GMT"}, {"deltadate", 5}},
        {{"timezone", "20070110 210000 GMT"}, {"deltadate", "tomorrow"}},
        {{"timezone", "20070110 210000 GMT"}, {"deltadate", Date{1e300}}},
        {{"timezone", "20070110 210000 GMT"}, {"offset", "3600"}},
        {{"timezone", "20070110 210000 GMT"}, {"formatstring", "yes"}},
    };
    for (const auto& arguments : cases) {
        std::string error;
        EXPECT_FALSE(ScriptingCommands::computeDateTime(arguments, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(ScriptingCommandsTest, AcceptsOnlyStationAddresses) {
    // The scheme is matched without regard to case and must be one of the listed kinds, a host
    // must follow it, and spaces or line breaks are refused. An escaped space such as %20 passes.
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:8000/radio.mp3", true},
        {"HTTPS://radio.example.org/listen.pls?x=1%20", true},
        {"mms://media.example.org/live", true},
        {"mmsh://media.example.org/live", true},
        {"rtsp://media.example.org/live.sdp", true},
        {"rtmp://media.example.org/live/stream", true},
        {"webcal://calendar.example.org/shows.ics", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<b>x</b>", false},
        {"ftp://files.example.org/a.mp3", false},
        {"http://", false},
        {"http:///path-only", false},
        {"http://radio.example.org/a b", false},
        {"http://radio.example.org/\n", false},
        {"/home/user/radio.mp3", false},
        {"", false},
    };
    for (const auto& [url, accepted] : cases)
        EXPECT_EQ(ScriptingCommands::isAcceptableURL(url), accepted) << url;
    // Length is limited as well: 9009 characters pass and 70009 do not. The exact limit is not
    // pinned down here.
    EXPECT_TRUE(ScriptingCommands::isAcceptableURL("http://h/" + std::string(9000, 'a')));
    EXPECT_FALSE(ScriptingCommands::isAcceptableURL("http://h/" + std::string(70000, 'a')));
}

TEST(ScriptingCommandsTest, OversizeArgumentsAreRefusedWithoutBeingRepeated) {
    const std::string huge(20 * 1024 * 1024, 'x'); // 20 MB
    // The largest accepted size for each key, in bytes. "anything" stands for a key without a
    // bound of its own, which gets 4096.
    const std::pair<std::string, std::size_t> bounds[] = {
        {"toURL", 64 * 1024}, {"broadcastername", 4096}, {"showname", 4096}, {"djname", 4096},
        {"fromDate", 256},    {"timezone", 256},         {"snqid", 64},      {"anything", 4096},
    };
    for (const auto& [key, bound] : bounds) {
        SCOPED_TRACE(key);
        // The bound is inclusive: a value of exactly that size still passes.
        EXPECT_TRUE(
            ScriptingCommands::checkArgumentSizes({{key, std::string(bound, 'a')}}, nullptr));
        std::string error;
        EXPECT_FALSE(ScriptingCommands::checkArgumentSizes({{key, huge}}, &error));
        // The error has to name the key so the caller can tell which argument was refused, while
        // its length shows that the value was not copied into it.
        EXPECT_NE(error.find(key), std::string::npos);
        EXPECT_LT(error.size(), 100u);
    }
    // Errors about a bad value show at most a short excerpt of it.
    std::string error;
    EXPECT_FALSE(ScriptingCommands::computeDateTime({{"timezone", huge}}, &error));
    EXPECT_LT(error.size(), 200u);
    EXPECT_EQ(ScriptingCommands::excerpt("short"), "short");
    // A long text is cut to its first 64 characters plus three dots, 67 in all; a short one comes
    // back unchanged.
    EXPECT_EQ(ScriptingCommands::excerpt(huge), std::string(64, 'x') + "...");
}

TEST(ScriptingCommandsTest, CleansNamesAsFolderNames) {
    Dict dict{{"broadcastername", "Radio: One/Two"},
              {"showname", ".."},
              {"djname", "DJ ...Dots"},
              {"other", "a/b"}};
    // The dictionary is changed in place, so the checks below read the cleaned values from it.
    ASSERT_TRUE(ScriptingCommands::cleanNames(dict, nullptr));
    EXPECT_EQ(dict["broadcastername"], Value("Radio OneTwo"));
    EXPECT_EQ(dict["showname"], Value("")); // not given: the session window's placeholder
    // Only dots at the start of a name are dropped; those further in stay.
    EXPECT_EQ(dict["djname"], Value("DJ ...Dots"));
    EXPECT_EQ(dict["other"], Value("a/b")); // not a name: passed on untouched

    // Taking out the slashes leaves "...", so the dots have to be dealt with after the slashes.
    // The other way round, the leading slash would shield them and a name made of dots would
    // remain.
    Dict slashesAndDots{{"showname", "/./../"}};
    ASSERT_TRUE(ScriptingCommands::cleanNames(slashesAndDots, nullptr));
    EXPECT_EQ(slashesAndDots["showname"], Value(""));

    Dict controls{{"showname", "Morning\nShow\t"}};
    ASSERT_TRUE(ScriptingCommands::cleanNames(controls, nullptr));
    // Each control character becomes one space, and the space left at the end is not trimmed.
    EXPECT_EQ(controls["showname"], Value("Morning Show "));

    Dict wrongType{{"showname", 7}};
    std::string error;
    // A name that is not a string is refused rather than converted, and the error says which key
    // it was.
    EXPECT_FALSE(ScriptingCommands::cleanNames(wrongType, &error));
    EXPECT_NE(error.find("showname"), std::string::npos);
}

TEST(ScriptingCommandsTest, ScheduleDatesAreDatesOrCalendarStrings) {
    Dict dict{{"fromDate", "20070115 210000 GMT"},
              {"toDate", Date{kJan15At2100Gmt + 9000}},
              {"closewindow", true},
              {"snqid", "SNQ1"}};
    ASSERT_TRUE(ScriptingCommands::parseScheduleDates(dict, nullptr));
    // The text has been replaced by a date under the same key, while the date in "toDate" and the
    // unrelated "snqid" come through unchanged.
    EXPECT_EQ(dict["fromDate"], Value(Date{kJan15At2100Gmt}));
    EXPECT_EQ(dict["toDate"], Value(Date{kJan15At2100Gmt + 9000}));
    EXPECT_EQ(dict["snqid"], Value("SNQ1"));

    // A schedule needs both dates, a bare number does not count as a date, free text is not
    // interpreted, and "closewindow" has to be a boolean.
    const Dict refused[] = {
        {{"fromDate", "20070115 210000 GMT"}},
        {{"fromDate", "20070115 210000 GMT"}, {"toDate", 1168900000}},
        {{"fromDate", "next monday"}, {"toDate", "20070115 230000 GMT"}},
        {{"fromDate", "20070115 210000 GMT"},
         {"toDate", "20070115 230000 GMT"},
         {"closewindow", "yes"}},
    };
    // Each row is copied because parseScheduleDates modifies the dictionary it is given and the
    // table is const.
    for (Dict arguments : refused) {
        std::string error;
        EXPECT_FALSE(ScriptingCommands::parseScheduleDates(arguments, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(ScriptingCommandsTest, ValuesKeepTheirTypesOnTheWire) {
    Dict dict{{"showname", "Night Shift"},
              {"closewindow", true},
              {"offset", 3600},
              {"fromDate", Date{kJan15At2100Gmt}},
              {"nested", Dict{{"a", "b"}}}};
    // If the new variant carries a floating reference, this turns it into an owned one, which the
    // unref at the end gives back.
    GVariant* variant = g_variant_ref_sink(snq::toVariant(dict));
    // The outer type must be a{sv}, a map from strings to variants, before the value is handed to
    // dictFromVariant.
    ASSERT_TRUE(g_variant_is_of_type(variant, G_VARIANT_TYPE_VARDICT));
    // Comparing whole dictionaries covers the nested one too, and the sample mixes a string, a
    // boolean, an integer and a date so that each has to survive the conversion both ways.
    EXPECT_EQ(snq::dictFromVariant(variant), dict);
    g_variant_unref(variant);
}

} // namespace
} // namespace snq
