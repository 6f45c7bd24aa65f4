// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop notifications of the program, decided without GTK: their texts, the file a
// notification is about, and the actions it offers ("Show in Folder", "Play"). The shell sends
// them (GNotification, which reaches org.freedesktop.Notifications); recording control decides
// when. A notice with the same id replaces the earlier one.
#pragma once

#include "platform/core/PropertyList.h"

#include <filesystem>
#include <optional>
#include <string>

namespace snq {

struct DesktopNotice {
    std::string id;
    std::string title;
    std::string body;
    // The file the notice is about; with one, the notice offers "Show in Folder" and "Play".
    std::filesystem::path file;
    bool urgent = false;
};

class DesktopNotices {
  public:
    // A finished encoding ("001 - Night Shift.mp3 is ready"), a failed one, or nothing (a job
    // the user cancelled), from an SNQ_ENCODING_FINISH_NOTIFICATION record.
    static std::optional<DesktopNotice> encodingFinished(const plist::Dict& record);
    // Where an encoding's result is: OUTPUT beside INPUT, or INPUT itself when the result is
    // the recording (AIFF). Empty when the record names no input.
    static std::filesystem::path encodingOutputPath(const plist::Dict& record);

    static DesktopNotice scheduledRecordingStarted(const std::string& station);
    static DesktopNotice scheduledRecordingEnded(const std::string& station);
    static DesktopNotice recordingStoppedNoAudio(int seconds);
    // A page plays sound the program's player did not take over, while a recording runs.
    static DesktopNotice pageSoundUnrecordable();
    static DesktopNotice stationLost(const std::string& station);
    static DesktopNotice stationReconnected(const std::string& station);
    static DesktopNotice diskError(const std::string& message);
};

} // namespace snq
