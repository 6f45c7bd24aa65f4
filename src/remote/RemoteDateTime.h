// SPDX-License-Identifier: GPL-3.0-or-later
// Calendar times for the scripting commands: dates written "%Y%m%d %H%M%S %Z" as `date` writes
// them ("20070115 210000 GMT", "20070715 120000 CEST"), and computeDateTime, which places a
// wall-clock time of one zone on the day of another date. A zone is an abbreviation (resolved
// against the user's own zone at that date first, so EST and EDT in New York are exact, then
// against a table of the common ones), a name of the tz database ("Europe/Berlin") or a numeric
// offset ("+0100"); anything else is an error, never a guess. Pure functions over GLib's
// GDateTime; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace snq::RemoteDateTime {

// An instant and the zone it was written in.
struct ZonedTime {
    double secondsSince1970 = 0;
    // The zone the time was written in: a tz database name (the user's own zone's for one of
    // its abbreviations) or a numeric offset ("+0200" for CEST written elsewhere).
    std::string zone;
};

// True when `name` names a zone of the tz database ("GMT", "UTC", "Europe/Berlin") or is a
// numeric offset ("+0100", "-05:00"). Names are looked up as files below the tz database folder,
// so anything that could leave that folder ("..", a leading "/") is refused first.
bool isKnownTimeZone(std::string_view name);

// Parses "%Y%m%d %H%M%S %Z" (blanks around the whole text allowed). nullopt when the text has
// another shape, names an impossible date or time, or its zone is not known.
std::optional<ZonedTime> parseCalendarDate(std::string_view text);

// The instant written "%Y%m%d %H%M%S %Z" in the named zone (which must be known), or in the
// system zone when `zone` is empty, with the zone's abbreviation at that instant as `date +%Z`
// writes it ("GMT", "CEST", "EDT"); an offset ("+0400") where the abbreviation would not parse
// back to the same instant. The text always parses back to the same instant.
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
