// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/test_player.h"

#include <cmath>

namespace snq::test {
namespace {

// A frame number is split into two 13-bit halves, the low one on the left channel and the high one
// on the right, so a stereo pair can tell 2^26 frames apart.
constexpr std::uint64_t kHalfBits = 13;
constexpr std::uint64_t kHalf = std::uint64_t(1) << kHalfBits;
constexpr int kStep = 4;       // 16-bit steps between neighbouring values
constexpr int kOffset = 16384; // centres the 13-bit range on zero: -16384 .. 16380

// Half 0 gives -0.5 and half 8191 gives 16380/32768; each result is a whole 16-bit step, so the
// float holds it exactly.
float toSample(std::uint64_t half) {
    return float(int(half) * kStep - kOffset) / 32768.0f;
}

// Rounding to the nearest multiple of kStep absorbs an error of one 16-bit step: -16379 gives 5/4,
// which rounds to 1.
std::int64_t fromSample(std::int16_t s) {
    const long k = std::lround(double(int(s) + kOffset) / kStep);
    return k >= 0 && k < long(kHalf) ? k : -1;
}

} // namespace

float TestPlayer::leftSample(std::uint64_t frame) {
    return toSample(frame % kHalf);
}
float TestPlayer::rightSample(std::uint64_t frame) {
    return toSample((frame / kHalf) % kHalf);
}

// Frame 8193 plays as halves 1 and 1, both -16380 in 16 bits, and comes back as 1 * 8192 + 1.
std::int64_t TestPlayer::frameOf(std::int16_t left, std::int16_t right) {
    const std::int64_t low = fromSample(left);
    const std::int64_t high = fromSample(right);
    return low < 0 || high < 0 ? -1 : high * std::int64_t(kHalf) + low;
}

// Stops before removing the callback, which holds a pointer to this object.
TestPlayer::~TestPlayer() {
    if (running_)
        stop();
    if (open_)
        close();
}

// 441 Hz at 44100 gives 0.01 cycles per frame; a rate of zero or less stores 0, which selects the
// counter signal.
void TestPlayer::playTone(double hz, double rate) {
    toneCyclesPerFrame_.store(rate > 0 ? hz / rate : 0.0);
}

OSStatus TestPlayer::open() {
    if (OSStatus status = AudioHardwareGetDefaultOutputDevice(&device_);
        status != kAudioHardwareNoError)
        return status;
    const OSStatus status = AudioDeviceAddIOProc(device_, &TestPlayer::ioProc, this);
    open_ = status == kAudioHardwareNoError;
    return status;
}

OSStatus TestPlayer::start() {
    const OSStatus status = AudioDeviceStart(device_, &TestPlayer::ioProc);
    // A failed repeated start keeps the flag, so the destructor still stops the device.
    running_ = running_ || status == kAudioHardwareNoError;
    return status;
}

OSStatus TestPlayer::stop() {
    running_ = false;
    return AudioDeviceStop(device_, &TestPlayer::ioProc);
}

OSStatus TestPlayer::close() {
    open_ = false;
    return AudioDeviceRemoveIOProc(device_, &TestPlayer::ioProc);
}

OSStatus TestPlayer::ioProc(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList*,
                            const AudioTimeStamp*, AudioBufferList* output, const AudioTimeStamp*,
                            void* clientData) {
    auto* player = static_cast<TestPlayer*>(clientData);
    player->lastClientData_.store(clientData);
    player->calls_.fetch_add(1);
    // Such a call is counted but does not advance the frame number.
    if (output == nullptr || output->mNumberBuffers == 0 || output->mBuffers[0].mData == nullptr)
        return kAudioHardwareNoError;
    auto* samples = static_cast<float*>(output->mBuffers[0].mData);
    // Interleaved stereo floats take 8 bytes a frame: 4096 bytes are 512 frames.
    const std::uint32_t frames = output->mBuffers[0].mDataByteSize / (2 * sizeof(float));
    std::uint64_t n = player->frames_.load(std::memory_order_relaxed);
    const double tone = player->toneCyclesPerFrame_.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < frames; ++i, ++n) {
        if (tone > 0) {
            const double cycles = tone * double(n);
            // Only the fraction of a cycle reaches the sine, which keeps its argument small
            // however large n grows.
            const auto s = float(0.5 * std::sin(2 * M_PI * (cycles - std::floor(cycles))));
            samples[2 * i] = s;
            samples[2 * i + 1] = s;
            continue;
        }
        samples[2 * i] = leftSample(n % kPeriod);
        samples[2 * i + 1] = rightSample(n % kPeriod);
    }
    // Stored once the buffer is filled, so the next call continues at the following frame.
    player->frames_.store(n, std::memory_order_release);
    return kAudioHardwareNoError;
}

} // namespace snq::test
