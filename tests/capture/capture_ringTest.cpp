// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/capture_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Asked at run time because ring sizes are whole pages and the page size depends on the system.
std::size_t pageSize() {
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Holds a small ring and plays both sides on one thread. Each side follows the same two steps: ask
// for a pointer and a size, then commit what was used with produce or consume. Nothing moves until
// the commit.
class CaptureRingTest : public ::testing::Test {
  protected:
    // Two pages, 8192 bytes with 4 KiB pages, leave room for the offsets used below. If this
    // fails, the test body does not run.
    void SetUp() override { ASSERT_TRUE(capture_ring_allocate(&ring, 2 * pageSize())); }

    // Produces `count` bytes of `value` the way the audio callback does; returns false when the
    // ring has no room for them.
    bool produce(std::size_t count, std::uint8_t value) {
        std::byte* where = nullptr;
        // All or nothing: a block that does not fit is left out entirely, not shortened.
        if (capture_ring_writable(&ring, &where) < count)
            return false;
        // The bytes must be in place before the commit, which makes them visible to the reader.
        std::memset(where, value, count);
        capture_ring_produce(&ring, count);
        return true;
    }

    std::size_t readable() {
        std::byte* where = nullptr;
        return capture_ring_readable(&ring, &where);
    }
    std::size_t writable(std::byte** where) { return capture_ring_writable(&ring, where); }

    capture_ring ring;
};

TEST_F(CaptureRingTest, NewAndResetRingsAreEmptyWithAllSpaceAtBase) {
    // Starts as a non-null dummy, so the null expected below can only come from the call.
    std::byte* where = reinterpret_cast<std::byte*>(1);
    EXPECT_TRUE(capture_ring_is_empty(&ring));
    EXPECT_EQ(capture_ring_readable(&ring, &where), 0u);
    EXPECT_EQ(where, nullptr);
    // The whole size can be used; no byte is kept free to tell a full ring from an empty one.
    EXPECT_EQ(writable(&where), ring.size);
    EXPECT_EQ(where, ring.base);
    EXPECT_EQ(ring.end, ring.base + ring.size);

    ASSERT_TRUE(produce(100, 1));
    EXPECT_FALSE(capture_ring_is_empty(&ring));
    // Drops the 100 unread bytes and also moves the write position back to base, as the checks
    // below show.
    capture_ring_reset(&ring);
    EXPECT_TRUE(capture_ring_is_empty(&ring));
    EXPECT_EQ(readable(), 0u);
    EXPECT_EQ(writable(&where), ring.size);
    EXPECT_EQ(where, ring.base);
}

TEST(CaptureRingAllocation, RoundsUpToWholePagesAndMirrorsTheMemory) {
    capture_ring ring;
    // With 4 KiB pages, 4096 + 904 = 5000 bytes are rounded up to 8192.
    ASSERT_TRUE(capture_ring_allocate(&ring, pageSize() + 904)); // 5,000 with 4 KiB pages
    EXPECT_EQ(ring.size, 2 * pageSize());
    ring.base[7] = std::byte{0x5a};
    // Indexing past end is intended: the same memory is mapped a second time right behind the
    // first, so base[i] and end[i] are one byte. The checks go through both views, in both
    // directions.
    EXPECT_EQ(ring.end[7], std::byte{0x5a});
    ring.end[ring.size - 1] = std::byte{0xa5};
    EXPECT_EQ(ring.base[ring.size - 1], std::byte{0xa5});

    ASSERT_TRUE(capture_ring_allocate(&ring, kCaptureRingCapacity)); // remaps in place of the old
    EXPECT_EQ(ring.size, kCaptureRingCapacity);
    // The multiplication comes first; dividing first would lose the remainder before doubling.
    EXPECT_EQ(kWriterWakeThreshold, kCaptureRingCapacity * 2 / 3);
    // A failed allocation does not keep the earlier mapping: the ring is left unmapped, with a
    // null base.
    EXPECT_FALSE(capture_ring_allocate(&ring, 0));
    EXPECT_EQ(ring.base, nullptr);
}

TEST(CaptureRingAllocation, AnUnmappedRingHasNoSpaceAndReleasesToNothing) {
    capture_ring ring;
    capture_ring_release(&ring);
    std::byte* where = reinterpret_cast<std::byte*>(1);
    EXPECT_EQ(capture_ring_writable(&ring, &where), 0u);
    EXPECT_EQ(where, nullptr);
    // Without memory the commit has to be ignored, or the ring would claim 10 readable bytes at a
    // null pointer.
    capture_ring_produce(&ring, 10);
    EXPECT_TRUE(capture_ring_is_empty(&ring));
    EXPECT_EQ(capture_ring_readable(&ring, &where), 0u);
}

TEST_F(CaptureRingTest, ExactlyTheFreeSpaceFillsTheRingAndReadingItAllEmptiesIt) {
    ASSERT_TRUE(produce(1000, 1));
    std::byte* where = nullptr;
    // With 4 KiB pages this is 8192 - 1000 = 7192 bytes.
    const std::size_t free = writable(&where);
    EXPECT_EQ(free, ring.size - 1000);
    ASSERT_TRUE(produce(free, 2));

    // The read and write positions are now the same, as in an empty ring, so the ring has to tell
    // the two states apart by something other than the pointers.
    EXPECT_EQ(writable(&where), 0u);
    EXPECT_EQ(readable(), ring.size);
    EXPECT_FALSE(produce(1, 3));

    capture_ring_consume(&ring, ring.size);
    EXPECT_TRUE(capture_ring_is_empty(&ring));
    EXPECT_EQ(writable(&where), ring.size);
    // Both positions have gone round once and are back at the start.
    EXPECT_EQ(where, ring.base);
}

TEST_F(CaptureRingTest, ABlockAcrossTheEndIsOneCopyVisibleAtTheStart) {
    // Leave 100 unread bytes just before `end`, so that the next write starts 100 bytes before it.
    ASSERT_TRUE(produce(ring.size - 100, 0));
    // With 8192 bytes, 8092 were written and 7992 read, so the unread bytes are 7992 to 8091 and
    // the next write starts at 8092.
    capture_ring_consume(&ring, ring.size - 200);
    std::byte* where = nullptr;
    ASSERT_EQ(writable(&where), ring.size - 100);
    ASSERT_EQ(where, ring.end - 100);

    std::vector<std::uint8_t> block(1000);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // One plain copy crosses the end: 100 bytes go before it and 900 into the mirror, which are
    // also the first 900 bytes at base.
    std::memcpy(where, block.data(), block.size());
    capture_ring_produce(&ring, block.size());

    // 100 old and 1000 new bytes are unread, and the write position has wrapped to 900.
    EXPECT_EQ(writable(&where), ring.size - 1100);
    EXPECT_EQ(where, ring.base + 900);
    EXPECT_EQ(std::memcmp(ring.base, block.data() + 100, 900), 0);

    // The unread run is contiguous through the mirror.
    std::byte* read = nullptr;
    ASSERT_EQ(capture_ring_readable(&ring, &read), 1100u);
    EXPECT_EQ(read, ring.end - 200);
    // Skips the 100 older zero bytes to reach the block.
    EXPECT_EQ(std::memcmp(read + 100, block.data(), block.size()), 0);

    // Reading exactly up to `end` wraps read_ptr to `base`, not `end`.
    capture_ring_consume(&ring, 200);
    ASSERT_EQ(capture_ring_readable(&ring, &read), 900u);
    EXPECT_EQ(read, ring.base);
}

// The stream moved through the ring in the threaded test: consecutive little-endian 64-bit
// counters, so any byte lost, duplicated or reordered shows as a mismatch from there on.
void fillStream(std::vector<std::uint64_t>& words, std::uint64_t offset, std::size_t count,
                std::byte* out) {
    // An offset can fall inside a word, so whole words are built and the copy starts at offset %
    // 8. For offset 13 and count 10, first is 1, wordCount is (5 + 10 + 7) / 8 = 2, and bytes 5 to
    // 14 of the words 1 and 2 are copied.
    const std::uint64_t first = offset / 8;
    const std::size_t wordCount = (offset % 8 + count + 7) / 8;
    // Only ever grows, so the buffer can be reused from call to call without shrinking.
    words.resize(std::max(words.size(), wordCount));
    for (std::size_t i = 0; i < wordCount; ++i)
        words[i] = first + i;
    std::memcpy(out, reinterpret_cast<const std::byte*>(words.data()) + offset % 8, count);
}

struct Traffic {
    const char* name;
    std::uint64_t totalBytes;
    std::size_t maxBlock;   // the producer's blocks are 1..maxBlock bytes
    bool consumeEverything; // the consumer always empties the ring (exercises hand-over)
};

class CaptureRingThreads : public ::testing::TestWithParam<Traffic> {};

// One thread writes the stream and this one reads it. Each works out the expected bytes from its
// own running offset, so the ring is the only path by which the data passes between them.
TEST_P(CaptureRingThreads, MovesEveryByteOnceAndInOrder) {
    const Traffic traffic = GetParam();
    capture_ring ring;
    ASSERT_TRUE(capture_ring_allocate(&ring, kCaptureRingCapacity));

    // A lost or overwritten commit can leave both sides waiting for each other: give up when
    // nothing has moved for a while.
    std::atomic<bool> stalled{false};
    // Used by the consumer alone and therefore not atomic; the producer sees only the stalled
    // flag.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::thread producer([&] {
        // Fixed seeds repeat the same block sizes in every run, though the timing of the threads
        // still varies.
        std::mt19937_64 random(1);
        std::uniform_int_distribution<std::size_t> blockSize(1, traffic.maxBlock);
        std::vector<std::uint64_t> words;
        std::uint64_t sent = 0;
        while (sent < traffic.totalBytes) {
            // The last block is cut so that the stream ends exactly at totalBytes.
            const std::size_t count = static_cast<std::size_t>(
                std::min<std::uint64_t>(blockSize(random), traffic.totalBytes - sent));
            std::byte* where = nullptr;
            // Waits for room for the whole block, so maxBlock must not exceed the ring's size or
            // the wait could not end.
            while (capture_ring_writable(&ring, &where) < count) {
                if (stalled.load())
                    return;
                std::this_thread::yield();
            }
            fillStream(words, sent, count, where);
            capture_ring_produce(&ring, count);
            sent += count;
        }
    });

    std::mt19937_64 random(2);
    std::vector<std::uint64_t> words;
    // As large as the ring, because a single read can return all of it.
    std::vector<std::byte> expected(kCaptureRingCapacity);
    std::uint64_t received = 0;
    // The total means no mismatch. A real one is recorded at an offset below it, since the loop
    // runs only while received is smaller.
    std::uint64_t mismatchAt = traffic.totalBytes;
    while (received < traffic.totalBytes && mismatchAt == traffic.totalBytes) {
        std::byte* where = nullptr;
        const std::size_t unread = capture_ring_readable(&ring, &where);
        if (unread == 0) {
            // Checked only when the ring is empty, and the deadline moves on with each block that
            // arrives, so a slow run is not taken for a stall.
            if (std::chrono::steady_clock::now() > deadline) {
                stalled.store(true);
                break;
            }
            std::this_thread::yield();
            continue;
        }
        std::size_t take = unread;
        if (!traffic.consumeEverything)
            take = std::uniform_int_distribution<std::size_t>(1, unread)(random);
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        fillStream(words, received, take, expected.data());
        // Compared before consume, after which the producer may overwrite these bytes.
        if (std::memcmp(where, expected.data(), take) != 0)
            mismatchAt = received;
        capture_ring_consume(&ring, take);
        received += take;
    }
    // Returns the earlier value, so setting the flag here does not count as giving up. After a
    // mismatch the producer may still have data to send and would otherwise wait for room without
    // end.
    const bool gaveUp = stalled.exchange(true); // also releases a producer waiting for room
    // Joined before the checks, because destroying a thread that is still joinable ends the
    // process.
    producer.join();
    EXPECT_FALSE(gaveUp) << "no progress after " << received << " bytes";
    EXPECT_EQ(mismatchAt, traffic.totalBytes) << "stream differs in the block starting there";
    EXPECT_EQ(received, traffic.totalBytes);
    EXPECT_TRUE(capture_ring_is_empty(&ring));
}

// ThreadSanitizer makes every access many times slower: a quarter of the volume there.
#if defined(__SANITIZE_THREAD__)
constexpr std::uint64_t kBulkBytes = std::uint64_t{256} << 20;
#else
constexpr std::uint64_t kBulkBytes = std::uint64_t{1} << 30;
#endif

// The first stream mixes large blocks with reads of random length, so unread data builds up and
// blocks cross the end at many offsets. The second sends 64 << 20 = 67108864 bytes in blocks of at
// most 512 while the reader takes all there is, so the ring keeps changing between empty and not
// empty.
INSTANTIATE_TEST_SUITE_P(
    Streams, CaptureRingThreads,
    ::testing::Values(Traffic{"GibibyteInBlocksUpTo64KiB", kBulkBytes, 65536, false},
                      Traffic{"SmallBlocksEmptyingTheRing", std::uint64_t{64} << 20, 512, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
