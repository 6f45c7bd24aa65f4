// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder pool's own cost per job and the progress parser's throughput.
//
// BM_PoolOverheadPerJob: jobs that need no encoder (an unknown encoder code ends at once with
// "Okay"), pushed and followed until their FINISH notification arrives back over the bus, so
// the time is the pool's work plus its notifications. Reference in the same run: starting and
// reaping /bin/true, the cheapest possible encoder process. Counters: job_ms (goal < 5) and
// ratio = job time / process start time.
//
// BM_ProgressParser: lame-style progress output in 4 KiB chunks; bytes_per_second should be well
// above 10 MB/s.
#include "platform/core/Defaults.h"
#include "platform/core/FileReference.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Process.h"
#include "encoding/EncoderPool.h"
#include "encoding/EncodingJob.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_PoolOverheadPerJob(benchmark::State& state) {
    fs::path dir = fs::temp_directory_path() / ("snq-pool-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    snq::Defaults defaults(dir / "prefs.plist");
    fs::path recording = dir / "rec.aiff";
    std::ofstream(recording) << "FORM";
    snq::plist::Dict job;
    job[snq::jobkey::kAlias] = snq::FileReference::fromPath(recording)->toValue();
    job[snq::jobkey::kEncoder] = snq::plist::Value(42);

    snq::EncoderPool pool(snq::EncoderPool::Options{"", &defaults});
    long finished = 0;
    auto id = snq::NotificationCenter::shared().observe(
        snq::encodingnote::kFinish, [&](const snq::Notification&) { ++finished; });
    const int jobsPerRound = 50;
    double poolTotal = 0;
    double spawnTotal = 0;
    long jobs = 0;
    for (auto _ : state) {
        long target = finished + jobsPerRound;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < jobsPerRound; ++i)
            pool.push(job);
        while (finished < target)
            g_main_context_iteration(nullptr, TRUE);
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < jobsPerRound; ++i)
            benchmark::DoNotOptimize(snq::Process::run({"/bin/true"}));
        auto t2 = std::chrono::steady_clock::now();
        poolTotal += seconds(t1 - t0);
        spawnTotal += seconds(t2 - t1);
        jobs += jobsPerRound;
        state.SetIterationTime(seconds(t1 - t0) / jobsPerRound);
    }
    snq::NotificationCenter::shared().removeObserver(id);
    state.counters["job_ms"] = poolTotal / static_cast<double>(jobs) * 1000.0;
    state.counters["spawn_true_ms"] = spawnTotal / static_cast<double>(jobs) * 1000.0;
    state.counters["ratio"] = spawnTotal > 0 ? poolTotal / spawnTotal : 0;
    fs::remove_all(dir);
}
BENCHMARK(BM_PoolOverheadPerJob)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);

void BM_ProgressParser(benchmark::State& state) {
    // What lame writes while encoding: a progress line per update, most of them with a percentage.
    std::string text;
    for (int frame = 0; text.size() < (4u << 20); frame += 50) {
        text += "  " + std::to_string(frame) + "/114000   (" +
                std::to_string(frame * 100 / 114000) +
                "%)|    0:01/    0:05|    0:01/    0:05|   48.123x|    0:04 \r";
    }
    const std::size_t chunk = 4096;
    std::size_t bytes = 0;
    for (auto _ : state) {
        snq::EncodingJob::ProgressParser parser(R"((\d+)%)");
        for (std::size_t at = 0; at < text.size(); at += chunk)
            benchmark::DoNotOptimize(parser.feed(std::string_view(text).substr(at, chunk)));
        bytes += text.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["times_10MB_per_s"] =
        benchmark::Counter(static_cast<double>(bytes) / 10e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProgressParser)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
