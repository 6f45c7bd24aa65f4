// SPDX-License-Identifier: GPL-3.0-or-later
// A scheduled-recording event as the Scheduler window makes it: the six values the calendar
// keeps (station, show, DJ, stream page URL, mute, archive), the start and stop, and a weekly
// repeat. Checks what the window may not hand over, and builds the "newsnqevent" call: six
// arguments (utxt ×4, shor ×2), then start and stop as "%Y%m%d %H%M%S %Z" and the iCalendar
// RRULE or empty text (utxt). Pure values; any thread.
#pragma once

#include "scripting/SubroutineEvent.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace snq {

struct ScheduledEvent {
    using TimePoint = std::chrono::system_clock::time_point;

    std::string station;
    std::string show;
    std::string dj;
    std::string url;
    bool mute = false;
    bool archive = false;
    TimePoint start;
    TimePoint stop;
    // Days of a weekly repeat, Monday first; none ticked: no repeat.
    std::array<bool, 7> repeatDays{};

    // Why the event cannot be scheduled at `now`, as the user reads it; nullopt when it can.
    // Refused: no URL, no name at all, a start in the past, a stop not after the start, and a
    // change to or from daylight saving time inside the span (the wall-clock times the user
    // chose would not mean what they say, and the repeats would not last as long).
    std::optional<std::string> problem(TimePoint now) const;

    // "FREQ=WEEKLY;BYDAY=MO,WE" for the ticked days; "" without a repeat.
    std::string rrule() const;

    // The "newsnqevent" call with its nine arguments.
    SubroutineEvent newSNQEvent() const;

    // The next full hour after `now` (10:00:00 gives 11:00, 10:59 gives 11:00), local time.
    static TimePoint nextFullHour(TimePoint now);

    // Local date and time texts of the window's fields: "2026-12-18" and "21:00".
    static std::string dateText(TimePoint when);
    static std::string timeText(TimePoint when);
    // The instant of a local date ("YYYY-MM-DD") and time ("HH:MM", 24 hours) in the user's zone;
    // nullopt for another shape or an impossible date or time (a wall-clock time skipped by a
    // change to daylight saving time included).
    static std::optional<TimePoint> parseLocal(std::string_view date, std::string_view time);
    // The stop for an end time of day ("HH:MM"): on the start's day, or the next day when that
    // is not after the start. nullopt when the text is no time.
    static std::optional<TimePoint> stopAtTimeOfDay(TimePoint start, std::string_view time);
    // A duration in whole minutes, 1 to 1440; nullopt otherwise.
    static std::optional<int> parseMinutes(std::string_view text);
};

} // namespace snq
