// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/audio/NullAudioBackend.h"

#include "platform/core/ThreadName.h"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace snq::audio {
namespace {

// Drives a renderer from the monotonic clock, with no hardware behind it. start() launches a
// thread whose loop in run() stamps a cycle, has the renderer fill buffer_, then sleeps until
// those frames are due; stop() sets stopRequested_ and joins. The renderer is captured by
// reference, so it must outlive the run, and calls to start() and stop() must not overlap because
// thread_ has no lock.
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

std::uint64_t monotonicNanos() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * kNanosPerSecond + std::uint64_t(now.tv_nsec);
}

} // namespace

SNQNullDeviceConfig NullAudioBackend::defaultConfig() noexcept {
    SNQNullDeviceConfig config{};
    config.format.mSampleRate = 44100.0;
    config.format.mFormatID = kAudioFormatLinearPCM;
    config.format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    config.format.mBytesPerPacket = 8;
    config.format.mFramesPerPacket = 1;
    config.format.mBytesPerFrame = 8;
    config.format.mChannelsPerFrame = 2;
    config.format.mBitsPerChannel = 32;
    config.bufferFrames = kDevicePeriodFrames;
    config.speed = 1.0;
    return config;
}

NullAudioBackend::NullAudioBackend(const SNQNullDeviceConfig& config)
    : config_(config), buffer_(std::size_t(config.bufferFrames) * config.format.mBytesPerFrame) {}

NullAudioBackend::~NullAudioBackend() {
    stop();
}

bool NullAudioBackend::start(AudioRenderer& renderer) {
    if (thread_.joinable())
        return false;
    // The negated comparisons also refuse NaN. A zero rate or speed would make run() divide by
    // zero, and zero frames would keep the deadline at the start time, so the loop would spin.
    if (!(config_.format.mSampleRate > 0) || !(config_.speed > 0) || config_.bufferFrames == 0)
        return false;
    // Cleared before the thread exists: after an earlier stop() the flag is still true, and run()
    // would return without a cycle.
    stopRequested_.store(false, std::memory_order_relaxed);
    thread_ = std::thread([this, &renderer] {
        snq::nameThisThread("snq-null-audio");
        run(renderer);
    });
    return true;
}

void NullAudioBackend::stop() noexcept {
    if (!thread_.joinable())
        return;
    stopRequested_.store(true, std::memory_order_relaxed);
    thread_.join(); // at most one cycle's sleep away
}

void NullAudioBackend::run(AudioRenderer& renderer) noexcept {
    // Deadlines are computed from the start time and the number of frames played, never by
    // adding one period to the last wake-up, so rounding and late wake-ups do not accumulate.
    const double nanosPerFrame =
        double(kNanosPerSecond) / (config_.format.mSampleRate * config_.speed);
    const std::uint64_t start = monotonicNanos();
    std::uint64_t framesPlayed = 0;
    while (!stopRequested_.load(std::memory_order_relaxed)) {
        AudioTimeStamp stamp{};
        stamp.mSampleTime = double(framesPlayed);
        stamp.mHostTime = start + std::uint64_t(std::llround(double(framesPlayed) * nanosPerFrame));
        stamp.mRateScalar = 1.0;
        stamp.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
        renderer.render(buffer_.data(), config_.bufferFrames, stamp);
        framesPlayed += config_.bufferFrames;

        // At 44,100 Hz and speed 1 a frame lasts about 22,675.7 ns, so 441 frames are due 10 ms
        // after start; speed 2 makes that 5 ms.
        const std::uint64_t deadline =
            start + std::uint64_t(std::llround(double(framesPlayed) * nanosPerFrame));
        timespec when{};
        when.tv_sec = time_t(deadline / kNanosPerSecond);
        when.tv_nsec = long(deadline % kNanosPerSecond);
        // An interrupted sleep resumes with the same absolute time. A deadline already past
        // returns at once, so late cycles run back to back until they catch up.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
        }
    }
}

} // namespace snq::audio
