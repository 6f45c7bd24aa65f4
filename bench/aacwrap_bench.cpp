// SPDX-License-Identifier: GPL-3.0-or-later
// aacwrap's file mode on a 10-minute AIFF against `ffmpeg -i in.aiff -c:a aac -b:a 128k out.m4a`
// on the same file in the same run. Counters:
//   x_realtime       minutes of sound per minute of wall time (goal: at least 100)
//   x_realtime_cpu   the same per CPU second of the child processes
//   speed_vs_ffmpeg  ffmpeg's wall time / this one's (goal: at least 0.9)
//   speed_vs_ffmpeg_same_search  the same against ffmpeg told to use the search this setting uses
//   cpu_vs_ffmpeg, cpu_vs_ffmpeg_same_search  the same ratios in CPU time of the child processes,
//                    which other load on the machine disturbs less than wall time
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "fixtures/AacwrapFixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

constexpr double kSeconds = 600.0;

struct Fixture {
    fs::path dir;
    fs::path aiff;
    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "snqbench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        aiff = dir / "Ten Minutes.aiff";
        snq::test::writeAIFF(aiff, snq::test::makeSignal(kSeconds));
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

double childCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The references, measured first.
struct Reference {
    double wall = 0;
    double cpu = 0;
};
Reference ffmpegDefault;
Reference ffmpegFast;

enum class Role { Reference, FastReference, Measured, MeasuredFast };

// Runs argv once per iteration; reports wall-clock time and the counters above.
void runChild(benchmark::State& state, const std::vector<std::string>& argv, Role role) {
    double wall = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double cpu0 = childCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        const auto result = snq::Process::run(argv);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!result || result->status.code != 0) {
            state.SkipWithError("the encoder failed");
            return;
        }
        state.SetIterationTime(seconds);
        wall += seconds;
        cpu += childCpuSeconds() - cpu0;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["x_realtime"] = kSeconds / (wall / n);
    state.counters["x_realtime_cpu"] = kSeconds / (cpu / n);
    const Reference mean{wall / n, cpu / n};
    switch (role) {
    case Role::Reference:
        ffmpegDefault = mean;
        break;
    case Role::FastReference:
        ffmpegFast = mean;
        break;
    case Role::Measured:
    case Role::MeasuredFast: {
        const Reference& same = role == Role::MeasuredFast ? ffmpegFast : ffmpegDefault;
        if (ffmpegDefault.wall > 0) {
            state.counters["speed_vs_ffmpeg"] = ffmpegDefault.wall / mean.wall;
            state.counters["cpu_vs_ffmpeg"] = ffmpegDefault.cpu / mean.cpu;
        }
        if (same.wall > 0) {
            state.counters["speed_vs_ffmpeg_same_search"] = same.wall / mean.wall;
            state.counters["cpu_vs_ffmpeg_same_search"] = same.cpu / mean.cpu;
        }
        break;
    }
    }
}

void BM_Ffmpeg128k(benchmark::State& state) {
    const auto& f = fixture();
    runChild(state,
             {"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", f.aiff.string(), "-c:a", "aac",
              "-b:a", "128k", (f.dir / "ffmpeg.m4a").string()},
             Role::Reference);
}

void BM_Ffmpeg128kFastSearch(benchmark::State& state) {
    const auto& f = fixture();
    runChild(state,
             {"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", f.aiff.string(), "-c:a", "aac",
              "-aac_coder", "fast", "-b:a", "128k", (f.dir / "ffmpeg-fast.m4a").string()},
             Role::FastReference);
}

void aacwrap(benchmark::State& state, const char* settings, Role role) {
    const auto& f = fixture();
    runChild(state,
             {(snq::resources::libexecDir() / "aacwrap").string(), "-f", f.aiff.string(), "-s",
              (snq::resources::shareDir() / settings).string(), "-u", "SNQ0-bench", "-x", "m4a"},
             role);
}

// "Better" uses the encoder's fast search, "Best" the same two-loop search as ffmpeg's default.
void BM_Aacwrap128StereoBetter(benchmark::State& state) {
    aacwrap(state, "128.Stereo.Better.dat", Role::MeasuredFast);
}
void BM_Aacwrap128StereoBest(benchmark::State& state) {
    aacwrap(state, "128.Stereo.Best.dat", Role::Measured);
}

} // namespace

BENCHMARK(BM_Ffmpeg128k)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_Ffmpeg128kFastSearch)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_Aacwrap128StereoBetter)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_Aacwrap128StereoBest)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);

int main(int argc, char** argv) {
    // The resources of the tree this benchmark was built in, unless told otherwise.
    ::setenv("SNQ_PREFIX", SNQ_BENCH_PREFIX, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
