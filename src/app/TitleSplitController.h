// SPDX-License-Identifier: GPL-3.0-or-later
// Tracks by song (SplitMethod 3, "on title change"): follows the titles the players play, asks
// the capture writer to cut at the pause nearest each change (where the station's learned lag
// says the song really changes), learns that lag from every pause found, and gives each
// segment its name and tags from its title. Main thread only; AppController owns it and is
// its host.
#pragma once

#include "platform/core/PropertyList.h"
#include "platform/player/StreamTitle.h"
#include "platform/player/TitleListeners.h"
#include "app/StationLagStore.h"
#include "capture/coreaudio_writer.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace snq {

class TitleSplitController {
  public:
    static constexpr std::int64_t kSplitMethod = 3;
    // A pause must be quieter than this to be cut in.
    static constexpr double kQuietDbfs = -45.0;

    struct Host {
        // The segment being written goes to a live encoder (it cannot be cut in the past).
        std::function<bool()> segmentIsLive;
        // Split now (live segments: at the moment the change is heard).
        std::function<void()> splitNow;
        // The current segment's title changed without a split: name and tags again.
        std::function<void()> titleChanged;
    };

    // `lagFile`: where the learned lags are kept (empty: not kept).
    TitleSplitController(Host host, std::filesystem::path lagFile);
    ~TitleSplitController();
    TitleSplitController(const TitleSplitController&) = delete;
    TitleSplitController& operator=(const TitleSplitController&) = delete;

    // SplitMethod is "on title change".
    static bool enabled();

    // A recording starts: its first segment has the title playing now, if any.
    void sessionStarted();
    // Another split than a title split began a segment at this recording frame.
    void segmentStarted(std::int64_t frame);
    // A title was played (the players' title listener calls this).
    void titlePlayed(const StreamTitleEvent& event);
    // The writer cut for the title change asked for; the segment it began has that title.
    void titleSplitMade(const CaptureTitleSplitResult& result);
    // The writer could not make that cut: the segment keeps its title and the changes heard
    // meanwhile are taken up, so one lost cut never holds back the next ones.
    void titleSplitDropped();

    const StreamTitle& currentTitle() const { return current_; }
    // The station: the session's broadcaster name, else the name the stream gives.
    std::string station(const std::string& broadcaster) const;
    // The words after the number in the segment's file name: "Artist - Title", "Title", or the
    // station before the first title; cleaned for a file name.
    std::string fileSuffix(const std::string& broadcaster) const;
    // Title, artist and album (the station) into the segment's job.
    void tagJob(plist::Dict& job, const std::string& broadcaster) const;
    // The station's learned lag in seconds.
    std::optional<double> learnedLag(const std::string& address) const;
    bool splitPending() const { return pending_.has_value(); }
    // The recording frame the writer must have written before it makes the pending cut (the
    // end of the searched window, and of the post-roll); nothing when no cut is pending.
    std::optional<std::int64_t> pendingSplitDueFrame() const;

  private:
    struct Change {
        StreamTitle title;
        std::string address;
        std::int64_t frame = 0; // recording frame where it was played
    };
    void consider(Change change);
    void considerWaiting(); // the changes heard while a cut was pending
    void requestSplit(Change change);

    Host host_;
    StationLagStore lags_;
    TitleListeners::Id listener_ = 0;

    StreamTitle current_;           // the current segment's title
    std::string heardStation_;      // the stream's own station name, last heard
    StreamTitle heard_;             // the title playing now, recording or not
    std::int64_t segmentStart_ = 0; // recording frame where the current segment begins
    bool titleSplitJustMade_ = false;
    std::optional<Change> pending_; // asked of the writer, not yet made
    std::int64_t pendingDue_ = 0;   // its due frame (pendingSplitDueFrame)
    std::deque<Change> waiting_;    // further changes while one is pending
    std::chrono::steady_clock::time_point liveSegmentStart_{};
};

} // namespace snq
