// SPDX-License-Identifier: GPL-3.0-or-later
// Capture ring throughput against plain memcpy bandwidth, for blocks of 4 KiB to 64 KiB.
// Both sides roll through 2 MiB of memory the same way: the ring is filled to a third (when the
// writer would be woken) and then consumed whole; the reference copies the same blocks into a
// 2 MiB buffer at advancing offsets. The ratio printed at the end comes from a benchmark that
// alternates the two in short batches, so that a busy machine slows both alike.
#include "capture/capture_ring.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

// The reference: one memcpy per block into a plain buffer of the ring's size.
class PlainTarget {
  public:
    void copy(const std::byte* source, std::size_t block) {
        std::memcpy(target_.get() + offset_, source, block);
        benchmark::ClobberMemory();
        offset_ += block;
        if (offset_ + block > kCaptureRingCapacity)
            offset_ = 0;
    }

  private:
    AlignedBytes target_ = alignedBytes(kCaptureRingCapacity, std::byte{0});
    std::size_t offset_ = 0;
};

// The ring as the audio callback and the writer use it.
class RingTarget {
  public:
    RingTarget() { ok_ = capture_ring_allocate(&ring_, kCaptureRingCapacity); }
    bool ok() const { return ok_; }

    void copy(const std::byte* source, std::size_t block) {
        std::byte* where = nullptr;
        if (capture_ring_writable(&ring_, &where) <= kWriterWakeThreshold) {
            std::byte* unread = nullptr;
            const std::size_t count = capture_ring_readable(&ring_, &unread);
            benchmark::DoNotOptimize(unread);
            capture_ring_consume(&ring_, count);
            capture_ring_writable(&ring_, &where);
        }
        std::memcpy(where, source, block);
        benchmark::ClobberMemory();
        capture_ring_produce(&ring_, block);
    }

  private:
    capture_ring ring_;
    bool ok_ = false;
};

template <class Target> void BM_Copy(benchmark::State& state) {
    const auto block = static_cast<std::size_t>(state.range(0));
    const AlignedBytes source = alignedBytes(block, std::byte{0x5a});
    Target target;
    for (auto _ : state)
        target.copy(source.get(), block);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block));
}

void BM_Memcpy(benchmark::State& state) {
    BM_Copy<PlainTarget>(state);
}

void BM_RingProduceConsume(benchmark::State& state) {
    if (!RingTarget().ok()) {
        state.SkipWithError("no ring");
        return;
    }
    BM_Copy<RingTarget>(state);
}

// Ring bandwidth / memcpy bandwidth, measured in alternating batches of 64 blocks.
void BM_RingOverMemcpy(benchmark::State& state) {
    const auto block = static_cast<std::size_t>(state.range(0));
    const AlignedBytes source = alignedBytes(block, std::byte{0x5a});
    PlainTarget plain;
    RingTarget ring;
    if (!ring.ok()) {
        state.SkipWithError("no ring");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration plainTime{};
    Clock::duration ringTime{};
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < 64; ++i)
            plain.copy(source.get(), block);
        auto middle = Clock::now();
        for (int i = 0; i < 64; ++i)
            ring.copy(source.get(), block);
        auto end = Clock::now();
        plainTime += middle - start;
        ringTime += end - middle;
    }
    state.counters["ratio"] = std::chrono::duration<double>(plainTime).count() /
                              std::chrono::duration<double>(ringTime).count();
}

BENCHMARK(BM_Memcpy)->RangeMultiplier(2)->Range(4096, 65536);
BENCHMARK(BM_RingProduceConsume)->RangeMultiplier(2)->Range(4096, 65536);
// The machine may be busy: the ratio is the median of five runs.
BENCHMARK(BM_RingOverMemcpy)
    ->RangeMultiplier(2)
    ->Range(4096, 65536)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Collects the ratios to print them once every run is done.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto counter = run.counters.find("ratio");
            if (run.error_occurred || run.aggregate_name != "median" ||
                counter == run.counters.end())
                continue;
            const std::string name = run.benchmark_name();
            ratios_[std::stol(name.substr(name.find('/') + 1))] = counter->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nring produce+consume / memcpy bandwidth (goal >= 0.90):\n");
        for (const auto& [size, ratio] : ratios_)
            std::printf("  %6ld bytes: %.2f\n", size, ratio);
    }

  private:
    std::map<long, double> ratios_; // by block size
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
