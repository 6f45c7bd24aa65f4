// SPDX-License-Identifier: GPL-3.0-or-later
// Tag insertion into a 256 MiB file against copying the same file with cp, in the same run.
// Counters: ratio = insertion time / cp time (goal <= 1.2), rss_growth_KiB = peak resident memory
// gained during the insertions (goal < 1024).
#include "platform/core/Process.h"
#include "support/ID3v2Helper.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 256 MiB is 268,435,456 bytes, exactly 4096 blocks of 64 KiB, so the loop in writeFile ends on
// this size without overshooting.
constexpr std::size_t kFileSize = 256u << 20;

// On Linux ru_maxrss is a high-water mark in KiB: it never falls, and RUSAGE_SELF leaves out child
// processes such as cp.
long peakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One 64 KiB block is written over and over, so making the source adds little to the peak memory
// read later.
void writeFile(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 16);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 31);
    for (std::size_t written = 0; written < kFileSize; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_Id3InsertVsCp(benchmark::State& state) {
    fs::path dir = fs::temp_directory_path() / ("snq-id3-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path source = dir / "source.mp3";
    const fs::path copy = dir / "copy.mp3";
    writeFile(source);
    const auto tag = snq::ID3v2Helper::createTagForDictionary({{"TIT2", "Benchmark title"},
                                                               {"TALB", "Station"},
                                                               {"TPE1", "DJ"},
                                                               {"TRCK", "1"},
                                                               {"TCON", "Sonquill"}});

    double cpTotal = 0;
    double insertTotal = 0;
    // Read after the source and the tag are made, so what they needed is already in the baseline.
    long rssBefore = peakRssKiB();
    for (auto _ : state) {
        // Each round: cp the file (the reference), then insert a tag into the copy in place.
        fs::remove(copy);
        // Removing the old copy stays outside the timing, and cp creates a new file each round; in
        // the first round there is nothing to remove.
        auto t0 = std::chrono::steady_clock::now();
        auto cp = snq::Process::run({"/bin/cp", source.string(), copy.string()});
        auto t1 = std::chrono::steady_clock::now();
        if (!cp || cp->status.code != 0) {
            state.SkipWithError("cp failed");
            // SkipWithError does not leave a range-based loop by itself, hence the break; the
            // cleanup after the loop still runs.
            break;
        }
        bool ok = snq::ID3v2Helper::insertTagAtStartOfFile(copy, tag);
        auto t2 = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("insertion failed");
            break;
        }
        cpTotal += seconds(t1 - t0);
        insertTotal += seconds(t2 - t1);
        // Only the insertion counts as the benchmark's own time; cp shows up in the counters
        // alone.
        state.SetIterationTime(seconds(t2 - t1));
    }
    long rssAfter = peakRssKiB();
    state.counters["cp_s"] = cpTotal / static_cast<double>(state.iterations());
    state.counters["insert_s"] = insertTotal / static_cast<double>(state.iterations());
    // Totals of 1.0 s for cp and 1.1 s for insertion give 1.1; with no completed round it is 0.
    state.counters["ratio"] = cpTotal > 0 ? insertTotal / cpTotal : 0;
    state.counters["rss_growth_KiB"] = static_cast<double>(rssAfter - rssBefore);
    fs::remove_all(dir);
}
// SetIterationTime takes effect through UseManualTime; the fixed count limits the run to five full
// copies.
BENCHMARK(BM_Id3InsertVsCp)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
