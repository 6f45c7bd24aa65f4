// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DesktopNotices.h"

#include "platform/core/I18n.h"
#include "encoding/EncoderPool.h"

#include <cstdio>

namespace snq {

namespace {

// Builds desktop notices from the caller's arguments and returns them as values; nothing here
// sends one or keeps state. encodingFinished reads a job's record through stringOf and asks
// encodingOutputPath for the file only when the job succeeded. Notices on one subject share an id,
// such as "station" for lost and reconnected, so the later one takes the place of the earlier.
std::string withText(const char* fmt, const std::string& text) {
    // The first pass only measures: "%s is ready" with "a.mp3" gives 14. The second is allowed 15
    // bytes, its closing null landing on the string's own terminator. A negative size, meaning a
    // formatting error, leaves the string empty. The format, translated or not, must hold exactly
    // one %s.
    const int size = std::snprintf(nullptr, 0, fmt, text.c_str());
    std::string out(size > 0 ? std::size_t(size) : 0, '\0');
    std::snprintf(out.data(), out.size() + 1, fmt, text.c_str());
    return out;
}

std::string stringOf(const plist::Dict& record, const char* key) {
    // A missing key and a value with no string form both come back empty, so callers need only one
    // test.
    auto it = record.find(key);
    return it != record.end() ? it->second.toString().value_or("") : std::string();
}

std::string stationOr(const std::string& station) {
    return station.empty() ? std::string(_("The station")) : station;
}

} // namespace

std::filesystem::path DesktopNotices::encodingOutputPath(const plist::Dict& record) {
    const std::filesystem::path input = stringOf(record, encodingnote::kInput);
    const std::string output = stringOf(record, encodingnote::kOutput);
    if (input.empty())
        return {};
    if (output.empty() || output == input.filename().string())
        return input;
    // INPUT "/m/001.aiff" with OUTPUT "001.mp3" gives "/m/001.mp3". An absolute OUTPUT would
    // replace the folder, as the path operator / does.
    return input.parent_path() / output;
}

std::optional<DesktopNotice> DesktopNotices::encodingFinished(const plist::Dict& record) {
    const std::string progress = stringOf(record, encodingnote::kProgressKey);
    const std::string guid = stringOf(record, encodingnote::kGuid);
    // Compared with the translated word, so the record must carry the text in the language _()
    // gives now. Text that is neither this nor "Okay", an empty one included, ends in the failure
    // notice.
    if (progress == _("Terminated"))
        return std::nullopt; // the user cancelled it; nothing to tell
    DesktopNotice n;
    // The job's own id keeps notices of different encodings from replacing each other.
    n.id = "encoding-" + guid;
    if (progress == _("Okay")) {
        n.file = encodingOutputPath(record);
        n.title = _("Encoding finished");
        n.body = withText(_("%s is ready"), n.file.filename().string());
        return n;
    }
    // OUTPUT then holds the reason before the file name.
    n.title = _("Encoding failed");
    n.body = stringOf(record, encodingnote::kOutput);
    n.urgent = true;
    return n;
}

DesktopNotice DesktopNotices::scheduledRecordingStarted(const std::string& station) {
    // The braces fill id, title, body, file and urgent by position, so the order of the struct's
    // fields matters here. The empty file leaves out the file actions.
    return {"schedule",
            _("Scheduled recording started"),
            withText(_("Recording %s"), stationOr(station)),
            {},
            false};
}

DesktopNotice DesktopNotices::scheduledRecordingEnded(const std::string& station) {
    return {"schedule",
            _("Scheduled recording ended"),
            withText(_("The recording of %s has ended"), stationOr(station)),
            {},
            false};
}

DesktopNotice DesktopNotices::pageSoundUnrecordable() {
    return {"page-sound", _("Sonquill cannot record this page"),
            _("This page plays sound Sonquill cannot record. Try its stream link or Open Stream…"),
            {}, false};
}

DesktopNotice DesktopNotices::recordingStoppedNoAudio(int seconds) {
    char body[160];
    // The count is passed twice: ngettext picks the plural form by it, then snprintf prints it. A
    // translation too long for the buffer is cut at 159 bytes.
    std::snprintf(body, sizeof body,
                  ngettext("Nothing played for %d second, so the recording was stopped.",
                           "Nothing played for %d seconds, so the recording was stopped.", seconds),
                  seconds);
    return {"recording", _("Recording stopped"), body, {}, false};
}

DesktopNotice DesktopNotices::stationLost(const std::string& station) {
    return {"station",
            _("Station lost"),
            withText(_("%s dropped out during the recording"), stationOr(station)),
            {},
            true};
}

DesktopNotice DesktopNotices::stationReconnected(const std::string& station) {
    return {"station",
            _("Station reconnected"),
            withText(_("%s is back; the recording goes on"), stationOr(station)),
            {},
            false};
}

DesktopNotice DesktopNotices::diskError(const std::string& message) {
    // The message is shown exactly as the caller gives it, without translation here.
    return {"disk", _("Disk Error"), message, {}, true};
}

} // namespace snq
