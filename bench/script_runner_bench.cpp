// SPDX-License-Identifier: GPL-3.0-or-later
// The script handler runner's own cost per call.
//
// BM_RunnerOverheadPerCall: a handler that does nothing, called the way the program calls every
// handler: the library file read, a fresh Lua state with the host module, the bytecode loaded,
// the subroutine event's arguments handed over, the state closed. Reference in the same run:
// starting and reaping /bin/true. Counters: call_ms (goal < 2) and ratio = call time / process
// start time.
//
// BM_RunnerOverheadLoaded: the same with the library's bytes already in memory (the runner
// alone).
#include "platform/core/Process.h"
#include "scripting/RunCompiledScript.h"
#include "scripting/ScriptLibrary.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

const std::string kLibrary = std::string(SNQ_BENCH_SCRIPTS_DIR) + "/Noop.scpt";

snq::SubroutineEvent noopEvent() {
    // Arguments like those of a real call, so their conversion is part of the cost.
    snq::SubroutineEvent event("noop");
    event.addUnicodeText("/home/user/Music/Sonquill/Radio Ünï 001.aiff")
        .addText("Sonquill")
        .addShort(1);
    return event;
}

void BM_RunnerOverheadPerCall(benchmark::State& state) {
    const snq::SubroutineEvent event = noopEvent();
    const int callsPerRound = 100;
    double callTotal = 0;
    double spawnTotal = 0;
    long calls = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < callsPerRound; ++i)
            if (snq::ScriptLibrary::call(kLibrary, event) != snq::kScriptNoErr)
                state.SkipWithError("the no-op handler failed");
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < callsPerRound; ++i)
            benchmark::DoNotOptimize(snq::Process::run({"/bin/true"}));
        auto t2 = std::chrono::steady_clock::now();
        callTotal += seconds(t1 - t0);
        spawnTotal += seconds(t2 - t1);
        calls += callsPerRound;
        state.SetIterationTime(seconds(t1 - t0) / callsPerRound);
    }
    state.counters["call_ms"] = callTotal / static_cast<double>(calls) * 1000.0;
    state.counters["spawn_true_ms"] = spawnTotal / static_cast<double>(calls) * 1000.0;
    state.counters["ratio"] = spawnTotal > 0 ? callTotal / spawnTotal : 0;
}
BENCHMARK(BM_RunnerOverheadPerCall)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

void BM_RunnerOverheadLoaded(benchmark::State& state) {
    const snq::ScriptDescriptor script = snq::ScriptLibrary::load(kLibrary);
    const snq::SubroutineEvent event = noopEvent();
    for (auto _ : state)
        if (snq::RunCompiledScript(script, event) != snq::kScriptNoErr)
            state.SkipWithError("the no-op handler failed");
}
BENCHMARK(BM_RunnerOverheadLoaded)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
