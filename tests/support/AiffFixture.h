// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: small generated recordings in the AIFF sample format (44,100 Hz, 16-bit signed
// big-endian, 2 channels) and a reader for 16-bit PCM decoded back by ffmpeg.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace snq::test {

// Interleaved stereo samples: a tone on the left, another on the right, with a slow sweep so
// that a time shift or a byte swap shows up in correlation.
inline std::vector<std::int16_t> makeStereoSignal(double seconds, double leftHz = 440.0,
                                                  double rightHz = 660.0) {
    const std::size_t frames = static_cast<std::size_t>(seconds * 44100.0);
    std::vector<std::int16_t> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / 44100.0;
        double sweep = 1.0 + 0.5 * std::sin(2 * M_PI * 0.7 * t);
        samples[2 * i] =
            static_cast<std::int16_t>(9000.0 * std::sin(2 * M_PI * leftHz * sweep * t));
        samples[2 * i + 1] = static_cast<std::int16_t>(9000.0 * std::sin(2 * M_PI * rightHz * t));
    }
    return samples;
}

inline void appendBigEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The samples as big-endian bytes: the raw stream the real-time encoders read.
inline std::string bigEndianBytes(const std::vector<std::int16_t>& samples) {
    std::string out;
    out.reserve(samples.size() * 2);
    for (std::int16_t s : samples)
        appendBigEndian(out, static_cast<std::uint16_t>(s), 2);
    return out;
}

// A plain AIFF file (FORM, COMM, SSND) holding the samples.
inline void writeAiff(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
    const std::uint32_t frames = static_cast<std::uint32_t>(samples.size() / 2);
    const std::uint32_t soundBytes = frames * 4;
    std::string out = "FORM";
    appendBigEndian(out, 4 + (8 + 18) + (8 + 8 + soundBytes), 4);
    out += "AIFF";
    out += "COMM";
    appendBigEndian(out, 18, 4);
    appendBigEndian(out, 2, 2);      // channels
    appendBigEndian(out, frames, 4); // frames
    appendBigEndian(out, 16, 2);     // bits
    // 44100 as an 80-bit extended float.
    const unsigned char rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    out.append(reinterpret_cast<const char*>(rate), 10);
    out += "SSND";
    appendBigEndian(out, 8 + soundBytes, 4);
    appendBigEndian(out, 0, 4); // offset
    appendBigEndian(out, 0, 4); // block size
    out += bigEndianBytes(samples);
    std::ofstream(path, std::ios::binary)
        .write(out.data(), static_cast<std::streamsize>(out.size()));
}

// Normalised cross-correlation of one channel of two interleaved stereo runs over a window of
// `frames` frames from `startFrame`, at the best lag within +-maxLag frames (encoders add a
// little delay). 1 means identical shape.
inline double bestCorrelation(const std::vector<std::int16_t>& a,
                              const std::vector<std::int16_t>& b, int channel, int maxLag,
                              std::size_t startFrame = 11025, std::size_t frames = 11025) {
    double best = -1;
    const std::size_t aFrames = a.size() / 2;
    const std::size_t bFrames = b.size() / 2;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = startFrame; i < startFrame + frames && i < aFrames; ++i) {
            long j = static_cast<long>(i) + lag;
            if (j < 0 || static_cast<std::size_t>(j) >= bFrames)
                continue;
            double x = a[i * 2 + static_cast<std::size_t>(channel)];
            double y = b[static_cast<std::size_t>(j) * 2 + static_cast<std::size_t>(channel)];
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        if (aa > 0 && bb > 0)
            best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

} // namespace snq::test
