// SPDX-License-Identifier: GPL-3.0-or-later
// The capture writer driven the way the audio callback drives it: bytes produced into the
// capture ring, drained by a change of outputs or by the writer thread, read back from real
// files on disk.
#include "capture/coreaudio_writer.h"

#include "capture/AIFFRecordingFile.h"
#include "capture/CaptureConverter.h"
#include "capture/CaptureLevels.h"
#include "capture/capture_flags.h"
#include "capture/capture_ring.h"
#include "capture/capture_timeline.h"

#include "fixtures/MainLoop.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <sys/mount.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

AudioStreamBasicDescription pcm(double rate, std::uint32_t flags, std::uint32_t bits,
                                std::uint32_t channels) {
    const std::uint32_t frame = bits / 8 * channels;
    return {rate,
            kAudioFormatLinearPCM,
            flags | kAudioFormatFlagIsPacked,
            frame,
            1,
            frame,
            channels,
            bits,
            0};
}
constexpr std::uint32_t kFloat = kAudioFormatFlagIsFloat;
constexpr std::uint32_t kInt = kAudioFormatFlagIsSignedInteger;
constexpr std::uint32_t kBig = kAudioFormatFlagIsBigEndian;

// The device format of the players here: 44,100 Hz native float stereo.
const AudioStreamBasicDescription kDeviceFloat = pcm(44100, kFloat, 32, 2);

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The samples of a closed recording as 16-bit values.
std::vector<std::int16_t> samplesOf(const fs::path& path) {
    const Bytes bytes = readFile(path);
    std::vector<std::int16_t> samples;
    for (std::size_t i = kAIFFHeaderBytes; i + 1 < bytes.size(); i += 2)
        samples.push_back(static_cast<std::int16_t>(bytes[i] << 8 | bytes[i + 1]));
    return samples;
}

std::vector<std::int16_t> samplesOfBigEndian(const unsigned char* bytes, std::size_t count) {
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i + 1 < count; i += 2)
        samples.push_back(static_cast<std::int16_t>(bytes[i] << 8 | bytes[i + 1]));
    return samples;
}

// Native float stereo frames of a counter: frame i is (c, -1 - c) / 32768 with c running from
// -32768 up through 32767 and round again, exactly representable, so it converts to (c, -1 - c).
Bytes counterFloatFrames(std::size_t first, std::size_t count) {
    Bytes bytes(count * 8);
    for (std::size_t i = 0; i < count; ++i) {
        const int c = static_cast<int>((first + i) % 65536) - 32768;
        const float frame[2] = {static_cast<float>(c) / 32768.0f,
                                static_cast<float>(-1 - c) / 32768.0f};
        std::memcpy(bytes.data() + 8 * i, frame, 8);
    }
    return bytes;
}
std::vector<std::int16_t> counterSamples(std::size_t first, std::size_t count) {
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i < count; ++i) {
        const int c = static_cast<int>((first + i) % 65536) - 32768;
        samples.push_back(static_cast<std::int16_t>(c));
        samples.push_back(static_cast<std::int16_t>(-1 - c));
    }
    return samples;
}

// The main thread's command, then the wait a worker would do before touching the files.
void setOutputsAndWait(AIFFRecordingFile* file, CaptureEncoderInput* encoder,
                       AIFFRecordingFile* next, bool passThrough) {
    capture_writer_wait_for(capture_writer_set_outputs(file, encoder, next, passThrough));
}

class RecordingObserver : public CaptureWriterObserver {
  public:
    void splitNow(CaptureSegmentId) override { ++splits; }
    void diskFullError(CaptureSegmentId) override { ++diskFull; }
    void diskError(CaptureSegmentId, OSStatus status) override { errors.push_back(status); }
    void titleSplit(CaptureSegmentId, const CaptureTitleSplitResult& result) override {
        titleSplits.push_back(result);
    }
    void titleSplitDropped(CaptureSegmentId) override { ++titleSplitsDropped; }
    void realTimeEncoderFailed(CaptureSegmentId segment) override {
        encoderFailures.push_back(segment);
    }
    std::vector<CaptureSegmentId> encoderFailures;

    int splits = 0;
    std::vector<CaptureTitleSplitResult> titleSplits;
    int titleSplitsDropped = 0;
    int diskFull = 0;
    std::vector<OSStatus> errors;
};

class CaptureWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gWriterError.store(0);
        observer = std::make_shared<RecordingObserver>();
        capture_writer_set_observer(observer);
        ASSERT_EQ(capture_converter_rebuild(&kDeviceFloat), 0);
    }

    void TearDown() override {
        capture_writer_stop();
        capture_writer_set_output(nullptr, -1);
        capture_writer_set_next_file(nullptr);
        capture_writer_set_pass_through(false);
        capture_writer_set_observer({});
        gWriterError.store(0);
        // Serve what was posted, so that nothing of this test reaches the next one.
        snq::test::spinMainLoop(std::chrono::milliseconds(20));
    }

    std::unique_ptr<AIFFRecordingFile> newFile(const std::string& name,
                                               const fs::path& folder = {}) {
        const fs::path path = (folder.empty() ? dir.path() : folder) / name;
        std::ofstream(path).close();
        auto file = AIFFRecordingFile::initWithPath(path);
        EXPECT_NE(file, nullptr);
        return file;
    }

    // What the audio callback does, without dropping: the block must fit.
    static void produce(const Bytes& bytes) {
        std::byte* where = nullptr;
        ASSERT_GE(capture_ring_writable(&gCaptureRing, &where), bytes.size());
        std::memcpy(where, bytes.data(), bytes.size());
        capture_ring_produce(&gCaptureRing, bytes.size());
    }

    snq::test::TempDir dir;
    std::shared_ptr<RecordingObserver> observer;
};

// --- Conversion, sample for sample -------------------------------------------------------------

struct FormatCase {
    const char* name;
    AudioStreamBasicDescription format;
    Bytes input;                        // in the source format
    std::vector<std::int16_t> expected; // stereo output
};
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes floatBytes(const std::vector<float>& values, bool big) {
    Bytes out;
    for (float v : values) {
        auto u = std::bit_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<unsigned char>(big ? u >> (24 - 8 * i) : u >> (8 * i)));
    }
    return out;
}
Bytes doubleBytes(std::initializer_list<double> values) {
    Bytes out;
    for (double v : values) {
        auto u = std::bit_cast<std::uint64_t>(v);
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<unsigned char>(u >> (8 * i)));
    }
    return out;
}
Bytes intBytes(std::initializer_list<std::int64_t> values, int bytes, bool big) {
    Bytes out;
    for (auto v : values) {
        const auto u = static_cast<std::uint64_t>(v);
        for (int i = 0; i < bytes; ++i)
            out.push_back(
                static_cast<unsigned char>(big ? u >> (8 * (bytes - 1 - i)) : u >> (8 * i)));
    }
    return out;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Stereo float pairs: exact values, clipping, rounding to even at half steps, NaN.
const std::vector<float> kFloatSamples{
    0.0f,  -0.0f,        0.5f,         -0.5f,         1.0f,         -1.0f, 1.5f,
    -3.0f, 1.5f / 32768, 2.5f / 32768, -1.5f / 32768, 0.4f / 32768, kNaN,  0.25f};
const std::vector<std::int16_t> kFloatExpected{0,      0, 16384, -16384, 32767, -32768, 32767,
                                               -32768, 2, 2,     -2,     0,     0,      8192};

std::vector<FormatCase> formatCases() {
    return {
        {"Float32LittleEndian", pcm(44100, kFloat, 32, 2), floatBytes(kFloatSamples, false),
         kFloatExpected},
        {"Float32BigEndian", pcm(44100, kFloat | kBig, 32, 2), floatBytes(kFloatSamples, true),
         kFloatExpected},
        {"Float64LittleEndian",
         pcm(44100, kFloat, 64, 2),
         doubleBytes({0.0, 0.5, 1.0, -1.0, 3.0 / 32768, -0.75}),
         {0, 16384, 32767, -32768, 3, -24576}},
        {"Int16LittleEndian",
         pcm(44100, kInt, 16, 2),
         intBytes({0, 1, -1, 32767, -32768, 0x1234}, 2, false),
         {0, 1, -1, 32767, -32768, 0x1234}},
        {"Int16BigEndian",
         pcm(44100, kInt | kBig, 16, 2),
         intBytes({0, 1, -1, 32767, -32768, 0x1234}, 2, true),
         {0, 1, -1, 32767, -32768, 0x1234}},
        {"Int24LittleEndian",
         pcm(44100, kInt, 24, 2),
         intBytes({0x123456, -1, 0x7FFFFF, -0x800000, 0xFF, -0x123456}, 3, false),
         {0x1234, -1, 32767, -32768, 0, -0x1235}},
        {"Int24BigEndian",
         pcm(44100, kInt | kBig, 24, 2),
         intBytes({0x123456, -1, 0x7FFFFF, -0x800000, 0xFF, -0x123456}, 3, true),
         {0x1234, -1, 32767, -32768, 0, -0x1235}},
        {"Int32LittleEndian",
         pcm(44100, kInt, 32, 2),
         intBytes({0x12345678, -1, 0x7FFFFFFF, -0x80000000LL, 0xFFFF, 0x10000}, 4, false),
         {0x1234, -1, 32767, -32768, 0, 1}},
        {"Int32BigEndian",
         pcm(44100, kInt | kBig, 32, 2),
         intBytes({0x12345678, -1, 0x7FFFFFFF, -0x80000000LL, 0xFFFF, 0x10000}, 4, true),
         {0x1234, -1, 32767, -32768, 0, 1}},
        {"MonoFloatToBothChannels",
         pcm(44100, kFloat, 32, 1),
         floatBytes({0.5f, -0.25f, 1.0f}, false),
         {16384, 16384, -8192, -8192, 32767, 32767}},
        {"FirstTwoOfFourChannels",
         pcm(44100, kInt, 16, 4),
         intBytes({1, 2, 3, 4, 5, 6, 7, 8}, 2, false),
         {1, 2, 5, 6}},
    };
}

class CaptureWriterFormats : public CaptureWriterTest,
                             public ::testing::WithParamInterface<FormatCase> {};

TEST_P(CaptureWriterFormats, WritesTheDeviceSamplesConverted) {
    const FormatCase& c = GetParam();
    ASSERT_EQ(capture_converter_rebuild(&c.format), 0);
    auto file = newFile("converted.aiff");
    capture_writer_set_output(file.get(), -1);
    produce(c.input);
    capture_writer_drain_now();
    capture_writer_set_output(nullptr, -1);
    ASSERT_EQ(file->close(), 0);
    EXPECT_EQ(samplesOf(file->fullPath()), c.expected);
    EXPECT_EQ(gWriterError.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, CaptureWriterFormats, ::testing::ValuesIn(formatCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureConverterFormats, RefusesWhatItCannotRead) {
    const std::vector<AudioStreamBasicDescription> unreadable{
        pcm(44100, kFloat, 16, 2),                                       // 16-bit float
        pcm(44100, 0, 16, 2),                                            // unsigned integers
        pcm(44100, kInt, 8, 2),                                          // 8-bit
        pcm(44100, kInt, 16, 0),                                         // no channels
        pcm(0, kFloat, 32, 2),                                           // no rate
        pcm(44100, kFloat | kAudioFormatFlagIsNonInterleaved, 32, 2),    // one buffer per channel
        {44100, SNQ_FOURCC('a', 'a', 'c', ' '), 0, 0, 1024, 0, 2, 0, 0}, // not linear PCM
        {44100, kAudioFormatLinearPCM, kFloat, 12, 1, 12, 2, 32, 0},     // padded frames
    };
    for (const auto& format : unreadable) {
        OSStatus status = 0;
        EXPECT_EQ(CaptureConverter::create(format, kAIFFSampleFormat, &status), nullptr);
        EXPECT_EQ(status, kAudioConverterErr_FormatNotSupported);
    }
    OSStatus status = 0;
    EXPECT_EQ(CaptureConverter::create(kDeviceFloat, kDeviceFloat, &status), nullptr);
    EXPECT_EQ(status, kAudioConverterErr_FormatNotSupported);
}

TEST_F(CaptureWriterTest, AnUnreadableDeviceFormatLeavesCaptureOffUntilTheNextRebuild) {
    const AudioStreamBasicDescription none{};
    EXPECT_EQ(capture_converter_rebuild(&none), kAudioConverterErr_FormatNotSupported);
    std::byte* where = nullptr;
    EXPECT_EQ(capture_ring_writable(&gCaptureRing, &where), 0u);
    EXPECT_EQ(capture_converter_rebuild(&kDeviceFloat), 0);
    EXPECT_EQ(capture_ring_writable(&gCaptureRing, &where), kCaptureRingCapacity);
}

// --- Resampling --------------------------------------------------------------------------------

// Amplitude of the `frequency` component of one channel (a single-bin Fourier transform).
double amplitudeAt(const std::vector<std::int16_t>& stereo, double frequency, double rate) {
    double re = 0;
    double im = 0;
    const std::size_t frames = stereo.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
        re += stereo[2 * i] * std::cos(phase);
        im += stereo[2 * i] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(frames) / 32768.0;
}

Bytes sineFrames(double frequency, double rate, std::size_t first, std::size_t count) {
    Bytes bytes(count * 8);
    for (std::size_t i = 0; i < count; ++i) {
        const float v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency *
                                                          static_cast<double>(first + i) / rate));
        const float frame[2] = {v, v};
        std::memcpy(bytes.data() + 8 * i, frame, 8);
    }
    return bytes;
}

TEST_F(CaptureWriterTest, A48kHzDeviceIsResampledToTheRightLengthAndPitch) {
    const AudioStreamBasicDescription device48k = pcm(48000, kFloat, 32, 2);
    ASSERT_EQ(capture_converter_rebuild(&device48k), 0);
    // Two recordings one after the other: the end of the first must not disturb the second.
    for (const char* name : {"first.aiff", "second.aiff"}) {
        SCOPED_TRACE(name);
        auto file = newFile(name);
        capture_writer_set_output(file.get(), -1);
        // One second in device-sized blocks, drained at uneven moments: the resampler streams.
        std::size_t sent = 0;
        int block = 0;
        while (sent < 48000) {
            const std::size_t frames = std::min<std::size_t>(480 + 37 * (block % 7), 48000 - sent);
            produce(sineFrames(1000, 48000, sent, frames));
            sent += frames;
            if (++block % 5 == 0)
                capture_writer_drain_now();
        }
        capture_writer_set_output(nullptr, -1); // the end of the stream
        ASSERT_EQ(file->close(), 0);

        const auto samples = samplesOf(file->fullPath());
        EXPECT_NEAR(static_cast<double>(samples.size() / 2), 44100.0, 2.0);
        EXPECT_NEAR(amplitudeAt(samples, 1000, 44100), 0.5, 0.01);
        // Not resampled, the tone would have come out at 918.75 Hz.
        EXPECT_LT(amplitudeAt(samples, 918.75, 44100), 0.01);
    }
}

// --- Levels ------------------------------------------------------------------------------------

// While a file is attached the writer thread drains on its own clock as well, long before the
// callback's wake-up at a third of the ring, and every drain adds to the level summary.
TEST_F(CaptureWriterTest, TheWriterThreadDrainsOftenAndSummarisesTheLevels) {
    ASSERT_EQ(capture_writer_start(), 0);
    captureLevels().take(); // whatever earlier tests left
    auto file = newFile("levels.aiff");
    capture_writer_set_output(file.get(), -1);
    produce(sineFrames(1000, 44100, 0, 8820)); // 0.2 s at half scale: far below the wake-up
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!capture_ring_is_empty(&gCaptureRing) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    capture_writer_drain_now(); // after the drain that emptied it has delivered
    const CaptureLevels::Reading r = captureLevels().take();
    EXPECT_EQ(r.frames, 8820u);
    EXPECT_NEAR(r.left.peak, 0.5, 0.001);
    EXPECT_NEAR(r.left.rms, 0.5 / std::sqrt(2.0), 0.002);
    EXPECT_FALSE(r.left.clipped);

    // Full scale lights the clip indicator.
    Bytes loud(4 * 2 * 64);
    for (std::size_t i = 0; i < loud.size() / 4; ++i) {
        const float v = i % 2 == 0 ? 1.0f : -1.0f;
        std::memcpy(&loud[i * 4], &v, 4);
    }
    produce(loud);
    capture_writer_drain_now();
    const CaptureLevels::Reading clip = captureLevels().take();
    EXPECT_TRUE(clip.left.clipped);
    EXPECT_TRUE(clip.right.clipped);
    capture_writer_set_output(nullptr, -1);
}

// --- Changes of outputs at arbitrary moments ---------------------------------------------------

class CaptureWriterSwitches : public CaptureWriterTest,
                              public ::testing::WithParamInterface<double> {};

TEST_P(CaptureWriterSwitches, LoseAndDuplicateNothing) {
    const double rate = GetParam();
    const AudioStreamBasicDescription device = pcm(rate, kFloat, 32, 2);
    ASSERT_EQ(capture_converter_rebuild(&device), 0);
    ASSERT_EQ(capture_writer_start(), 0);

    constexpr std::size_t kTotalFrames = 1'500'000;
    std::vector<std::unique_ptr<AIFFRecordingFile>> files;
    files.push_back(newFile("part-0.aiff"));
    capture_writer_set_output(files.back().get(), -1);

    // The "audio thread": 512-frame blocks as fast as the ring takes them, waking the writer as
    // the callback does.
    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::size_t sent = 0;
        while (sent < kTotalFrames) {
            const std::size_t frames = std::min<std::size_t>(512, kTotalFrames - sent);
            const Bytes block = counterFloatFrames(sent, frames);
            std::byte* where = nullptr;
            std::size_t free = 0;
            while ((free = capture_ring_writable(&gCaptureRing, &where)) <= block.size()) {
                capture_writer_wake_all();
                std::this_thread::yield();
            }
            if (free <= kWriterWakeThreshold)
                capture_writer_wake_all();
            std::memcpy(where, block.data(), block.size());
            capture_ring_produce(&gCaptureRing, block.size());
            sent += frames;
        }
        done.store(true);
    });

    // Recording control splits whenever it likes.
    std::mt19937 random(7);
    while (!done.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        files.push_back(newFile("part-" + std::to_string(files.size()) + ".aiff"));
        capture_writer_set_output(files.back().get(), -1);
    }
    audio.join();
    capture_writer_set_output(nullptr, -1);
    ASSERT_GE(files.size(), 3u);

    std::vector<std::int16_t> recorded;
    for (auto& file : files) {
        ASSERT_EQ(file->close(), 0);
        const auto part = samplesOf(file->fullPath());
        recorded.insert(recorded.end(), part.begin(), part.end());
    }

    std::vector<std::int16_t> expected;
    if (rate == 44100) {
        expected = counterSamples(0, kTotalFrames);
    } else {
        // The same stream through one converter in one piece.
        OSStatus status = 0;
        auto reference = CaptureConverter::create(device, kAIFFSampleFormat, &status);
        ASSERT_NE(reference, nullptr);
        const Bytes input = counterFloatFrames(0, kTotalFrames);
        Bytes output(reference->outputSizeFor(input.size()) + 4096);
        std::size_t used = 0;
        std::size_t produced = 0;
        ASSERT_EQ(reference->convert(input.data(), input.size(), &used, output.data(),
                                     output.size(), &produced),
                  0);
        ASSERT_EQ(used, input.size());
        produced += reference->flush(output.data() + produced, output.size() - produced);
        expected = samplesOfBigEndian(output.data(), produced);
    }
    ASSERT_EQ(recorded.size(), expected.size());
    const auto firstDifference = std::mismatch(recorded.begin(), recorded.end(), expected.begin());
    EXPECT_TRUE(firstDifference.first == recorded.end())
        << "first difference at sample " << firstDifference.first - recorded.begin();
}

INSTANTIATE_TEST_SUITE_P(Rates, CaptureWriterSwitches, ::testing::Values(44100.0, 48000.0),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(info.param)) + "Hz";
                         });

// Frame i carries the 32-bit number i: low half left, high half right (exact as floats).
Bytes numberedFloatFrames(std::uint32_t first, std::size_t count) {
    Bytes bytes(count * 8);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t n = first + static_cast<std::uint32_t>(i);
        const float frame[2] = {static_cast<float>(static_cast<int>(n & 0xFFFF) - 32768) / 32768.0f,
                                static_cast<float>(static_cast<int>(n >> 16) - 32768) / 32768.0f};
        std::memcpy(bytes.data() + 8 * i, frame, 8);
    }
    return bytes;
}

TEST_F(CaptureWriterTest, RebuildsForNewCallbacksNeverOverlapADrain) {
    ASSERT_EQ(capture_writer_start(), 0);
    std::vector<std::unique_ptr<AIFFRecordingFile>> files;
    files.push_back(newFile("part-0.aiff"));
    capture_writer_set_output(files.back().get(), -1);

    // A player thread registering callback after callback (each rebuild drops what the ring
    // holds) and playing a little in between, while the writer drains and recording control
    // switches files.
    std::atomic<bool> done{false};
    std::thread player([&] {
        std::uint32_t next = 0;
        for (int registration = 0; registration < 60; ++registration) {
            capture_converter_rebuild(&kDeviceFloat);
            for (int cycle = 0; cycle < 40; ++cycle, next += 512) {
                const Bytes block = numberedFloatFrames(next, 512);
                std::byte* where = nullptr;
                if (capture_ring_writable(&gCaptureRing, &where) > block.size()) {
                    std::memcpy(where, block.data(), block.size());
                    capture_ring_produce(&gCaptureRing, block.size());
                }
                capture_writer_wake_all();
            }
        }
        done.store(true);
    });
    std::mt19937 random(11);
    while (!done.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        files.push_back(newFile("part-" + std::to_string(files.size()) + ".aiff"));
        capture_writer_set_output(files.back().get(), -1);
    }
    player.join();
    capture_writer_set_output(nullptr, -1);

    // Whatever was recorded is whole frames of the stream, in order (dropped runs aside).
    std::int64_t previous = -1;
    std::size_t frames = 0;
    for (auto& file : files) {
        ASSERT_EQ(file->close(), 0);
        const auto samples = samplesOf(file->fullPath());
        for (std::size_t i = 0; i + 1 < samples.size(); i += 2, ++frames) {
            const std::int64_t n =
                std::int64_t{samples[i] + 32768} | std::int64_t{samples[i + 1] + 32768} << 16;
            ASSERT_GT(n, previous) << "frame " << frames;
            previous = n;
        }
    }
    EXPECT_GT(frames, 0u);
    EXPECT_EQ(gWriterError.load(), 0);
}

TEST_F(CaptureWriterTest, ADetachedWriterKeepsTheDataForTheNextFile) {
    produce(counterFloatFrames(0, 1000));
    capture_writer_set_output(nullptr, -1);
    std::byte* where = nullptr;
    EXPECT_EQ(capture_ring_readable(&gCaptureRing, &where), 8000u);

    auto file = newFile("later.aiff");
    capture_writer_set_output(file.get(), -1);
    produce(counterFloatFrames(1000, 1000));
    capture_writer_set_output(nullptr, -1);
    ASSERT_EQ(file->close(), 0);
    EXPECT_EQ(samplesOf(file->fullPath()), counterSamples(0, 2000));
}

TEST_F(CaptureWriterTest, TheWriterThreadDrainsWhenWoken) {
    ASSERT_EQ(capture_writer_start(), 0);
    auto file = newFile("woken.aiff");
    capture_writer_set_output(file.get(), -1);
    produce(counterFloatFrames(0, 100'000)); // 800,000 bytes: more than a third of the ring
    capture_writer_wake_all();
    const bool drained =
        snq::test::runMainLoopUntil([] { return capture_ring_is_empty(&gCaptureRing); });
    EXPECT_TRUE(drained);
    capture_writer_set_output(nullptr, -1);
    EXPECT_EQ(file->getBytesWritten(), 400'000);
}

// --- The size limit ----------------------------------------------------------------------------

TEST_F(CaptureWriterTest, AFullFileHandsOverToTheStandbyFileWithOneSplit) {
    auto full = newFile("full.aiff");
    auto standby = newFile("standby.aiff");
    full->setBytesWrittenForTesting(4'294'963'100);
    capture_writer_set_output(full.get(), -1);
    capture_writer_set_next_file(standby.get());

    produce(counterFloatFrames(0, 250)); // 1,000 converted bytes
    capture_writer_drain_now();
    EXPECT_EQ(full->getBytesWritten(), 4'294'963'196);
    EXPECT_EQ(standby->getBytesWritten(), 904);

    // Later data goes on into the standby file, which the writer has made current.
    produce(counterFloatFrames(250, 50));
    capture_writer_set_output(nullptr, -1);
    EXPECT_EQ(standby->getBytesWritten(), 1104);
    EXPECT_EQ(full->getBytesWritten(), 4'294'963'196);

    ASSERT_TRUE(snq::test::runMainLoopUntil([&] { return observer->splits > 0; }));
    snq::test::spinMainLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(observer->splits, 1);
    EXPECT_EQ(gWriterError.load(), 0);

    // The first 24 frames end the full file exactly at the limit; the rest start the standby.
    const fs::path fullPath = full->fullPath();
    ASSERT_EQ(full->close(), 0);
    ASSERT_EQ(standby->close(), 0);
    EXPECT_EQ(fs::file_size(fullPath), 4096u + 4'294'963'196u);
    Bytes tail(96);
    {
        std::ifstream in(fullPath, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(4096 + 4'294'963'100));
        in.read(reinterpret_cast<char*>(tail.data()), 96);
    }
    EXPECT_EQ(samplesOfBigEndian(tail.data(), tail.size()), counterSamples(0, 24));
    EXPECT_EQ(samplesOf(standby->fullPath()), counterSamples(24, 276));
    const Bytes header = [&] {
        Bytes h(26);
        std::ifstream(fullPath, std::ios::binary).read(reinterpret_cast<char*>(h.data()), 26);
        return h;
    }();
    EXPECT_EQ(std::uint32_t{header[22]} << 24 | std::uint32_t{header[23]} << 16 |
                  std::uint32_t{header[24]} << 8 | header[25],
              1'073'740'799u);
    fs::remove(fullPath);
}

// --- Real-time encoder input -------------------------------------------------------------------

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        closeRead();
        if (fds[1] >= 0)
            ::close(fds[1]);
    }
    void closeRead() {
        if (fds[0] >= 0)
            ::close(fds[0]);
        fds[0] = -1;
    }
    Bytes readAvailable() {
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        Bytes out;
        unsigned char chunk[65536];
        ssize_t n;
        while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0)
            out.insert(out.end(), chunk, chunk + n);
        return out;
    }
    int fds[2] = {-1, -1};
};

TEST_F(CaptureWriterTest, PassThroughFeedsTheEncoderTheDeviceBytesAndNoFile) {
    Pipe pipe;
    auto file = newFile("untouched.aiff");
    capture_writer_set_pass_through(true);
    capture_writer_set_output(file.get(), pipe.fds[1]);
    const Bytes raw = counterFloatFrames(0, 2000);
    produce(raw);
    capture_writer_drain_now();
    EXPECT_EQ(pipe.readAvailable(), raw);
    EXPECT_EQ(file->getBytesWritten(), 0);
    capture_writer_set_output(nullptr, -1); // before the file goes
}

TEST_F(CaptureWriterTest, TheEncoderGetsTheConvertedSamplesAndIsDroppedWhenItGoesAway) {
    Pipe pipe;
    auto file = newFile("with-encoder.aiff");
    capture_writer_set_output(file.get(), pipe.fds[1]);
    produce(counterFloatFrames(0, 1000));
    capture_writer_drain_now();
    const Bytes fed = pipe.readAvailable();
    EXPECT_EQ(samplesOfBigEndian(fed.data(), fed.size()), counterSamples(0, 1000));

    // The encoder ends: the write fails (EPIPE, no signal), the recording goes on.
    pipe.closeRead();
    produce(counterFloatFrames(1000, 1000));
    capture_writer_set_output(file.get(), pipe.fds[1]);
    produce(counterFloatFrames(2000, 1000));
    capture_writer_set_output(nullptr, -1);
    ASSERT_EQ(file->close(), 0);
    EXPECT_EQ(samplesOf(file->fullPath()), counterSamples(0, 3000));
    EXPECT_EQ(gWriterError.load(), 0);
}

// An encoder that stops reading: the writer waits for it a bounded time, never the caller of a
// command, and then goes on in the segment's fallback file from the first byte the encoder did
// not read (those still in its pipe included), naming the segment in its report.
TEST_F(CaptureWriterTest, AStalledEncoderIsGivenUpAndItsFallbackTakesWhatItDidNotRead) {
    capture_writer_reset_ring(); // carried out at once: no writer thread yet
    ASSERT_EQ(capture_writer_start(), 0);
    Pipe pipe;
    CaptureEncoderInput input;
    input.fd = pipe.fds[1];
    auto fallback = newFile("fallback.aiff");
    capture_writer_set_outputs(nullptr, &input, fallback.get(), false, 7);
    // Three seconds of the counter, a tenth of a second at a time; the encoder reads the first
    // 40,000 bytes and then nothing more, its pipe filling up behind them.
    constexpr std::size_t kFrames = 3 * 44'100;
    Bytes read;
    for (std::size_t at = 0; at < kFrames; at += 4410) {
        produce(counterFloatFrames(at, 4410));
        capture_writer_wake_all();
        if (read.size() < 40'000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            unsigned char chunk[40'000];
            const ssize_t n = ::read(pipe.fds[0], chunk, 40'000 - read.size());
            if (n > 0)
                read.insert(read.end(), chunk, chunk + n);
        }
    }
    ASSERT_EQ(read.size(), 40'000u);
    // Commands sent meanwhile return at once, whatever the writer is waiting for.
    const auto before = std::chrono::steady_clock::now();
    capture_writer_request_title_split({});
    capture_writer_cancel_title_split();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    ASSERT_TRUE(snq::test::runMainLoopUntil([&] { return !observer->encoderFailures.empty(); },
                                            std::chrono::seconds(10)));
    EXPECT_EQ(observer->encoderFailures, std::vector<CaptureSegmentId>{7});
    EXPECT_TRUE(input.failed.load());
    EXPECT_EQ(input.bytesWritten.load(), 40'000);
    capture_writer_wait_for(capture_writer_set_outputs(nullptr, nullptr, nullptr, false));
    ASSERT_EQ(fallback->close(), 0);
    std::vector<std::int16_t> joined = samplesOfBigEndian(read.data(), read.size());
    const std::vector<std::int16_t> rest = samplesOf(fallback->fullPath());
    joined.insert(joined.end(), rest.begin(), rest.end());
    EXPECT_EQ(joined, counterSamples(0, kFrames));
    EXPECT_EQ(gWriterError.load(), 0);
}

// Commands from one thread and waits from another, while the writer thread drains: a waiter
// finds everything up to its ticket carried out, and the files hold the stream in order.
TEST_F(CaptureWriterTest, CommandsAreCarriedOutInOrderAndWaitersSeeThemDone) {
    capture_writer_reset_ring();
    ASSERT_EQ(capture_writer_start(), 0);
    std::vector<std::unique_ptr<AIFFRecordingFile>> files;
    for (int i = 0; i < 8; ++i)
        files.push_back(newFile("ordered-" + std::to_string(i) + ".aiff"));
    std::atomic<CaptureWriterTicket> sent{0};
    std::atomic<bool> done{false};
    std::atomic<int> waited{0};
    std::thread worker([&] {
        while (!done.load()) {
            const CaptureWriterTicket ticket = sent.load();
            if (ticket == 0) {
                std::this_thread::yield();
                continue;
            }
            capture_writer_wait_for(ticket);
            EXPECT_GE(capture_writer_last_ticket(), ticket);
            waited.fetch_add(1);
        }
    });
    std::size_t at = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        sent = capture_writer_set_outputs(files[i].get(), nullptr, nullptr, false, i + 1);
        for (int block = 0; block < 5; ++block, at += 512) {
            produce(counterFloatFrames(at, 512));
            capture_writer_wake_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    sent = capture_writer_set_outputs(nullptr, nullptr, nullptr, false);
    capture_writer_wait_for(sent.load());
    done = true;
    worker.join();
    EXPECT_GT(waited.load(), 0);
    std::vector<std::int16_t> joined;
    for (auto& file : files) {
        ASSERT_EQ(file->close(), 0);
        const auto samples = samplesOf(file->fullPath());
        joined.insert(joined.end(), samples.begin(), samples.end());
    }
    EXPECT_EQ(joined, counterSamples(0, at));
}

// --- Write failures ----------------------------------------------------------------------------

// A 64 KiB file system of its own, to fill up; needs the right to mount.
class SmallVolume {
  public:
    explicit SmallVolume(const fs::path& where) : path_(where) {
        fs::create_directory(path_);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallVolume() {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
    bool mounted_ = false;
};

TEST_F(CaptureWriterTest, AFullDiskStopsCaptureWithOneDiskFullErrorPerFailingDrain) {
    SmallVolume volume(dir / "volume");
    if (!volume.mounted())
        GTEST_SKIP() << "cannot mount a small file system here";
    auto file = newFile("overflow.aiff", volume.path());
    capture_writer_set_output(file.get(), -1);
    produce(counterFloatFrames(0, 40'000)); // 160,000 converted bytes for 64 KiB
    capture_writer_drain_now();
    EXPECT_EQ(gWriterError.load(), kDiskFullError);

    ASSERT_TRUE(snq::test::runMainLoopUntil([&] { return observer->diskFull > 0; }));
    snq::test::spinMainLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(observer->diskFull, 1);
    EXPECT_TRUE(observer->errors.empty());

    // What made it onto the disk is the beginning of the stream.
    const std::int64_t kept = file->getBytesWritten();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 160'000);
    capture_writer_set_output(nullptr, -1);
    const Bytes bytes = readFile(file->fullPath());
    ASSERT_GE(bytes.size(), 4096u + static_cast<std::size_t>(kept) / 4 * 4);
    EXPECT_EQ(samplesOfBigEndian(bytes.data() + 4096, static_cast<std::size_t>(kept) / 4 * 4),
              counterSamples(0, static_cast<std::size_t>(kept) / 4));
}

TEST_F(CaptureWriterTest, AnyOtherWriteFailureIsADiskErrorWithItsStatus) {
    auto file = newFile("limited.aiff");
    capture_writer_set_output(file.get(), -1);
    produce(counterFloatFrames(0, 10'000));

    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = 4096 + 10'000;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    capture_writer_drain_now();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);

    EXPECT_EQ(gWriterError.load(), kIOError);
    EXPECT_EQ(file->getBytesWritten(), 10'000);
    ASSERT_TRUE(snq::test::runMainLoopUntil([&] { return !observer->errors.empty(); }));
    EXPECT_EQ(observer->errors, std::vector<OSStatus>{kIOError});
    EXPECT_EQ(observer->diskFull, 0);
    capture_writer_set_output(nullptr, -1); // before the file goes
}

// --- Cuts at title changes ----------------------------------------------------------------------

// The counter, silent from `gapStart` for `gapFrames` frames; as float input and as the samples
// the recording must hold.
Bytes counterWithGap(std::size_t first, std::size_t count, std::size_t gapStart,
                     std::size_t gapFrames) {
    Bytes bytes = counterFloatFrames(first, count);
    for (std::size_t i = gapStart; i < gapStart + gapFrames && i >= first && i < first + count; ++i)
        std::memset(bytes.data() + 8 * (i - first), 0, 8);
    return bytes;
}

TEST_F(CaptureWriterTest, ATitleSplitCutsInThePauseAndMovesNoSampleTwice) {
    constexpr std::size_t kSecond = 44'100;
    constexpr std::size_t kGap = kSecond / 5; // 200 ms of silence
    struct Case {
        const char* name;
        std::size_t gapStart; // 0: no pause at all
        std::int64_t expected;
        bool silenceFound;
        std::int64_t cut;
    };
    // A 150 ms span lies wholly in the pause from its start on; of those, the one nearest the
    // expected point is taken, so the cut falls 75 ms into the pause. Without a pause the cut
    // is at the expected point.
    const Case cases[] = {
        {"pause", 2 * kSecond, 2 * kSecond - kSecond / 2, true, 2 * kSecond + 6615 / 2},
        {"no pause", 0, 2 * kSecond + 1234, false, 2 * kSecond + 1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        observer->titleSplits.clear();
        // The segment cut begins a second into the recording (after an earlier split).
        auto lead = newFile(std::string(c.name) + "-0.aiff");
        auto first = newFile(std::string(c.name) + "-1.aiff");
        auto second = newFile(std::string(c.name) + "-2.aiff");
        capture_writer_reset_ring();
        setOutputsAndWait(lead.get(), nullptr, nullptr, false);
        capture_writer_request_title_split(
            {std::int64_t(kSecond), std::int64_t(3 * kSecond), c.expected, -45.0});
        // Five seconds in blocks of a second: the cut is made once three have been written.
        for (std::size_t at = 0; at < 5 * kSecond; at += kSecond) {
            produce(c.gapStart != 0 ? counterWithGap(at, kSecond, c.gapStart, kGap)
                                    : counterFloatFrames(at, kSecond));
            capture_writer_drain_now();
            if (at == 0)
                setOutputsAndWait(first.get(), nullptr, second.get(), false);
        }
        setOutputsAndWait(nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(snq::test::runMainLoopUntil([&] { return !observer->titleSplits.empty(); }));
        const CaptureTitleSplitResult result = observer->titleSplits.front();
        EXPECT_EQ(result.silenceFound, c.silenceFound);
        EXPECT_EQ(result.splitFrame, c.cut);
        EXPECT_EQ(first->getBytesWritten(), (c.cut - std::int64_t(kSecond)) * 4);
        EXPECT_EQ(first->getBytesWritten() + second->getBytesWritten(), std::int64_t(16 * kSecond));
        ASSERT_EQ(lead->close(), 0);
        ASSERT_EQ(first->close(), 0);
        ASSERT_EQ(second->close(), 0);

        // The three files together are the input, sample for sample.
        std::vector<std::int16_t> joined;
        for (const char* part : {"-0.aiff", "-1.aiff", "-2.aiff"}) {
            const std::vector<std::int16_t> samples = samplesOf(dir / (std::string(c.name) + part));
            joined.insert(joined.end(), samples.begin(), samples.end());
        }
        std::vector<std::int16_t> expected = counterSamples(0, 5 * kSecond);
        if (c.gapStart != 0)
            std::fill(expected.begin() + 2 * c.gapStart, expected.begin() + 2 * (c.gapStart + kGap),
                      0);
        EXPECT_EQ(joined, expected);
    }
}

// A cut with no standby to cut into is dropped and said so; the file keeps everything.
TEST_F(CaptureWriterTest, ATitleSplitWithoutAStandbyIsDroppedAndSaidSo) {
    constexpr std::size_t kSecond = 44'100;
    auto only = newFile("only.aiff");
    capture_writer_reset_ring();
    setOutputsAndWait(only.get(), nullptr, nullptr, false);
    capture_writer_request_title_split(
        {0, std::int64_t(kSecond), std::int64_t(kSecond / 2), -45.0});
    produce(counterWithGap(0, 2 * kSecond, kSecond / 4, kSecond / 5));
    capture_writer_drain_now();
    setOutputsAndWait(nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(snq::test::runMainLoopUntil([&] { return observer->titleSplitsDropped == 1; }));
    EXPECT_TRUE(observer->titleSplits.empty());
    EXPECT_EQ(only->getBytesWritten(), std::int64_t(2 * kSecond * 4));
}

// Margins: the track after a cut begins with pre-roll of what preceded it, the track before
// ends with post-roll of what follows, as far as the recording holds them; the cuts stay where
// they are, and a second cut in the new file is placed by recording frames as before. Two cuts
// at known frames (no pause: at the expected point) in seven seconds of the counter.
TEST_F(CaptureWriterTest, TitleSplitMarginsCopyAudioAcrossTheCutsAndMoveNoCut) {
    constexpr std::int64_t kSecond = 44'100;
    constexpr std::int64_t kCut1 = 2 * kSecond + kSecond / 2; // windows 1-3 s and 4-6 s
    constexpr std::int64_t kCut2 = 5 * kSecond + kSecond / 2;
    struct Case {
        const char* name;
        std::int64_t pre, post;
        // Each file's first and end frame in the recording.
        std::int64_t first[3], end[3];
    };
    const Case cases[] = {
        {"none", 0, 0, {kSecond, kCut1, kCut2}, {kCut1, kCut2, 7 * kSecond}},
        {"one second each",
         kSecond,
         kSecond,
         {kSecond, kCut1 - kSecond, kCut2 - kSecond},
         {kCut1 + kSecond, kCut2 + kSecond, 7 * kSecond}},
        // More pre-roll than the first file holds before its cut: all of it, nothing earlier.
        {"long pre-roll",
         3 * kSecond,
         0,
         {kSecond, kSecond, kCut2 - 3 * kSecond},
         {kCut1, kCut2, 7 * kSecond}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        observer->titleSplits.clear();
        std::unique_ptr<AIFFRecordingFile> files[4];
        for (int i = 0; i < 4; ++i)
            files[i] = newFile(std::string(c.name) + "-" + std::to_string(i) + ".aiff");
        capture_writer_reset_ring();
        // The first second goes to a file of its own (an earlier segment), so that the cut
        // segment does not begin the recording.
        setOutputsAndWait(files[0].get(), nullptr, nullptr, false);
        auto request = [&](std::int64_t cut) {
            capture_writer_request_title_split(
                {cut - kSecond - kSecond / 2, cut + kSecond / 2, cut, -45.0, c.pre, c.post});
        };
        request(kCut1);
        for (std::int64_t at = 0; at < 7 * kSecond; at += kSecond) {
            produce(counterFloatFrames(std::size_t(at), std::size_t(kSecond)));
            capture_writer_drain_now();
            if (at == 0)
                setOutputsAndWait(files[1].get(), nullptr, files[2].get(), false);
            if (at == 4 * kSecond) {
                // The first cut is made (it waits for the post-roll at most until 4 s).
                ASSERT_EQ(files[2]->getBytesWritten() > 0, true);
                capture_writer_set_next_file(files[3].get());
                request(kCut2);
            }
        }
        setOutputsAndWait(nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(snq::test::runMainLoopUntil([&] { return observer->titleSplits.size() == 2; }));
        EXPECT_EQ(observer->titleSplits[0].splitFrame, kCut1);
        EXPECT_EQ(observer->titleSplits[1].splitFrame, kCut2);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i + 1);
            ASSERT_EQ(files[i + 1]->close(), 0);
            EXPECT_EQ(
                samplesOf(dir / (std::string(c.name) + "-" + std::to_string(i + 1) + ".aiff")),
                counterSamples(std::size_t(c.first[i]), std::size_t(c.end[i] - c.first[i])));
        }
        ASSERT_EQ(files[0]->close(), 0);
    }
}

TEST_F(CaptureWriterTest, TheTimelineMapsDeviceTimesToRecordingFrames) {
    capture_writer_reset_ring(); // the recording starts at frame 0
    AudioTimeStamp t{};
    auto note = [&](double sampleTime, std::uint64_t host) {
        t.mSampleTime = sampleTime;
        t.mHostTime = host;
        capture_timeline_note(t, 512 * 8); // 512 frames of float stereo
    };
    EXPECT_FALSE(capture_timeline_frame_at(100, 50).has_value()); // nothing recorded yet
    note(1000, 100);
    note(1512, 200);
    // A pause: nothing of 2024..3047 reaches the ring; then the recording goes on.
    note(3048, 400);
    // The device restarts: its sample time begins again at 0, its host time goes on.
    note(0, 1000);
    EXPECT_EQ(capture_timeline_frame_at(1000, 100), 0);
    EXPECT_EQ(capture_timeline_frame_at(1700, 200), 700);
    EXPECT_EQ(capture_timeline_frame_at(2500, 300), 1024); // in the pause: where it went on
    EXPECT_EQ(capture_timeline_frame_at(3100, 400), 1024 + 52);
    EXPECT_EQ(capture_timeline_frame_at(10, 1000), 1536 + 10);
    EXPECT_FALSE(capture_timeline_frame_at(10, 50).has_value()); // before the recording
}

} // namespace
