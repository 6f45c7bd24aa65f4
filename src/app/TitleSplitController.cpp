// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TitleSplitController.h"

#include "support/MRWFStringExtensions.h"
#include "platform/core/Defaults.h"
#include "platform/core/Log.h"
#include "capture/AIFFRecordingFile.h"
#include "capture/capture_flags.h"
#include "capture/capture_timeline.h"
#include "encoding/EncoderPool.h"
#include "platform/core/PreferenceKeys.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace snq {
namespace {

// Turns stream title changes into cut requests for the capture writer and keeps the title from
// which the current segment's file name and tags are made. titlePlayed() places each title at a
// recording frame, and consider() then renames the segment, queues the change or hands it to
// requestSplit(). One cut at most is pending; titleSplitMade() or titleSplitDropped() ends it and
// takes up the queue. Live segments leave this path and are split through the host at once.
constexpr double kFramesPerSecond = kAIFFSampleFormat.mSampleRate;

std::int64_t framesOf(double seconds) {
    return std::llround(seconds * kFramesPerSecond);
}

double searchSeconds() {
    return std::clamp(Defaults::shared().doubleForKey(prefkey::kTitleSplitSearchSeconds), 0.5,
                      60.0);
}

double mergeSeconds() {
    return std::clamp(Defaults::shared().doubleForKey(prefkey::kTitleSplitMergeSeconds), 0.0,
                      600.0);
}

// A margin copied across the cut, in frames (0 to 30 s; a damaged value is none).
std::int64_t marginFrames(const char* key) {
    // std::clamp lets a NaN through and std::llround has no defined result for one, so finiteness
    // is tested first. Infinity thus gives 0, not 30.
    const double seconds = Defaults::shared().doubleForKey(key);
    return framesOf(std::isfinite(seconds) ? std::clamp(seconds, 0.0, 30.0) : 0.0);
}

} // namespace

TitleSplitController::TitleSplitController(Host host, std::filesystem::path lagFile)
    : host_(std::move(host)), lags_(std::move(lagFile)) {
    listener_ = TitleListeners::add([this](const StreamTitleEvent& event) { titlePlayed(event); });
}

TitleSplitController::~TitleSplitController() {
    TitleListeners::remove(listener_);
}

bool TitleSplitController::enabled() {
    return Defaults::shared().integerForKey(prefkey::kSplitMethod) == kSplitMethod;
}

void TitleSplitController::sessionStarted() {
    current_ = heard_;
    segmentStart_ = 0;
    titleSplitJustMade_ = false;
    // Changes left from an earlier recording carry that recording's frames, which mean nothing
    // once counting restarts at 0.
    pending_.reset();
    waiting_.clear();
    liveSegmentStart_ = std::chrono::steady_clock::now();
}

// For a title split, titleSplitMade() has to come before this call. The flag it sets is used up
// here, so the next ordinary split sets the start again.
void TitleSplitController::segmentStarted(std::int64_t frame) {
    // After a title split the segment began at the cut, which was set then.
    if (std::exchange(titleSplitJustMade_, false))
        return;
    segmentStart_ = frame;
    liveSegmentStart_ = std::chrono::steady_clock::now();
}

void TitleSplitController::titlePlayed(const StreamTitleEvent& event) {
    StreamTitle title = StreamTitle::parse(event.title);
    if (!event.stationName.empty())
        heardStation_ = event.stationName;
    // An empty title (between songs, or a station that sends none) ends nothing.
    if (title.empty())
        return;
    // Stored before the test for a running recording, because sessionStarted() names the first
    // segment with it.
    heard_ = title;
    if (!enabled() || gIsRecording.load() == 0)
        return;
    Change change{std::move(title), event.address, 0};
    // Played before anything was recorded: it is the title the recording began with.
    change.frame = capture_timeline_frame_at(event.deviceSampleTime, event.deviceHostTime)
                       .value_or(segmentStart_);
    if (host_.segmentIsLive && host_.segmentIsLive()) {
        // What went to a live encoder cannot be cut in the past: split as the change is heard.
        if (change.title == current_)
            return;
        const auto since = std::chrono::steady_clock::now() - liveSegmentStart_;
        // Set before either host call, so that a host asking for the name or tags from within it
        // gets the new title.
        current_ = change.title;
        if (since < std::chrono::duration<double>(mergeSeconds())) {
            host_.titleChanged();
        } else {
            host_.splitNow();
            liveSegmentStart_ = std::chrono::steady_clock::now();
        }
        return;
    }
    consider(std::move(change));
}

void TitleSplitController::consider(Change change) {
    // With a merge time of 10 s, a change 4 s after the pending one replaces its title but leaves
    // its frame and requested window alone; one 12 s after it is queued.
    const std::int64_t merge = framesOf(mergeSeconds());
    if (pending_) {
        // A station that flickers or repeats its title: the newest one names the coming track.
        if (change.frame - pending_->frame < merge) {
            if (!(change.title == pending_->title))
                pending_->title = std::move(change.title);
            return;
        }
        waiting_.push_back(std::move(change));
        return;
    }
    // Also drops a queued repeat of the title that the cut just made has put in place.
    if (change.title == current_)
        return;
    // With a merge time of 0, a change at or after the segment's start is never merged.
    if (change.frame - segmentStart_ < merge) {
        // Too close to the start of this track to be a song of its own: it names this one.
        current_ = std::move(change.title);
        host_.titleChanged();
        return;
    }
    requestSplit(std::move(change));
}

void TitleSplitController::requestSplit(Change change) {
    // Learned from the first change with a pause on, used from the next one.
    const double lag = lags_.lag(change.address).value_or(0.0);
    const std::int64_t expected = change.frame + framesOf(lag);
    const std::int64_t search = framesOf(searchSeconds());
    CaptureTitleSplit split;
    // For a change at 100 s, a lag of 2 s and a search of 5 s, the window runs from 97 s to 107 s.
    // If the segment began at 99 s, it starts one frame after that, so the current segment is
    // never left empty. The end and the expected frame are then kept consistent with the moved
    // start.
    split.windowStart = std::max(expected - search, segmentStart_ + 1);
    split.windowEnd = std::max(expected + search, split.windowStart + 1);
    split.expected = std::max(expected, split.windowStart);
    split.quietDbfs = kQuietDbfs;
    split.preRollFrames = marginFrames(prefkey::kTitleSplitPreRollSeconds);
    split.postRollFrames = marginFrames(prefkey::kTitleSplitPostRollSeconds);
    log::info("title change to \"%s\" at frame %lld; cut expected at %lld (lag %.2f s)",
              change.title.text.c_str(), static_cast<long long>(change.frame),
              static_cast<long long>(split.expected), lag);
    // Recorded before the writer is asked, because titleSplitMade() and titleSplitDropped() ignore
    // an answer while nothing is pending.
    pending_ = std::move(change);
    // A window ending at 107 s with a post-roll of 3 s is due at 110 s.
    pendingDue_ = split.windowEnd + split.postRollFrames;
    capture_writer_request_title_split(split);
}

void TitleSplitController::titleSplitMade(const CaptureTitleSplitResult& result) {
    if (!pending_)
        return;
    // Only a cut in a real pause tells where the song changed. A title at 100 s cut at 102.5 s
    // adds a sample of 2.5 s; a cut before the title adds a negative one.
    if (result.silenceFound)
        lags_.addSample(pending_->address,
                        double(result.splitFrame - pending_->frame) / kFramesPerSecond);
    current_ = std::move(pending_->title);
    pending_.reset();
    // The title and start must both be updated before considerWaiting(), since consider() measures
    // the queued changes against them.
    segmentStart_ = result.splitFrame;
    titleSplitJustMade_ = true;
    considerWaiting();
}

void TitleSplitController::titleSplitDropped() {
    if (!pending_)
        return;
    log::warning("no cut for \"%s\": the segment goes on", pending_->title.text.c_str());
    // The current title and segment start stay as they are, so queued changes are compared with
    // the track that goes on.
    pending_.reset();
    considerWaiting();
}

void TitleSplitController::considerWaiting() {
    // Taken out of the member first, because consider() may append to waiting_ during the loop:
    // once the first change requests a cut, later ones can be queued again.
    std::deque<Change> waiting = std::move(waiting_);
    waiting_.clear();
    for (Change& change : waiting)
        consider(std::move(change));
}

std::string TitleSplitController::station(const std::string& broadcaster) const {
    return broadcaster.empty() ? heardStation_ : broadcaster;
}

std::string TitleSplitController::fileSuffix(const std::string& broadcaster) const {
    if (current_.empty())
        return stringByCleaningName(station(broadcaster), "");
    const std::string title = stringByCleaningName(current_.title, "");
    if (current_.artist.empty())
        return title;
    // Artist and title are cleaned separately, so the separator between them is left as written.
    return stringByCleaningName(current_.artist, "") + " - " + title;
}

void TitleSplitController::tagJob(plist::Dict& job, const std::string& broadcaster) const {
    job[jobkey::kAlbumName] = station(broadcaster);
    // Set even before the first title, when the station alone names the segment.
    job[jobkey::kNamedByStreamTitle] = true;
    if (current_.empty())
        return;
    job[jobkey::kStreamSongName] = current_.title;
    job[jobkey::kArtistName] = current_.artist;
}

std::optional<std::int64_t> TitleSplitController::pendingSplitDueFrame() const {
    if (!pending_)
        return std::nullopt;
    return pendingDue_;
}

std::optional<double> TitleSplitController::learnedLag(const std::string& address) const {
    return lags_.lag(address);
}

} // namespace snq
