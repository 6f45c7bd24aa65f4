// SPDX-License-Identifier: GPL-3.0-or-later
// The capture ring: the one buffer every captured sample passes through, from the audio
// callback (the only producer, on the device's real-time thread) to the capture writer (the
// only consumer, on the writer thread, always under the writer lock). Neither side locks.
//
// The ring's memory is mapped twice, back to back: the byte at base + size + k is the byte at
// base + k. A run of up to `size` bytes starting anywhere in the first mapping is therefore one
// straight copy, even across the end of the ring.
//
// Producer:  n = capture_ring_writable(&ring, &p); copy at most n bytes to p in one copy;
//            capture_ring_produce(&ring, copied).
// Consumer:  n = capture_ring_readable(&ring, &p); use the n bytes at p in one piece;
//            capture_ring_consume(&ring, used).
// The commit always comes after the copy.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Bytes the capture engine asks for: 2 MiB, a whole number of 4 KiB pages.
inline constexpr std::size_t kCaptureRingCapacity = 2'097'152;
// The audio callback wakes the writer once the free space has fallen to two thirds of the
// capacity (rounded down), i.e. once at least a third of the ring is waiting.
inline constexpr std::size_t kWriterWakeThreshold = 1'398'101;

// Emptiness and fullness are carried by two byte counters, each written by one side only:
// `produced` by the producer, `consumed` by the consumer (release stores, acquire loads), so
// there is no field that both sides write. `read_ptr` is the consumer's position; the producer
// moves it only while the ring is empty, which is exactly when the consumer may not touch it
// (the consumer's release of `consumed` hands it over, the producer's release of `produced`
// hands it back). The producer thus restarts an empty ring at `base` without racing the
// consumer, and a block committed as the consumer empties the ring can be neither lost nor
// overwritten.
//
// base, end and size are written only by allocation and release, which run while neither side
// works on the ring (the writer lock keeps the consumer out; the producer is idle whenever
// nothing is being recorded).
struct capture_ring {
    std::byte* base = nullptr; // first mapping; null while no ring is mapped
    std::byte* end = nullptr;  // base + size: the first byte of the mirror mapping
    std::size_t size = 0;      // capacity in bytes, a whole number of pages

    // Oldest unread byte; inside [base, end) whenever the ring holds data. Consumer-owned,
    // except while the ring is empty (see above).
    std::atomic<std::byte*> read_ptr{nullptr};
    // Where the next byte goes; inside [base, end) once anything was written. Producer-owned.
    std::atomic<std::byte*> write_ptr{nullptr};
    // Bytes committed since the last reset by each side; unread = produced - consumed.
    std::atomic<std::uint64_t> produced{0};
    std::atomic<std::uint64_t> consumed{0};

    constexpr capture_ring() = default;
    capture_ring(const capture_ring&) = delete;
    capture_ring& operator=(const capture_ring&) = delete;
    // Gives the mapping back (capture_ring_release).
    ~capture_ring();
};

// The process's capture ring, shared by the audio callback and the capture writer.
extern capture_ring gCaptureRing;

// Maps the ring with `capacity` rounded up to whole pages; the ring is then empty. One attempt;
// false (and base null) on failure. A ring that was mapped before is released first.
bool capture_ring_allocate(capture_ring* ring, std::size_t capacity);
// Gives back the whole double mapping; does nothing to a ring that is not mapped.
void capture_ring_release(capture_ring* ring);
// Empties the ring; the mapping stays. Neither side may be using the ring meanwhile.
void capture_ring_reset(capture_ring* ring);
bool capture_ring_is_empty(const capture_ring* ring);

// Consumer side. Returns the number of unread bytes; *where is the oldest unread byte (null
// when the ring is empty).
std::size_t capture_ring_readable(const capture_ring* ring, std::byte** where);
void capture_ring_consume(capture_ring* ring, std::size_t count);

// A position moved forward by `count` bytes, wrapped back into the first mapping.
inline std::byte* capture_ring_advance(const capture_ring* ring, std::byte* position,
                                       std::size_t count) noexcept {
    position += count;
    return position >= ring->end ? position - ring->size : position;
}

// Producer side (real-time safe: no lock, no allocation, no system call). Inline: they run on
// every audio cycle, next to one memcpy.

// Returns the number of free bytes (0 when full or not mapped); *where is the address at which
// writing starts (base when the ring is empty).
inline std::size_t capture_ring_writable(capture_ring* ring, std::byte** where) noexcept {
    if (ring->base == nullptr) {
        *where = nullptr;
        return 0;
    }
    const std::uint64_t produced = ring->produced.load(std::memory_order_relaxed);
    const std::uint64_t consumed = ring->consumed.load(std::memory_order_acquire);
    const auto unread = static_cast<std::size_t>(produced - consumed);
    if (unread == 0) {
        // Empty: start again at the beginning of the first mapping.
        ring->write_ptr.store(ring->base, std::memory_order_relaxed);
        *where = ring->base;
        return ring->size;
    }
    *where = ring->write_ptr.load(std::memory_order_relaxed);
    return ring->size - unread;
}

// Commits `count` bytes copied to the address capture_ring_writable reported.
inline void capture_ring_produce(capture_ring* ring, std::size_t count) noexcept {
    if (count == 0 || ring->base == nullptr)
        return;
    std::byte* old = ring->write_ptr.load(std::memory_order_relaxed);
    if (old == nullptr)
        old = ring->base;
    const std::uint64_t produced = ring->produced.load(std::memory_order_relaxed);
    if (produced == ring->consumed.load(std::memory_order_acquire)) {
        // The ring is empty, so the consumer is not using read_ptr: the new block is the
        // oldest unread data.
        ring->read_ptr.store(old, std::memory_order_relaxed);
    }
    ring->write_ptr.store(capture_ring_advance(ring, old, count), std::memory_order_relaxed);
    // Release: the copied bytes (and read_ptr) are visible to the consumer with the count.
    ring->produced.store(produced + count, std::memory_order_release);
}
