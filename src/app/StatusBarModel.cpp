// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StatusBarModel.h"

#include "platform/core/I18n.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace snq {

namespace {

using namespace std::chrono_literals;

// How fast the shown levels fall when the signal drops (a peak meter's usual fall-back).
constexpr double kFallDbPerSecond = 20.0;
// How long the clip light stays on after the last sample at full scale.
constexpr auto kClipHold = 2s;

std::string printf1(const char* fmt, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, fmt, value);
    return buffer;
}

// The first snprintf only measures, so translated formats and texts of any length fit. The extra
// byte in the second call is the string's own terminator. A formatting error (negative size) gives
// an empty string.
std::string withText(const char* fmt, const std::string& text) {
    const int size = std::snprintf(nullptr, 0, fmt, text.c_str());
    std::string out(size > 0 ? std::size_t(size) : 0, '\0');
    std::snprintf(out.data(), out.size() + 1, fmt, text.c_str());
    return out;
}

} // namespace

// Hours appear only when there are some: 65 s gives "1:05", 3725 s gives "1:02:05". A negative
// time counts as 0.
std::string StatusBarModel::formatElapsed(std::chrono::seconds elapsed) {
    const long long total = std::max<long long>(0, elapsed.count());
    const long long h = total / 3600, m = total / 60 % 60, s = total % 60;
    char buffer[48];
    if (h > 0)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", h, m, s);
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", m, s);
    return buffer;
}

std::string StatusBarModel::formatFileSize(std::int64_t bytes) {
    if (bytes < 1000) {
        const long n = long(std::max<std::int64_t>(0, bytes));
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, ngettext("%ld byte", "%ld bytes", n), n);
        return buffer;
    }
    static const char* const kUnits[] = {"kB", "MB", "GB", "TB"};
    double value = double(bytes) / 1000.0;
    int unit = 0;
    // The limit is 999.95 rather than 1000 because one decimal would round anything above it to
    // "1000.0": 999960 bytes become "1.0 MB". The test on unit keeps the index within kUnits.
    while (value >= 999.95 && unit < 3) {
        value /= 1000.0;
        ++unit;
    }
    return printf1("%.1f ", value) + kUnits[unit];
}

double StatusBarModel::decibels(double linear) {
    // Written as a negation so that NaN ends up here too, along with zero and negative values.
    if (!(linear > 0))
        return kSilenceDb;
    return std::max(kSilenceDb, 20.0 * std::log10(linear));
}

std::string StatusBarModel::formatDecibels(double db) {
    if (db <= kSilenceDb)
        return "\u2212\u221e dB";
    std::string text = printf1("%.1f dB", std::fabs(db));
    // -0.04 rounds to "0.0": no sign then.
    if (db < 0 && text != "0.0 dB")
        text = "\u2212" + text;
    return text;
}

// The names compared are internal ones and only the results are translated; an unknown name gives
// an empty text.
std::string StatusBarModel::playerStateText(const std::string& stateName) {
    if (stateName == "connecting")
        return _("Connecting\u2026");
    if (stateName == "buffering")
        return _("Buffering\u2026");
    if (stateName == "playing")
        return _("Playing");
    if (stateName == "reconnecting")
        return _("Reconnecting\u2026");
    if (stateName == "failed")
        return _("Failed");
    if (stateName == "stopped")
        return _("Stopped");
    return {};
}

std::string StatusBarModel::nowPlayingText(const std::string& stationName,
                                           const std::string& streamTitle) {
    // A stream title equal to the station name is shown once instead of being joined to itself.
    if (!streamTitle.empty() && !stationName.empty() && streamTitle != stationName)
        return streamTitle + " \u2014 " + stationName;
    return streamTitle.empty() ? stationName : streamTitle;
}

std::string StatusBarModel::recordingWindowTitle(const std::string& title) {
    return title.empty() ? std::string("\u25cf REC") : "\u25cf REC " + title;
}

// Builds a fresh Display from the snapshot, while the meter levels, clip times and time of the
// last call carry over between calls. The result therefore depends on the calls before it: levels
// fall by the time passed since the previous one.
StatusBarModel::Display StatusBarModel::update(const Snapshot& s) {
    Display d;
    d.nowPlaying = nowPlayingText(s.stationName, s.streamTitle);
    d.playerState = playerStateText(s.playerState);
    d.recording = s.recording;
    // A default time point means there was no earlier call, so the first one lets nothing fall.
    const double seconds = lastUpdate_ == std::chrono::steady_clock::time_point{}
                               ? 0.0
                               : std::chrono::duration<double>(s.now - lastUpdate_).count();
    // Stored before the early return below, so that idle time is not counted as fall time when a
    // recording starts.
    lastUpdate_ = s.now;

    if (!s.recording) {
        // Clears the carried levels and clip times, so the next recording does not begin with
        // those of the last.
        meter_ = Meter{};
        clipUntil_[0] = clipUntil_[1] = {};
        d.meter = meter_;
        return d;
    }

    using std::chrono::duration_cast;
    d.sessionTime = withText(_("Session %s"),
                             formatElapsed(duration_cast<std::chrono::seconds>(s.sessionElapsed)));
    d.segmentTime = withText(_("Track %s"),
                             formatElapsed(duration_cast<std::chrono::seconds>(s.segmentElapsed)));
    d.fileName = s.file.filename().string();
    // With a negative byte count the size text is left unset.
    if (s.fileBytes >= 0)
        d.fileSize = formatFileSize(s.fileBytes);
    if (s.scheduledLeft) {
        const auto left = duration_cast<std::chrono::seconds>(*s.scheduledLeft);
        d.timeLeft = withText(_("%s left"), formatElapsed(left));
    }

    d.trackTitle = s.trackTitle;
    if (s.nextSplitIn) {
        // Rounded up: a cut due in 0.3 s has not been made yet.
        const auto left = std::chrono::ceil<std::chrono::seconds>(*s.nextSplitIn);
        d.nextSplit = withText(_("Next split in %s"), formatElapsed(left));
    }

    // Time running backwards must not raise the levels, hence the lower bound of 0. An update
    // after 0.1 s lets them fall by 2 dB.
    const double fall = std::max(0.0, seconds) * kFallDbPerSecond;
    const CaptureLevels::Channel* in[2] = {&s.levels.left, &s.levels.right};
    for (int c = 0; c < 2; ++c) {
        // The peak rises at once and falls slowly: from -10 dB with a fall of 2 dB, a new peak of
        // -15 dB shows -12 dB, and one of -3 dB shows -3 dB.
        double peak = std::max(kSilenceDb, meter_.peakDb[c] - fall);
        double rms = std::max(kSilenceDb, meter_.rmsDb[c] - fall);
        // Without new frames both values just go on falling towards kSilenceDb.
        if (s.levels.frames > 0) {
            peak = std::max(peak, decibels(in[c]->peak));
            rms = decibels(in[c]->rms); // the mean of the last moment, as it is
            if (in[c]->clipped)
                clipUntil_[c] = s.now + kClipHold;
        }
        // A pause drops the levels at once instead of letting them fall, and the stored values
        // drop too, so metering resumes from silence. The clip light still runs out its time.
        if (s.paused)
            peak = rms = kSilenceDb;
        meter_.peakDb[c] = peak;
        meter_.rmsDb[c] = rms;
        // Each further clipped update moves the end time on, so the light goes out kClipHold after
        // the last of them.
        meter_.clip[c] = s.now < clipUntil_[c];
    }
    d.meter = meter_;

    // Reads the values just stored in meter_, so the text and the drawn meter agree.
    auto channel = [&](const char* name, int c) {
        std::string text = std::string(name) + " " + formatDecibels(meter_.peakDb[c]) + " " +
                           _("peak") + ", " + formatDecibels(meter_.rmsDb[c]) + " " + _("RMS");
        if (meter_.clip[c])
            text += std::string(", ") + _("clipping");
        return text;
    };
    d.meterText = channel(_("Left"), 0) + "; " + channel(_("Right"), 1);
    return d;
}

} // namespace snq
