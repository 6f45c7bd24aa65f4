// SPDX-License-Identifier: GPL-3.0-or-later
// End to end: a player in a shared library of its own registers and starts its callback through
// the device layer's exported (and here really patched) functions; the null device runs it on
// its own thread; the wrapper copies every buffer into the ring; the writer thread converts and
// writes AIFF files. The player's counter signal shows every lost or repeated frame.
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioDeviceTesting.h"
#include "capture/AIFFRecordingFile.h"
#include "capture/capture_flags.h"
#include "capture/coreaudio_patch.h"
#include "capture/coreaudio_writer.h"
#include "fixtures/MainLoop.h"
#include "fixtures/TempDir.h"
#include "fixtures/test_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using snq::test::TestPlayer;

// The null device runs this many times faster than real time, to keep the tests short.
constexpr double kSpeed = 4.0;
constexpr std::int64_t kLimit = 4'294'963'196; // sample bytes of a full file

struct Frame {
    std::int16_t left, right;
};

// The sample frames of a closed AIFF file from `fromByte` of its sound data on, after checking
// that the header announces `expectFrames` frames of 16-bit stereo.
std::vector<Frame> readRecording(const std::filesystem::path& path, std::int64_t fromByte,
                                 std::int64_t expectFrames) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> header(4096);
    in.read(reinterpret_cast<char*>(header.data()), std::streamsize(header.size()));
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "FORM");
    EXPECT_EQ(std::string(header.begin() + 4080, header.begin() + 4084), "SSND");
    const std::uint32_t frames = std::uint32_t(header[22]) << 24 | std::uint32_t(header[23]) << 16 |
                                 std::uint32_t(header[24]) << 8 | header[25];
    EXPECT_EQ(std::int64_t(frames), expectFrames) << path;
    in.seekg(std::streamoff(4096 + fromByte));
    std::vector<Frame> out;
    unsigned char b[4];
    while (in.read(reinterpret_cast<char*>(b), 4))
        out.push_back({std::int16_t(b[0] << 8 | b[1]), std::int16_t(b[2] << 8 | b[3])});
    return out;
}

// How a float sample of the player becomes a 16-bit sample in the file.
std::int16_t converted(float sample) {
    return std::int16_t(std::clamp(std::lrint(double(sample) * 32768.0), -32768L, 32767L));
}

// Checks that `frames` are the player's frames first, first + 1, ... exactly; returns the frame
// after the last (or -1 when the run is broken).
std::int64_t expectConsecutive(const std::vector<Frame>& frames, std::int64_t first,
                               const char* what) {
    std::int64_t expected = first;
    for (std::size_t i = 0; i < frames.size(); ++i, ++expected) {
        const std::uint64_t n = std::uint64_t(expected) % TestPlayer::kPeriod;
        if (frames[i].left != converted(TestPlayer::leftSample(n)) ||
            frames[i].right != converted(TestPlayer::rightSample(n))) {
            ADD_FAILURE() << what << ": frame " << i << " is player frame "
                          << TestPlayer::frameOf(frames[i].left, frames[i].right) << ", expected "
                          << expected;
            return -1;
        }
    }
    return expected;
}

// The speakers' side of the null device: counts the cycles that reached it with sound in them.
struct Speakers {
    std::atomic<int> cycles{0};
    std::atomic<int> audible{0};
};

void listen(const AudioBufferList* output, const AudioTimeStamp*, void* context) {
    auto* speakers = static_cast<Speakers*>(context);
    const auto* bytes = static_cast<const unsigned char*>(output->mBuffers[0].mData);
    const bool sound = std::any_of(bytes, bytes + output->mBuffers[0].mDataByteSize,
                                   [](unsigned char b) { return b != 0; });
    speakers->cycles.fetch_add(1);
    if (sound)
        speakers->audible.fetch_add(1);
}

// Frames per cycle of the default output device.
std::int64_t devicePeriod() {
    AudioDeviceID device = 0;
    std::uint32_t frames = 0, size = sizeof frames;
    if (AudioHardwareGetDefaultOutputDevice(&device) != 0 ||
        AudioDeviceGetProperty(device, 0, 0, kAudioDevicePropertyBufferFrameSize, &size, &frames) !=
            0)
        return 0;
    return frames;
}

// The speakers' side cycle by cycle: the player frame each cycle began with (the test player's
// counter, from its first sample) and whether it was heard.
struct CycleLog {
    std::mutex lock;
    std::vector<std::pair<std::int64_t, bool>> cycles;
};

void logCycle(const AudioBufferList* output, const AudioTimeStamp*, void* context) {
    auto* log = static_cast<CycleLog*>(context);
    const auto* samples = static_cast<const float*>(output->mBuffers[0].mData);
    const std::size_t count = output->mBuffers[0].mDataByteSize / sizeof(float);
    const bool sound = std::any_of(samples, samples + count, [](float f) { return f != 0.0f; });
    // Frame 0 of the counter is silent; the cycles of these tests begin later.
    const std::int64_t first =
        count >= 2 ? TestPlayer::frameOf(converted(samples[0]), converted(samples[1])) : -1;
    std::lock_guard<std::mutex> hold(log->lock);
    log->cycles.emplace_back(first, sound);
}

// Recording control's part in these tests: where splitNow: arrives.
class SplitCounter : public CaptureWriterObserver {
  public:
    void splitNow(CaptureSegmentId) override { ++splits; }
    void diskFullError(CaptureSegmentId) override { ++errors; }
    void diskError(CaptureSegmentId, OSStatus) override { ++errors; }
    int splits = 0;
    int errors = 0;
};

class CaptureRecordingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        SNQNullDeviceConfig config{};
        SNQAudioGetDefaultNullDeviceConfig(&config);
        config.speed = kSpeed;
        ASSERT_EQ(SNQAudioConfigureNullDevice(&config), 0);
        ASSERT_EQ(capture_install_patches(), 0);
        ASSERT_EQ(capture_converter_setup(), 0);
        ASSERT_EQ(capture_writer_start(), 0);
    }
    static void TearDownTestSuite() {
        capture_writer_stop();
        capture_converter_dispose();
    }

    void SetUp() override {
        gIsRecording = 0;
        gIsPaused = 0;
        gIsMute = 0;
        gWriterError = 0;
        observer_ = std::make_shared<SplitCounter>();
        capture_writer_set_observer(observer_);
    }
    void TearDown() override {
        SNQAudioSetOutputMonitor(nullptr, nullptr);
        capture_writer_set_output(nullptr, -1);
        capture_writer_set_next_file(nullptr);
        gIsRecording = 0;
        gIsPaused = 0;
        gIsMute = 0;
    }

    std::unique_ptr<AIFFRecordingFile> newFile(const std::string& name) {
        const auto path = dir_ / name;
        std::ofstream(path).close();
        auto file = AIFFRecordingFile::initWithPath(path);
        EXPECT_NE(file, nullptr) << path;
        return file;
    }

    // Recording control's start: an empty ring, the file attached, then the flag.
    void startRecording(AIFFRecordingFile* file, AIFFRecordingFile* standby = nullptr) {
        capture_writer_reset_ring();
        capture_writer_set_output(file, -1);
        gIsRecording = 1;
        capture_writer_set_next_file(standby);
    }
    // ... and its stop: the last bytes drained into the file, then the flag.
    void stopRecording() {
        capture_writer_set_output(nullptr, -1);
        gIsRecording = 0;
    }

    static void waitForFrames(const TestPlayer& player, std::uint64_t frames) {
        const std::uint64_t until = player.framesRendered() + frames;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (player.framesRendered() < until && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_GE(player.framesRendered(), until) << "the device stopped calling the player";
    }

    snq::test::TempDir dir_;
    std::shared_ptr<SplitCounter> observer_;
};

TEST_F(CaptureRecordingTest, EveryFrameReachesTheFilesAcrossOutputSwitches) {
    TestPlayer player;
    ASSERT_EQ(player.open(), 0);
    EXPECT_EQ(gClientIOProc.load(), &TestPlayer::ioProc); // registered through the patched function
    ASSERT_EQ(player.start(), 0);
    EXPECT_EQ(gIsPlaying.load(), 1);

    // Four files, switched at arbitrary moments, as splits by timer or by hand do.
    std::vector<std::unique_ptr<AIFFRecordingFile>> files;
    files.push_back(newFile("0.aiff"));
    startRecording(files.back().get());
    std::mt19937 random(20261217);
    for (int i = 1; i < 4; ++i) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 400)(random)));
        files.push_back(newFile(std::to_string(i) + ".aiff"));
        capture_writer_set_output(files.back().get(), -1);
    }
    waitForFrames(player, 44100);
    stopRecording();
    ASSERT_EQ(player.stop(), 0);
    ASSERT_EQ(player.close(), 0);
    EXPECT_EQ(gIsPlaying.load(), 0);
    EXPECT_EQ(gClientIOProc.load(), nullptr);

    std::int64_t next = -1;
    std::int64_t total = 0;
    for (auto& file : files) {
        const std::int64_t bytes = file->getBytesWritten();
        ASSERT_EQ(file->close(), 0);
        const auto frames = readRecording(file->fullPath(), 0, bytes / 4);
        ASSERT_EQ(std::int64_t(frames.size()) * 4, bytes);
        if (frames.empty())
            continue;
        if (next < 0)
            next = TestPlayer::frameOf(frames[0].left, frames[0].right);
        next = expectConsecutive(frames, next, file->fullPath().filename().c_str());
        ASSERT_GE(next, 0);
        total += std::int64_t(frames.size());
    }
    EXPECT_GE(total, 44100 - 4096);
    EXPECT_EQ(observer_->errors, 0);
}

TEST_F(CaptureRecordingTest, TheFullFileHandsOverToTheStandbyAtTheLimit) {
    TestPlayer player;
    ASSERT_EQ(player.open(), 0);
    ASSERT_EQ(player.start(), 0);
    auto full = newFile("full.aiff");
    auto standby = newFile("standby.aiff");
    // 100,000 bytes short of the limit: the file is sparse up to there.
    const std::int64_t preset = kLimit - 100'000;
    full->setBytesWrittenForTesting(preset);
    startRecording(full.get(), standby.get());
    waitForFrames(player, 2 * 44100);
    stopRecording();
    player.stop();
    player.close();

    EXPECT_EQ(full->getBytesWritten(), kLimit);
    ASSERT_TRUE(snq::test::runMainLoopUntil([&] { return observer_->splits >= 1; }));
    snq::test::spinMainLoop(50ms);
    EXPECT_EQ(observer_->splits, 1);
    const std::int64_t standbyBytes = standby->getBytesWritten();
    EXPECT_GT(standbyBytes, 0);

    ASSERT_EQ(full->close(), 0);
    ASSERT_EQ(standby->close(), 0);
    const auto tail = readRecording(full->fullPath(), preset, kLimit / 4);
    ASSERT_EQ(tail.size(), 100'000u / 4);
    const auto rest = readRecording(standby->fullPath(), 0, standbyBytes / 4);
    std::int64_t next =
        expectConsecutive(tail, TestPlayer::frameOf(tail[0].left, tail[0].right), "full file");
    ASSERT_GE(next, 0);
    EXPECT_GE(expectConsecutive(rest, next, "standby file"), 0);
}

TEST_F(CaptureRecordingTest, MuteSilencesTheSpeakersButNotTheRecording) {
    Speakers speakers;
    SNQAudioSetOutputMonitor(listen, &speakers);
    gIsMute = 1;
    TestPlayer player;
    ASSERT_EQ(player.open(), 0);
    ASSERT_EQ(player.start(), 0);
    auto file = newFile("muted.aiff");
    startRecording(file.get());
    waitForFrames(player, 22050);
    stopRecording();
    player.stop();
    player.close();

    EXPECT_GT(speakers.cycles.load(), 3);
    EXPECT_EQ(speakers.audible.load(), 0);
    const std::int64_t bytes = file->getBytesWritten();
    ASSERT_EQ(file->close(), 0);
    const auto frames = readRecording(file->fullPath(), 0, bytes / 4);
    ASSERT_GE(frames.size(), 22050u - 4096);
    EXPECT_GE(
        expectConsecutive(frames, TestPlayer::frameOf(frames[0].left, frames[0].right), "muted"),
        0);

    // Unmuted, the sound reaches the speakers again.
    gIsMute = 0;
    speakers.audible = 0;
    ASSERT_EQ(player.open(), 0);
    ASSERT_EQ(player.start(), 0);
    waitForFrames(player, 4096);
    player.stop();
    player.close();
    EXPECT_GT(speakers.audible.load(), 0);
}

TEST_F(CaptureRecordingTest, PauseRecordsNothingWhileThePlayerRuns) {
    TestPlayer player;
    ASSERT_EQ(player.open(), 0);
    ASSERT_EQ(player.start(), 0);
    auto file = newFile("paused.aiff");
    startRecording(file.get());
    waitForFrames(player, 11025);
    gIsPaused = 1;
    const std::uint64_t pausedAt = player.framesRendered();
    waitForFrames(player, 22050); // the player goes on playing
    const std::uint64_t resumedAt = player.framesRendered();
    gIsPaused = 0;
    waitForFrames(player, 11025);
    stopRecording();
    player.stop();
    player.close();

    const std::int64_t bytes = file->getBytesWritten();
    ASSERT_EQ(file->close(), 0);
    const auto frames = readRecording(file->fullPath(), 0, bytes / 4);
    ASSERT_FALSE(frames.empty());
    // Two unbroken runs of the player's frames, with the pause between them.
    std::size_t gap = 1;
    const auto frameAt = [&](std::size_t i) {
        return TestPlayer::frameOf(frames[i].left, frames[i].right);
    };
    while (gap < frames.size() && frameAt(gap) == frameAt(gap - 1) + 1)
        ++gap;
    ASSERT_LT(gap, frames.size()) << "no pause in the recording";
    const std::vector<Frame> before(frames.begin(), frames.begin() + std::ptrdiff_t(gap));
    const std::vector<Frame> after(frames.begin() + std::ptrdiff_t(gap), frames.end());
    const std::int64_t pauseStart = expectConsecutive(before, frameAt(0), "before the pause");
    const std::int64_t resumed = frameAt(gap);
    EXPECT_GE(expectConsecutive(after, resumed, "after the pause"), 0);
    // Nothing from inside the pause (a cycle under way when the flag changed may still count).
    const std::int64_t cycle = devicePeriod();
    ASSERT_GT(cycle, 0);
    EXPECT_LE(pauseStart, std::int64_t(pausedAt) + cycle);
    EXPECT_GE(resumed, std::int64_t(resumedAt) - cycle);
}

// With the device's long period (thousands of frames), mute, a split and a stop still take
// effect at the next cycle boundary: never more than one period after they are asked for.
TEST_F(CaptureRecordingTest, MuteSplitAndStopActWithinOneDevicePeriod) {
    const std::int64_t period = devicePeriod();
    ASSERT_GE(period, 4096);
    CycleLog log;
    SNQAudioSetOutputMonitor(logCycle, &log);
    TestPlayer player;
    ASSERT_EQ(player.open(), 0);
    ASSERT_EQ(player.start(), 0);
    auto first = newFile("first.aiff");
    auto second = newFile("second.aiff");
    startRecording(first.get());
    waitForFrames(player, std::uint64_t(2 * period));

    // Mute: from the first cycle that begins after the flag is set, nothing is heard.
    gIsMute = 1;
    const auto mutedAt = std::int64_t(player.framesRendered());
    waitForFrames(player, std::uint64_t(3 * period));
    // Split: the new file begins with the frame that was playing when the switch was asked
    // for, give or take the cycle under way.
    const auto splitAt = std::int64_t(player.framesRendered());
    capture_writer_set_output(second.get(), -1);
    waitForFrames(player, std::uint64_t(2 * period));
    stopRecording();
    // Stop: once it returns, the player is not called again, and at most the cycle under way
    // was rendered after the call.
    const auto stopAt = std::int64_t(player.framesRendered());
    ASSERT_EQ(player.stop(), 0);
    const auto stoppedAt = std::int64_t(player.framesRendered());
    EXPECT_LE(stoppedAt - stopAt, period);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(std::int64_t(player.framesRendered()), stoppedAt);
    SNQAudioSetOutputMonitor(nullptr, nullptr);
    player.close();

    {
        std::lock_guard<std::mutex> hold(log.lock);
        bool heardAfterMute = false;
        int silent = 0;
        for (const auto& [frame, sound] : log.cycles) {
            if (frame > mutedAt + period && sound)
                heardAfterMute = true;
            if (!sound)
                ++silent;
        }
        EXPECT_FALSE(heardAfterMute);
        EXPECT_GE(silent, 2);
    }

    const std::int64_t firstBytes = first->getBytesWritten();
    const std::int64_t secondBytes = second->getBytesWritten();
    ASSERT_EQ(first->close(), 0);
    ASSERT_EQ(second->close(), 0);
    const auto before = readRecording(first->fullPath(), 0, firstBytes / 4);
    const auto after = readRecording(second->fullPath(), 0, secondBytes / 4);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    const std::int64_t next =
        expectConsecutive(before, TestPlayer::frameOf(before[0].left, before[0].right), "first");
    ASSERT_GE(next, 0);
    EXPECT_GE(expectConsecutive(after, next, "second"), 0); // not a frame lost at the split
    EXPECT_GE(next, splitAt - period);
    EXPECT_LE(next, splitAt + period);
}

// A different player callback, for the replacement test: renders a constant.
std::atomic<int> gOtherCalls{0};
OSStatus otherPlayer(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList*,
                     const AudioTimeStamp*, AudioBufferList* output, const AudioTimeStamp*, void*) {
    gOtherCalls.fetch_add(1);
    auto* samples = static_cast<float*>(output->mBuffers[0].mData);
    std::fill(samples, samples + output->mBuffers[0].mDataByteSize / sizeof(float), 0.5f);
    return kAudioHardwareNoError;
}

TEST_F(CaptureRecordingTest, ASecondRegisteredCallbackReplacesTheFirst) {
    TestPlayer player;
    ASSERT_EQ(player.open(), 0);
    ASSERT_EQ(player.start(), 0);
    waitForFrames(player, 2048);
    AudioDeviceID device = 0;
    ASSERT_EQ(AudioHardwareGetDefaultOutputDevice(&device), 0);
    int marker = 0;
    ASSERT_EQ(AudioDeviceAddIOProc(device, otherPlayer, &marker), 0);
    EXPECT_EQ(gClientIOProc.load(), &otherPlayer);
    ASSERT_EQ(AudioDeviceStart(device, otherPlayer), 0);
    // Two whole cycles with the new callback: no cycle that began with the old one is left.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const int switched = gOtherCalls.load();
    while (gOtherCalls.load() < switched + 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    const std::uint64_t firstPlayerFrames = player.framesRendered();

    auto file = newFile("second.aiff");
    startRecording(file.get());
    const int before = gOtherCalls.load();
    while (gOtherCalls.load() < before + 40 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    stopRecording();
    EXPECT_GE(gOtherCalls.load(), before + 40);
    EXPECT_EQ(player.framesRendered(), firstPlayerFrames); // the first callback is no longer called

    ASSERT_EQ(AudioDeviceStop(device, otherPlayer), 0);
    ASSERT_EQ(AudioDeviceRemoveIOProc(device, otherPlayer), 0);
    player.stop();
    player.close();

    const std::int64_t bytes = file->getBytesWritten();
    ASSERT_EQ(file->close(), 0);
    const auto frames = readRecording(file->fullPath(), 0, bytes / 4);
    ASSERT_FALSE(frames.empty());
    const std::int16_t half = converted(0.5f);
    EXPECT_TRUE(std::all_of(frames.begin(), frames.end(),
                            [&](const Frame& f) { return f.left == half && f.right == half; }));
}

// Resetting, unmapping and mapping the ring while the device keeps copying into it: each waits
// for a copy under way (ThreadSanitizer sees any overlap), and the recording then goes on.
TEST_F(CaptureRecordingTest, TheRingIsResetAndRebuiltOnlyBetweenCopies) {
    TestPlayer player;
    ASSERT_EQ(player.open(), 0);
    ASSERT_EQ(player.start(), 0);
    gIsRecording = 1; // the device copies into the ring; nothing drains it
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    int rounds = 0;
    while (std::chrono::steady_clock::now() < until) {
        capture_writer_reset_ring();
        capture_converter_dispose();
        ASSERT_EQ(capture_converter_setup(), 0);
        ++rounds;
    }
    EXPECT_GT(rounds, 10);
    EXPECT_TRUE(capture_is_enabled());
    gIsRecording = 0;
    // Capture works as before.
    auto file = newFile("after.aiff");
    startRecording(file.get());
    waitForFrames(player, 8820);
    stopRecording();
    ASSERT_EQ(player.stop(), 0);
    ASSERT_EQ(player.close(), 0);
    ASSERT_EQ(file->close(), 0);
    EXPECT_GT(file->getBytesWritten(), 0);
}

} // namespace
