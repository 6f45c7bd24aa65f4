// SPDX-License-Identifier: GPL-3.0-or-later
// Capture ring throughput against plain memcpy bandwidth, for blocks of 4 KiB to 64 KiB.
// Both sides roll through 2 MiB of memory the same way: the ring is filled to a third (when the
// writer would be woken) and then consumed whole; the reference copies the same blocks into a
// 2 MiB buffer at advancing offsets. Prints ring/memcpy for each block size at the end.
#include "src/capture_ring.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Page-aligned buffers on both sides, as the ring's views are: memcpy's speed depends on the
// alignment of source and target, which must not differ between the two measurements.
struct FreeAligned {
    void operator()(std::byte* p) const { std::free(p); }
};
using AlignedBytes = std::unique_ptr<std::byte[], FreeAligned>;

AlignedBytes alignedBytes(std::size_t size, std::byte fill) {
    AlignedBytes bytes(
        static_cast<std::byte*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096)));
    std::memset(bytes.get(), std::to_integer<int>(fill), size);
    return bytes;
}

void BM_Memcpy(benchmark::State& state) {
    const auto block = static_cast<std::size_t>(state.range(0));
    const AlignedBytes source = alignedBytes(block, std::byte{0x5a});
    const AlignedBytes target = alignedBytes(kCaptureRingCapacity, std::byte{0});
    std::size_t offset = 0;
    for (auto _ : state) {
        std::memcpy(target.get() + offset, source.get(), block);
        benchmark::ClobberMemory();
        offset += block;
        if (offset + block > kCaptureRingCapacity)
            offset = 0;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block));
}

void BM_RingProduceConsume(benchmark::State& state) {
    const auto block = static_cast<std::size_t>(state.range(0));
    const AlignedBytes source = alignedBytes(block, std::byte{0x5a});
    capture_ring ring;
    if (!capture_ring_allocate(&ring, kCaptureRingCapacity)) {
        state.SkipWithError("no ring");
        return;
    }
    for (auto _ : state) {
        std::byte* where = nullptr;
        if (capture_ring_writable(&ring, &where) <= kWriterWakeThreshold) {
            std::byte* unread = nullptr;
            const std::size_t count = capture_ring_readable(&ring, &unread);
            benchmark::DoNotOptimize(unread);
            capture_ring_consume(&ring, count);
            capture_ring_writable(&ring, &where);
        }
        std::memcpy(where, source.get(), block);
        benchmark::ClobberMemory();
        capture_ring_produce(&ring, block);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block));
}

BENCHMARK(BM_Memcpy)->RangeMultiplier(2)->Range(4096, 65536);
BENCHMARK(BM_RingProduceConsume)->RangeMultiplier(2)->Range(4096, 65536);

// Collects the bandwidths to print the ratios once every run is done.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto counter = run.counters.find("bytes_per_second");
            if (run.error_occurred || counter == run.counters.end())
                continue;
            const std::string name = run.benchmark_name();
            const long size = std::stol(name.substr(name.find('/') + 1));
            (name.rfind("BM_Memcpy", 0) == 0 ? memcpy_ : ring_)[size] = counter->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nring produce+consume / memcpy bandwidth (goal >= 0.90):\n");
        for (const auto& [size, rate] : ring_)
            if (memcpy_.count(size) != 0)
                std::printf("  %6ld bytes: %.2f\n", size, rate / memcpy_[size]);
    }

  private:
    std::map<long, double> memcpy_; // by block size
    std::map<long, double> ring_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
