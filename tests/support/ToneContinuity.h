// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a recording of the two-tone test station is whole: one tone on the left channel
// (441 Hz: a period of exactly 100 samples) and another on the right (44100/127 Hz: 127 samples).
// The recording's AIFF segments are read in order as one stream and the phase of both tones is
// measured block by block: a sample lost or doubled anywhere (inside a segment or where two
// segments meet) moves both phases, and the two periods together tell the number of samples (up
// to a multiple of 12,700, 0.29 s). Quiet blocks (a gap or an underrun) are counted apart.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace snq::test::tones {

namespace fs = std::filesystem;

constexpr int kLeftPeriod = 100;                   // samples; 441 Hz
constexpr int kRightPeriod = 127;                  // samples; 347.24 Hz
constexpr int kBlock = kLeftPeriod * kRightPeriod; // whole periods of both tones

inline std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// The sound data of a 16-bit stereo AIFF file (its SSND chunk), as interleaved samples.
inline std::optional<std::vector<std::int16_t>> readAiff(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "FORM", 4) != 0)
        return std::nullopt;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = be32(&bytes[at + 4]);
        if (std::memcmp(&bytes[at], "SSND", 4) == 0) {
            const std::size_t begin = at + 16 + be32(&bytes[at + 8]);
            const std::size_t end = std::min<std::size_t>(at + 8 + size, bytes.size());
            std::vector<std::int16_t> samples;
            samples.reserve((end - begin) / 2);
            for (std::size_t i = begin; i + 1 < end; i += 2)
                samples.push_back(std::int16_t((bytes[i] << 8) | bytes[i + 1]));
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// Phase (radians) and amplitude of a tone with `period` samples in one channel of a block
// starting at frame `first` of the whole recording, measured against that frame's expected
// phase: constant over the recording as long as no frame is lost or repeated.
struct Tone {
    double phase = 0;
    double amplitude = 0;
};

inline Tone measure(const std::int16_t* frames, std::int64_t first, int channel, int period) {
    std::vector<double> cosine(static_cast<std::size_t>(period)), sine(cosine.size());
    for (int k = 0; k < period; ++k) {
        cosine[std::size_t(k)] = std::cos(2 * std::numbers::pi * k / period);
        sine[std::size_t(k)] = std::sin(2 * std::numbers::pi * k / period);
    }
    double i = 0, q = 0;
    auto k = std::size_t(first % period);
    for (int n = 0; n < kBlock; ++n, k = k + 1 == std::size_t(period) ? 0 : k + 1) {
        const double x = frames[2 * n + channel];
        i += x * cosine[k];
        q += x * sine[k];
    }
    return {std::atan2(q, i), 2 * std::hypot(i, q) / kBlock};
}

// The change of phase from `a` to `b` in samples of a tone with `period`, in (-period/2,
// period/2].
inline double shiftInSamples(double a, double b, int period) {
    double d = std::remainder(b - a, 2 * std::numbers::pi);
    return d / (2 * std::numbers::pi) * period;
}

// The shift s (frames; positive: frames repeated, negative: lost) with s = left (mod 100) and
// s = right (mod 127), nearest to zero.
inline long framesMoved(long left, long right) {
    for (long s = 0; s <= kBlock / 2; ++s)
        for (long candidate : {s, -s})
            if ((candidate - left) % kLeftPeriod == 0 && (candidate - right) % kRightPeriod == 0)
                return candidate;
    return 0;
}

// Follows the two tones' phases block by block over the segments, read in order as one stream.
class Analysis {
  public:
    std::int64_t segments = 0;
    std::int64_t frames = 0;
    std::int64_t blocks = 0;
    std::int64_t quietBlocks = 0;
    std::int64_t framesLost = 0;
    std::int64_t framesRepeated = 0;
    std::vector<std::string> events; // where and how much

    void add(const fs::path& segment) {
        auto samples = readAiff(segment);
        if (!samples) {
            events.push_back("unreadable: " + segment.string());
            return;
        }
        ++segments;
        segment_ = segment.filename().string();
        pending_.insert(pending_.end(), samples->begin(), samples->end());
        std::size_t used = 0;
        for (; used + 2 * kBlock <= pending_.size(); used += 2 * kBlock)
            block(pending_.data() + used);
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(used));
        frames += std::int64_t(samples->size() / 2);
    }

  private:
    void block(const std::int16_t* samples) {
        const std::int64_t first = blocks * kBlock;
        ++blocks;
        const Tone l = measure(samples, first, 0, kLeftPeriod);
        const Tone r = measure(samples, first, 1, kRightPeriod);
        if (reference_ == 0)
            reference_ = std::min(l.amplitude, r.amplitude);
        const std::string where = " frame " + std::to_string(first) + " (" + segment_ + ")";
        if (l.amplitude < reference_ / 2 || r.amplitude < reference_ / 2) {
            ++quietBlocks;
            events.push_back("quiet block at" + where);
            return; // the phases after it are compared with the ones before it
        }
        if (!left_) {
            left_ = l;
            right_ = r;
            return;
        }
        const double dl = shiftInSamples(left_->phase, l.phase, kLeftPeriod);
        const double dr = shiftInSamples(right_->phase, r.phase, kRightPeriod);
        const bool moved = std::abs(dl) >= 0.5 || std::abs(dr) >= 0.5;
        if (moved && pendingAt_.empty()) {
            // A block that holds the jump measures part of it: the next one shows all of it.
            pendingAt_ = where;
            return;
        }
        if (!pendingAt_.empty()) {
            const long s = framesMoved(std::lround(dl), std::lround(dr));
            if (s != 0) {
                (s > 0 ? framesRepeated : framesLost) += std::abs(s);
                events.push_back(std::to_string(std::abs(s)) +
                                 (s > 0 ? " frame(s) repeated" : " frame(s) lost") + " near" +
                                 pendingAt_);
            }
            pendingAt_.clear();
        }
        // Followed block by block: the source's own tiny drift is not a jump.
        left_ = l;
        right_ = r;
    }

    std::vector<std::int16_t> pending_; // samples of the block not yet complete
    std::string segment_;
    double reference_ = 0;     // the tones' amplitude in the first block
    std::optional<Tone> left_; // of the last block that had both tones
    std::optional<Tone> right_;
    std::string pendingAt_; // a block whose phases moved, confirmed by the next one
};

// The AIFF files below `folder`, in the order of their names (their numbers).
inline std::vector<fs::path> segmentsIn(const fs::path& folder) {
    std::vector<fs::path> segments;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().extension() == ".aiff")
            segments.push_back(e.path());
    std::sort(segments.begin(), segments.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return segments;
}

// True when the recording is whole: segments read, nothing lost, repeated or quiet.
inline bool whole(const Analysis& a) {
    return a.segments > 0 && a.framesLost == 0 && a.framesRepeated == 0 && a.quietBlocks == 0;
}

} // namespace snq::test::tones
