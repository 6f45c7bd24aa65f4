// SPDX-License-Identifier: GPL-3.0-or-later
// Test helpers for aacwrap: generated sound (AIFF files and raw float streams) and what the
// real ffprobe/ffmpeg make of an output file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace snq::test {

// A deterministic music-like signal — noise shaped towards low frequencies plus a tone per
// channel — so that an AAC encoder has to spend its whole bit rate. Interleaved, within ±0.6.
std::vector<float> makeSignal(double seconds, int channels = 2, int rate = 44100);

// A 16-bit big-endian AIFF file of the samples.
bool writeAIFF(const std::filesystem::path& file, const std::vector<float>& interleaved,
               int channels = 2, int rate = 44100);

// The samples as headerless 16-bit big-endian integers (the AIFF sample format).
std::string bigEndianInt16Stream(const std::vector<float>& interleaved);

// The samples as headerless 32-bit floats, in either byte order.
std::string floatStream(const std::vector<float>& interleaved, bool bigEndian);

struct Probe {
    std::string codec;
    int sampleRate = 0;
    int channels = 0;
    long bitRate = 0;
    double duration = 0; // of the stream as the container states it
    std::string majorBrand;
    std::string compatibleBrands;
};
// ffprobe's view of the first audio stream; nullopt when ffprobe cannot read the file.
std::optional<Probe> probe(const std::filesystem::path& file);

// The file decoded by ffmpeg to 44,100 Hz stereo floats; nullopt when decoding fails.
std::optional<std::vector<float>> decode(const std::filesystem::path& file);

double rms(const std::vector<float>& samples);

} // namespace snq::test
