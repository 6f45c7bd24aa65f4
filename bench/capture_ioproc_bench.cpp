// SPDX-License-Identifier: GPL-3.0-or-later
// What the capture wrapper adds to one device cycle (one period of 4,096 frames of float stereo,
// 32 KiB) while recording, against a plain memcpy of the same block. The player's own work is
// left out: its callback returns at once. The writer's part is played by emptying the ring
// whenever a third of it is in use, which is when the wrapper wakes the real writer: the copies
// walk through the ring as they do in a recording. No writer thread runs, so the wake-up finds
// nobody waiting.
#include "platform/audio/AudioBackend.h"
#include "capture/capture_flags.h"
#include "capture/capture_ring.h"
#include "capture/coreaudio_patch.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = snq::audio::kDevicePeriodFrames * 2 * sizeof(float);

OSStatus silentPlayer(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList*,
                      const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*, void*) {
    return 0;
}

// The reference: the same block copied to successive places of the ring's own memory, so both
// loops move the same bytes into the same pages.
void BM_Memcpy(benchmark::State& state) {
    capture_ring_allocate(&gCaptureRing, kCaptureRingCapacity);
    std::vector<float> block(kBlock / sizeof(float), 0.25f);
    std::size_t offset = 0;
    for (auto _ : state) {
        std::memcpy(gCaptureRing.base + offset, block.data(), kBlock);
        benchmark::ClobberMemory();
        offset = (offset + kBlock) % (kCaptureRingCapacity - kWriterWakeThreshold);
    }
    capture_ring_release(&gCaptureRing);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kBlock);
}
BENCHMARK(BM_Memcpy)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_CaptureIOProc(benchmark::State& state) {
    capture_ring_allocate(&gCaptureRing, kCaptureRingCapacity);
    std::vector<float> block(kBlock / sizeof(float), 0.25f);
    AudioBufferList list{1, {{2, std::uint32_t(kBlock), block.data()}}};
    AudioTimeStamp stamp{};
    gClientIOProc = silentPlayer;
    gIsRecording = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            capture_ioproc(1, &stamp, nullptr, &stamp, &list, &stamp, nullptr));
        std::byte* at = nullptr;
        const std::size_t unread = capture_ring_readable(&gCaptureRing, &at);
        if (unread >= kCaptureRingCapacity - kWriterWakeThreshold)
            capture_ring_consume(&gCaptureRing, unread);
    }
    gIsRecording = 0;
    gClientIOProc = nullptr;
    capture_ring_release(&gCaptureRing);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kBlock);
}
BENCHMARK(BM_CaptureIOProc)->Repetitions(7)->ReportAggregatesOnly(true);

// Prints the results as usual, then the ratio the goal is stated in (at most 1.25), from the
// medians of the repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.aggregate_name == "median")
                perIteration_[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double copy = perIteration_["BM_Memcpy"];
        const double capture = perIteration_["BM_CaptureIOProc"];
        if (copy > 0 && capture > 0)
            std::printf("capture_ioproc per device cycle / memcpy of the block: %.2f (goal: at "
                        "most 1.25)\n",
                        capture / copy);
    }

  private:
    std::map<std::string, double> perIteration_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
