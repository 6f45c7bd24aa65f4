// SPDX-License-Identifier: GPL-3.0-or-later
// A real sound output through PortAudio (ALSA, PulseAudio or PipeWire underneath): the default
// output device, float32 stereo interleaved, at 44,100 Hz when the device accepts it, otherwise
// at the device's own rate.
#pragma once

#include "platform/audio/AudioBackend.h"

#include <memory>

namespace snq::audio {

class PortAudioBackend final : public AudioBackend {
  public:
    static constexpr std::uint32_t kBufferFrames = kDevicePeriodFrames;

    // Null when PortAudio finds no output device that opens.
    static std::unique_ptr<PortAudioBackend> open();

    class Stream; // the open PortAudio stream (and the library reference it needs)
    // Use open(); only it can make a Stream.
    PortAudioBackend(std::unique_ptr<Stream> stream, double sampleRate);
    ~PortAudioBackend() override;
    PortAudioBackend(const PortAudioBackend&) = delete;
    PortAudioBackend& operator=(const PortAudioBackend&) = delete;

    const char* name() const noexcept override { return "portaudio"; }
    const AudioStreamBasicDescription& format() const noexcept override { return format_; }
    std::uint32_t bufferFrames() const noexcept override { return kBufferFrames; }
    bool start(AudioRenderer& renderer) override;
    void stop() noexcept override;

  private:
    std::unique_ptr<Stream> stream_;
    AudioStreamBasicDescription format_{};
};

} // namespace snq::audio
