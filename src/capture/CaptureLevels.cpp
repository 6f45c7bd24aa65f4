// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/CaptureLevels.h"

#include <cmath>

namespace {

// A full-scale sample: 32767 or -32768.
constexpr std::uint32_t kFullScale = 32767;

// Keeps the larger of the stored peak and value without a lock. A failed exchange reloads seen, so
// the loop retries against the current peak, even one take() has just zeroed, and stops once that
// is no smaller.
void raise(std::atomic<std::uint32_t>& peak, std::uint32_t value) noexcept {
    std::uint32_t seen = peak.load(std::memory_order_relaxed);
    while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

CaptureLevels::Channel channelOf(std::uint32_t peak, std::uint64_t squares, std::uint32_t clips,
                                 std::uint64_t frames) {
    CaptureLevels::Channel c;
    // Dividing by 32768 makes -32768 read exactly 1.0, while 32767 reads just below it.
    c.peak = double(peak) / 32768.0;
    // With no frames the RMS is 0, which avoids dividing by zero.
    c.rms = frames > 0 ? std::sqrt(double(squares) / double(frames)) / 32768.0 : 0.0;
    c.clipped = clips > 0;
    return c;
}

} // namespace

void CaptureLevels::add(const unsigned char* bytes, std::size_t count) noexcept {
    const std::size_t frames = count / 4;
    if (frames == 0)
        return;
    // Block totals gather in locals, so the shared atomics are touched once per block, not per
    // sample.
    std::uint32_t peak[2] = {0, 0};
    std::uint64_t squares[2] = {0, 0};
    std::uint32_t clips[2] = {0, 0};
    for (std::size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < 2; ++c) {
            const unsigned char* s = bytes + f * 4 + c * 2;
            const auto v = static_cast<std::int16_t>(std::uint16_t(s[0] << 8 | s[1]));
            // Widening before negating lets -32768 become 32768, which 16 bits cannot hold.
            const auto m = static_cast<std::uint32_t>(v < 0 ? -std::int32_t(v) : v);
            peak[c] = m > peak[c] ? m : peak[c];
            // A full-scale square is 2^30, so a 32-bit sum would wrap at the fourth such sample.
            squares[c] += std::uint64_t(m) * m;
            clips[c] += m >= kFullScale ? 1 : 0;
        }
    }
    raise(left_.peak, peak[0]);
    raise(right_.peak, peak[1]);
    left_.squares.fetch_add(squares[0], std::memory_order_relaxed);
    right_.squares.fetch_add(squares[1], std::memory_order_relaxed);
    left_.clips.fetch_add(clips[0], std::memory_order_relaxed);
    right_.clips.fetch_add(clips[1], std::memory_order_relaxed);
    frames_.fetch_add(frames, std::memory_order_relaxed);
}

CaptureLevels::Reading CaptureLevels::take() noexcept {
    Reading r;
    // Each exchange reads and zeroes in one step, so whatever add() stores afterwards stays for
    // the next reading.
    r.frames = frames_.exchange(0, std::memory_order_relaxed);
    r.left = channelOf(left_.peak.exchange(0, std::memory_order_relaxed),
                       left_.squares.exchange(0, std::memory_order_relaxed),
                       left_.clips.exchange(0, std::memory_order_relaxed), r.frames);
    r.right = channelOf(right_.peak.exchange(0, std::memory_order_relaxed),
                        right_.squares.exchange(0, std::memory_order_relaxed),
                        right_.clips.exchange(0, std::memory_order_relaxed), r.frames);
    return r;
}

CaptureLevels& captureLevels() {
    static CaptureLevels levels;
    return levels;
}
