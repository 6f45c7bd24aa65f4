// SPDX-License-Identifier: GPL-3.0-or-later
// The capture writer: one thread per process that drains the capture ring, converts the device's
// samples to the AIFF sample format and appends them to the recording file and/or feeds a
// real-time encoder's input. Recording control (main thread) tells it where to write; the audio
// callback wakes it when a third of the ring is waiting, and a player removing its callback wakes
// it too.
//
// Threads and locks:
//   gWriterLock is held for every drain (writer thread, or whoever changes the outputs) and every
//   change of the outputs, the converter and the ring's mapping. The audio callback never takes
//   it: it only produces into the ring and calls capture_writer_wake_all().
//   gWriterError (src/capture_flags.h) is set here when a write or the conversion fails; capture
//   stops until recording control clears it.
#pragma once

#include "platform/audio/AudioDevice.h"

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
// Ends the writer thread and waits for it. Data still in the ring stays there.
void capture_writer_stop();

// One live encoder's input as the writer sees it. Owned by recording control, which reads the
// count and the flag only after it has detached the input (the writer changes them under the
// writer lock).
struct CaptureEncoderInput {
    int fd = -1;                   // the writing end of the encoder's input pipe; not owned
    std::int64_t bytesWritten = 0; // bytes that reached the encoder
    bool failed = false;           // a write failed: the writer stopped feeding it
};

// Drains what is pending into the old outputs, then writes to `file` and/or the encoder input
// `encoderInput` (a file descriptor, -1 for none; neither is owned). With neither, the writer is
// detached and later drains leave the data in the ring. Takes the writer lock.
void capture_writer_set_output(AIFFRecordingFile* file, int encoderInput);
// The same for a counted encoder input, and the standby file set in the same step, so that the
// writer never holds on to a file recording control is about to release. The standby file takes
// over when the current file is full, and when the encoder fails: the rest of the segment then
// goes to it as AIFF, converted, and realTimeEncoderFailed is reported.
// `passThrough` (as capture_writer_set_pass_through) applies from the new outputs on.
void capture_writer_set_outputs(AIFFRecordingFile* file, CaptureEncoderInput* encoder,
                                AIFFRecordingFile* next, bool passThrough);
// The standby file that takes over when the current one is full. Not owned.
void capture_writer_set_next_file(AIFFRecordingFile* file);
// Feed the encoder input the captured bytes unconverted (no file receives anything then).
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
// Replaces any cut still waiting. Dropped when the outputs are detached. Takes the writer lock.
void capture_writer_request_title_split(const CaptureTitleSplit& split);
void capture_writer_cancel_title_split();
// Frames written for the outputs since the recording started (capture_writer_reset_ring).
// Takes the writer lock.
std::int64_t capture_writer_frames_written();

// Drains what is pending into the current outputs now, on the calling thread (what the writer
// thread does when woken). Takes the writer lock.
void capture_writer_drain_now();

// Empties the ring under the writer lock (the start of every recording), so that nothing left
// from earlier reaches the new file.
void capture_writer_reset_ring();

// Wakes the writer (real-time safe: no lock, no allocation; a semaphore post at most). There is
// one waiter, the writer thread; a wake-up already pending is not repeated.
void capture_writer_wake_all() noexcept;

// What the writer tells recording control. Each call is posted to the main thread and runs
// there later, never while the writer waits for it.
class CaptureWriterObserver {
  public:
    virtual ~CaptureWriterObserver() = default;
    // The current file is full; the writer has moved on to the standby file.
    virtual void splitNow() = 0;
    // A write failed because the disk is full (status -34); capture has stopped.
    virtual void diskFullError() = 0;
    // Another write or conversion failure, with its status; capture has stopped.
    virtual void diskError(OSStatus status) = 0;
    // Writing into the live encoder failed; what it did not take went on into the standby file,
    // which is now the current file.
    virtual void realTimeEncoderFailed() {}
    // A title split was made: the standby file is now the current file.
    virtual void titleSplit(const CaptureTitleSplitResult&) {}
    // A requested title split could not be made (no AIFF file, or no empty standby to cut
    // into): the current file goes on with everything.
    virtual void titleSplitDropped() {}
};
// Registers the observer (held weakly: a call posted after it is gone is dropped). Without one,
// the events are only logged.
void capture_writer_set_observer(std::weak_ptr<CaptureWriterObserver> observer);
