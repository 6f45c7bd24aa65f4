// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/audio/PortAudioBackend.h"

#include "platform/core/Log.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <portaudio.h>

namespace snq::audio {

// Owns one initialisation of the PortAudio library and one open output stream. The callback
// reaches the renderer through renderer_, set before the stream starts and cleared after it stops.
class PortAudioBackend::Stream {
  public:
    Stream() : initialised_(Pa_Initialize() == paNoError) {}
    ~Stream() {
        if (stream_ != nullptr) {
            Pa_AbortStream(stream_);
            Pa_CloseStream(stream_);
        }
        if (initialised_)
            Pa_Terminate();
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Opens the default output; the rate it runs at, or 0 when it does not open.
    double open() {
        if (!initialised_)
            return 0;
        const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
        const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
        if (info == nullptr)
            return 0;
        PaStreamParameters params{};
        params.device = device;
        params.channelCount = 2;
        params.sampleFormat = paFloat32;
        // The high-latency default (and never less than one period): the sound server then
        // wakes the callback once per period, not several times.
        params.suggestedLatency = std::max(info->defaultHighOutputLatency,
                                           double(kBufferFrames) / info->defaultSampleRate);
        for (double rate : {44100.0, info->defaultSampleRate}) {
            if (Pa_IsFormatSupported(nullptr, &params, rate) != paFormatIsSupported)
                continue;
            if (Pa_OpenStream(&stream_, nullptr, &params, rate, kBufferFrames, paNoFlag,
                              &Stream::callback, this) == paNoError)
                return rate;
            stream_ = nullptr;
        }
        return 0;
    }

    bool start(AudioRenderer& renderer) {
        renderer_.store(&renderer);
        framesPlayed_ = 0;
        if (Pa_StartStream(stream_) == paNoError)
            return true;
        renderer_.store(nullptr);
        return false;
    }

    void stop() noexcept {
        // Pa_StopStream returns once the last buffer has played, so no callback runs after it.
        Pa_StopStream(stream_);
        renderer_.store(nullptr);
    }

  private:
    static int callback(const void*, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags, void* self) {
        auto* stream = static_cast<Stream*>(self);
        AudioTimeStamp stamp{};
        stamp.mSampleTime = double(stream->framesPlayed_);
        stamp.mHostTime = std::uint64_t(std::llround(time->outputBufferDacTime * 1e9));
        stamp.mRateScalar = 1.0;
        stamp.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
        if (AudioRenderer* renderer = stream->renderer_.load())
            renderer->render(output, std::uint32_t(frames), stamp);
        stream->framesPlayed_ += frames;
        return paContinue;
    }

    bool initialised_;
    PaStream* stream_ = nullptr;
    std::atomic<AudioRenderer*> renderer_{nullptr};
    std::uint64_t framesPlayed_ = 0; // callback thread only, and start() while stopped
};

std::unique_ptr<PortAudioBackend> PortAudioBackend::open() {
    auto stream = std::make_unique<Stream>();
    const double rate = stream->open();
    if (rate <= 0)
        return nullptr;
    return std::make_unique<PortAudioBackend>(std::move(stream), rate);
}

PortAudioBackend::PortAudioBackend(std::unique_ptr<Stream> stream, double sampleRate)
    : stream_(std::move(stream)) {
    format_.mSampleRate = sampleRate;
    format_.mFormatID = kAudioFormatLinearPCM;
    format_.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    format_.mBytesPerPacket = 8;
    format_.mFramesPerPacket = 1;
    format_.mBytesPerFrame = 8;
    format_.mChannelsPerFrame = 2;
    format_.mBitsPerChannel = 32;
}

PortAudioBackend::~PortAudioBackend() = default;

bool PortAudioBackend::start(AudioRenderer& renderer) {
    return stream_->start(renderer);
}

void PortAudioBackend::stop() noexcept {
    stream_->stop();
}

} // namespace snq::audio
