// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/capture_timeline.h"

#include "capture/AIFFRecordingFile.h"

#include <array>
#include <atomic>

namespace {

// A run of buffers the device played back to back and the ring received whole: its first
// buffer's time stamp, the recording frame it began at, and where it ends (updated with every
// buffer). Written by the audio callback under a sequence count (odd while writing), read by
// lookups that retry when the count moved.
struct Run {
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<double> sampleTime{0};
    std::atomic<std::uint64_t> hostTime{0};
    std::atomic<double> recordingFrame{0};
    std::atomic<double> endSampleTime{0};
    std::atomic<double> ratio{1};   // recording frames per device frame
    std::atomic<bool> valid{false}; // false: forgotten by a restart
};
constexpr std::size_t kRuns = 32;
std::array<Run, kRuns> gRuns;

// The callback's own state; restart and set_format write it while the producer is paused.
std::atomic<std::size_t> gCurrentRun{0};
std::atomic<bool> gInRun{false};
std::atomic<double> gNextSampleTime{0};
std::atomic<double> gRecordingFrame{0};
std::atomic<std::uint32_t> gBytesPerFrame{8};
std::atomic<double> gRatio{1};

template <class Write> void writeRun(Run& run, Write write) {
    const std::uint32_t s = run.sequence.load(std::memory_order_relaxed);
    run.sequence.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    write(run);
    run.sequence.store(s + 2, std::memory_order_release);
}

} // namespace

void capture_timeline_set_format(const AudioStreamBasicDescription& deviceFormat) {
    if (deviceFormat.mBytesPerFrame == 0 || !(deviceFormat.mSampleRate > 0))
        return;
    gBytesPerFrame.store(deviceFormat.mBytesPerFrame, std::memory_order_relaxed);
    gRatio.store(kAIFFSampleFormat.mSampleRate / deviceFormat.mSampleRate,
                 std::memory_order_relaxed);
}

void capture_timeline_restart(std::int64_t recordingFrame) {
    for (Run& run : gRuns)
        writeRun(run, [](Run& r) { r.valid.store(false, std::memory_order_relaxed); });
    gInRun.store(false, std::memory_order_relaxed);
    gRecordingFrame.store(double(recordingFrame), std::memory_order_relaxed);
}

void capture_timeline_note(const AudioTimeStamp& time, std::uint32_t bytes) noexcept {
    const std::uint32_t bytesPerFrame = gBytesPerFrame.load(std::memory_order_relaxed);
    const double frames = double(bytes / bytesPerFrame);
    const double ratio = gRatio.load(std::memory_order_relaxed);
    const double recorded = gRecordingFrame.load(std::memory_order_relaxed);
    std::size_t index = gCurrentRun.load(std::memory_order_relaxed);
    if (!gInRun.load(std::memory_order_relaxed) ||
        time.mSampleTime != gNextSampleTime.load(std::memory_order_relaxed)) {
        // A new run: the first buffer, or one after a pause, a dropped block or a restart of
        // the device.
        index = (index + 1) % kRuns;
        gCurrentRun.store(index, std::memory_order_relaxed);
        gInRun.store(true, std::memory_order_relaxed);
        writeRun(gRuns[index], [&](Run& r) {
            r.sampleTime.store(time.mSampleTime, std::memory_order_relaxed);
            r.hostTime.store(time.mHostTime, std::memory_order_relaxed);
            r.recordingFrame.store(recorded, std::memory_order_relaxed);
            r.ratio.store(ratio, std::memory_order_relaxed);
            r.endSampleTime.store(time.mSampleTime, std::memory_order_relaxed);
            r.valid.store(true, std::memory_order_relaxed);
        });
    }
    gNextSampleTime.store(time.mSampleTime + frames, std::memory_order_relaxed);
    gRecordingFrame.store(recorded + frames * ratio, std::memory_order_relaxed);
    writeRun(gRuns[index], [&](Run& r) {
        r.endSampleTime.store(time.mSampleTime + frames, std::memory_order_relaxed);
    });
}

std::optional<std::int64_t> capture_timeline_frame_at(double sampleTime, std::uint64_t hostTime) {
    // The latest run that began at or before the moment (host time orders runs across restarts
    // of the device, whose sample time starts again at 0).
    std::optional<double> best;
    std::uint64_t bestHost = 0;
    for (Run& run : gRuns) {
        for (;;) {
            const std::uint32_t before = run.sequence.load(std::memory_order_acquire);
            if (before % 2 != 0)
                continue;
            const bool valid = run.valid.load(std::memory_order_relaxed);
            const double start = run.sampleTime.load(std::memory_order_relaxed);
            const std::uint64_t host = run.hostTime.load(std::memory_order_relaxed);
            const double frame = run.recordingFrame.load(std::memory_order_relaxed);
            const double end = run.endSampleTime.load(std::memory_order_relaxed);
            const double ratio = run.ratio.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (run.sequence.load(std::memory_order_relaxed) != before)
                continue;
            if (valid && host <= hostTime && (!best || host >= bestHost)) {
                // Within the run, or after its end (the recording was paused or lost a block
                // then): where the run ended.
                const double at =
                    sampleTime < start ? start : (sampleTime > end ? end : sampleTime);
                best = frame + (at - start) * ratio;
                bestHost = host;
            }
            break;
        }
    }
    if (!best)
        return std::nullopt;
    return static_cast<std::int64_t>(*best + 0.5);
}
