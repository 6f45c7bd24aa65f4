// SPDX-License-Identifier: GPL-3.0-or-later
// Test helpers for recordings of the test player's counter signal: the files below a folder,
// their bytes and header fields, the counter values of their frames, and the check that
// segments join without a lost or repeated frame.
#pragma once

#include "support/test_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace snq::test {

inline std::vector<std::filesystem::path> filesBelow(const std::filesystem::path& dir,
                                                     const std::string& extension = {}) {
    namespace fs = std::filesystem;
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && (extension.empty() || it->path().extension() == extension))
            out.push_back(it->path());
    std::sort(out.begin(), out.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return out;
}

inline std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
           (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) |
           std::uint32_t(std::uint8_t(bytes[at + 3]));
}

// The counter values of big-endian 16-bit stereo frames; -1 where a frame is not the player's.
inline std::vector<std::int64_t> framesOf(const std::string& pcm, std::size_t offset = 0) {
    std::vector<std::int64_t> frames;
    for (std::size_t i = offset; i + 4 <= pcm.size(); i += 4) {
        auto s16 = [&](std::size_t at) {
            return std::int16_t((std::uint16_t(std::uint8_t(pcm[at])) << 8) |
                                std::uint8_t(pcm[at + 1]));
        };
        frames.push_back(TestPlayer::frameOf(s16(i), s16(i + 2)));
    }
    return frames;
}

// Every frame is the one after the previous frame, within and across the segments.
inline void expectContinuous(const std::vector<std::vector<std::int64_t>>& segments) {
    std::int64_t previous = -1;
    std::size_t total = 0;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        ASSERT_FALSE(segments[s].empty()) << "segment " << s + 1 << " is empty";
        for (std::size_t i = 0; i < segments[s].size(); ++i) {
            const std::int64_t frame = segments[s][i];
            ASSERT_GE(frame, 0) << "segment " << s + 1 << " frame " << i << " is not the player's";
            if (previous >= 0) {
                ASSERT_EQ(frame, previous + 1) << "segment " << s + 1 << " frame " << i
                                               << (i == 0 ? " (first after the split)" : "");
            }
            previous = frame;
        }
        total += segments[s].size();
    }
    EXPECT_EQ(std::int64_t(total), segments.back().back() - segments.front().front() + 1);
}

} // namespace snq::test
