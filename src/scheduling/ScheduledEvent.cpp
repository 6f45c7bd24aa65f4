// SPDX-License-Identifier: GPL-3.0-or-later
#include "scheduling/ScheduledEvent.h"

#include "support/MRWFStringExtensions.h"
#include "platform/core/I18n.h"
#include "platform/core/LocalTime.h"
#include "remote/RemoteDateTime.h"

#include <charconv>
#include <ctime>

namespace snq {

namespace {

using TimePoint = ScheduledEvent::TimePoint;

// localtime_r fills the caller's own struct, where localtime would share one static buffer between
// threads. The result also carries tm_gmtoff, which problem() compares.
std::tm localTm(TimePoint when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

double secondsSince1970(TimePoint when) {
    return std::chrono::duration<double>(when.time_since_epoch()).count();
}

// Digits only, of exactly `width` characters.
std::optional<int> number(std::string_view text, std::size_t width) {
    // The width is tested before parsing, so "7" and "007" both fail where two characters are
    // wanted.
    if (text.size() != width)
        return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use and still reports success, so the end
    // pointer must be checked too: "1a" would otherwise read as 1.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Hours and minutes of "HH:MM" or "H:MM".
std::optional<std::pair<int, int>> hoursAndMinutes(std::string_view text) {
    text = stringByTrimmingWhitespace(text);
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    // The hour may have one character only when the colon is at index 1, so "9:05" gives 9 and 5.
    // A colon at index 0 or 3 asks for two characters and gets none or three, which fails.
    auto hours = number(text.substr(0, colon), colon == 1 ? 1 : 2);
    auto minutes = number(text.substr(colon + 1), 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59)
        return std::nullopt;
    return std::pair{*hours, *minutes};
}

// The instant of a local wall-clock time; nullopt when the zone skips it or the date is
// impossible (mktime would move it to another time).
std::optional<TimePoint> fromLocal(int year, int month, int day, int hours, int minutes) {
    // struct tm counts years from 1900 and months from 0. The -1 in tm_isdst leaves it to mktime
    // to find out whether daylight saving time applies on that date.
    std::tm wanted{};
    wanted.tm_year = year - 1900;
    wanted.tm_mon = month - 1;
    wanted.tm_mday = day;
    wanted.tm_hour = hours;
    wanted.tm_min = minutes;
    wanted.tm_isdst = -1;
    // mktime rewrites its argument, so it works on a copy and `wanted` stays as the reference for
    // the comparison.
    std::tm normalized = wanted;
    const std::time_t seconds = std::mktime(&normalized);
    // Any field that mktime had to change shows that the requested time does not exist. 30
    // February 2026 comes back as 2 March, so the month differs and the result is nullopt. The
    // value -1 is how mktime reports failure.
    if (seconds == std::time_t(-1) || normalized.tm_year != wanted.tm_year ||
        normalized.tm_mon != wanted.tm_mon || normalized.tm_mday != wanted.tm_mday ||
        normalized.tm_hour != wanted.tm_hour || normalized.tm_min != wanted.tm_min)
        return std::nullopt;
    return std::chrono::system_clock::from_time_t(seconds);
}

} // namespace

// Returns the first reason found, so the later tests can rely on the earlier ones: the start is
// compared with `now` only once the stop is known to follow it. Names are tested as they stand;
// eventFromFields trims them beforehand.
std::optional<std::string> ScheduledEvent::problem(TimePoint now) const {
    if (url.empty())
        return _("The recording has no stream or page address.");
    if (station.empty() && show.empty() && dj.empty())
        return _("The recording needs a station, show or DJ name.");
    if (stop <= start)
        return _("The recording would stop before it starts.");
    if (start <= now)
        return _("The recording's start lies in the past.");
    const std::tm first = localTm(start);
    const std::tm last = localTm(stop);
    // Compares the offsets from UTC at both ends. Where clocks go from 02:00 to 03:00, a span of
    // 01:30 to 03:30 starts at one offset and stops at another, and lasts one hour instead of two.
    if (first.tm_gmtoff != last.tm_gmtoff)
        return _("The clocks change to or from daylight saving time during this recording. "
                 "Choose a start and stop on the same side of the change.");
    return std::nullopt;
}

std::string ScheduledEvent::rrule() const {
    // The order must match repeatDays, index 0 being Monday, since both are read with the same
    // index.
    static const char* const kDays[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    std::string days;
    for (std::size_t i = 0; i < repeatDays.size(); ++i)
        if (repeatDays[i])
            days += (days.empty() ? "" : ",") + std::string(kDays[i]);
    return days.empty() ? std::string() : "FREQ=WEEKLY;BYDAY=" + days;
}

// The arguments are told apart by position, so the order of these calls is part of the contract.
// The rule is added even when it is empty, which keeps the count at nine.
SubroutineEvent ScheduledEvent::newSNQEvent() const {
    SubroutineEvent event("newsnqevent");
    event.addUnicodeText(station)
        .addUnicodeText(show)
        .addUnicodeText(dj)
        .addUnicodeText(url)
        .addShort(mute ? 1 : 0)
        .addShort(archive ? 1 : 0)
        .addUnicodeText(RemoteDateTime::formatCalendarDate(secondsSince1970(start)))
        .addUnicodeText(RemoteDateTime::formatCalendarDate(secondsSince1970(stop)))
        .addUnicodeText(rrule());
    return event;
}

TimePoint ScheduledEvent::nextFullHour(TimePoint now) {
    std::tm local = localTm(now);
    local.tm_min = 0;
    local.tm_sec = 0;
    // At 23:15 this makes the hour 24, which mktime carries over to 00:00 of the next day.
    local.tm_hour += 1;
    // The flag from `now` may no longer hold an hour later, so mktime has to work it out afresh.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// This and timeText write the shapes parseLocal reads, so the window's fields can be filled from
// an instant and read back. Seconds are lost on the way.
std::string ScheduledEvent::dateText(TimePoint when) {
    return formatLocalTime(when, "%Y-%m-%d");
}

std::string ScheduledEvent::timeText(TimePoint when) {
    return formatLocalTime(when, "%H:%M");
}

std::optional<TimePoint> ScheduledEvent::parseLocal(std::string_view date, std::string_view time) {
    date = stringByTrimmingWhitespace(date);
    // The length test comes first because it makes the indices 4 and 7 valid.
    if (date.size() != 10 || date[4] != '-' || date[7] != '-')
        return std::nullopt;
    auto year = number(date.substr(0, 4), 4);
    auto month = number(date.substr(5, 2), 2);
    auto day = number(date.substr(8, 2), 2);
    auto hm = hoursAndMinutes(time);
    // Month and day ranges are not tested here; fromLocal rejects them, as month 13 would turn
    // into January of the next year.
    if (!year || !month || !day || !hm || *year < 1970)
        return std::nullopt;
    return fromLocal(*year, *month, *day, hm->first, hm->second);
}

std::optional<TimePoint> ScheduledEvent::stopAtTimeOfDay(TimePoint start, std::string_view time) {
    auto hm = hoursAndMinutes(time);
    if (!hm)
        return std::nullopt;
    const std::tm day = localTm(start);
    // Tries the start's own day, then the day after. For a start at 22:00, "23:30" is found on the
    // first pass and "01:30" on the second. "22:00" is not after the start either, so it means the
    // next day.
    for (int extraDays = 0; extraDays < 2; ++extraDays) {
        std::tm when{};
        when.tm_year = day.tm_year;
        when.tm_mon = day.tm_mon;
        // May run past the end of the month; mktime turns 32 January into 1 February.
        when.tm_mday = day.tm_mday + extraDays;
        when.tm_hour = hm->first;
        when.tm_min = hm->second;
        when.tm_isdst = -1;
        const auto stop = std::chrono::system_clock::from_time_t(std::mktime(&when));
        if (stop > start)
            return stop;
    }
    return std::nullopt;
}

std::optional<int> ScheduledEvent::parseMinutes(std::string_view text) {
    text = stringByTrimmingWhitespace(text);
    int minutes = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), minutes);
    // The whole text must be the number, so "90 min" fails, and so does "+60", as from_chars takes
    // no plus sign. A number too large for int is reported through `ec`.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || minutes < 1 ||
        minutes > 24 * 60)
        return std::nullopt;
    return minutes;
}

} // namespace snq
