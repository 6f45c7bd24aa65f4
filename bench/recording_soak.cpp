// SPDX-License-Identifier: GPL-3.0-or-later
// A long recording by the real program, checked sample by sample (not part of the test suite;
// scripts/soak-recording.sh runs it under Xvfb and a session bus of its own).
//
// A local Icecast station plays one tone on the left channel (441 Hz: a period of exactly 100
// samples) and another on the right (44100/127 Hz: 127 samples). bin/sonquill, with a home of
// its own, plays the station, records it as AIFF and splits every few seconds for the given
// time. Afterwards the segments are read in order as one stream and the phase of both tones is
// measured block by block: a sample lost or doubled anywhere (inside a segment or where two
// segments meet) moves both phases, and the two periods together tell the number of samples
// (up to a multiple of 12,700, 0.29 s). Quiet blocks (a gap or an underrun) are counted apart.
// The resident memory of the program is read every 10 s: the report gives it one minute into the
// recording and at the end.
//
//   recording_soak [--seconds N (3600)] [--split-seconds S (6)] [--keep FOLDER]
//
// Exit status 0 when nothing was lost or doubled, 1 when something was, 2 when the run itself
// failed.
#include "platform/Defaults.h"
#include "platform/Process.h"
#include "platform/Resources.h"
#include "support/IcecastServer.h"
#include "support/TempDir.h"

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

constexpr int kLeftPeriod = 100;                   // samples; 441 Hz
constexpr int kRightPeriod = 127;                  // samples; 347.24 Hz
constexpr int kBlock = kLeftPeriod * kRightPeriod; // whole periods of both tones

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

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// The sound data of a 16-bit stereo AIFF file (its SSND chunk), as interleaved samples.
std::optional<std::vector<std::int16_t>> readAiff(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "FORM", 4) != 0)
        return std::nullopt;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = be32(&bytes[at + 4]);
        if (std::memcmp(&bytes[at], "SSND", 4) == 0) {
            const std::size_t begin = at + 16 + be32(&bytes[at + 8]);
            const std::size_t end = std::min<std::size_t>(at + 8 + size, bytes.size());
            std::vector<std::int16_t> samples;
            samples.reserve((end - begin) / 2);
            for (std::size_t i = begin; i + 1 < end; i += 2)
                samples.push_back(std::int16_t((bytes[i] << 8) | bytes[i + 1]));
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// Phase (radians) and amplitude of a tone with `period` samples in one channel of a block
// starting at frame `first` of the whole recording, measured against that frame's expected
// phase: constant over the recording as long as no frame is lost or repeated.
struct Tone {
    double phase = 0;
    double amplitude = 0;
};

Tone measure(const std::int16_t* frames, std::int64_t first, int channel, int period) {
    std::vector<double> cosine(static_cast<std::size_t>(period)), sine(cosine.size());
    for (int k = 0; k < period; ++k) {
        cosine[std::size_t(k)] = std::cos(2 * std::numbers::pi * k / period);
        sine[std::size_t(k)] = std::sin(2 * std::numbers::pi * k / period);
    }
    double i = 0, q = 0;
    auto k = std::size_t(first % period);
    for (int n = 0; n < kBlock; ++n, k = k + 1 == std::size_t(period) ? 0 : k + 1) {
        const double x = frames[2 * n + channel];
        i += x * cosine[k];
        q += x * sine[k];
    }
    return {std::atan2(q, i), 2 * std::hypot(i, q) / kBlock};
}

// The change of phase from `a` to `b` in samples of a tone with `period`, in (-period/2,
// period/2].
double shiftInSamples(double a, double b, int period) {
    double d = std::remainder(b - a, 2 * std::numbers::pi);
    return d / (2 * std::numbers::pi) * period;
}

// The shift s (frames; positive: frames repeated, negative: lost) with s = left (mod 100) and
// s = right (mod 127), nearest to zero.
long framesMoved(long left, long right) {
    for (long s = 0; s <= kBlock / 2; ++s)
        for (long candidate : {s, -s})
            if ((candidate - left) % kLeftPeriod == 0 && (candidate - right) % kRightPeriod == 0)
                return candidate;
    return 0;
}

// Follows the two tones' phases block by block over the segments, read in order as one stream.
class Analysis {
  public:
    std::int64_t segments = 0;
    std::int64_t frames = 0;
    std::int64_t blocks = 0;
    std::int64_t quietBlocks = 0;
    std::int64_t framesLost = 0;
    std::int64_t framesRepeated = 0;
    std::vector<std::string> events; // where and how much

    void add(const fs::path& segment) {
        auto samples = readAiff(segment);
        if (!samples) {
            events.push_back("unreadable: " + segment.string());
            return;
        }
        ++segments;
        segment_ = segment.filename().string();
        pending_.insert(pending_.end(), samples->begin(), samples->end());
        std::size_t used = 0;
        for (; used + 2 * kBlock <= pending_.size(); used += 2 * kBlock)
            block(pending_.data() + used);
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(used));
        frames += std::int64_t(samples->size() / 2);
    }

  private:
    void block(const std::int16_t* samples) {
        const std::int64_t first = blocks * kBlock;
        ++blocks;
        const Tone l = measure(samples, first, 0, kLeftPeriod);
        const Tone r = measure(samples, first, 1, kRightPeriod);
        if (reference_ == 0)
            reference_ = std::min(l.amplitude, r.amplitude);
        const std::string where = " frame " + std::to_string(first) + " (" + segment_ + ")";
        if (l.amplitude < reference_ / 2 || r.amplitude < reference_ / 2) {
            ++quietBlocks;
            events.push_back("quiet block at" + where);
            return; // the phases after it are compared with the ones before it
        }
        if (!left_) {
            left_ = l;
            right_ = r;
            return;
        }
        const double dl = shiftInSamples(left_->phase, l.phase, kLeftPeriod);
        const double dr = shiftInSamples(right_->phase, r.phase, kRightPeriod);
        const bool moved = std::abs(dl) >= 0.5 || std::abs(dr) >= 0.5;
        if (moved && pendingAt_.empty()) {
            // A block that holds the jump measures part of it: the next one shows all of it.
            pendingAt_ = where;
            return;
        }
        if (!pendingAt_.empty()) {
            const long s = framesMoved(std::lround(dl), std::lround(dr));
            if (s != 0) {
                (s > 0 ? framesRepeated : framesLost) += std::abs(s);
                events.push_back(std::to_string(std::abs(s)) +
                                 (s > 0 ? " frame(s) repeated" : " frame(s) lost") + " near" +
                                 pendingAt_);
            }
            pendingAt_.clear();
        }
        // Followed block by block: the source's own tiny drift is not a jump.
        left_ = l;
        right_ = r;
    }

    std::vector<std::int16_t> pending_; // samples of the block not yet complete
    std::string segment_;
    double reference_ = 0;     // the tones' amplitude in the first block
    std::optional<Tone> left_; // of the last block that had both tones
    std::optional<Tone> right_;
    std::string pendingAt_; // a block whose phases moved, confirmed by the next one
};

// The AIFF files below `folder`, in the order of their names (their numbers).
std::vector<fs::path> segmentsIn(const fs::path& folder) {
    std::vector<fs::path> segments;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().extension() == ".aiff")
            segments.push_back(e.path());
    std::sort(segments.begin(), segments.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return segments;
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

} // namespace

int main(int argc, char** argv) {
    long seconds = 3600, splitSeconds = 6;
    std::optional<fs::path> keep, analyseOnly;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--split-seconds") == 0)
            splitSeconds = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = argv[i + 1];
        else if (std::strcmp(argv[i], "--analyse") == 0)
            analyseOnly = argv[i + 1];
    }
    if (analyseOnly) {
        // The segments of an earlier run (--keep), checked again.
        Analysis report;
        for (const auto& segment : segmentsIn(*analyseOnly))
            report.add(segment);
        return printReport(report) ? 0 : 1;
    }
    if (seconds < 10 || splitSeconds < 1) {
        std::fprintf(stderr,
                     "usage: recording_soak [--seconds N] [--split-seconds S] [--keep DIR]\n");
        return 2;
    }

    // A home of its own, read by this process's defaults and by the program it starts.
    snq::test::TempDir home;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        ::setenv(name, (std::string(name) == "HOME" ? home.path() : home / name).c_str(), 1);
    ::setenv("SNQ_AUDIO_OUTPUT", "null", 1);
    const fs::path downloads = keep ? *keep : home / "Recordings";
    fs::create_directories(downloads);
    snq::Defaults& defaults = snq::Defaults::shared();
    defaults.setString("HomePage", "");
    defaults.setBool("AutoVersionCheck", false);
    defaults.setString("DownloadPath", downloads.string());
    defaults.setInteger("Encoder", 2); // AIFF: the files are what the program wrote
    defaults.setInteger("SplitMethod", 2);
    defaults.setInteger("SplitTimeMethod", 1);
    defaults.setDouble("AutoSplitMinutes", double(splitSeconds) / 60.0);

    snq::test::IcecastServer server;
    std::string error;
    snq::test::IcecastServer::Source source;
    source.frequency = 44100 / kLeftPeriod;
    source.rightFrequency = 44100.0 / kRightPeriod;
    if (!server.start(&error) || !server.startSource(source, &error)) {
        std::fprintf(stderr, "soak: the station did not start: %s\n", error.c_str());
        return 2;
    }

    // The program's log goes where this one's goes (the script keeps it in a file).
    snq::Process program;
    snq::Process::Options options;
    options.argv = {(snq::resources::prefix() / "bin" / "sonquill").string()};
    options.in = snq::Process::Stdio::Null;
    if (!program.start(options, &error)) {
        std::fprintf(stderr, "soak: %s\n", error.c_str());
        return 2;
    }
    if (!waitUntil([] { return remote({"isRecording"}).has_value(); }, 60s)) {
        std::fprintf(stderr, "soak: the program did not answer\n");
        return 2;
    }
    remote({"connectToURL", "--toURL", server.url(source.mount)});
    if (!waitUntil([] { return remote({"isPlaying"}) == "true\n"; }, 60s)) {
        std::fprintf(stderr, "soak: the station did not play\n");
        return 2;
    }
    std::this_thread::sleep_for(2s);
    if (!remote({"startRecording", "--broadcastername", "Soak", "--showname", "Tone"})) {
        std::fprintf(stderr, "soak: the recording did not start\n");
        return 2;
    }
    const auto started = Clock::now();
    long rssFirstMinute = -1, rssPeak = 0, rssEnd = -1;
    bool stillRecording = true;
    for (auto next = started + 10s; Clock::now() - started < std::chrono::seconds(seconds);
         next += 10s) {
        std::this_thread::sleep_until(next);
        const long rss = residentKiB(program.pid());
        rssPeak = std::max(rssPeak, rss);
        if (rssFirstMinute < 0 && Clock::now() - started >= 60s)
            rssFirstMinute = rss;
        rssEnd = rss;
        if (remote({"isRecording"}) != "true\n") {
            stillRecording = false;
            std::fprintf(stderr, "soak: the recording ended by itself after %lld s\n",
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                    Clock::now() - started)
                                                    .count()));
            break;
        }
        std::fprintf(
            stderr, "soak: %lld s, resident %ld KiB\n",
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count()),
            rss);
    }
    remote({"stopRecording"});
    // The last segment is handed over once its file is closed on the worker.
    waitUntil(
        [&] {
            for (const auto& e : fs::recursive_directory_iterator(downloads))
                if (e.path().extension() == ".tmp")
                    return false;
            return true;
        },
        30s);
    std::this_thread::sleep_for(2s);
    remote({"terminateSNQ"});
    if (!program.waitFor(30s))
        program.stop(5000ms);

    const std::vector<fs::path> segments = segmentsIn(downloads);
    Analysis report;
    for (const auto& segment : segments)
        report.add(segment);

    std::printf("recording: %ld s asked, splits every %ld s%s\n", seconds, splitSeconds,
                stillRecording ? "" : " (ENDED EARLY)");
    std::printf("resident memory: %ld KiB after the first minute, %ld KiB at the end (%+ld KiB), "
                "peak %ld KiB\n",
                rssFirstMinute, rssEnd, rssEnd - rssFirstMinute, rssPeak);
    const bool clean = printReport(report) && stillRecording;
    return clean ? 0 : 1;
}
