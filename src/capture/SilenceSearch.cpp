// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/SilenceSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

inline std::int64_t sample(const unsigned char* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] << 8 | p[1]));
}

// Energy of one frame: the sum of both channels' squares.
inline std::int64_t frameEnergy(const unsigned char* frame) {
    const std::int64_t l = sample(frame);
    const std::int64_t r = sample(frame + 2);
    return l * l + r * r;
}

double toDbfs(std::int64_t energy, std::size_t frames) {
    if (energy <= 0 || frames == 0)
        return -std::numeric_limits<double>::infinity();
    const double meanSquare = double(energy) / (2.0 * double(frames));
    return 10.0 * std::log10(meanSquare / (32768.0 * 32768.0));
}

} // namespace

QuietSpan findQuietestSpan(const unsigned char* samples, std::size_t frames, std::size_t spanFrames,
                           std::size_t preferredFrame) {
    if (frames == 0 || spanFrames == 0)
        return {};
    const std::size_t span = std::min(spanFrames, frames);
    const std::size_t positions = frames - span + 1;

    // The sliding sums, kept so the second pass does not compute them again (one 64-bit number
    // per frame: 4 MB for a 12-second window, allocated per split, not per drain).
    std::vector<std::int64_t> sums(positions);
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < span; ++i)
        sum += frameEnergy(samples + 4 * i);
    sums[0] = sum;
    std::int64_t quietest = sum;
    for (std::size_t i = 1; i < positions; ++i) {
        sum += frameEnergy(samples + 4 * (i + span - 1)) - frameEnergy(samples + 4 * (i - 1));
        sums[i] = sum;
        quietest = std::min(quietest, sum);
    }

    // -90 dBFS over the span: 32768² × 2 × span × 1e-9.
    const auto floor = static_cast<std::int64_t>(2.0 * double(span) * 32768.0 * 32768.0 * 1e-9);
    const std::int64_t bound = std::max(quietest * 2, floor);
    std::size_t best = 0;
    std::size_t bestDistance = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < positions; ++i) {
        if (sums[i] > bound)
            continue;
        const std::size_t middle = i + span / 2;
        const std::size_t distance =
            middle > preferredFrame ? middle - preferredFrame : preferredFrame - middle;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return {best, toDbfs(sums[best], span)};
}
