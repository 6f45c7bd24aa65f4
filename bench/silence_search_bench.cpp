// SPDX-License-Identifier: GPL-3.0-or-later
// The cost of one cut at a title change: the search for the quietest 150 ms in a ±6 s window
// (12 s of the AIFF sample format, 2.1 MB), against two references measured on the same window
// in the same run: copying it (memcpy) and one plain RMS pass over it. Goal: at most 5 ms per
// search. The figures printed at the end are the medians and the search's ratio to each
// reference.
#include "capture/SilenceSearch.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kFrames = 12 * 44'100;
constexpr std::size_t kSpan = 6'615;

// Music-like sound: two tones, with a 0.4 s pause two thirds of the way in.
const std::vector<unsigned char>& window() {
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(kFrames * 4);
        for (std::size_t i = 0; i < kFrames; ++i) {
            const double t = double(i) / 44'100.0;
            const bool pause = i >= 8 * 44'100 && i < 8 * 44'100 + 17'640;
            const double v = pause ? 0.0
                                   : 0.4 * std::sin(2 * std::numbers::pi * 440 * t) +
                                         0.2 * std::sin(2 * std::numbers::pi * 1234 * t);
            const auto s = static_cast<std::int16_t>(std::lrint(v * 32767));
            for (int c = 0; c < 2; ++c) {
                b[4 * i + 2 * c] = static_cast<unsigned char>(static_cast<std::uint16_t>(s) >> 8);
                b[4 * i + 2 * c + 1] = static_cast<unsigned char>(s & 0xff);
            }
        }
        return b;
    }();
    return bytes;
}

void BM_SilenceSearch(benchmark::State& state) {
    const auto& w = window();
    for (auto _ : state) {
        QuietSpan span = findQuietestSpan(w.data(), kFrames, kSpan, kFrames / 2);
        benchmark::DoNotOptimize(span);
    }
}

void BM_ReferenceMemcpy(benchmark::State& state) {
    const auto& w = window();
    std::vector<unsigned char> copy(w.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), w.data(), w.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}

void BM_ReferenceRmsPass(benchmark::State& state) {
    const auto& w = window();
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < kFrames * 2; ++i) {
            const std::int64_t s =
                static_cast<std::int16_t>(static_cast<std::uint16_t>(w[2 * i] << 8 | w[2 * i + 1]));
            sum += s * s;
        }
        double rms = std::sqrt(double(sum) / double(kFrames * 2));
        benchmark::DoNotOptimize(rms);
    }
}

// The machine may be busy: each figure is the median of five runs.
BENCHMARK(BM_SilenceSearch)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ReferenceMemcpy)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ReferenceRmsPass)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.aggregate_name == "median")
                millis_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double search = millis_["BM_SilenceSearch"];
        std::printf("\nsilence search, ±6 s window (12 s, %zu frames), median:\n", kFrames);
        std::printf("  search             %7.3f ms per split (goal <= 5 ms)\n", search);
        for (const char* reference : {"BM_ReferenceMemcpy", "BM_ReferenceRmsPass"}) {
            const double r = millis_[reference];
            std::printf("  %-18s %7.3f ms; search / reference = %.2f\n", reference + 3, r,
                        r > 0 ? search / r : 0.0);
        }
    }

  private:
    std::map<std::string, double> millis_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
