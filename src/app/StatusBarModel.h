// SPDX-License-Identifier: GPL-3.0-or-later
// What the status bar of a browser window says, decided without GTK: the texts of what plays,
// of the player's state and of the recording (elapsed times, file, size, time left), and the
// level meter with its ballistics (peaks fall back gently, a clip stays lit for a while). The
// window calls update() about five times a second with a snapshot and draws what it returns.
// Main thread only.
#pragma once

#include "capture/CaptureLevels.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace snq {

class StatusBarModel {
  public:
    // The facts at one moment.
    struct Snapshot {
        std::chrono::steady_clock::time_point now;
        // The player: its state's name (playerStateName), the station and stream title.
        // An empty state: no player on any page.
        std::string playerState;
        std::string stationName;
        std::string streamTitle;
        bool recording = false;
        bool paused = false;
        std::chrono::steady_clock::duration sessionElapsed{};
        std::chrono::steady_clock::duration segmentElapsed{};
        std::filesystem::path file;  // the current segment's file (or live encoder target)
        std::int64_t fileBytes = -1; // its size on disk; -1 when unknown
        // Until a scheduled recording stops; nothing when none is scheduled.
        std::optional<std::chrono::system_clock::duration> scheduledLeft;
        CaptureLevels::Reading levels; // since the last snapshot
        // Splitting on title changes: the current track's title, and how long until a cut at a
        // title change heard already is made.
        std::string trackTitle;
        std::optional<std::chrono::steady_clock::duration> nextSplitIn;
    };

    struct Meter {
        double peakDb[2] = {kSilenceDb, kSilenceDb};
        double rmsDb[2] = {kSilenceDb, kSilenceDb};
        bool clip[2] = {false, false};
    };

    // What the bar shows.
    struct Display {
        std::string nowPlaying;  // "Title — Station", the title or the station; "" when none
        std::string playerState; // "Connecting…", "Playing", ...; "" without a player
        bool recording = false;  // the recording fields below are shown
        std::string sessionTime; // "Session 1:02:03"
        std::string segmentTime; // "Track 4:05"
        std::string fileName;    // the current file's name
        std::string fileSize;    // "12.3 MB"
        std::string timeLeft;    // "12:00 left"; "" when nothing is scheduled
        std::string trackTitle;  // the track's title when splitting on titles; "" otherwise
        std::string nextSplit;   // "Next split in 0:04"; "" when no cut is pending
        Meter meter;
        std::string meterText; // "Left −6.0 dB peak, −9.0 dB RMS; Right ..." (clip noted)
    };

    static constexpr double kSilenceDb = -90.0;

    Display update(const Snapshot& snapshot);

    // "0:05", "4:05", "1:02:03" (hours only when there are any); negative counts as 0.
    static std::string formatElapsed(std::chrono::seconds elapsed);
    // "0 bytes", "512 bytes", "1.5 kB", "12.3 MB", "4.3 GB" (decimal units, as file managers).
    static std::string formatFileSize(std::int64_t bytes);
    // 20·log10 of a linear level (1.0 = full scale), not below kSilenceDb.
    static double decibels(double linear);
    // "−6.0 dB" (with a true minus sign); kSilenceDb and below read "−∞ dB".
    static std::string formatDecibels(double db);
    // The user's words for a player state name; "" for an unknown one.
    static std::string playerStateText(const std::string& stateName);
    // "Title — Station", or whichever of the two there is.
    static std::string nowPlayingText(const std::string& stationName,
                                      const std::string& streamTitle);
    // The window title while recording: "● REC " before it (and "● REC" alone for an empty one).
    static std::string recordingWindowTitle(const std::string& title);

  private:
    Meter meter_;
    std::chrono::steady_clock::time_point lastUpdate_{};
    std::chrono::steady_clock::time_point clipUntil_[2]{};
};

} // namespace snq
