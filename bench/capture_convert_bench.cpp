// SPDX-License-Identifier: GPL-3.0-or-later
// Conversion speed of the capture converter against real time: float32 stereo to the AIFF
// sample format at 44,100 Hz (goal: 500 times real time on one core) and from 48,000 Hz with
// resampling (goal: 100 times). Each iteration converts one second of sound in the writer's
// 2 MiB output buffer; the figure printed at the end is seconds of sound per second of work.
#include "capture/AIFFRecordingFile.h"
#include "capture/CaptureConverter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kOutputBufferBytes = 2'097'152;

void convertOneSecond(benchmark::State& state, double rate) {
    const AudioStreamBasicDescription source{rate,
                                             kAudioFormatLinearPCM,
                                             kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                                             8,
                                             1,
                                             8,
                                             2,
                                             32,
                                             0};
    OSStatus status = 0;
    auto converter = CaptureConverter::create(source, kAIFFSampleFormat, &status);
    if (!converter) {
        state.SkipWithError("no converter");
        return;
    }
    const auto frames = static_cast<std::size_t>(rate);
    std::vector<float> input(frames * 2);
    for (std::size_t i = 0; i < frames; ++i)
        input[2 * i] = input[2 * i + 1] = static_cast<float>(
            0.7 * std::sin(2 * std::numbers::pi * 997.0 * static_cast<double>(i) / rate));
    std::vector<unsigned char> output(kOutputBufferBytes);
    for (auto _ : state) {
        std::size_t used = 0;
        std::size_t produced = 0;
        converter->convert(input.data(), input.size() * sizeof(float), &used, output.data(),
                           output.size(), &produced);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    // One second of sound per iteration: the rate of this counter is the real-time factor.
    state.counters["x_realtime"] =
        benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Float32To16BitBigEndian_44100(benchmark::State& state) {
    convertOneSecond(state, 44100);
}
void BM_Float32To16BitBigEndian_48000to44100(benchmark::State& state) {
    convertOneSecond(state, 48000);
}

// The machine may be busy: each figure is the median of five runs.
BENCHMARK(BM_Float32To16BitBigEndian_44100)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Float32To16BitBigEndian_48000to44100)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

class RealTimeReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto counter = run.counters.find("x_realtime");
            if (!run.error_occurred && run.aggregate_name == "median" &&
                counter != run.counters.end())
                factors_[run.benchmark_name()] = counter->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nconversion speed / real time (one core):\n");
        for (const auto& [name, factor] : factors_)
            std::printf("  %-45s %8.0fx (goal >= %s)\n", name.c_str(), factor,
                        name.find("48000") != std::string::npos ? "100x" : "500x");
    }

  private:
    std::map<std::string, double> factors_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RealTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
