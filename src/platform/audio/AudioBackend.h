// SPDX-License-Identifier: GPL-3.0-or-later
// What the audio device needs of a sound output: a fixed stream format and a thread of its own
// that asks for one buffer after the other at the pace of the output.
#pragma once

#include "platform/audio/AudioDevice.h"

#include <cstdint>

namespace snq::audio {

// Frames per device cycle in every backend: about 93 ms at 44,100 Hz. A recorder needs no low
// latency, and a long period wakes the device thread 11 times a second instead of 86. Mute,
// pause, stop and splits act at cycle boundaries, so each takes effect within one period.
inline constexpr std::uint32_t kDevicePeriodFrames = 4096;

// Fills the buffers a backend asks for. Called on the backend's thread only.
class AudioRenderer {
  public:
    // `buffer` holds `frames` frames of the backend's format; the renderer overwrites all of it.
    virtual void render(void* buffer, std::uint32_t frames,
                        const AudioTimeStamp& outputTime) noexcept = 0;

  protected:
    ~AudioRenderer() = default;
};

class AudioBackend {
  public:
    virtual ~AudioBackend() = default;

    virtual const char* name() const noexcept = 0;
    // Linear PCM, interleaved, fixed for the backend's life.
    virtual const AudioStreamBasicDescription& format() const noexcept = 0;
    virtual std::uint32_t bufferFrames() const noexcept = 0;

    // Starts calling renderer.render() from the backend's own thread; false if the output
    // cannot run. Never called while running.
    virtual bool start(AudioRenderer& renderer) = 0;
    // Returns once the last render() call has ended. Not to be called from the render thread.
    virtual void stop() noexcept = 0;
};

} // namespace snq::audio
