// SPDX-License-Identifier: GPL-3.0-or-later
#include "scheduling/ScheduleRequest.h"

#include "platform/core/I18n.h"
#include "platform/core/LocalTime.h"

#include <cmath>

namespace snq {

namespace {

using TimePoint = ScheduleRequest::TimePoint;

// Gives nullopt alike for an absent key, a value of another type and a date that is not finite, so
// fromDict needs one test for all three.
std::optional<TimePoint> dateOf(const plist::Dict& schedule, const char* key) {
    auto it = schedule.find(key);
    if (it == schedule.end())
        return std::nullopt;
    const plist::Date* date = it->second.get<plist::Date>();
    // Casting NaN or an infinity to the clock's integer ticks is undefined, so such a date has to
    // stop here.
    if (date == nullptr || !std::isfinite(date->secondsSince1970))
        return std::nullopt;
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::duration<double>(date->secondsSince1970)));
}

std::string textOf(const plist::Dict& schedule, const char* key) {
    auto it = schedule.find(key);
    // A value that has no string form ends up as empty text, just like a missing key; names are
    // optional and never make fromDict fail.
    return it != schedule.end() ? it->second.toString().value_or("") : std::string();
}

// The reverse of dateOf. Fractions of a second survive in the double.
plist::Date toDate(TimePoint when) {
    return plist::Date{std::chrono::duration<double>(when.time_since_epoch()).count()};
}

} // namespace

std::optional<ScheduleRequest> ScheduleRequest::fromDict(const plist::Dict& schedule,
                                                         std::string* error) {
    ScheduleRequest request;
    for (const char* key : {"fromDate", "toDate"}) {
        auto date = dateOf(schedule, key);
        // Dates are tried in list order, so when both are bad the error names "fromDate". On
        // success `error` is left untouched.
        if (!date) {
            if (error != nullptr)
                *error = std::string("\"") + key + "\" is missing or is no date";
            return std::nullopt;
        }
        (std::string_view(key) == "fromDate" ? request.from : request.to) = *date;
    }
    if (auto it = schedule.find("closewindow"); it != schedule.end())
        request.closeWindow = it->second.toBool().value_or(false);
    request.broadcasterName = textOf(schedule, "broadcastername");
    request.showName = textOf(schedule, "showname");
    request.djName = textOf(schedule, "djname");
    return request;
}

// Uses the same keys that fromDict reads, so a change of spelling must be made in both. A duration
// of zero gives equal dates, which refusal turns down.
plist::Dict ScheduleRequest::timedRecording(TimePoint now, std::chrono::seconds duration,
                                            const std::string& broadcaster, const std::string& show,
                                            const std::string& dj) {
    plist::Dict schedule;
    schedule["fromDate"] = toDate(now);
    schedule["toDate"] = toDate(now + duration);
    schedule["closewindow"] = false;
    schedule["broadcastername"] = broadcaster;
    schedule["showname"] = show;
    schedule["djname"] = dj;
    return schedule;
}

// The order of the dates is tested first, so the second message is given only for a span that runs
// forwards. At 12:00, a span of 11:00 to 13:00 passes, while 11:00 to 12:00 is refused because a
// stop equal to `now` counts as past.
std::optional<std::string> ScheduleRequest::refusal(TimePoint now) const {
    if (to <= from)
        return _("The recording would stop before it starts.");
    if (to <= now)
        return _("The recording's start and stop both lie in the past.");
    return std::nullopt;
}

// Year, month and day all come from `from`; the stop adds only its time of day. A recording from
// 31 January 23:00 to 1 February 01:00 is therefore filed under January.
std::vector<std::string> ScheduleRequest::recordingPathComponents(const std::string& broadcaster,
                                                                  const std::string& show) const {
    return {_("Scheduled"),
            broadcaster,
            show,
            formatLocalTime(from, "%Y"),
            formatLocalTime(from, "%B"),
            formatLocalTime(from, "%d %b, %A, %I.%M%p") + "-" + formatLocalTime(to, "%I.%M%p")};
}

std::string ScheduleRequest::sheetTimeLabel(TimePoint when) {
    return formatLocalTime(when, "%I:%M%p, %a %e %b");
}

std::string ScheduleRequest::nameLabel(const std::string& broadcaster, const std::string& show,
                                       const std::string& dj) {
    // Empty names are not skipped, so both separators are present whatever the names hold.
    return broadcaster + " - " + show + " - " + dj;
}

} // namespace snq
