// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/CaptureConverter.h"

#include "capture/AIFFRecordingFile.h"

#include "platform/core/Log.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Output rate of every converted stream. A source whose rounded rate equals it gets no resampler
// and is decoded straight to big-endian 16-bit stereo; any other is decoded to float, resampled to
// 16 bits in host order and then byte-swapped.
constexpr int kTargetRate = 44100;
// Frames decoded and resampled per step: small enough to stay in the cache.
constexpr std::size_t kResampleStepFrames = 4096;

constexpr bool kHostIsBigEndian = std::endian::native == std::endian::big;

// One overload per width, so that load() gets the right swap from its Word type.
inline std::uint16_t byteSwap(std::uint16_t v) {
    return __builtin_bswap16(v);
}
inline std::uint32_t byteSwap(std::uint32_t v) {
    return __builtin_bswap32(v);
}
inline std::uint64_t byteSwap(std::uint64_t v) {
    return __builtin_bswap64(v);
}

// Copies with memcpy because p steps through a byte buffer and need not be aligned for Word.
// BigEndian describes the source, and the bytes are swapped only when it differs from the host.
template <class Word, bool BigEndian> inline Word load(const std::byte* p) {
    Word v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (BigEndian != kHostIsBigEndian)
        v = byteSwap(v);
    return v;
}

inline void storeBigEndian16(unsigned char* out, std::int16_t value) {
    const auto u = static_cast<std::uint16_t>(value);
    out[0] = static_cast<unsigned char>(u >> 8);
    out[1] = static_cast<unsigned char>(u);
}

// round(x), clipped to 16 bits; NaN becomes silence.
inline std::int16_t toInt16Clipped(float scaled) {
    // The limits are tested before rounding because a value beyond them does not fit in 16 bits: a
    // full-scale 1.0 arrives here as 32768 and becomes 32767.
    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;
    // True only for NaN, which fails both comparisons above and has no integer that lrintf could
    // return.
    if (scaled != scaled)
        return 0;
    // lrintf follows the current rounding mode; in the default one a half goes to the even
    // neighbour, so 2.5 gives 2.
    return static_cast<std::int16_t>(std::lrintf(scaled));
}
// Kept in double so that a 64-bit sample is rounded once, not first to float and then to an
// integer.
inline std::int16_t toInt16Clipped(double scaled) {
    if (scaled >= 32767.0)
        return 32767;
    if (scaled <= -32768.0)
        return -32768;
    if (scaled != scaled)
        return 0;
    return static_cast<std::int16_t>(std::lrint(scaled));
}

enum class Kind { Int16, Int24, Int32, Float32, Float64 };

// Each specialisation reads one sample at p in two ways: int16() for the direct path and real(),
// with full scale at 1.0, for the resampler. kBytes is the distance to the next channel's sample.
template <Kind K, bool BigEndian> struct Sample;

template <bool BigEndian> struct Sample<Kind::Int16, BigEndian> {
    static constexpr std::size_t kBytes = 2;
    static std::int16_t int16(const std::byte* p) {
        return static_cast<std::int16_t>(load<std::uint16_t, BigEndian>(p));
    }
    static float real(const std::byte* p) { return int16(p) * (1.0f / 32768.0f); }
};

template <bool BigEndian> struct Sample<Kind::Int24, BigEndian> {
    static constexpr std::size_t kBytes = 3;
    static std::int32_t value(const std::byte* p) {
        const auto b0 = std::to_integer<std::uint32_t>(p[0]);
        const auto b1 = std::to_integer<std::uint32_t>(p[1]);
        const auto b2 = std::to_integer<std::uint32_t>(p[2]);
        const std::uint32_t u = BigEndian ? (b0 << 16 | b1 << 8 | b2) : (b2 << 16 | b1 << 8 | b0);
        // Moves the sign from bit 23 to bit 31 and shifts back, which copies it into the upper
        // byte: FF FF FF becomes 0xFFFFFF00 and then -1.
        return static_cast<std::int32_t>(u << 8) >> 8;
    }
    static std::int16_t int16(const std::byte* p) {
        // Drops the low byte without rounding, so 255 gives 0 and 256 gives 1.
        return static_cast<std::int16_t>(value(p) >> 8);
    }
    static float real(const std::byte* p) {
        return static_cast<float>(value(p)) * (1.0f / 8388608.0f);
    }
};

template <bool BigEndian> struct Sample<Kind::Int32, BigEndian> {
    static constexpr std::size_t kBytes = 4;
    static std::int32_t value(const std::byte* p) {
        return static_cast<std::int32_t>(load<std::uint32_t, BigEndian>(p));
    }
    static std::int16_t int16(const std::byte* p) {
        return static_cast<std::int16_t>(value(p) >> 16);
    }
    static float real(const std::byte* p) {
        // A float has 24 significant bits, so large values lose their lowest bits: 2147483647
        // comes out as exactly 1.0.
        return static_cast<float>(value(p)) * (1.0f / 2147483648.0f);
    }
};

template <bool BigEndian> struct Sample<Kind::Float32, BigEndian> {
    static constexpr std::size_t kBytes = 4;
    static float real(const std::byte* p) {
        return std::bit_cast<float>(load<std::uint32_t, BigEndian>(p));
    }
    // Float sources can go beyond full scale, hence the clipping: 0.5 gives 16384 and 1.5 gives
    // 32767.
    static std::int16_t int16(const std::byte* p) { return toInt16Clipped(real(p) * 32768.0f); }
};

template <bool BigEndian> struct Sample<Kind::Float64, BigEndian> {
    static constexpr std::size_t kBytes = 8;
    static double value(const std::byte* p) {
        return std::bit_cast<double>(load<std::uint64_t, BigEndian>(p));
    }
    static std::int16_t int16(const std::byte* p) { return toInt16Clipped(value(p) * 32768.0); }
    static float real(const std::byte* p) { return static_cast<float>(value(p)); }
};

template <Kind K, bool BigEndian>
void decodeToInt16(const std::byte* in, std::size_t frames, unsigned channels,
                   std::size_t frameBytes, unsigned char* out) {
    using S = Sample<K, BigEndian>;
    // A mono sample goes to both sides. With more than two channels only the first two are read
    // and frameBytes steps over the rest: a 6-channel 16-bit frame has 12 bytes, of which 4 are
    // used.
    const bool mono = channels == 1;
    for (std::size_t i = 0; i < frames; ++i, in += frameBytes, out += 4) {
        const std::int16_t left = S::int16(in);
        storeBigEndian16(out, left);
        storeBigEndian16(out + 2, mono ? left : S::int16(in + S::kBytes));
    }
}

template <Kind K, bool BigEndian>
void decodeToFloat(const std::byte* in, std::size_t frames, unsigned channels,
                   std::size_t frameBytes, float* out) {
    using S = Sample<K, BigEndian>;
    // Same channel rule as decodeToInt16, but the pairs stay floats in host order, the input
    // format openResampler sets up.
    const bool mono = channels == 1;
    for (std::size_t i = 0; i < frames; ++i, in += frameBytes, out += 2) {
        out[0] = S::real(in);
        out[1] = mono ? out[0] : S::real(in + S::kBytes);
    }
}

// Chosen once per converter, so the sample loops need no test of sample kind or byte order.
// sampleBytes serves only to check that the source is packed.
struct Decoders {
    CaptureConverter::ToInt16 toInt16;
    CaptureConverter::ToFloat toFloat;
    std::size_t sampleBytes;
};

template <Kind K> Decoders decodersFor(bool bigEndian) {
    if (bigEndian)
        return {decodeToInt16<K, true>, decodeToFloat<K, true>, Sample<K, true>::kBytes};
    return {decodeToInt16<K, false>, decodeToFloat<K, false>, Sample<K, false>::kBytes};
}

bool isAIFFSampleFormat(const AudioStreamBasicDescription& f) {
    const AudioStreamBasicDescription& a = kAIFFSampleFormat;
    // The flags have to be equal as a whole, so one additional flag bit is enough to refuse a
    // target.
    return f.mSampleRate == a.mSampleRate && f.mFormatID == a.mFormatID &&
           f.mFormatFlags == a.mFormatFlags && f.mBytesPerPacket == a.mBytesPerPacket &&
           f.mFramesPerPacket == a.mFramesPerPacket && f.mBytesPerFrame == a.mBytesPerFrame &&
           f.mChannelsPerFrame == a.mChannelsPerFrame && f.mBitsPerChannel == a.mBitsPerChannel;
}

// The decoders for a source format, or nothing when the format is not one we read.
bool decodersForSource(const AudioStreamBasicDescription& s, Decoders* out) {
    // With zero channels refused here, the packed check at the end ensures a frame size above
    // zero, by which outputSizeFor and convert divide.
    if (s.mFormatID != kAudioFormatLinearPCM || s.mChannelsPerFrame == 0)
        return false;
    // With a single channel both layouts are the same, so mono passes even with the flag set.
    if ((s.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0 && s.mChannelsPerFrame > 1)
        return false;
    const bool big = (s.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0;
    if ((s.mFormatFlags & kAudioFormatFlagIsFloat) != 0) {
        switch (s.mBitsPerChannel) {
        case 32:
            *out = decodersFor<Kind::Float32>(big);
            break;
        case 64:
            *out = decodersFor<Kind::Float64>(big);
            break;
        default:
            return false;
        }
    } else {
        if ((s.mFormatFlags & kAudioFormatFlagIsSignedInteger) == 0)
            return false;
        // *out may be filled although the packed check below still fails, so it counts only when
        // the result is true. That check refuses 24-bit stereo in 4-byte slots: 8 bytes per frame
        // against 2 * 3 = 6.
        switch (s.mBitsPerChannel) {
        case 16:
            *out = decodersFor<Kind::Int16>(big);
            break;
        case 24:
            *out = decodersFor<Kind::Int24>(big);
            break;
        case 32:
            *out = decodersFor<Kind::Int32>(big);
            break;
        default:
            return false;
        }
    }
    // Packed samples, one frame per packet.
    return s.mBytesPerFrame == s.mChannelsPerFrame * out->sampleBytes && s.mFramesPerPacket == 1 &&
           s.mBytesPerPacket == s.mBytesPerFrame;
}

// The resampler delivers 16-bit samples in host order, while the output is big-endian. `count` is
// in samples, two per stereo frame.
void nativeToBigEndian16(unsigned char* samples, std::size_t count) {
    if constexpr (!kHostIsBigEndian) {
        for (std::size_t i = 0; i < count; ++i, samples += 2) {
            std::uint16_t v;
            std::memcpy(&v, samples, 2);
            v = byteSwap(v);
            std::memcpy(samples, &v, 2);
        }
    }
}

} // namespace

void CaptureConverter::FreeResampler::operator()(SwrContext* swr) const {
    // swr_free clears the pointer it is given the address of, which here is just the local copy.
    swr_free(&swr);
}

CaptureConverter::CaptureConverter(Key, const AudioStreamBasicDescription& source, ToInt16 toInt16,
                                   ToFloat toFloat)
    : source_(source), sourceFrameBytes_(source.mBytesPerFrame), toInt16_(toInt16),
      toFloat_(toFloat) {}

CaptureConverter::~CaptureConverter() = default;

std::unique_ptr<CaptureConverter>
CaptureConverter::create(const AudioStreamBasicDescription& source,
                         const AudioStreamBasicDescription& target, OSStatus* status) {
    Decoders decoders{};
    const double rate = source.mSampleRate;
    // The range is written as a negated "and" so that NaN, for which both comparisons are false,
    // is refused too. It also keeps the rate well within int for the cast below.
    if (!isAIFFSampleFormat(target) || !decodersForSource(source, &decoders) ||
        !(rate >= 1000.0 && rate <= 1'000'000.0)) {
        snq::log::error("cannot convert from %g Hz, format %#x, flags %#x, %u channels of %u bits, "
                        "%u bytes per frame",
                        rate, source.mFormatID, source.mFormatFlags, source.mChannelsPerFrame,
                        source.mBitsPerChannel, source.mBytesPerFrame);
        *status = kAudioConverterErr_FormatNotSupported;
        return nullptr;
    }
    auto converter =
        std::make_unique<CaptureConverter>(Key{}, source, decoders.toInt16, decoders.toFloat);
    // Rounded to whole hertz, so 44100.3 counts as 44100 and needs no resampler.
    const int sourceRate = static_cast<int>(std::lround(rate));
    if (sourceRate != kTargetRate) {
        *status = converter->openResampler(sourceRate);
        if (*status != 0)
            return nullptr;
    }
    *status = 0;
    return converter;
}

OSStatus CaptureConverter::openResampler(int sourceRate) {
    SwrContext* swr = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO; // the call takes it non-const
    // The output parameters come first, then the input. Both sides are stereo because
    // decodeToFloat has already brought the source to two channels.
    const int made = swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, kTargetRate, &stereo,
                                         AV_SAMPLE_FMT_FLT, sourceRate, 0, nullptr);
    // Owned before the check, so a context that swr_init rejects is freed by the reset below.
    swr_.reset(swr);
    if (made < 0 || swr == nullptr || swr_init(swr) < 0) {
        snq::log::error("cannot resample from %d Hz to %d Hz", sourceRate, kTargetRate);
        swr_.reset();
        return kAudioConverterErr_UnspecifiedError;
    }
    // Two floats per frame for one full step; convert never decodes more than that at a time.
    scratch_.resize(kResampleStepFrames * 2);
    return 0;
}

std::size_t CaptureConverter::outputSizeFor(std::size_t inputBytes) const {
    // An incomplete frame at the end does not count: 11 bytes of mono 16-bit are 5 frames, hence
    // 20 output bytes without resampling.
    const std::size_t frames = inputBytes / sourceFrameBytes_;
    if (!swr_)
        return frames * 4;
    // An upper bound that includes what the resampler still holds, so the answer can change from
    // one convert call to the next.
    const int bound = swr_get_out_samples(
        swr_.get(), static_cast<int>(std::min<std::size_t>(frames, INT_MAX / 2)));
    return bound > 0 ? static_cast<std::size_t>(bound) * 4 : 0;
}

// Converts the whole frames that fit, so a status of 0 does not mean that all input was used. The
// caller offers the rest again from *inputUsed on; if that is 0 while whole frames are waiting,
// the output needs more room.
OSStatus CaptureConverter::convert(const void* input, std::size_t inputBytes,
                                   std::size_t* inputUsed, void* output, std::size_t outputCapacity,
                                   std::size_t* outputBytes) {
    const auto* in = static_cast<const std::byte*>(input);
    auto* out = static_cast<unsigned char*>(output);
    const std::size_t frames = inputBytes / sourceFrameBytes_;
    const std::size_t outFrames = outputCapacity / 4;
    const unsigned channels = source_.mChannelsPerFrame;
    *inputUsed = 0;
    *outputBytes = 0;

    if (!swr_) {
        const std::size_t n = std::min(frames, outFrames);
        toInt16_(in, n, channels, sourceFrameBytes_, out);
        *inputUsed = n * sourceFrameBytes_;
        *outputBytes = n * 4;
        return 0;
    }

    std::size_t done = 0;
    std::size_t produced = 0;
    while (done < frames) {
        const std::size_t room = outFrames - produced;
        std::size_t step = std::min(frames - done, kResampleStepFrames);
        // The resampler may hold output from earlier steps: give it only as much input as the
        // room left can take.
        while (step > 0 && static_cast<std::size_t>(std::max(
                               0, swr_get_out_samples(swr_.get(), static_cast<int>(step)))) > room)
            step /= 2;
        // Halving ends at 0 (1 / 2) when not even one frame is sure to fit; the remaining input is
        // left to the caller.
        if (step == 0)
            break;
        toFloat_(in + done * sourceFrameBytes_, step, channels, sourceFrameBytes_, scratch_.data());
        const auto* src = reinterpret_cast<const std::uint8_t*>(scratch_.data());
        std::uint8_t* dst = out + produced * 4;
        const int got =
            swr_convert(swr_.get(), &dst, static_cast<int>(room), &src, static_cast<int>(step));
        // The counts cover finished steps only, so the frames of the failed step are reported as
        // unused.
        if (got < 0) {
            *inputUsed = done * sourceFrameBytes_;
            *outputBytes = produced * 4;
            return kAudioConverterErr_UnspecifiedError;
        }
        nativeToBigEndian16(dst, static_cast<std::size_t>(got) * 2);
        // `got` can be 0 while the filter is filling up; the step's input still counts as used,
        // because the resampler has taken it in.
        produced += static_cast<std::size_t>(got);
        done += step;
    }
    *inputUsed = done * sourceFrameBytes_;
    *outputBytes = produced * 4;
    return 0;
}

// Ends a stream: null input makes swr_convert hand out the samples its filter still holds. The
// restart below discards what did not fit, so the output has to have room for the whole tail.
// Without a resampler nothing is held back.
std::size_t CaptureConverter::flush(void* output, std::size_t outputCapacity) {
    if (!swr_)
        return 0;
    auto* dst = static_cast<std::uint8_t*>(output);
    const int got = swr_convert(swr_.get(), &dst, static_cast<int>(outputCapacity / 4), nullptr, 0);
    if (got > 0)
        nativeToBigEndian16(dst, static_cast<std::size_t>(got) * 2);
    // Start the next stream with a clean filter.
    if (swr_init(swr_.get()) < 0)
        snq::log::error("cannot restart the resampler");
    return got > 0 ? static_cast<std::size_t>(got) * 4 : 0;
}
