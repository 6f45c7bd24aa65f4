// SPDX-License-Identifier: GPL-3.0-or-later
// A schedule dictionary ("fromDate", "toDate", "closewindow", "broadcastername", "showname",
// "djname") as the application controller accepts it: the times and names read from it, the
// reasons a request is refused, and the texts the recording's folders and the scheduling sheet
// are made of. Pure values; any thread.
#pragma once

#include "platform/core/PropertyList.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace snq {

struct ScheduleRequest {
    using TimePoint = std::chrono::system_clock::time_point;

    TimePoint from;
    TimePoint to;
    bool closeWindow = false;
    std::string broadcasterName;
    std::string showName;
    std::string djName;

    // The request in `schedule`; nullopt, with the reason in `error`, when a date is missing or
    // is no date. Further keys ("snqid", ...) are ignored; a missing name is empty.
    static std::optional<ScheduleRequest> fromDict(const plist::Dict& schedule,
                                                   std::string* error = nullptr);
    // The dictionary of a timed recording: from `now` for `duration`, never closing the window.
    static plist::Dict timedRecording(TimePoint now, std::chrono::seconds duration,
                                      const std::string& broadcaster, const std::string& show,
                                      const std::string& dj);

    // Why the request cannot be scheduled at `now`, in words for the log or an alert; nullopt
    // when it can. A span that lies wholly in the past and a stop that is not after the start
    // are refused; a start in the past with a stop ahead is accepted (it starts at once).
    std::optional<std::string> refusal(TimePoint now) const;

    // The folders of the recording below the download folder: "Scheduled", the broadcaster,
    // the show, the start's year and month, and "15 Jan, Monday, 09.00PM-11.30PM". The names
    // are those read back from the session window (cleaned, never empty).
    std::vector<std::string> recordingPathComponents(const std::string& broadcaster,
                                                     const std::string& show) const;
    // "%I:%M%p, %a %e %b" of a time, for the sheet's start and stop labels.
    static std::string sheetTimeLabel(TimePoint when);
    // "broadcaster - show - DJ", for the sheet's name label.
    static std::string nameLabel(const std::string& broadcaster, const std::string& show,
                                 const std::string& dj);
};

} // namespace snq
