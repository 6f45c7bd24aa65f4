// SPDX-License-Identifier: GPL-3.0-or-later
// The queue between recording and encoding: finished recordings are pushed as job records and
// encoded by one worker thread, strictly one at a time, oldest first. Every state change of a
// job is posted as a system-wide notification carrying its progress record.
#pragma once

#include "platform/core/NotificationCenter.h"
#include "platform/core/PropertyList.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace snq {

class Defaults;
class ScriptCancellation;

// Keys of the encoding job record.
namespace jobkey {
inline constexpr const char* kAlias = "RecordingJobAliasKey"; // FileReference::toValue()
inline constexpr const char* kRealTimeEncoding = "RecordingJobRealTimeEncodingKey";
inline constexpr const char* kIsScheduled = "RecordingJobIsScheduledKey";
inline constexpr const char* kIsCustomAACSetting = "RecordingJobIsCustomAACSettingKey";
inline constexpr const char* kEncoder = "RecordingJobEncoderKey";
inline constexpr const char* kComposer = "RecordingJobComposerKey";
inline constexpr const char* kAlbumName = "RecordingJobAlbumNameKey";
inline constexpr const char* kArtistName = "RecordingJobArtistNameKey";
inline constexpr const char* kComment = "RecordingJobCommentKey";
inline constexpr const char* kTrackNumber = "RecordingJobTrackNumberKey";
inline constexpr const char* kYear = "RecordingJobYearKey";
inline constexpr const char* kDesiredName = "desiredName";
inline constexpr const char* kSongName = "RecordingJobSongNameKey";
// Segments named after the stream's titles: the song's title (the song name tag, instead of
// the file's name), and that the name is the title's (no stop time appended).
inline constexpr const char* kStreamSongName = "streamSongName";
inline constexpr const char* kNamedByStreamTitle = "namedByStreamTitle";
inline constexpr const char* kBookmarkableAAC = "RecordingJobBookmarkableAACKey";
inline constexpr const char* kEncoderExtension = "RecordingJobEncoderExtensionKey";
inline constexpr const char* kUserInfo = "RecordingJobUserInfoKey";
inline constexpr const char* kTagFilePath = "RecordingTagFilePathKey";
} // namespace jobkey

// The encoding notifications and the keys of their progress record.
namespace encodingnote {
inline constexpr const char* kStart = "SNQ_ENCODING_START_NOTIFICATION";
inline constexpr const char* kProgress = "SNQ_ENCODING_PROGRESS_NOTIFICATION";
inline constexpr const char* kFinish = "SNQ_ENCODING_FINISH_NOTIFICATION";
inline constexpr const char* kAacwrapTerminated = "aacwrapTerminated";
inline constexpr const char* kGuid = "GUID";
inline constexpr const char* kInput = "INPUT";
inline constexpr const char* kOutput = "OUTPUT";
inline constexpr const char* kProgressKey = "PROGRESS";
} // namespace encodingnote

class EncoderPool {
  public:
    struct Options {
        std::string instanceID;       // empty: "SNQ" and this process's ID
        Defaults* defaults = nullptr; // null: Defaults::shared()
    };

    // The process's pool, created on first use (on the main thread: the heartbeat runs on the
    // main loop).
    static EncoderPool& sharedInstance();

    // A pool of its own, with its own worker thread (the shared one is the program's; tests
    // make their own). Main thread.
    EncoderPool();
    explicit EncoderPool(Options options);
    // Stops everything as terminate() does and waits for the worker.
    ~EncoderPool();
    EncoderPool(const EncoderPool&) = delete;
    EncoderPool& operator=(const EncoderPool&) = delete;

    // Completes the record (output extension, progress record), posts START with "Queue" and
    // queues the job. Main thread. Answers the job's GUID.
    std::string push(plist::Dict job);
    // The oldest waiting job; nullopt when none waits. Worker thread.
    std::optional<plist::Dict> pop();
    // Waiting jobs, not counting the one being encoded.
    std::size_t count() const;
    bool isEncoding() const { return isEncoding_.load(); }

    // Cancels the running or a waiting job of that GUID; nothing for an unknown GUID.
    void terminateGuid(const std::string& guid);
    // Stops everything for good: the running job's process is ended, later jobs never start.
    void terminate();
    void killEncoderTask();
    void m4aKillTask();

    // Told the GUID of every job that has ended (done, failed or cancelled), on the worker
    // thread or the thread that cancelled it; not for the jobs left when the pool is stopped
    // for good, which are still to be done. Empty: nobody is told.
    using JobEnded = std::function<void(const std::string& guid)>;
    void setJobEndedHandler(JobEnded handler);

    // "m4a", "mp3", "aiff", "ogg", "3gpp", "flac" by encoder code; empty for unknown codes.
    static std::string extensionForEncoder(std::int64_t code);

    const std::string& instanceID() const { return options_.instanceID; }
    Defaults& defaults() const { return *options_.defaults; }

  private:
    friend class EncodingJob;

    // A lock with a condition, 0 or 1: set with lock-then-unlock-with-condition, consumed with
    // lock-when-condition then unlock-with-condition 0.
    class ConditionLock {
      public:
        void set(int condition);
        // Waits until the condition is `condition`, then sets it to `after`.
        void waitAndSet(int condition, int after);

      private:
        std::mutex mutex_;
        std::condition_variable changed_;
        int condition_ = 0;
    };

    void _launchFIFOWorkerThread();
    void _m4aHeartBeat();
    void aacwrapTerminated(const Notification& notification);
    void encode(plist::Dict& job);
    std::string makeGuid();

    void jobEnded(const plist::Dict& job);

    Options options_;

    std::mutex jobEndedLock_; // guards jobEnded_, set by the main thread, called by others
    JobEnded jobEnded_;

    mutable std::mutex queueLock_; // guards queue_ only; never held while encoding or posting
    std::deque<plist::Dict> queue_;

    ConditionLock newJobConditionLock_; // 1: look at the queue again (new job or stop)
    ConditionLock m4aConditionLock_;    // 1: the running helper process has ended
    std::atomic<bool> terminateFlag_{false};
    std::atomic<bool> isEncoding_{false};

    // The running job's process and GUID, written by the worker and read by cancels and the
    // heartbeat on the main thread. Under taskLock_, so that a signal is only ever sent to a
    // child that has not been reaped yet (its pid cannot have been reused).
    std::mutex taskLock_;
    std::string mp3CurrentGuid_;
    ScriptCancellation* mp3Cancellation_ = nullptr; // the conversion of mp3CurrentGuid_
    std::string m4aCurrentGuid_;
    pid_t m4aCurrentTask_ = 0;
    bool m4aCurrentTaskTerminated_ = false;
    std::string encoderTaskCurrentGuid_;
    pid_t encoderTask_ = 0;
    bool encoderTaskTerminated_ = false;

    // GUIDs handed out by push (main thread only): the second job of one second gets "-2", ...
    std::string lastGuidBase_;
    int guidRepeat_ = 0;

    GSource* heartBeatTimer_ = nullptr; // on the creating thread's main context
    NotificationCenter::ObserverId aacwrapObserver_ = 0;
    std::thread worker_;
};

} // namespace snq
