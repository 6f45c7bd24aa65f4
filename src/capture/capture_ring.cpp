// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/capture_ring.h"

#include "platform/core/Log.h"
#include "platform/core/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

constinit capture_ring gCaptureRing;

namespace {

// One view of the memory file at exactly `address`, replacing the reservation there.
bool mapViewAt(std::byte* address, std::size_t size, int fd) {
    void* view = ::mmap(address, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    return view == address;
}

} // namespace

capture_ring::~capture_ring() {
    capture_ring_release(this);
}

bool capture_ring_allocate(capture_ring* ring, std::size_t capacity) {
    capture_ring_release(ring);

    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = (capacity + page - 1) / page * page;
    if (size == 0)
        return false;

    // The memory file behind the two views; only needed until both are mapped.
    const snq::UniqueFd memory(::memfd_create("snq-capture-ring", MFD_CLOEXEC));
    if (memory.get() < 0 || ::ftruncate(memory.get(), static_cast<off_t>(size)) != 0) {
        snq::log::error("capture ring: no memory file of %zu bytes: %s", size,
                        std::strerror(errno));
        return false;
    }
    // Reserve the whole double-size range first and keep it, then map both views over it:
    // nothing else in the process can take the hole between finding and filling it.
    void* reserved =
        ::mmap(nullptr, 2 * size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
        snq::log::error("capture ring: no address range of %zu bytes: %s", 2 * size,
                        std::strerror(errno));
        return false;
    }
    auto* base = static_cast<std::byte*>(reserved);
    if (!mapViewAt(base, size, memory.get()) || !mapViewAt(base + size, size, memory.get())) {
        snq::log::error("capture ring: mirrored mapping failed: %s", std::strerror(errno));
        ::munmap(base, 2 * size);
        return false;
    }

    ring->base = base;
    ring->end = base + size;
    ring->size = size;
    capture_ring_reset(ring);
    return true;
}

void capture_ring_release(capture_ring* ring) {
    if (ring->base == nullptr)
        return;
    ::munmap(ring->base, 2 * ring->size);
    ring->base = nullptr;
    ring->end = nullptr;
    ring->size = 0;
    capture_ring_reset(ring);
}

void capture_ring_reset(capture_ring* ring) {
    ring->read_ptr.store(nullptr, std::memory_order_relaxed);
    ring->write_ptr.store(nullptr, std::memory_order_relaxed);
    ring->consumed.store(0, std::memory_order_release);
    ring->produced.store(0, std::memory_order_release);
}

bool capture_ring_is_empty(const capture_ring* ring) {
    return ring->produced.load(std::memory_order_acquire) ==
           ring->consumed.load(std::memory_order_acquire);
}

std::size_t capture_ring_readable(const capture_ring* ring, std::byte** where) {
    const std::uint64_t consumed = ring->consumed.load(std::memory_order_relaxed);
    // Acquire: the bytes counted in `produced`, and read_ptr if the producer placed it while the
    // ring was empty, are visible from here on.
    const std::uint64_t produced = ring->produced.load(std::memory_order_acquire);
    const auto unread = static_cast<std::size_t>(produced - consumed);
    *where = unread == 0 ? nullptr : ring->read_ptr.load(std::memory_order_relaxed);
    return unread;
}

void capture_ring_consume(capture_ring* ring, std::size_t count) {
    if (count == 0)
        return;
    const std::uint64_t consumed = ring->consumed.load(std::memory_order_relaxed);
    ring->read_ptr.store(
        capture_ring_advance(ring, ring->read_ptr.load(std::memory_order_relaxed), count),
        std::memory_order_relaxed);
    // Release: the producer may overwrite these bytes, and (if this emptied the ring) take over
    // read_ptr, only after seeing this store.
    ring->consumed.store(consumed + count, std::memory_order_release);
}
