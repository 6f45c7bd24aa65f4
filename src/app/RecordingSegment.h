// SPDX-License-Identifier: GPL-3.0-or-later
// One recording segment and everything it owns: the AIFF file it is written to, or the live
// encoder it feeds together with the AIFF file that takes over if that encoder fails, and, once
// it is named, its encoding job. The capture writer only refers to these; recording control
// points the writer at another segment before it lets go of this one, so nothing the writer
// may touch is ever released under it.
//
// Threads: made, named and let go of on the main thread; finished (closing, waiting for the
// encoder, repairing) on a worker once the capture writer has carried out the command that let
// go of it, after which only the job, and any part the writer left in the standby or fallback
// file, go back to the main thread. The byte counts are atomic and may be read anywhere.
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

    // Names the segment in the capture writer's commands and reports; never 0.
    CaptureSegmentId id() const { return id_; }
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

    // Sample bytes the segment received so far.
    std::int64_t bytesWritten() const;
    // True when the segment has received nothing and the writer is not writing into it: the
    // writer then never will (main thread, once the writer has been sent other outputs).
    bool claimIfEmpty();
    // Deletes a claimed, empty AIFF file now, so that its name is free at once; the object stays
    // until the writer has let go of it.
    void removeClaimedFile();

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
    // Closes the file or waits for the encoder to finish its file (an encoder the writer gave
    // up is ended); an unused fallback file is deleted. With `repair`, an AIFF file's header is
    // rebuilt from its length. Blocking.
    void finish(Ending ending, bool repair);
    // Once the writer has let go: samples it put where the segment did not expect them, as an
    // AIFF segment of their own (the fallback file of a live segment, or a standby file ending
    // as `Remove` that the writer moved into at the size limit or a title cut). nullptr if none.
    std::unique_ptr<RecordingSegment> takeSamplesLeftBehind(Ending ending);

    // Rebuilds an AIFF recording's header from its length (AIFFRepair), logging a failure.
    static std::int32_t repair(const std::filesystem::path& path);

  private:
    RecordingSegment();

    std::unique_ptr<AIFFRecordingFile> file_;
    std::unique_ptr<RealTimeEncodingTask> encoder_;
    std::int64_t encoderCode_ = -1;
    CaptureEncoderInput input_;
    std::unique_ptr<AIFFRecordingFile> fallback_;
    std::optional<plist::Dict> job_;
    CaptureSegmentId id_ = 0;
    bool fileRemoved_ = false;
};

} // namespace snq
