// SPDX-License-Identifier: GPL-3.0-or-later
// Converts the captured stream from the playing device's format (linear PCM, float or signed
// integer samples of 16, 24, 32 or 64 bits, either byte order, interleaved, any channel count)
// to the AIFF sample format (44,100 Hz 16-bit signed big-endian stereo). Mono is copied to both
// channels; of more than two channels the first two are kept. A device that does not run at
// 44,100 Hz is resampled with libswresample as one continuous stream: the resampler's state
// carries over from one convert() to the next, so splitting the input anywhere gives the same
// output.
//
// Float samples become round(x * 32768) clipped to 16 bits; integer samples keep their top 16
// bits.
//
// Used by one thread at a time (the capture writer, under the writer lock).
#pragma once

#include "platform/audio/AudioDevice.h"

#include <cstddef>
#include <memory>
#include <vector>

struct SwrContext;

// Converter statuses, as the platform's converter service spells them.
inline constexpr OSStatus kAudioConverterErr_FormatNotSupported = SNQ_FOURCC('f', 'm', 't', '?');
inline constexpr OSStatus kAudioConverterErr_UnspecifiedError = SNQ_FOURCC('w', 'h', 'a', 't');

class CaptureConverter {
  public:
    // Null, with *status set, when `source` cannot be read or `target` is not the AIFF sample
    // format.
    static std::unique_ptr<CaptureConverter> create(const AudioStreamBasicDescription& source,
                                                    const AudioStreamBasicDescription& target,
                                                    OSStatus* status);
    ~CaptureConverter();
    CaptureConverter(const CaptureConverter&) = delete;
    CaptureConverter& operator=(const CaptureConverter&) = delete;

    std::size_t sourceBytesPerFrame() const { return sourceFrameBytes_; }
    bool resamples() const { return swr_ != nullptr; }

    // At most how many output bytes `inputBytes` more bytes of input give.
    std::size_t outputSizeFor(std::size_t inputBytes) const;

    // Converts whole source frames from `input` into `output` until the input is used up or the
    // output is full. *inputUsed (whole frames) and *outputBytes say how far it got.
    OSStatus convert(const void* input, std::size_t inputBytes, std::size_t* inputUsed,
                     void* output, std::size_t outputCapacity, std::size_t* outputBytes);

    // Ends the stream: writes what the resampler still holds (nothing when not resampling) and
    // starts afresh. Returns the number of output bytes.
    std::size_t flush(void* output, std::size_t outputCapacity);

    // Decoders of one sample kind and byte order: `frames` source frames to interleaved stereo.
    using ToInt16 = void (*)(const std::byte* in, std::size_t frames, unsigned channels,
                             std::size_t frameBytes, unsigned char* bigEndianOut);
    using ToFloat = void (*)(const std::byte* in, std::size_t frames, unsigned channels,
                             std::size_t frameBytes, float* out);

    // Only create() makes one (the key cannot be made elsewhere).
    class Key {
        Key() = default;
        friend class CaptureConverter;
    };
    CaptureConverter(Key, const AudioStreamBasicDescription& source, ToInt16 toInt16,
                     ToFloat toFloat);

  private:
    struct FreeResampler {
        void operator()(SwrContext* swr) const;
    };

    OSStatus openResampler(int sourceRate);

    AudioStreamBasicDescription source_;
    std::size_t sourceFrameBytes_;
    ToInt16 toInt16_;
    ToFloat toFloat_;
    std::unique_ptr<SwrContext, FreeResampler> swr_; // null when the device runs at 44,100 Hz
    std::vector<float> scratch_; // decoded stereo float input of one resampler step
};
