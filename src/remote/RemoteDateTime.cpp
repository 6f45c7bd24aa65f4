// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/RemoteDateTime.h"

#include "platform/core/GLibPtr.h"

#include <glib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace snq::RemoteDateTime {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "+hh", "+hhmm" or "+hh:mm" (or with "-"), hours up to 24 and minutes below 60.
bool isNumericOffset(std::string_view name) {
    // +HH, +HHMM, +HH:MM, and with seconds (+HHMMSS, +HH:MM:SS) for the local mean times a
    // zone had before standard time, which are not whole minutes.
    if (name.size() < 3 || (name[0] != '+' && name[0] != '-'))
        return false;
    std::string_view rest = name.substr(1);
    const bool colons = rest.size() > 2 && rest[2] == ':';
    std::string digits;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (colons && (i == 2 || i == 5)) {
            if (rest[i] != ':')
                return false;
            continue;
        }
        if (!isDigit(rest[i]))
            return false;
        digits.push_back(rest[i]);
    }
    if (digits.size() != 2 && digits.size() != 4 && digits.size() != 6)
        return false;
    if (colons && rest.size() != digits.size() + digits.size() / 2 - 1)
        return false;
    const int hours = std::atoi(digits.substr(0, 2).c_str());
    const int minutes = digits.size() >= 4 ? std::atoi(digits.substr(2, 2).c_str()) : 0;
    const int seconds = digits.size() == 6 ? std::atoi(digits.substr(4, 2).c_str()) : 0;
    return hours <= 24 && minutes < 60 && seconds < 60;
}

std::filesystem::path zoneFolder() {
    // GLib looks in the same place.
    if (const char* dir = std::getenv("TZDIR"); dir != nullptr && *dir != '\0')
        return dir;
    return "/usr/share/zoneinfo";
}

// A tz database name: letters, digits, "_", "+", "-" and "/" between parts; no "." at all (so no
// "..") and no leading "/", since the name becomes a path below the zone folder.
bool looksLikeZoneName(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '/' || name.back() == '/')
        return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '_' ||
                  c == '+' || c == '-' || c == '/';
        if (!ok)
            return false;
    }
    return name.find("//") == std::string_view::npos;
}

GTimeZonePtr resolveZone(std::string_view name) {
    std::string text(name);
    if (isNumericOffset(name))
        return GTimeZonePtr(g_time_zone_new_identifier(text.c_str()));
    if (!looksLikeZoneName(name))
        return nullptr;
    // Only real files of the database: GLib would otherwise read a POSIX rule ("ABC3") out of
    // any text and answer a zone nobody asked for.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(zoneFolder() / text, ec))
        return nullptr;
    return GTimeZonePtr(g_time_zone_new_identifier(text.c_str()));
}

// The name of the zone /etc/localtime points at ("…/zoneinfo/Europe/Berlin"), or the one line of
// /etc/timezone.
std::string localtimeName() {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink("/etc/localtime", ec);
    if (!ec) {
        std::string text = target.string();
        const std::string marker = "zoneinfo/";
        if (auto at = text.rfind(marker); at != std::string::npos) {
            std::string name = text.substr(at + marker.size());
            if (resolveZone(name))
                return name;
        }
    }
    std::ifstream file("/etc/timezone");
    std::string name;
    if (file && std::getline(file, name) && resolveZone(name))
        return name;
    return {};
}

struct SystemZone {
    GTimeZonePtr zone;
    std::string name; // empty: no tz database name; written as an offset
};

// Read afresh every time: GLib caches its local zone and would not see a change of
// /etc/localtime since start.
SystemZone systemZone() {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) {
        std::string value = tz;
        if (value.empty())
            return {GTimeZonePtr(g_time_zone_new_utc()), "UTC"};
        if (value.front() == ':')
            value.erase(0, 1);
        if (GTimeZonePtr zone = resolveZone(value))
            return {std::move(zone), value};
        // A POSIX rule or a file path: the machine's own setting, so GLib may read it as it is.
        if (GTimeZonePtr zone{g_time_zone_new_identifier(tz)})
            return {std::move(zone), {}};
    } else if (std::string name = localtimeName(); !name.empty()) {
        return {resolveZone(name), name};
    } else if (GTimeZonePtr zone{g_time_zone_new_identifier("/etc/localtime")}) {
        return {std::move(zone), {}};
    }
    return {GTimeZonePtr(g_time_zone_new_utc()), "UTC"};
}

// Common zone abbreviations as `date +%Z` prints them, with their offsets from UTC in minutes,
// for a date written in a zone other than the user's own. Where an abbreviation names several
// zones, the one most users of it mean: IST is India's, CST the American Central zone's.
struct Abbreviation {
    const char* name;
    int minutes;
};
constexpr Abbreviation kAbbreviations[] = {
    {"UTC", 0},    {"GMT", 0},     {"UT", 0},      {"Z", 0},      {"WET", 0},    {"WEST", 60},
    {"BST", 60},   {"CET", 60},    {"CEST", 120},  {"MET", 60},   {"MEST", 120}, {"EET", 120},
    {"EEST", 180}, {"MSK", 180},   {"IST", 330},   {"PKT", 300},  {"ICT", 420},  {"WIB", 420},
    {"SGT", 480},  {"HKT", 480},   {"AWST", 480},  {"PHT", 480},  {"JST", 540},  {"KST", 540},
    {"ACST", 570}, {"ACDT", 630},  {"AEST", 600},  {"AEDT", 660}, {"NZST", 720}, {"NZDT", 780},
    {"HST", -600}, {"AKST", -540}, {"AKDT", -480}, {"PST", -480}, {"PDT", -420}, {"MST", -420},
    {"MDT", -360}, {"CST", -360},  {"CDT", -300},  {"EST", -300}, {"EDT", -240}, {"AST", -240},
    {"ADT", -180}, {"NST", -210},  {"NDT", -150},  {"SAST", 120}, {"CAT", 120},  {"EAT", 180},
    {"WAT", 60},   {"ART", -180},  {"BRT", -180},
};

bool isAbbreviation(std::string_view name) {
    if (name.empty() || name.size() > 6)
        return false;
    for (char c : name)
        if (c < 'A' || c > 'Z')
            return false;
    return true;
}

std::string offsetName(int seconds) {
    char text[16];
    const int s = seconds < 0 ? -seconds : seconds;
    const char sign = seconds < 0 ? '-' : '+';
    if (s % 60 != 0)
        g_snprintf(text, sizeof text, "%c%02d%02d%02d", sign, s / 3600, s / 60 % 60, s % 60);
    else
        g_snprintf(text, sizeof text, "%c%02d%02d", sign, s / 3600, s / 60 % 60);
    return text;
}

// The instant a wall-clock time (seconds as if it were UTC) has in the user's own zone when that
// zone uses `abbreviation` at that date (EST or EDT in New York): each offset the zone has
// around that day is tried, so either side of a change of summer time is found.
std::optional<gint64> inUsersZone(gint64 wallAsUtc, std::string_view abbreviation,
                                  GTimeZone* zone) {
    for (gint64 probe : {wallAsUtc, wallAsUtc - 86400, wallAsUtc + 86400}) {
        const gint interval = g_time_zone_find_interval(zone, G_TIME_TYPE_UNIVERSAL, probe);
        if (interval < 0)
            continue;
        const gint64 instant = wallAsUtc - g_time_zone_get_offset(zone, interval);
        const gint at = g_time_zone_find_interval(zone, G_TIME_TYPE_UNIVERSAL, instant);
        if (at < 0)
            continue;
        const char* name = g_time_zone_get_abbreviation(zone, at);
        if (name != nullptr && abbreviation == name &&
            g_time_zone_get_offset(zone, at) == g_time_zone_get_offset(zone, interval))
            return instant;
    }
    return std::nullopt;
}

GDateTimePtr instantIn(double secondsSince1970, GTimeZone* zone) {
    // Dates arrive from other processes: anything outside GDateTime's years 1 to 9999 (or not a
    // number at all) is no date.
    constexpr double kLimit = 253402300800.0; // 10000-01-01 in seconds since 1970
    if (!std::isfinite(secondsSince1970) || std::fabs(secondsSince1970) >= kLimit)
        return nullptr;
    double whole = std::floor(secondsSince1970);
    GDateTimePtr utc(g_date_time_new_from_unix_utc(static_cast<gint64>(whole)));
    if (!utc)
        return nullptr;
    GDateTimePtr exact(g_date_time_add_seconds(utc.get(), secondsSince1970 - whole));
    if (!exact)
        return nullptr;
    return GDateTimePtr(g_date_time_to_timezone(exact.get(), zone));
}

double secondsOf(GDateTime* time) {
    return static_cast<double>(g_date_time_to_unix(time)) + g_date_time_get_microsecond(time) / 1e6;
}

// The day of the common era of the time's local date.
std::int64_t dayNumber(GDateTime* time) {
    int year = 0, month = 0, day = 0;
    g_date_time_get_ymd(time, &year, &month, &day);
    GDate date;
    g_date_clear(&date, 1);
    g_date_set_dmy(&date, static_cast<GDateDay>(day), static_cast<GDateMonth>(month),
                   static_cast<GDateYear>(year));
    return g_date_get_julian(&date);
}

std::string offsetText(GDateTime* time) {
    return offsetName(static_cast<int>(g_date_time_get_utc_offset(time) / G_TIME_SPAN_SECOND));
}

} // namespace

bool isKnownTimeZone(std::string_view name) {
    return resolveZone(name) != nullptr;
}

namespace {

std::optional<ZonedTime> parseWallClockAndZone(std::string_view text) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    // YYYYMMDD HHMMSS ZONE
    if (text.size() < 17 || text[8] != ' ' || text[15] != ' ')
        return std::nullopt;
    for (std::size_t i = 0; i < 15; ++i)
        if (i != 8 && !isDigit(text[i]))
            return std::nullopt;
    auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    int year = number(0, 4), month = number(4, 2), day = number(6, 2);
    int hour = number(9, 2), minute = number(11, 2), second = number(13, 2);
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;
    // The wall-clock time as if it were UTC; nothing such as 30 February.
    GDateTimePtr wall(g_date_time_new_utc(year, month, day, hour, minute, second));
    if (!wall)
        return std::nullopt;
    const gint64 wallAsUtc = g_date_time_to_unix(wall.get());
    const std::string zoneName(text.substr(16));

    // A numeric offset or a name of the tz database.
    if (isNumericOffset(zoneName) || !isAbbreviation(zoneName) || zoneName == "UTC" ||
        zoneName == "GMT") {
        GTimeZonePtr zone = resolveZone(zoneName);
        if (!zone)
            return std::nullopt;
        GDateTimePtr time(g_date_time_new(zone.get(), year, month, day, hour, minute, second));
        if (!time)
            return std::nullopt;
        return ZonedTime{secondsOf(time.get()), zoneName};
    }
    // An abbreviation, as `date +%Z` prints it: the user's own zone at that date first (EST and
    // EDT in New York, IST in Dublin), then a database name (EST, CET), then the common ones.
    SystemZone own = systemZone();
    if (auto instant = inUsersZone(wallAsUtc, zoneName, own.zone.get())) {
        std::string id = own.name;
        if (id.empty()) {
            const gint at =
                g_time_zone_find_interval(own.zone.get(), G_TIME_TYPE_UNIVERSAL, *instant);
            id = offsetName(static_cast<int>(g_time_zone_get_offset(own.zone.get(), at)));
        }
        return ZonedTime{static_cast<double>(*instant), id};
    }
    if (GTimeZonePtr zone = resolveZone(zoneName)) {
        GDateTimePtr time(g_date_time_new(zone.get(), year, month, day, hour, minute, second));
        if (!time)
            return std::nullopt;
        return ZonedTime{secondsOf(time.get()), zoneName};
    }
    for (const Abbreviation& a : kAbbreviations)
        if (zoneName == a.name)
            return ZonedTime{static_cast<double>(wallAsUtc - gint64(a.minutes) * 60),
                             offsetName(a.minutes * 60)};
    return std::nullopt;
}

} // namespace

std::optional<ZonedTime> parseCalendarDate(std::string_view text) {
    // A wall-clock time at the edge of the years 1 to 9999 may lie outside them once its zone's
    // offset is taken off ("99991231 235959 EDT"); such an instant is no date either.
    auto parsed = parseWallClockAndZone(text);
    GTimeZonePtr utc(g_time_zone_new_utc());
    if (parsed && !instantIn(parsed->secondsSince1970, utc.get()))
        return std::nullopt;
    return parsed;
}

std::string formatCalendarDate(double secondsSince1970, std::string_view zoneName) {
    SystemZone zone;
    if (zoneName.empty()) {
        zone = systemZone();
    } else {
        zone.zone = resolveZone(zoneName);
        zone.name = zoneName;
        if (!zone.zone)
            return {};
    }
    GDateTimePtr time = instantIn(secondsSince1970, zone.zone.get());
    if (!time)
        return {};
    // The year always has four digits: GLib's "%Y" writes 999 for the year 999, which the
    // parser (rightly) does not take back.
    int year = 0, month = 0, day = 0;
    g_date_time_get_ymd(time.get(), &year, &month, &day);
    char clock[32];
    std::snprintf(clock, sizeof clock, "%04d%02d%02d %02d%02d%02d", year, month, day,
                  g_date_time_get_hour(time.get()), g_date_time_get_minute(time.get()),
                  g_date_time_get_second(time.get()));
    // The zone as `date +%Z` writes it: its abbreviation at that instant ("GMT", "CEST",
    // "EST"), or the offset where it has none that parses back ("+04", a rule's odd name).
    const char* abbreviation = g_date_time_get_timezone_abbreviation(time.get());
    std::string written = abbreviation != nullptr ? abbreviation : "";
    if (!written.empty() && !isNumericOffset(written)) {
        auto back = parseCalendarDate(std::string(clock) + " " + written);
        if (!back || back->secondsSince1970 != std::floor(secondsSince1970))
            written.clear();
    }
    return std::string(clock) + " " + (written.empty() ? offsetText(time.get()) : written);
}

std::string systemTimeZoneName() {
    return systemZone().name;
}

std::optional<double> computeDateTime(const ZonedTime& time, std::optional<double> deltaDate,
                                      std::int64_t offsetSeconds) {
    GTimeZonePtr zone = resolveZone(time.zone);
    if (!zone)
        return std::nullopt;
    GDateTimePtr t = instantIn(time.secondsSince1970, zone.get());
    GDateTimePtr d = deltaDate ? instantIn(*deltaDate, zone.get()) : nullptr;
    if (!t || (deltaDate && !d))
        return std::nullopt;
    if (offsetSeconds != 0) {
        t.reset(g_date_time_add_seconds(t.get(), static_cast<gdouble>(offsetSeconds)));
        if (d)
            d.reset(g_date_time_add_seconds(d.get(), static_cast<gdouble>(offsetSeconds)));
        if (!t || (deltaDate && !d))
            return std::nullopt;
    }
    if (!d)
        return secondsOf(t.get());
    // Calendar days in Z: adding days keeps T's wall-clock time across a change of daylight
    // saving time.
    auto n = static_cast<gint>(dayNumber(d.get()) - dayNumber(t.get()));
    GDateTimePtr r(g_date_time_add_days(t.get(), n));
    if (r && g_date_time_compare(r.get(), d.get()) >= 0)
        r.reset(g_date_time_add_days(t.get(), n - 1));
    if (!r)
        return std::nullopt;
    return secondsOf(r.get());
}

} // namespace snq::RemoteDateTime
