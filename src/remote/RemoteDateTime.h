// SPDX-License-Identifier: GPL-3.0-or-later
// Calendar times for the scripting commands: dates written "%Y%m%d %H%M%S %Z" (such as
// "20070115 210000 GMT" or "20070115 220000 Europe/Berlin"), and computeDateTime, which places a
// wall-clock time of one zone on the day of another date. Zones are names of the tz database
// (or numeric offsets such as "+0100"); a name that does not resolve is an error, never a guess.
// Pure functions over GLib's GDateTime; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace snq::RemoteDateTime {

// An instant and the zone it was written in.
struct ZonedTime {
    double secondsSince1970 = 0;
    std::string zone; // as written: a tz database name or a numeric offset
};

// True when `name` names a zone of the tz database ("GMT", "UTC", "Europe/Berlin") or is a
// numeric offset ("+0100", "-05:00"). Names are looked up as files below the tz database folder,
// so anything that could leave that folder ("..", a leading "/") is refused first.
bool isKnownTimeZone(std::string_view name);

// Parses "%Y%m%d %H%M%S %Z" (blanks around the whole text allowed). nullopt when the text has
// another shape, names an impossible date or time, or its zone is not known.
std::optional<ZonedTime> parseCalendarDate(std::string_view text);

// The instant written "%Y%m%d %H%M%S %Z" in the named zone (which must be known), or in the
// system zone when `zone` is empty. The zone is written as its tz database name, so that the text
// parses back to the same instant; a system zone without such a name is written as its offset.
std::string formatCalendarDate(double secondsSince1970, std::string_view zone = {});

// The system zone's name, read afresh at every call (TZ, else /etc/localtime), so that a change
// of the machine's zone since start is seen. Empty when it has no tz database name.
std::string systemTimeZoneName();

// computeDateTime: T (the "timezone" argument) carries a wall-clock time and its zone Z; D (the
// "deltadate" argument, optional) is any instant. Both move by `offsetSeconds` first. The answer
// is the latest instant with T's time of day in Z that lies strictly before D (T itself without
// D), as seconds since 1970. nullopt when T's zone is not known.
std::optional<double> computeDateTime(const ZonedTime& time, std::optional<double> deltaDate,
                                      std::int64_t offsetSeconds);

} // namespace snq::RemoteDateTime
