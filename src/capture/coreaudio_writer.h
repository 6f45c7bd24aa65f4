// SPDX-License-Identifier: GPL-3.0-or-later
// The capture writer: one thread per process that drains the capture ring, converts the device's
// samples to the AIFF sample format and appends them to the recording file and/or feeds a
// real-time encoder's input. The audio callback wakes it when a third of the ring is waiting, and
// a player removing its callback wakes it too.
//
// Threads, and who owns what:
//   The writer thread alone touches its outputs: the recording files, the standby or fallback
//   file and the live encoder's pipe, from the moment it is given them until it has carried out
//   the command that takes them away. Recording control (main thread) never writes, drains or
//   waits: it sends commands (capture_writer_set_outputs and the others), each naming its
//   segment, through a queue guarded by a lock that is held only to push or pop; the writer
//   carries them out in order between drains and posts its reports (CaptureWriterObserver) back
//   to the main thread, naming the segment they concern. Each command has a ticket; a worker
//   thread that must not touch a file before the writer has let go of it waits for that ticket
//   (capture_writer_wait_for), the main thread never does.
//   gWriterLock guards the converter and the ring's mapping against a rebuild by a player's
//   thread: the writer holds it while it converts and consumes, never while it writes to disk or
//   to a pipe. The audio callback never takes it.
//   Writes to a live encoder's pipe wait at most kEncoderStallLimit; an encoder that takes
//   nothing for that long is treated as failed, like one that has gone away.
//   gWriterError (capture/capture_flags.h) is set here when a write or the conversion fails;
//   capture stops until recording control clears it.
#pragma once

#include "platform/audio/AudioDevice.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore.h>

class AIFFRecordingFile;

// A file receives at most the largest multiple of 4 not above this many sample bytes
// (4,294,963,196), which keeps the whole file within the 32-bit sizes of the format.
inline constexpr std::uint32_t kMaxRecordingDataBytes = 4'294'963'199; // 0xFFFFEFFF
inline constexpr std::size_t kWriterOutputBufferSize = 2'097'152;
// How long a live encoder may take nothing before the writer gives it up. The ring holds about
// six seconds of a 44,100 Hz float stream, so the writer's wait leaves room to catch up.
inline constexpr std::chrono::milliseconds kEncoderStallLimit{3000};

// Names the recording segment a command or a report is about; 0 for none.
using CaptureSegmentId = std::uint64_t;
// Names one command; tickets grow by one per command.
using CaptureWriterTicket = std::uint64_t;

// The source format assumed until a player registers its callback: 44,100 Hz big-endian float
// stereo.
inline constexpr AudioStreamBasicDescription kCaptureStartupSourceFormat{
    44100.0,
    kAudioFormatLinearPCM,
    kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsPacked,
    8,
    1,
    8,
    2,
    32,
    0};

// Wakes the writer thread. Counting, first in first out, created by capture_writer_start and
// kept until the process ends. Signal it through capture_writer_wake_all().
extern sem_t gWriterSemaphore;
// Guards the converter and the ring's mapping (never held across a write).
extern std::mutex gWriterLock;

// Start-up: the converter from kCaptureStartupSourceFormat and the ring. 0, a converter status,
// or -1 when the ring cannot be mapped.
OSStatus capture_converter_setup();
// The converter from `source` to `target` (which must be the AIFF sample format) and a freshly
// mapped ring of kCaptureRingCapacity bytes. Takes the writer lock.
OSStatus capture_converter_create(const AudioStreamBasicDescription* source,
                                  const AudioStreamBasicDescription* target);
// Empties and unmaps the ring and drops the converter. Takes the writer lock.
void capture_converter_dispose();
// For a newly registered device callback: dispose and create from `source` to the AIFF sample
// format, as one step under the writer lock, so that no drain sees half of it. Bytes still in
// the ring are dropped. On failure capture stays off (no converter, no ring) until the next
// rebuild.
OSStatus capture_converter_rebuild(const AudioStreamBasicDescription* source);

// Starts the writer thread (once). 0, or -1 if the semaphore or the thread cannot be made.
int capture_writer_start();
// Ends the writer thread and waits for it (blocks until the writer has finished what it was
// writing; a stalled encoder is given up at once). Commands still queued are carried out first.
// Data still in the ring stays there.
void capture_writer_stop();

// One live encoder's input as the writer sees it. Owned by recording control; the writer thread
// alone writes the count and the flag, which anyone may read.
struct CaptureEncoderInput {
    int fd = -1;                                 // the writing end of the encoder's pipe; not owned
    std::atomic<std::int64_t> bytesWritten{0};   // bytes the encoder took
    std::atomic<bool> failed{false};             // it went away or stalled: no longer fed
    std::atomic<int> claim{0};                   // see claimIfEmpty

    // As AIFFRecordingFile's: true when the encoder has taken nothing and the writer is not
    // feeding it; the writer then never feeds it again. Any thread but the writer.
    bool claimIfEmpty();
};

// Sends the writer its next outputs, for segment `segment`: once it has drained everything
// pending into the old outputs, it writes to `file` and/or feeds `encoder`, with `next` as the
// file that takes over when `file` is full, at a title cut, and when the encoder fails (the rest
// of the segment then goes to it as AIFF, converted, and realTimeEncoderFailed is reported).
// `passThrough` (as capture_writer_set_pass_through) applies from the new outputs on. None of
// them is owned; each must stay valid until the writer has carried out a later command that
// replaces it. With no file and no encoder the writer is detached and later drains leave the data
// in the ring. Returns at once (main thread); the ticket names the command.
CaptureWriterTicket capture_writer_set_outputs(AIFFRecordingFile* file,
                                               CaptureEncoderInput* encoder,
                                               AIFFRecordingFile* next, bool passThrough,
                                               CaptureSegmentId segment = 0);
// Blocks until the writer has carried out command `ticket` and everything before it; when no
// writer thread runs, the caller carries them out itself. For worker threads, tests and tools,
// never the main thread.
void capture_writer_wait_for(CaptureWriterTicket ticket);
// The ticket of the last command sent.
CaptureWriterTicket capture_writer_last_ticket();

// Blocking forms for tests and tools (they wait as capture_writer_wait_for does):
// the outputs as above with the encoder input given as a file descriptor (-1 for none; the same
// descriptor again keeps its count and its failure);
void capture_writer_set_output(AIFFRecordingFile* file, int encoderInput);
// the file that takes over when the current one is full;
void capture_writer_set_next_file(AIFFRecordingFile* file);
// feeding the encoder input the captured bytes unconverted (no file receives anything then).
void capture_writer_set_pass_through(bool on);

// A cut at a title change, in recording frames (AIFF sample format frames counted from the
// start of the recording, across its files). Once the writer has written past `windowEnd` it
// looks between `windowStart` and `windowEnd` for the quietest 150 ms and, when that is quieter
// than `quietDbfs`, cuts in its middle, else at `expected`. What the current file holds after
// the cut is moved to the start of the standby file, which becomes the current file: no sample
// is lost or doubled. Only for AIFF segments (what went to a live encoder cannot be taken back).
//
// Margins (pre-roll and post-roll) copy audio across the cut, for listeners who want some of
// the neighbouring songs: the new file begins `preRollFrames` before the cut (as far as the
// current file holds them), and the writer waits until it has written `postRollFrames` past the
// window so that the old file can end that far after the cut. The cut itself stays where it
// is; with both margins 0 the files join sample for sample.
struct CaptureTitleSplit {
    std::int64_t windowStart = 0;
    std::int64_t windowEnd = 0;
    std::int64_t expected = 0; // also decides between pauses equally quiet
    double quietDbfs = -45.0;
    std::int64_t preRollFrames = 0;
    std::int64_t postRollFrames = 0;
};
struct CaptureTitleSplitResult {
    std::int64_t splitFrame = 0; // the cut, where the new song begins, in recording frames
    bool silenceFound = false;
    double levelDbfs = 0.0; // of the quietest span found
};
// Replaces any cut still waiting. Dropped when the outputs are detached. Commands: they return at
// once.
void capture_writer_request_title_split(const CaptureTitleSplit& split);
void capture_writer_cancel_title_split();
// Frames written for the outputs since the recording started (capture_writer_reset_ring). Never
// waits.
std::int64_t capture_writer_frames_written();

// Drains what is pending into the current outputs now and waits until that is done (blocking,
// as capture_writer_wait_for).
void capture_writer_drain_now();

// Empties the ring (the start of every recording), so that nothing left from earlier reaches the
// new file, and starts counting frames again. A command, carried out after those before it, so
// the end of the previous recording still reaches its file; without a writer thread it is carried
// out at once.
void capture_writer_reset_ring();

// Wakes the writer (real-time safe: no lock, no allocation; a semaphore post at most). There is
// one waiter, the writer thread; a wake-up already pending is not repeated.
void capture_writer_wake_all() noexcept;

// What the writer tells recording control. Each call is posted to the main thread and runs
// there later, never while the writer waits for it; each names the segment whose outputs the
// writer was using (capture_writer_set_outputs), which recording control may have finished by
// then.
class CaptureWriterObserver {
  public:
    virtual ~CaptureWriterObserver() = default;
    // The segment's file is full; the writer has moved on to the standby file.
    virtual void splitNow(CaptureSegmentId segment) = 0;
    // A write failed because the disk is full (status -34); capture has stopped.
    virtual void diskFullError(CaptureSegmentId segment) = 0;
    // Another write or conversion failure, with its status; capture has stopped.
    virtual void diskError(CaptureSegmentId segment, OSStatus status) = 0;
    // The segment's live encoder went away or stopped taking its input; what it did not take
    // went on into the segment's fallback file, which the writer now writes.
    virtual void realTimeEncoderFailed(CaptureSegmentId) {}
    // A title split was made: the standby file is now the current file.
    virtual void titleSplit(CaptureSegmentId, const CaptureTitleSplitResult&) {}
    // A requested title split could not be made (no AIFF file, or no empty standby to cut
    // into): the current file goes on with everything.
    virtual void titleSplitDropped(CaptureSegmentId) {}
};
// Registers the observer (held weakly: a call posted after it is gone is dropped). Without one,
// the events are only logged.
void capture_writer_set_observer(std::weak_ptr<CaptureWriterObserver> observer);
