// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for a station's player, built as a shared library of its own so that it reaches the
// audio device layer the way a real player does: through the exported device functions (and so
// through whatever the capture engine patched into them).
//
// It plays a counter signal (or, when asked, a tone), float32 stereo: frame n carries n in two
// 13-bit halves, one per channel, each scaled to a multiple of 4/32768 so that any float-to-16-bit
// conversion leaves it recoverable. A recording of it shows every gap or repeated frame.
#pragma once

#include "platform/audio/AudioDevice.h"

#include <atomic>
#include <cstdint>

namespace snq::test {

class TestPlayer {
  public:
    // The counter wraps after this many frames (about 25 minutes at 44,100 Hz).
    static constexpr std::uint64_t kPeriod = std::uint64_t(1) << 26;

    // The two channel values of frame n, as the player renders them.
    static float leftSample(std::uint64_t frame);
    static float rightSample(std::uint64_t frame);
    // The frame whose 16-bit samples (after conversion) are these; -1 if they match none.
    static std::int64_t frameOf(std::int16_t left, std::int16_t right);

    TestPlayer() = default;
    ~TestPlayer();
    TestPlayer(const TestPlayer&) = delete;
    TestPlayer& operator=(const TestPlayer&) = delete;

    // AudioHardwareGetDefaultOutputDevice, then AudioDeviceAddIOProc with this player as client
    // data.
    OSStatus open();
    OSStatus start(); // AudioDeviceStart
    OSStatus stop();  // AudioDeviceStop
    OSStatus close(); // AudioDeviceRemoveIOProc

    // Plays a sine of `hz` at half scale on both channels, for a device running at `rate`,
    // instead of the counter signal; 0 Hz goes back to the counter. Set while the player is
    // stopped.
    void playTone(double hz, double rate);

    // Frames rendered so far (the next frame's counter value).
    std::uint64_t framesRendered() const { return frames_.load(std::memory_order_acquire); }
    // The client data the player's callback last received, and how often it was called.
    void* lastClientData() const { return lastClientData_.load(); }
    std::uint64_t calls() const { return calls_.load(); }

    // The player's output callback (public so tests can compare function addresses).
    static OSStatus ioProc(AudioDeviceID device, const AudioTimeStamp* now,
                           const AudioBufferList* input, const AudioTimeStamp* inputTime,
                           AudioBufferList* output, const AudioTimeStamp* outputTime,
                           void* clientData);

  private:
    AudioDeviceID device_ = kAudioDeviceUnknown;
    bool open_ = false;
    bool running_ = false;
    // Written by the device thread in ioProc, read by the test.
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<void*> lastClientData_{nullptr};
    std::atomic<std::uint64_t> calls_{0};
    std::atomic<double> toneCyclesPerFrame_{0.0}; // 0: the counter signal
};

} // namespace snq::test
