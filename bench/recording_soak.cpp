// SPDX-License-Identifier: GPL-3.0-or-later
// A long recording by the real program, checked sample by sample (not part of the test suite;
// scripts/soak-recording.sh runs it under Xvfb and a session bus of its own).
//
// Local Icecast stations play one tone on the left channel (441 Hz: a period of exactly 100
// samples) and another on the right (44100/127 Hz: 127 samples), and change their stream titles
// every few seconds, with a quiet 15 s after every third change (long enough for the web engine
// to let go of what it made for the player page's last message). Several instances of bin/sonquill side by side, each with a home of its own,
// each play one station through its player page, record it as AIFF and split every few seconds
// for the given time. Afterwards each instance's segments are read in order as one stream and the
// phase of both tones is measured block by block (support/ToneContinuity.h): a sample lost or
// doubled anywhere, inside a segment or where two segments meet, is found and counted. The
// resident memory of each instance is read every 10 s: the report gives it one minute into the
// recording and at the end.
//
//   recording_soak [--seconds N (3600)] [--split-seconds S (6)] [--title-seconds T (4; 0: never)]
//                  [--instances I (2)] [--keep FOLDER]
//
// Exit status 0 when nothing was lost or doubled, 1 when something was, 2 when the run itself
// failed.
#include "platform/core/Defaults.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "fixtures/IcecastServer.h"
#include "fixtures/TempDir.h"
#include "fixtures/ToneContinuity.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using snq::test::tones::Analysis;

std::optional<std::string> remote(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {
        (snq::resources::prefix() / "bin" / "sonquill-remote").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto run = snq::Process::run(argv, std::string());
    if (!run || !run->status.exited || run->status.code != 0)
        return std::nullopt;
    return run->out;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(250ms);
    }
    return true;
}

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Prints what the analysis found; true when the recording is whole.
bool printReport(const Analysis& report) {
    std::printf("segments: %lld, frames: %lld (%.1f s), blocks checked: %lld, quiet blocks: %lld\n",
                static_cast<long long>(report.segments), static_cast<long long>(report.frames),
                double(report.frames) / 44100.0, static_cast<long long>(report.blocks),
                static_cast<long long>(report.quietBlocks));
    std::printf("frames lost: %lld, frames repeated: %lld\n",
                static_cast<long long>(report.framesLost),
                static_cast<long long>(report.framesRepeated));
    for (std::size_t i = 0; i < report.events.size() && i < 50; ++i)
        std::printf("  %s\n", report.events[i].c_str());
    if (report.events.size() > 50)
        std::printf("  ... %zu more\n", report.events.size() - 50);
    return report.framesLost == 0 && report.framesRepeated == 0 && report.quietBlocks == 0 &&
           report.segments > 0;
}

// One instance of the program and what it records.
struct Instance {
    fs::path home;
    fs::path downloads;
    std::string mount;
    snq::Process program;
    std::string snqid; // "SNQ<pid>": the address of its remote commands
    long rssFirstMinute = -1, rssPeak = 0, rssEnd = -1;
    bool recording = true; // until it stopped by itself or died
    std::string ended;     // how it ended, when it did
};

std::vector<std::pair<std::string, std::string>> homeEnvironment(const fs::path& home) {
    std::vector<std::pair<std::string, std::string>> env = {{"HOME", home.string()}};
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        env.emplace_back(name, (home / name).string());
    return env;
}

// The preferences file in an instance's home.
fs::path preferencesOf(const Instance& instance) {
    const std::string saved = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    ::setenv("XDG_CONFIG_HOME", (instance.home / "XDG_CONFIG_HOME").c_str(), 1);
    fs::path file = snq::Defaults::standardFile();
    if (saved.empty())
        ::unsetenv("XDG_CONFIG_HOME");
    else
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    return file;
}

std::optional<std::string> remoteTo(const Instance& instance, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin() + 1, {"--snqid", instance.snqid});
    return remote(std::move(arguments));
}

long secondsSince(Clock::time_point start) {
    return long(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
}

} // namespace

int main(int argc, char** argv) {
    long seconds = 3600, splitSeconds = 6, titleSeconds = 4, instances = 2;
    std::optional<fs::path> keep, analyseOnly;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--split-seconds") == 0)
            splitSeconds = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--title-seconds") == 0)
            titleSeconds = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--instances") == 0)
            instances = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = argv[i + 1];
        else if (std::strcmp(argv[i], "--analyse") == 0)
            analyseOnly = argv[i + 1];
    }
    if (analyseOnly) {
        // The segments of one instance of an earlier run (--keep FOLDER: FOLDER/<n>), checked
        // again.
        Analysis report;
        for (const auto& segment : snq::test::tones::segmentsIn(*analyseOnly))
            report.add(segment);
        return printReport(report) ? 0 : 1;
    }
    if (seconds < 10 || splitSeconds < 1 || titleSeconds < 0 || instances < 1 || instances > 8) {
        std::fprintf(stderr, "usage: recording_soak [--seconds N] [--split-seconds S] "
                             "[--title-seconds T] [--instances 1-8] [--keep DIR]\n");
        return 2;
    }

    snq::test::TempDir root;
    ::setenv("SNQ_AUDIO_OUTPUT", "null", 1);
    snq::test::IcecastServer server;
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "soak: the server did not start: %s\n", error.c_str());
        return 2;
    }

    std::vector<Instance> all(static_cast<std::size_t>(instances));
    for (std::size_t n = 0; n < all.size(); ++n) {
        Instance& in = all[n];
        in.home = root / ("home-" + std::to_string(n + 1));
        in.downloads = (keep ? *keep : root.path()) / std::to_string(n + 1);
        fs::create_directories(in.downloads);
        in.mount = "/soak-" + std::to_string(n + 1) + ".mp3";
        snq::test::IcecastServer::Source source;
        source.mount = in.mount;
        source.frequency = 44100 / snq::test::tones::kLeftPeriod;
        source.rightFrequency = 44100.0 / snq::test::tones::kRightPeriod;
        source.name = "Soak " + std::to_string(n + 1);
        if (!server.startSource(source, &error)) {
            std::fprintf(stderr, "soak: the station did not start: %s\n", error.c_str());
            return 2;
        }
        {
            fs::create_directories(preferencesOf(in).parent_path());
            snq::Defaults defaults(preferencesOf(in));
            defaults.setString("HomePage", "");
            defaults.setBool("AutoVersionCheck", false);
            defaults.setString("DownloadPath", in.downloads.string());
            defaults.setInteger("Encoder", 2); // AIFF: the files are what the program wrote
            defaults.setInteger("SplitMethod", 2);
            defaults.setInteger("SplitTimeMethod", 1);
            defaults.setDouble("AutoSplitMinutes", double(splitSeconds) / 60.0);
            defaults.setBool("ShowProgressWindow", false);
        }

        // Its log goes where this one's goes (the script keeps it in a file).
        snq::Process::Options options;
        options.argv = {(snq::resources::prefix() / "bin" / "sonquill").string()};
        options.in = snq::Process::Stdio::Null;
        options.env = homeEnvironment(in.home);
        if (!in.program.start(options, &error)) {
            std::fprintf(stderr, "soak: %s\n", error.c_str());
            return 2;
        }
        in.snqid = "SNQ" + std::to_string(in.program.pid());
        if (!waitUntil([&] { return remoteTo(in, {"isRecording"}).has_value(); }, 60s)) {
            std::fprintf(stderr, "soak: instance %zu did not answer\n", n + 1);
            return 2;
        }
        std::this_thread::sleep_for(5s);
        remoteTo(in, {"connectToURL", "--toURL", server.url(in.mount)});
        if (!waitUntil([&] { return remoteTo(in, {"isPlaying"}) == "true\n"; }, 60s)) {
            std::fprintf(stderr, "soak: instance %zu did not play its station\n", n + 1);
            return 2;
        }
    }
    std::this_thread::sleep_for(2s);
    for (std::size_t n = 0; n < all.size(); ++n) {
        if (!remoteTo(all[n], {"startRecording", "--broadcastername",
                               "Soak " + std::to_string(n + 1), "--showname", "Tone"})) {
            std::fprintf(stderr, "soak: instance %zu did not start recording\n", n + 1);
            return 2;
        }
    }

    const auto started = Clock::now();
    long titles = 0;
    auto nextTitle = started + std::chrono::seconds(titleSeconds);
    auto nextCheck = started + 10s;
    bool anyRecording = true;
    while (anyRecording && Clock::now() - started < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_until(std::min(titleSeconds > 0 ? nextTitle : nextCheck, nextCheck));
        if (titleSeconds > 0 && Clock::now() >= nextTitle) {
            ++titles;
            for (const Instance& in : all)
                server.setStreamTitle(in.mount, "Soak Artist - Song " + std::to_string(titles));
            nextTitle += titles % 3 == 0 ? 15s : std::chrono::seconds(titleSeconds);
        }
        if (Clock::now() < nextCheck)
            continue;
        nextCheck += 10s;
        anyRecording = false;
        for (std::size_t n = 0; n < all.size(); ++n) {
            Instance& in = all[n];
            if (!in.recording)
                continue;
            if (!in.program.isRunning()) {
                in.recording = false;
                auto status = in.program.waitFor(1s);
                in.ended = status && !status->exited
                               ? "died by signal " + std::to_string(status->signal)
                               : "exited";
                std::fprintf(stderr, "soak: instance %zu %s after %ld s\n", n + 1,
                             in.ended.c_str(), secondsSince(started));
                continue;
            }
            const long rss = residentKiB(in.program.pid());
            in.rssPeak = std::max(in.rssPeak, rss);
            if (in.rssFirstMinute < 0 && Clock::now() - started >= 60s)
                in.rssFirstMinute = rss;
            in.rssEnd = rss;
            if (remoteTo(in, {"isRecording"}) != "true\n") {
                in.recording = false;
                in.ended = "stopped recording by itself";
                std::fprintf(stderr, "soak: instance %zu %s after %ld s\n", n + 1,
                             in.ended.c_str(), secondsSince(started));
                continue;
            }
            anyRecording = true;
            std::fprintf(stderr, "soak: instance %zu, %ld s, %ld titles, resident %ld KiB\n",
                         n + 1, secondsSince(started), titles, rss);
        }
    }
    for (Instance& in : all) {
        if (!in.program.isRunning())
            continue;
        remoteTo(in, {"stopRecording"});
        // The last segment is handed over once its file is closed on the worker.
        waitUntil(
            [&] {
                for (const auto& e : fs::recursive_directory_iterator(in.downloads))
                    if (e.path().extension() == ".tmp")
                        return false;
                return true;
            },
            30s);
    }
    std::this_thread::sleep_for(2s);
    for (Instance& in : all) {
        remoteTo(in, {"terminateSNQ"});
        if (!in.program.waitFor(30s))
            in.program.stop(5000ms);
    }

    std::printf("recording: %ld s asked, %zu instance(s), splits every %ld s, a title change "
                "every %ld s (%ld changes)\n",
                seconds, all.size(), splitSeconds, titleSeconds, titles);
    bool clean = true;
    for (std::size_t n = 0; n < all.size(); ++n) {
        const Instance& in = all[n];
        std::printf("\ninstance %zu: %s\n", n + 1,
                    in.recording ? "recorded to the end" : ("ENDED EARLY: " + in.ended).c_str());
        std::printf("resident memory: %ld KiB after the first minute, %ld KiB at the end "
                    "(%+ld KiB), peak %ld KiB\n",
                    in.rssFirstMinute, in.rssEnd, in.rssEnd - in.rssFirstMinute, in.rssPeak);
        Analysis report;
        for (const auto& segment : snq::test::tones::segmentsIn(in.downloads))
            report.add(segment);
        clean = printReport(report) && in.recording && clean;
    }
    return clean ? 0 : 1;
}
