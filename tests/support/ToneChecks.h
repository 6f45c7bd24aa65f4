// SPDX-License-Identifier: GPL-3.0-or-later
// Test helpers for recordings of sine tones: the left channel of an AIFF file, the power of one
// frequency in a stretch of it, its silent ends, and the tags ffprobe reads from a file.
#pragma once

#include "platform/Process.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace snq::test {

// The left channel of an AIFF file, from its sound chunk (a tag chunk may follow it).
inline std::vector<float> leftChannel(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> b{std::istreambuf_iterator<char>(in), {}};
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
               std::uint32_t(b[at + 2]) << 8 | b[at + 3];
    };
    std::vector<float> out;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = be32(at + 4);
        if (std::equal(b.begin() + long(at), b.begin() + long(at) + 4, "SSND")) {
            const std::size_t data = at + 16;
            for (std::size_t i = data; i + 3 < std::min<std::size_t>(b.size(), at + 8 + size);
                 i += 4)
                out.push_back(float(std::int16_t(b[i] << 8 | b[i + 1])) / 32768.0f);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

// The power of one frequency in a stretch of sound (Goertzel, Hann-windowed so that a tone
// beginning inside the stretch does not leak into its neighbours' frequencies).
inline double powerAt(const float* s, std::size_t n, double frequency) {
    const double pi = std::acos(-1.0);
    const double w = 2.0 * pi * frequency / 44100.0;
    const double c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * pi * double(i) / double(n - 1));
        const double s0 = hann * s[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Silent frames at the start (or end) of a recording.
inline std::size_t silentRun(const std::vector<float>& s, bool fromEnd) {
    std::size_t n = 0;
    while (n < s.size() && std::fabs(s[fromEnd ? s.size() - 1 - n : n]) < 0.003f)
        ++n;
    return n;
}

// Audible 50 ms stretches of `s` (louder than about -60 dBFS) in which `own` is not ten times
// stronger than the `others` together; `audible` counts the stretches with sound.
inline std::vector<std::size_t> stretchesNotOf(const std::vector<float>& s, double own,
                                               const std::vector<double>& others,
                                               std::size_t* audible = nullptr) {
    constexpr std::size_t kStretch = 2205;
    std::vector<std::size_t> wrong;
    std::size_t heard = 0;
    for (std::size_t k = 0; k + kStretch <= s.size(); k += kStretch) {
        const double mine = powerAt(s.data() + k, kStretch, own);
        double theirs = 0;
        for (double f : others)
            theirs += powerAt(s.data() + k, kStretch, f);
        if (mine + theirs < 1.0) // a pause
            continue;
        ++heard;
        if (!(mine > 10.0 * theirs))
            wrong.push_back(k);
    }
    if (audible != nullptr)
        *audible = heard;
    return wrong;
}

// The format tags of a media file as ffprobe reads them ("title", "artist", ...).
inline std::map<std::string, std::string> tagsOf(const std::filesystem::path& path) {
    const auto result =
        snq::Process::run({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format_tags", "-of",
                           "default=noprint_wrappers=1", path.string()});
    const std::string output = result ? result->out : std::string();
    std::map<std::string, std::string> tags;
    std::size_t at = 0;
    while (at < output.size()) {
        const std::size_t end = output.find('\n', at);
        const std::string line = output.substr(at, end - at);
        if (const auto eq = line.find('='); eq != std::string::npos && line.starts_with("TAG:"))
            tags[line.substr(4, eq - 4)] = line.substr(eq + 1);
        at = end == std::string::npos ? output.size() : end + 1;
    }
    return tags;
}

} // namespace snq::test
