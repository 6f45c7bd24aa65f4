// SPDX-License-Identifier: GPL-3.0-or-later
// One recording segment and everything it owns: the AIFF file it is written to, or the live
// encoder it feeds together with the AIFF file that takes over if that encoder fails, and, once
// it is named, its encoding job. The capture writer only refers to these; recording control
// points the writer at another segment before it lets go of this one, so nothing the writer
// may touch is ever released under it.
//
// Threads: made, named and detached on the main thread; finished (closing, waiting for the
// encoder, repairing) on a worker, after which only the job goes back to the main thread.
#pragma once

#include "platform/core/PropertyList.h"
#include "capture/coreaudio_writer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class AIFFRecordingFile;

namespace snq {

class RealTimeEncodingTask;

class RecordingSegment {
  public:
    // An AIFF segment: an empty AIFF file at `path`, replacing any file there. nullptr when
    // the file cannot be made.
    static std::unique_ptr<RecordingSegment> aiff(const std::filesystem::path& path);
    // A live segment: the encoder for `base` (code 0, 3, 4 or 6; "-2", "-3", ... added to
    // `base` when its files are taken) and its fallback AIFF file, named after the encoder's
    // target with ".tmp" added. nullptr when either cannot be made; *encoderFailed says which.
    static std::unique_ptr<RecordingSegment> live(std::int64_t encoder, const std::string& base,
                                                  bool* encoderFailed);

    ~RecordingSegment();
    RecordingSegment(const RecordingSegment&) = delete;
    RecordingSegment& operator=(const RecordingSegment&) = delete;

    bool isLive() const { return encoder_ != nullptr; }
    // The live encoder's code; -1 for an AIFF segment.
    std::int64_t encoderCode() const { return encoderCode_; }

    // What the writer is given: the file written (an AIFF segment's), the encoder's input, and
    // the file that takes over (a live segment's fallback; an AIFF segment has none of its own).
    AIFFRecordingFile* file() const { return file_.get(); }
    CaptureEncoderInput* encoderInput() { return encoder_ ? &input_ : nullptr; }
    AIFFRecordingFile* fallbackFile() const { return fallback_.get(); }

    // Where the recording goes: the AIFF file, or the live encoder's target.
    std::filesystem::path targetPath() const;
    // Moves an AIFF segment's file (never replacing another); a live segment stays where its
    // encoder writes, and is given its name at the hand-over.
    bool moveToPath(const std::filesystem::path& path);

    // Sample bytes the segment received; read after the writer has been pointed elsewhere.
    std::int64_t bytesWritten() const;

    // The live segment's encoder failed and the writer went on in the fallback file: that file
    // becomes an AIFF segment of its own, which is returned; this one keeps what the encoder
    // wrote. nullptr when there is no fallback file.
    std::unique_ptr<RecordingSegment> takeFallback();

    std::optional<plist::Dict>& job() { return job_; }
    const std::optional<plist::Dict>& job() const { return job_; }

    // How a finished segment ends, on the worker.
    enum class Ending {
        Keep,   // closed and kept as it is (handed over, or left for the user)
        Remove, // closed and deleted (an empty segment, an unused standby)
    };
    // Closes the file or waits for the encoder to finish its file; an unused fallback file is
    // deleted. With `repair`, an AIFF file's header is rebuilt from its length. Blocking.
    void finish(Ending ending, bool repair);

    // Rebuilds an AIFF recording's header from its length (AIFFRepair), logging a failure.
    static std::int32_t repair(const std::filesystem::path& path);

  private:
    RecordingSegment() = default;

    std::unique_ptr<AIFFRecordingFile> file_;
    std::unique_ptr<RealTimeEncodingTask> encoder_;
    std::int64_t encoderCode_ = -1;
    CaptureEncoderInput input_;
    std::unique_ptr<AIFFRecordingFile> fallback_;
    std::optional<plist::Dict> job_;
};

} // namespace snq
