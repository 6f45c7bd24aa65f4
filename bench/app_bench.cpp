// SPDX-License-Identifier: GPL-3.0-or-later
// The whole program's cost (make bench-app; needs a display and a session bus, which the make
// target provides with Xvfb and dbus-run-session). Sonquill plays and records a 128 kb/s MP3
// station of a real Icecast server on 127.0.0.1 while `ffmpeg -i URL -f aiff` records the same
// stream over the same time, and the CPU of Sonquill's whole process tree (the program and its
// web processes) is reported against ffmpeg's. Also reported: the tree's peak resident memory
// (summed over its processes) and its peak proportional memory, and the start-up to the first
// window against WebKitGTK's own minimal browser started the same way (medians of five launches
// each, taking turns, after one unmeasured launch of each).
// SNQ_BENCH_APP_SECONDS sets the recording period (default 60).
#include "platform/core/Process.h"
#include "fixtures/IcecastServer.h"
#include "fixtures/TempDir.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

// The built program, or a copy of its tree named by SNQ_PREFIX.
fs::path prefix() {
    const char* env = std::getenv("SNQ_PREFIX");
    return fs::path(env != nullptr && *env != '\0' ? env : SNQ_BENCH_PREFIX);
}

// ---- the process tree ----------------------------------------------------------------------

struct ProcStat {
    pid_t parent = 0;
    double cpuSeconds = 0; // user + system
};

std::optional<ProcStat> readStat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    ProcStat stat;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 4)
            stat.parent = pid_t(std::stol(field));
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    stat.cpuSeconds = double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    return stat;
}

// `root` and every process below it.
std::vector<pid_t> processTree(pid_t root) {
    std::map<pid_t, pid_t> parents;
    if (DIR* dir = ::opendir("/proc")) {
        while (dirent* e = ::readdir(dir)) {
            const pid_t pid = pid_t(std::atol(e->d_name));
            if (pid > 0)
                if (auto s = readStat(pid))
                    parents[pid] = s->parent;
        }
        ::closedir(dir);
    }
    std::vector<pid_t> tree;
    for (const auto& [pid, parent] : parents) {
        for (pid_t p = pid; p > 1; p = parents.count(p) ? parents[p] : 0)
            if (p == root) {
                tree.push_back(pid);
                break;
            }
    }
    return tree;
}

// A "Key:   123 kB" line of a /proc file, in KiB (0 when missing or unreadable).
long procKiB(const std::string& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return 0;
}

struct TreeSample {
    double cpuSeconds = 0;
    long rssKiB = 0;
    long pssKiB = 0;
    int processes = 0;
};

TreeSample sampleTree(pid_t root) {
    TreeSample sample;
    for (pid_t pid : processTree(root)) {
        const std::string base = "/proc/" + std::to_string(pid);
        if (auto s = readStat(pid))
            sample.cpuSeconds += s->cpuSeconds;
        sample.rssKiB += procKiB(base + "/status", "VmRSS:");
        sample.pssKiB += procKiB(base + "/smaps_rollup", "Pss:");
        ++sample.processes;
    }
    return sample;
}

// ---- the first window ----------------------------------------------------------------------

// Watches the display for the first top-level window of real size to be mapped.
class FirstWindow {
  public:
    FirstWindow() : display_(XOpenDisplay(nullptr)) {
        if (display_ != nullptr) {
            XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
            XSync(display_, True);
        }
    }
    ~FirstWindow() {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    FirstWindow(const FirstWindow&) = delete;
    FirstWindow& operator=(const FirstWindow&) = delete;

    bool ok() const { return display_ != nullptr; }

    // Seconds from `start` to the first map of a top-level window of at least 200 by 150
    // pixels; nullopt when none comes within `timeout`.
    std::optional<double> wait(std::chrono::steady_clock::time_point start,
                               std::chrono::seconds timeout) {
        const auto deadline = start + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type != MapNotify || event.xmap.override_redirect)
                    continue;
                const auto at = std::chrono::steady_clock::now();
                XWindowAttributes attributes{};
                if (XGetWindowAttributes(display_, event.xmap.window, &attributes) &&
                    attributes.width >= 200 && attributes.height >= 150)
                    return std::chrono::duration<double>(at - start).count();
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&fd, 1, 5);
        }
        return std::nullopt;
    }

  private:
    Display* display_;
};

// A home of the benchmark's own for everything it starts (preferences, recordings, caches),
// set in this process's environment so every child inherits it.
class PrivateHome {
  public:
    PrivateHome() {
        const std::string h = home_.path().string();
        ::setenv("HOME", h.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (h + "/.local/share").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (h + "/.cache").c_str(), 1);
        ::setenv("SNQ_PREFIX", prefix().c_str(), 1);
        ::setenv("SNQ_AUDIO_OUTPUT", "null", 1);
    }
    const fs::path& path() const { return home_.path(); }

  private:
    snq::test::TempDir home_;
};

// Starts argv with the environment and measures the time to its first window; the process
// keeps running in `process`.
std::optional<double> launch(snq::Process& process, const std::vector<std::string>& argv,
                             std::string* error) {
    FirstWindow window;
    if (!window.ok()) {
        *error = "no display";
        return std::nullopt;
    }
    snq::Process::Options options;
    options.argv = argv;
    options.out = snq::Process::Stdio::Null;
    options.err = snq::Process::Stdio::Null;
    const auto start = std::chrono::steady_clock::now();
    if (!process.start(options, error))
        return std::nullopt;
    auto seconds = window.wait(start, 30s);
    if (!seconds)
        *error = "no window from " + argv[0];
    return seconds;
}

// One launch to its first window, ended before the next one.
std::optional<double> startupOnce(const std::vector<std::string>& argv, std::string* error) {
    snq::Process process;
    auto t = launch(process, argv, error);
    std::this_thread::sleep_for(500ms); // what runs after the window settles before the stop
    process.stop(3000ms);
    return t;
}

struct Startups {
    double ours = 0;
    std::optional<double> reference;
};

// Medians of five launches of each program, the two taking turns so that a change of the
// machine's load falls on both, after one unmeasured launch of each.
std::optional<Startups> startupMedians(const std::vector<std::string>& ours,
                                       const std::vector<std::string>& reference,
                                       std::string* error) {
    constexpr int kLaunches = 5;
    const bool withReference = fs::exists(reference.front());
    std::vector<double> a, b;
    for (int i = 0; i <= kLaunches; ++i) {
        auto t = startupOnce(ours, error);
        if (!t)
            return std::nullopt;
        if (i > 0)
            a.push_back(*t);
        if (withReference)
            if (auto r = startupOnce(reference, error); r && i > 0)
                b.push_back(*r);
    }
    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    Startups result;
    result.ours = median(a);
    if (b.size() == std::size_t(kLaunches))
        result.reference = median(b);
    return result;
}

// Runs one of the program's command-line tools; true when it exits with 0.
bool tool(const char* name, const std::vector<std::string>& arguments,
          std::string* answer = nullptr) {
    std::vector<std::string> argv = {(prefix() / "bin" / name).string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto result = snq::Process::run(argv);
    if (answer != nullptr && result)
        *answer = result->out;
    return result && result->status.exited && result->status.code == 0;
}

template <class Condition> bool waitUntil(Condition condition, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

std::uintmax_t aiffBytesBelow(const fs::path& folder) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".aiff")
            total += it->file_size(ec);
    return total;
}

void BM_PlayAndRecordStation(benchmark::State& state) {
    const char* env = std::getenv("SNQ_BENCH_APP_SECONDS");
    const int period = env != nullptr && std::atoi(env) >= 10 ? std::atoi(env) : 60;
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        state.SkipWithError("needs a display and a session bus: run it with make bench-app");
        return;
    }
    snq::test::IcecastServer server;
    std::string error;
    if (!server.start(&error) || !server.startSource({}, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string url = server.url("/radio.mp3");
    const std::string sonquill = (prefix() / "bin" / "sonquill").string();

    for (auto _ : state) {
        PrivateHome home;
        // Recordings stay AIFF (no encoding runs during or after the measurement), and the
        // update check stays off (nothing outside this machine is reached).
        if (!tool("sonquill-defaults", {"write", "Encoder", "2"}) ||
            !tool("sonquill-defaults", {"write", "AutoVersionCheck", "false"})) {
            state.SkipWithError("sonquill-defaults failed");
            return;
        }
        snq::Process program;
        if (!launch(program, {sonquill}, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::string answer;
        if (!waitUntil([] { return tool("sonquill-remote", {"isPlaying"}); }, 20s) ||
            !tool("sonquill-remote", {"connectToURL", "--toURL", url}) ||
            !waitUntil(
                [&] {
                    return tool("sonquill-remote", {"isPlaying"}, &answer) &&
                           answer.find("true") == 0;
                },
                30s)) {
            state.SkipWithError("Sonquill did not play the station");
            return;
        }
        if (!tool("sonquill-remote", {"startRecording", "--broadcastername", "Bench"})) {
            state.SkipWithError("Sonquill did not start recording");
            return;
        }
        snq::test::TempDir scratch;
        snq::Process ffmpeg;
        snq::Process::Options options;
        options.argv = {"/usr/bin/ffmpeg",
                        "-nostdin",
                        "-loglevel",
                        "error",
                        "-y",
                        "-i",
                        url,
                        "-f",
                        "aiff",
                        (scratch / "ffmpeg.aiff").string()};
        if (!ffmpeg.start(options, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }

        const TreeSample ourStart = sampleTree(program.pid());
        const TreeSample refStart = sampleTree(ffmpeg.pid());
        TreeSample peak = ourStart;
        const auto wallStart = std::chrono::steady_clock::now();
        for (int s = 0; s < period; ++s) {
            std::this_thread::sleep_until(wallStart + std::chrono::seconds(s + 1));
            const TreeSample now = sampleTree(program.pid());
            peak.rssKiB = std::max(peak.rssKiB, now.rssKiB);
            peak.pssKiB = std::max(peak.pssKiB, now.pssKiB);
            peak.processes = std::max(peak.processes, now.processes);
        }
        const TreeSample ourEnd = sampleTree(program.pid());
        const TreeSample refEnd = sampleTree(ffmpeg.pid());
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        ffmpeg.stop(2000ms);
        const bool stopped = tool("sonquill-remote", {"stopRecording"});
        tool("sonquill-remote", {"terminateSNQ"});
        program.waitFor(15s);
        program.stop(2000ms);
        const std::uintmax_t recorded = aiffBytesBelow(home.path());
        if (!stopped || recorded < std::uintmax_t(period) * 44100 * 4 / 2) {
            state.SkipWithError("the recording is missing or short");
            return;
        }

        const double ourCpu = ourEnd.cpuSeconds - ourStart.cpuSeconds;
        const double refCpu = refEnd.cpuSeconds - refStart.cpuSeconds;
        const double ratio = refCpu > 0 ? ourCpu / refCpu : 0;
        state.counters["tree_to_ffmpeg_cpu"] = ratio;
        state.counters["tree_cpu_s_per_min"] = ourCpu * 60.0 / wall;
        state.counters["ffmpeg_cpu_s_per_min"] = refCpu * 60.0 / wall;
        state.counters["peak_rss_mib"] = double(peak.rssKiB) / 1024.0;
        state.counters["peak_pss_mib"] = double(peak.pssKiB) / 1024.0;
        std::printf("whole program over %.0f s: tree %.2f CPU s/min (%d processes), ffmpeg -f aiff "
                    "%.2f CPU s/min; ratio %.2f (goal <= 4.0); peak RSS %.0f MiB, peak PSS %.0f "
                    "MiB (goal <= 300)\n",
                    wall, ourCpu * 60.0 / wall, peak.processes, refCpu * 60.0 / wall, ratio,
                    double(peak.rssKiB) / 1024.0, double(peak.pssKiB) / 1024.0);
    }
}

// Start-up to the first window against the minimal browser; run alone with
// --benchmark_filter=StartUp.
void BM_StartUp(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        state.SkipWithError("needs a display and a session bus: run it with make bench-app");
        return;
    }
    const std::string sonquill = (prefix() / "bin" / "sonquill").string();
    for (auto _ : state) {
        PrivateHome home;
        if (!tool("sonquill-defaults", {"write", "AutoVersionCheck", "false"})) {
            state.SkipWithError("sonquill-defaults failed");
            return;
        }
        std::string error;
        const auto startups = startupMedians({sonquill}, {kMiniBrowser, "about:blank"}, &error);
        if (!startups) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.counters["startup_s"] = startups->ours;
        std::printf("start-up %.3f s", startups->ours);
        if (const auto reference = startups->reference) {
            state.counters["minibrowser_startup_s"] = *reference;
            state.counters["startup_ratio"] = startups->ours / *reference;
            std::printf(", minimal browser %.3f s, ratio %.2f (goal <= 1.1, or <= 1.0 s)",
                        *reference, startups->ours / *reference);
        }
        std::printf("\n");
    }
}

} // namespace

BENCHMARK(BM_StartUp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PlayAndRecordStation)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
