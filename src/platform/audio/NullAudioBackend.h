// SPDX-License-Identifier: GPL-3.0-or-later
// An output that plays nothing: a thread of its own asks for buffers at the pace of real time
// (scheduled on absolute deadlines, so it does not drift) and discards them.
#pragma once

#include "platform/audio/AudioBackend.h"
#include "platform/audio/AudioDeviceTesting.h"

#include <atomic>
#include <thread>
#include <vector>

namespace snq::audio {

class NullAudioBackend final : public AudioBackend {
  public:
    static SNQNullDeviceConfig defaultConfig() noexcept;

    explicit NullAudioBackend(const SNQNullDeviceConfig& config = defaultConfig());
    ~NullAudioBackend() override;
    NullAudioBackend(const NullAudioBackend&) = delete;
    NullAudioBackend& operator=(const NullAudioBackend&) = delete;

    const char* name() const noexcept override { return "null"; }
    const AudioStreamBasicDescription& format() const noexcept override { return config_.format; }
    std::uint32_t bufferFrames() const noexcept override { return config_.bufferFrames; }
    bool start(AudioRenderer& renderer) override;
    void stop() noexcept override;

  private:
    void run(AudioRenderer& renderer) noexcept;

    const SNQNullDeviceConfig config_;
    std::vector<unsigned char> buffer_; // touched by the render thread only while it runs
    std::atomic<bool> stopRequested_{false};
    std::thread thread_;
};

} // namespace snq::audio
