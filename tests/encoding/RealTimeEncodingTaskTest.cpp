// SPDX-License-Identifier: GPL-3.0-or-later
// Live encoders fed big-endian PCM through their input pipe, checked by decoding the result.
#include "encoding/RealTimeEncodingTask.h"
#include "capture/AIFFRecordingFile.h"
#include "capture/capture_ring.h"
#include "capture/coreaudio_writer.h"
#include "fixtures/AiffFixture.h"
#include "fixtures/EncodingTestSupport.h"
#include "fixtures/MainLoop.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace snq;
using namespace snq::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The file decoded by ffmpeg to interleaved 16-bit stereo at 44,100 Hz.
std::vector<std::int16_t> decode(const fs::path& file) {
    auto r = Process::run({"/usr/bin/ffmpeg", "-v", "error", "-i", file.string(), "-f", "s16le",
                           "-ac", "2", "-ar", "44100", "-"});
    std::vector<std::int16_t> samples;
    if (!r || r->status.code != 0)
        return samples;
    samples.resize(r->out.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(r->out[2 * i]) |
                                               (static_cast<std::uint8_t>(r->out[2 * i + 1]) << 8));
    return samples;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

class RealTimeEncodingTaskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        encodingDefaults();
        defaults_.set("LamePath", plist::Value("/usr/bin/lame"));
        defaults_.set("DownloadPath", plist::Value(download_.path().string()));
    }
    TempDir download_;
    ScopedDefaults defaults_;
};

TEST_F(RealTimeEncodingTaskTest, UnsupportedCodesGiveNothingAndCreateNoFile) {
    for (int code : {2, 8, 1, 5, 7, 42}) {
        auto task =
            RealTimeEncodingTask::initWithEncoder(code, download_ / "rec", encodingDefaults());
        EXPECT_EQ(task, nullptr) << code;
    }
    EXPECT_TRUE(fs::is_empty(download_.path()));
}

TEST_F(RealTimeEncodingTaskTest, CommandLines) {
    defaults_.set("VorbisChannels", plist::Value(1));
    defaults_.set("VorbisCompression", plist::Value(4.0));
    defaults_.set("FlacCompression", plist::Value(5));
    auto ogg = RealTimeEncodingTask::commandLine(4, encodingDefaults());
    ASSERT_FALSE(ogg.empty());
    EXPECT_EQ(std::vector<std::string>(ogg.begin() + 1, ogg.end()),
              (std::vector<std::string>{"--downmix", "-r", "-B", "16", "-C", "2", "-R", "44100",
                                        "--raw-endianness", "1", "-q", "4", "-Q", "-"}));
    auto flac = RealTimeEncodingTask::commandLine(6, encodingDefaults());
    EXPECT_EQ(
        std::vector<std::string>(flac.begin() + 1, flac.end()),
        (std::vector<std::string>{"--endian=big", "--channels=2", "--sample-rate=44100",
                                  "--force-raw-format", "--sign=signed", "--bps=16",
                                  "--totally-silent", "-f", "-5", "-o", "/proc/self/fd/1", "-"}));
    auto mp3 = RealTimeEncodingTask::commandLine(3, encodingDefaults());
    EXPECT_EQ(mp3, (std::vector<std::string>{"/usr/bin/lame", "-m", "j", "--vbr-new", "-V", "3",
                                             "-r", "--bitwidth", "16", "-s", "44.1", "--silent",
                                             "--big-endian", "-", "-"}));
}

// Two seconds of the test signal fed through the pipe as the capture writer would feed it:
// FLAC decodes sample for sample, Ogg Vorbis and MP3 by correlation. The MP3 must follow the
// signal, not its byte-swapped noise.
TEST_F(RealTimeEncodingTaskTest, FedStreamsDecodeToTheSourceSignal) {
    const auto source = makeStereoSignal(2.0);
    const std::string stream = bigEndianBytes(source);
    struct Case {
        int code;
        bool exact;
    };
    for (const Case c : {Case{6, true}, Case{4, false}, Case{3, false}}) {
        SCOPED_TRACE(c.code);
        auto task = RealTimeEncodingTask::initWithEncoder(
            c.code, download_ / ("live" + std::to_string(c.code)), encodingDefaults());
        ASSERT_NE(task, nullptr);
        fs::path target = task->targetPath();
        ASSERT_TRUE(fs::exists(target));
        // In pieces, as the writer delivers them.
        for (std::size_t at = 0; at < stream.size(); at += 17640)
            ASSERT_TRUE(writeAll(task->inputFileHandle(), stream.substr(at, 17640)));
        task->closeTask();
        EXPECT_EQ(task->inputFileHandle(), -1);
        ASSERT_TRUE(fs::exists(target));

        auto decoded = decode(target);
        ASSERT_FALSE(decoded.empty());
        if (c.exact) {
            EXPECT_TRUE(decoded == source) << "FLAC is lossless";
            continue;
        }
        // Encoders add a short delay at the start; 2,400 samples cover lame's.
        double left = bestCorrelation(source, decoded, 0, 2400);
        double right = bestCorrelation(source, decoded, 1, 2400);
        EXPECT_GT(left, 0.9);
        EXPECT_GT(right, 0.9);
    }
}

// A live FLAC file is renamed while flac writes it, as recording control names its segments.
// Midway it already decodes to what was fed so far (a crash leaves a playable file); at the end
// flac has filled in the length and MD5 at its new name.
TEST_F(RealTimeEncodingTaskTest, LiveFlacGetsItsLengthAndMd5WhateverItIsNamedMeanwhile) {
    const auto source = makeStereoSignal(5.0);
    const std::string stream = bigEndianBytes(source);
    auto task =
        RealTimeEncodingTask::initWithEncoder(6, download_ / "live.tmp", encodingDefaults());
    ASSERT_NE(task, nullptr);
    const fs::path standby = task->targetPath();
    const std::size_t half = stream.size() / 2;
    ASSERT_TRUE(writeAll(task->inputFileHandle(), stream.substr(0, half)));

    const fs::path named = download_ / "001 named.flac";
    fs::rename(standby, named);
    // flac writes whole frames as it goes; a copy taken now is what a crash would leave.
    std::vector<std::int16_t> midway;
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            fs::copy_file(named, download_ / "midway.flac", fs::copy_options::overwrite_existing);
            midway = decode(download_ / "midway.flac");
            return midway.size() >= source.size() / 4;
        },
        10s));
    ASSERT_LE(midway.size(), source.size());
    EXPECT_TRUE(std::equal(midway.begin(), midway.end(), source.begin()))
        << "midway the file decodes to the start of what was fed";

    ASSERT_TRUE(writeAll(task->inputFileHandle(), stream.substr(half)));
    task->closeTask();
    EXPECT_FALSE(fs::exists(standby));
    auto info = Process::run(
        {"/usr/bin/metaflac", "--show-total-samples", "--show-md5sum", named.string()});
    ASSERT_TRUE(info && info->status.code == 0);
    EXPECT_EQ(info->out.substr(0, info->out.find('\n')), std::to_string(source.size() / 2));
    EXPECT_EQ(info->out.find("00000000000000000000000000000000"), std::string::npos) << info->out;
    auto test = Process::run({"/usr/bin/flac", "--test", "--silent", named.string()});
    ASSERT_TRUE(test);
    EXPECT_EQ(test->status.code, 0) << test->err; // the MD5 matches what was decoded
    EXPECT_NEAR(std::stod(probe(named)["DURATION"]), 5.0, 0.1);
    EXPECT_TRUE(decode(named) == source);
}

TEST_F(RealTimeEncodingTaskTest, ByteSwappedStreamWouldNotMatch) {
    // Guards the check above: a stream read with the wrong byte order does not correlate.
    const auto source = makeStereoSignal(0.5);
    std::vector<std::int16_t> swapped(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        auto u = static_cast<std::uint16_t>(source[i]);
        swapped[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>((u >> 8) | (u << 8)));
    }
    EXPECT_LT(bestCorrelation(source, swapped, 0, 2400, 5000, 11025), 0.3);
}

TEST_F(RealTimeEncodingTaskTest, CloseAndRemovePrunesEmptyFoldersButNeverTheDownloadFolder) {
    fs::create_directories(download_ / "Station" / "Show");
    auto task = RealTimeEncodingTask::initWithEncoder(6, download_ / "Station" / "Show" / "standby",
                                                      encodingDefaults());
    ASSERT_NE(task, nullptr);
    task->closeTaskAndRemove();
    EXPECT_FALSE(fs::exists(download_ / "Station"));
    EXPECT_TRUE(fs::exists(download_.path()));
    task->closeTaskAndRemove(); // a second call does nothing

    // A folder that still holds something stays.
    fs::create_directories(download_ / "Kept");
    std::ofstream(download_ / "Kept" / "other.flac") << "x";
    auto second = RealTimeEncodingTask::initWithEncoder(6, download_ / "Kept" / "standby",
                                                        encodingDefaults());
    ASSERT_NE(second, nullptr);
    second->closeTaskAndRemove();
    EXPECT_FALSE(fs::exists(download_ / "Kept" / "standby.flac"));
    EXPECT_TRUE(fs::exists(download_ / "Kept" / "other.flac"));

    // Directly in the download folder: the file goes, the folder stays.
    auto third = RealTimeEncodingTask::initWithEncoder(4, download_ / "top", encodingDefaults());
    ASSERT_NE(third, nullptr);
    third->closeTaskAndRemove();
    EXPECT_TRUE(fs::exists(download_.path()));
    EXPECT_FALSE(fs::exists(download_ / "top.ogg"));
}

TEST_F(RealTimeEncodingTaskTest, MissingEncoderOrUncreatableTargetGivesNothingAndLeavesNoFile) {
    std::string path = std::getenv("PATH");
    TempDir emptyBin;
    ::setenv("PATH", emptyBin.path().c_str(), 1);
    auto noFlac =
        RealTimeEncodingTask::initWithEncoder(6, download_ / "noflac", encodingDefaults());
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(noFlac, nullptr);
    EXPECT_FALSE(fs::exists(download_ / "noflac.flac"));

    defaults_.set("LamePath", plist::Value(""));
    EXPECT_EQ(RealTimeEncodingTask::initWithEncoder(3, download_ / "nolame", encodingDefaults()),
              nullptr);
    EXPECT_FALSE(fs::exists(download_ / "nolame.mp3"));

    EXPECT_EQ(RealTimeEncodingTask::initWithEncoder(6, download_ / "missing" / "folder" / "x",
                                                    encodingDefaults()),
              nullptr);
    EXPECT_TRUE(fs::is_empty(download_.path()));

    // A file already there may be a recording: it is neither replaced nor removed.
    std::ofstream(download_ / "taken.ogg") << "earlier recording";
    EXPECT_EQ(RealTimeEncodingTask::initWithEncoder(4, download_ / "taken", encodingDefaults()),
              nullptr);
    std::ifstream kept(download_ / "taken.ogg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "earlier recording");
}

// Code 0: the AAC helper in stream mode, fed the stream the other encoders are fed.
TEST_F(RealTimeEncodingTaskTest, AacStreamFromTheConvertedSamples) {
    defaults_.set("BookmarkableMP4AAC", plist::Value(true));
    auto argv = RealTimeEncodingTask::commandLine(0, encodingDefaults(), download_ / "x.m4a");
    ASSERT_GE(argv.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.begin() + 3),
              (std::vector<std::string>{"-f", (download_ / "x.m4a").string()}));
    EXPECT_NE(std::find(argv.begin(), argv.end(), "-b"), argv.end());

    const auto source = makeStereoSignal(2.0);
    const std::string stream = bigEndianBytes(source);
    auto task =
        RealTimeEncodingTask::initWithEncoder(0, download_ / "live-aac", encodingDefaults());
    ASSERT_NE(task, nullptr);
    fs::path target = task->targetPath();
    EXPECT_EQ(target.extension(), ".m4a");
    for (std::size_t at = 0; at < stream.size(); at += 17640)
        ASSERT_TRUE(writeAll(task->inputFileHandle(), stream.substr(at, 17640)));
    task->closeTask();
    auto decoded = decode(target);
    ASSERT_FALSE(decoded.empty());
    EXPECT_NEAR(double(decoded.size()), double(source.size()), 2 * 44100 * 0.05);
    EXPECT_GT(bestCorrelation(source, decoded, 0, 2400), 0.9);
    EXPECT_GT(bestCorrelation(source, decoded, 1, 2400), 0.9);
}

// During a recording the capture writer drains the ring, converts the device's float samples
// to the AIFF sample format and feeds the live encoder (and, for FLAC, the AIFF file at the
// same time). The ring is filled here as the audio callback fills it.
TEST_F(RealTimeEncodingTaskTest, CaptureWriterFeedsTheLiveEncoders) {
    // What the null device renders: float stereo at 44,100 Hz in the machine's byte order.
    const AudioStreamBasicDescription device{44100.0,
                                             kAudioFormatLinearPCM,
                                             kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                                             8,
                                             1,
                                             8,
                                             2,
                                             32,
                                             0};
    ASSERT_EQ(capture_converter_rebuild(&device), 0);
    ASSERT_EQ(capture_writer_start(), 0);

    const auto source = makeStereoSignal(2.0);
    std::vector<float> rendered(source.size());
    for (std::size_t i = 0; i < source.size(); ++i)
        rendered[i] = static_cast<float>(source[i]) / 32768.0f;

    for (int code : {6, 4, 3}) {
        SCOPED_TRACE(code);
        capture_writer_reset_ring();
        auto task = RealTimeEncodingTask::initWithEncoder(
            code, download_ / ("writer" + std::to_string(code)), encodingDefaults());
        ASSERT_NE(task, nullptr);
        fs::path target = task->targetPath();
        std::unique_ptr<AIFFRecordingFile> aiff;
        if (code == 6) {
            std::ofstream(download_ / "writer.aiff").close(); // recording control creates it first
            aiff = AIFFRecordingFile::initWithPath(download_ / "writer.aiff");
            ASSERT_NE(aiff, nullptr);
        }
        capture_writer_set_output(aiff.get(), task->inputFileHandle());

        // Device cycles of 512 frames; the writer is woken as the callback would wake it.
        const auto* bytes = reinterpret_cast<const std::byte*>(rendered.data());
        const std::size_t total = rendered.size() * sizeof(float);
        std::size_t done = 0;
        while (done < total) {
            std::byte* where = nullptr;
            std::size_t room = capture_ring_writable(&gCaptureRing, &where);
            std::size_t n = std::min({room, total - done, std::size_t{512 * 8}});
            if (n == 0) {
                capture_writer_wake_all();
                std::this_thread::yield();
                continue;
            }
            std::memcpy(where, bytes + done, n);
            capture_ring_produce(&gCaptureRing, n);
            done += n;
            capture_writer_wake_all();
        }
        // The end of the segment: detached under the writer's lock (after a last drain), then
        // closed.
        capture_writer_set_output(nullptr, -1);
        task->closeTask();
        if (aiff) {
            ASSERT_EQ(aiff->close(), 0);
        }

        auto decoded = decode(target);
        ASSERT_GE(decoded.size(), source.size() * 9 / 10);
        if (code == 6) {
            auto recorded = decode(download_ / "writer.aiff");
            EXPECT_TRUE(decoded == recorded) << "FLAC holds exactly what the recording file holds";
            EXPECT_TRUE(decoded == source) << "and that is the rendered signal";
        } else {
            EXPECT_GT(bestCorrelation(source, decoded, 0, 2400), 0.9);
            EXPECT_GT(bestCorrelation(source, decoded, 1, 2400), 0.9);
        }
    }
}

} // namespace
