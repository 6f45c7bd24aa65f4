// SPDX-License-Identifier: GPL-3.0-or-later
// The stream player's cost while it plays a 128 kb/s MP3 station (a real Icecast server fed by
// ffmpeg, the null audio device), against `ffmpeg -i URL -f null -` decoding the same stream
// over the same time in the same run. Reports the CPU of the player's own threads and of the
// whole process as a share of one core, the ratio of the player's threads to ffmpeg, and the
// resident memory at the start and the end of the period (flat is the goal).
// SNQ_BENCH_PLAYER_SECONDS sets the period (default 60; 600 for the ten-minute memory check).
#include "platform/core/Process.h"
#include "platform/player/StreamPlayer.h"
#include "fixtures/IcecastServer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <glib.h>
#include <malloc.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// CPU seconds of this process's threads named `name` (all threads when empty).
double threadCpu(const std::string& name) {
    const double tick = double(::sysconf(_SC_CLK_TCK));
    double total = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr)
        return 0;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        if (!name.empty() && text.substr(open + 1, close - open - 1) != name)
            continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::stoull(field);
            if (i == 15)
                stime = std::stoull(field);
        }
        total += double(utime + stime) / tick;
    }
    ::closedir(dir);
    return total;
}

// Bytes handed out by malloc and not yet freed, all arenas: unlike the resident size, this does
// not move with fragmentation or arenas kept for later, so it shows a leak for what it is.
long heapInUseKiB() {
    return static_cast<long>(mallinfo2().uordblks / 1024);
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// Runs the default main context for `ms` (blocking, not polling, so the main thread costs
// what it would cost in the program).
void runMainLoop(guint ms) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(
        ms,
        [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

void BM_PlayMp3Station(benchmark::State& state) {
    const char* env = std::getenv("SNQ_BENCH_PLAYER_SECONDS");
    const int period = env != nullptr && std::atoi(env) > 5 ? std::atoi(env) : 60;

    snq::test::IcecastServer server;
    std::string error;
    if (!server.start(&error) || !server.startSource({}, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string url = server.url("/radio.mp3");

    for (auto _ : state) {
        snq::StreamPlayer player;
        player.play(url);
        runMainLoop(3000); // connected and playing; the burst on connect is behind us
        if (player.state() != snq::StreamPlayer::State::Playing) {
            state.SkipWithError("the player did not play");
            return;
        }

        rusage childrenBefore{};
        ::getrusage(RUSAGE_CHILDREN, &childrenBefore);
        snq::Process reference;
        snq::Process::Options options;
        options.argv = {"/usr/bin/ffmpeg",      "-nostdin", "-loglevel", "error", "-i", url, "-t",
                        std::to_string(period), "-f",       "null",      "-"};
        options.out = snq::Process::Stdio::Null;
        if (!reference.start(options, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }

        const long rssStart = residentKiB();
        const long heapStart = heapInUseKiB();
        const double playerBefore = threadCpu("snq-player");
        rusage selfBefore{};
        ::getrusage(RUSAGE_SELF, &selfBefore);
        const auto wallStart = std::chrono::steady_clock::now();

        if (std::getenv("SNQ_BENCH_PLAYER_TRACE") != nullptr) {
            for (int t = 0; t < period; t += 10) {
                runMainLoop(10000);
                std::printf("  %3d s: RSS %ld KiB, heap in use %ld KiB\n", t + 10, residentKiB(),
                            heapInUseKiB());
            }
        } else {
            runMainLoop(static_cast<guint>(period) * 1000);
        }

        rusage selfAfter{};
        ::getrusage(RUSAGE_SELF, &selfAfter);
        const double playerCpu = threadCpu("snq-player") - playerBefore;
        const long rssEnd = residentKiB();
        const long heapEnd = heapInUseKiB();
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const bool stillPlaying = player.state() == snq::StreamPlayer::State::Playing;
        player.stop();

        reference.wait();
        rusage childrenAfter{};
        ::getrusage(RUSAGE_CHILDREN, &childrenAfter);
        const double ffmpegCpu = seconds(childrenAfter.ru_utime) + seconds(childrenAfter.ru_stime) -
                                 seconds(childrenBefore.ru_utime) -
                                 seconds(childrenBefore.ru_stime);
        const double processCpu = seconds(selfAfter.ru_utime) + seconds(selfAfter.ru_stime) -
                                  seconds(selfBefore.ru_utime) - seconds(selfBefore.ru_stime);

        state.counters["player_threads_core_pct"] = 100.0 * playerCpu / wall;
        state.counters["process_core_pct"] = 100.0 * processCpu / wall;
        state.counters["ffmpeg_core_pct"] = 100.0 * ffmpegCpu / wall;
        state.counters["player_to_ffmpeg"] = ffmpegCpu > 0 ? playerCpu / ffmpegCpu : 0;
        state.counters["rss_start_kib"] = double(rssStart);
        state.counters["rss_growth_kib"] = double(rssEnd - rssStart);
        state.counters["heap_growth_kib"] = double(heapEnd - heapStart);
        std::printf(
            "stream player over %.0f s: player threads %.2f%% of a core, whole process %.2f%%, "
            "ffmpeg -f null %.2f%%; player/ffmpeg %.2f; RSS %ld KiB -> %ld KiB; "
            "heap in use %ld KiB -> %ld KiB%s\n",
            wall, 100.0 * playerCpu / wall, 100.0 * processCpu / wall, 100.0 * ffmpegCpu / wall,
            ffmpegCpu > 0 ? playerCpu / ffmpegCpu : 0.0, rssStart, rssEnd, heapStart, heapEnd,
            stillPlaying ? "" : " (the player had stopped playing)");
    }
}

} // namespace

BENCHMARK(BM_PlayMp3Station)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
