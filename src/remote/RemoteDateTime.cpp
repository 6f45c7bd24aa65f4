// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/remote/RemoteDateTime.h"

#include <glib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace snq::RemoteDateTime {
namespace {

struct TimeZoneUnref {
    void operator()(GTimeZone* zone) const { g_time_zone_unref(zone); }
};
using TimeZonePtr = std::unique_ptr<GTimeZone, TimeZoneUnref>;

struct DateTimeUnref {
    void operator()(GDateTime* time) const { g_date_time_unref(time); }
};
using DateTimePtr = std::unique_ptr<GDateTime, DateTimeUnref>;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "+hh", "+hhmm" or "+hh:mm" (or with "-"), hours up to 24 and minutes below 60.
bool isNumericOffset(std::string_view name) {
    if (name.size() < 3 || (name[0] != '+' && name[0] != '-'))
        return false;
    std::string_view rest = name.substr(1);
    std::string digits;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == ':' && i == 2)
            continue;
        if (!isDigit(rest[i]))
            return false;
        digits.push_back(rest[i]);
    }
    if (digits.size() != 2 && digits.size() != 4)
        return false;
    if (rest.size() == 5 && rest[2] != ':')
        return false;
    int hours = std::atoi(digits.substr(0, 2).c_str());
    int minutes = digits.size() == 4 ? std::atoi(digits.substr(2).c_str()) : 0;
    return hours <= 24 && minutes < 60;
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

TimeZonePtr resolveZone(std::string_view name) {
    std::string text(name);
    if (isNumericOffset(name))
        return TimeZonePtr(g_time_zone_new_identifier(text.c_str()));
    if (!looksLikeZoneName(name))
        return nullptr;
    // Only real files of the database: GLib would otherwise read a POSIX rule ("ABC3") out of
    // any text and answer a zone nobody asked for.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(zoneFolder() / text, ec))
        return nullptr;
    return TimeZonePtr(g_time_zone_new_identifier(text.c_str()));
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
    TimeZonePtr zone;
    std::string name; // empty: no tz database name; written as an offset
};

// Read afresh every time: GLib caches its local zone and would not see a change of
// /etc/localtime since start.
SystemZone systemZone() {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) {
        std::string value = tz;
        if (value.empty())
            return {TimeZonePtr(g_time_zone_new_utc()), "UTC"};
        if (value.front() == ':')
            value.erase(0, 1);
        if (TimeZonePtr zone = resolveZone(value))
            return {std::move(zone), value};
        // A POSIX rule or a file path: the machine's own setting, so GLib may read it as it is.
        if (TimeZonePtr zone{g_time_zone_new_identifier(tz)})
            return {std::move(zone), {}};
    } else if (std::string name = localtimeName(); !name.empty()) {
        return {resolveZone(name), name};
    } else if (TimeZonePtr zone{g_time_zone_new_identifier("/etc/localtime")}) {
        return {std::move(zone), {}};
    }
    return {TimeZonePtr(g_time_zone_new_utc()), "UTC"};
}

DateTimePtr instantIn(double secondsSince1970, GTimeZone* zone) {
    // Dates arrive from other processes: anything outside GDateTime's years 1 to 9999 (or not a
    // number at all) is no date.
    constexpr double kLimit = 253402300800.0; // 10000-01-01 in seconds since 1970
    if (!std::isfinite(secondsSince1970) || std::fabs(secondsSince1970) >= kLimit)
        return nullptr;
    double whole = std::floor(secondsSince1970);
    DateTimePtr utc(g_date_time_new_from_unix_utc(static_cast<gint64>(whole)));
    if (!utc)
        return nullptr;
    DateTimePtr exact(g_date_time_add_seconds(utc.get(), secondsSince1970 - whole));
    if (!exact)
        return nullptr;
    return DateTimePtr(g_date_time_to_timezone(exact.get(), zone));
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
    gint64 offset = g_date_time_get_utc_offset(time) / G_TIME_SPAN_MINUTE;
    char sign = offset < 0 ? '-' : '+';
    offset = std::llabs(offset);
    char text[16];
    g_snprintf(text, sizeof text, "%c%02d%02d", sign, static_cast<int>(offset / 60),
               static_cast<int>(offset % 60));
    return text;
}

} // namespace

bool isKnownTimeZone(std::string_view name) {
    return resolveZone(name) != nullptr;
}

std::optional<ZonedTime> parseCalendarDate(std::string_view text) {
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
    std::string zoneName(text.substr(16));
    TimeZonePtr zone = resolveZone(zoneName);
    if (!zone)
        return std::nullopt;
    int year = number(0, 4), month = number(4, 2), day = number(6, 2);
    int hour = number(9, 2), minute = number(11, 2), second = number(13, 2);
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;
    DateTimePtr time(g_date_time_new(zone.get(), year, month, day, hour, minute, second));
    if (!time) // such as 30 February
        return std::nullopt;
    return ZonedTime{secondsOf(time.get()), std::move(zoneName)};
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
    DateTimePtr time = instantIn(secondsSince1970, zone.zone.get());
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
    return std::string(clock) + " " + (zone.name.empty() ? offsetText(time.get()) : zone.name);
}

std::string systemTimeZoneName() {
    return systemZone().name;
}

std::optional<double> computeDateTime(const ZonedTime& time, std::optional<double> deltaDate,
                                      std::int64_t offsetSeconds) {
    TimeZonePtr zone = resolveZone(time.zone);
    if (!zone)
        return std::nullopt;
    DateTimePtr t = instantIn(time.secondsSince1970, zone.get());
    DateTimePtr d = deltaDate ? instantIn(*deltaDate, zone.get()) : nullptr;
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
    DateTimePtr r(g_date_time_add_days(t.get(), n));
    if (r && g_date_time_compare(r.get(), d.get()) >= 0)
        r.reset(g_date_time_add_days(t.get(), n - 1));
    if (!r)
        return std::nullopt;
    return secondsOf(r.get());
}

} // namespace snq::RemoteDateTime
