// SPDX-License-Identifier: GPL-3.0-or-later
// Samples between the decoder thread and the device's IOProc. One producer (the decoder
// thread), one consumer (the IOProc): no lock. Indices only grow; the producer publishes whole
// frames with a release store, the consumer takes them after an acquire load.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

namespace snq {

class SampleRing {
  public:
    // Not while the other side runs.
    void reset(std::size_t minCapacity) {
        std::size_t capacity = 1;
        while (capacity < minCapacity)
            capacity <<= 1;
        buffer_.assign(capacity, 0.0f);
        mask_ = capacity - 1;
        head_.store(0, std::memory_order_relaxed);
        tail_.store(0, std::memory_order_relaxed);
    }
    std::size_t capacity() const noexcept { return buffer_.size(); }
    std::size_t readable() const noexcept {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
    }
    std::size_t writable() const noexcept { return capacity() - readable(); }

    // Producer: all `n` samples, or nothing when they do not fit.
    bool write(const float* data, std::size_t n) noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (capacity() - (head - tail_.load(std::memory_order_acquire)) < n)
            return false;
        const std::size_t at = head & mask_;
        const std::size_t first = std::min(n, capacity() - at);
        std::memcpy(buffer_.data() + at, data, first * sizeof(float));
        std::memcpy(buffer_.data(), data + first, (n - first) * sizeof(float));
        head_.store(head + n, std::memory_order_release);
        return true;
    }
    // Consumer: up to `n` samples, a multiple of `unit` (a frame); how many were read.
    std::size_t read(float* out, std::size_t n, std::size_t unit) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        std::size_t available = head_.load(std::memory_order_acquire) - tail;
        n = std::min(n, available);
        n -= n % unit;
        const std::size_t at = tail & mask_;
        const std::size_t first = std::min(n, capacity() - at);
        std::memcpy(out, buffer_.data() + at, first * sizeof(float));
        std::memcpy(out + first, buffer_.data(), (n - first) * sizeof(float));
        tail_.store(tail + n, std::memory_order_release);
        return n;
    }

  private:
    std::vector<float> buffer_;
    std::size_t mask_ = 0;
    alignas(64) std::atomic<std::size_t> head_{0}; // written by the producer only
    alignas(64) std::atomic<std::size_t> tail_{0}; // written by the consumer only
};

} // namespace snq
