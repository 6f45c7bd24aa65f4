// SPDX-License-Identifier: GPL-3.0-or-later
// The wrapper callback and the four replacements, called directly (no patching here: the
// patched path is exercised end to end by CaptureRecordingTest). Runs under ThreadSanitizer too.
#include "capture/coreaudio_patch.h"

#include "platform/audio/AudioDeviceTesting.h"
#include "capture/capture_flags.h"
#include "capture/capture_ring.h"
#include "capture/coreaudio_writer.h"
#include "fixtures/MainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBlock = 512 * 8; // one 512-frame float stereo cycle

// The player of these tests: fills its buffer with a byte pattern and counts its calls.
struct Filler {
    // The counters are atomic because a started device may call fillerProc on another thread while
    // the test reads them. The pattern byte is plain: no test writes it.
    std::atomic<int> calls{0};
    std::atomic<void*> clientData{nullptr};
    std::uint8_t value = 0x5A;
};
// fillerProc updates this object directly. Its address is also passed as the client data, which is
// only stored, so a test can check that the pointer came through unaltered.
Filler gFiller;

OSStatus fillerProc(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList*,
                    const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*,
                    void* clientData) {
    gFiller.calls.fetch_add(1);
    gFiller.clientData.store(clientData);
    std::memset(out->mBuffers[0].mData, gFiller.value, out->mBuffers[0].mDataByteSize);
    return 1234; // handed back unchanged
}

// The flags are globals shared by both fixtures, so each clears them before and after a test. A
// leftover writer error, for one, would keep the next test from capturing.
void resetFlags() {
    gIsRecording = 0;
    gIsPaused = 0;
    gIsMute = 0;
    gWriterError = 0;
}

// Calls the wrapper on the test's own thread with a hand-made ring and no device. The buffer
// starts as 0x11, so untouched (0x11), played (0x5A) and muted (0x00) can be told apart.
class CaptureIOProcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetFlags();
        ASSERT_TRUE(capture_ring_allocate(&gCaptureRing, kCaptureRingCapacity));
        // Set directly instead of through capture_add_ioproc, so cycle() needs no registration
        // with the device layer.
        gClientIOProc = fillerProc;
        gFiller.calls = 0;
        buffer_.assign(kBlock, 0x11);
        list_.mNumberBuffers = 1;
        // The list borrows the vector's storage: two channels, 4096 bytes. Resizing buffer_ after
        // this point would leave the pointer dangling.
        list_.mBuffers[0] = AudioBuffer{2, std::uint32_t(kBlock), buffer_.data()};
    }
    void TearDown() override {
        resetFlags();
        gClientIOProc = nullptr;
        // One test has already released the ring by the time this runs, so a second release has to
        // be harmless.
        capture_ring_release(&gCaptureRing);
    }

    // Runs one callback as the device would, with one zeroed time stamp for all three times and no
    // input data. It returns the wrapper's status, which is the player's own when there is a
    // player.
    OSStatus cycle() {
        AudioTimeStamp stamp{};
        return capture_ioproc(kSNQDefaultOutputDevice, &stamp, nullptr, &stamp, &list_, &stamp,
                              &gFiller);
    }
    // Only looks and consumes nothing, so a test can ask again and find the same bytes.
    std::size_t unread() {
        std::byte* at = nullptr;
        return capture_ring_readable(&gCaptureRing, &at);
    }

    std::vector<std::uint8_t> buffer_;
    AudioBufferList list_{};
};

TEST_F(CaptureIOProcTest, FlagsDecideWhatIsCapturedAndWhatIsHeard) {
    struct Case {
        const char* name;
        int recording, paused, writerError, mute;
        bool captured;
        std::uint8_t heard; // first byte of what goes on to the speakers
    };
    // A block is captured only when recording is on, pause is off and the writer error is 0. Mute
    // plays no part in that and decides only what is heard.
    const Case cases[] = {
        {"idle", 0, 0, 0, 0, false, 0x5A},
        {"recording", 1, 0, 0, 0, true, 0x5A},
        {"recording, muted", 1, 0, 0, 1, true, 0x00},
        {"paused", 1, 1, 0, 0, false, 0x5A},
        {"paused and muted", 1, 1, 0, 1, false, 0x00},
        {"after a writer error", 1, 0, -34, 0, false, 0x5A},
        {"muted, not recording", 0, 0, 0, 1, false, 0x00},
    };
    for (const Case& c : cases) {
        // Without this, the 4096 bytes captured by the "recording" row would still be counted in
        // the rows after it.
        capture_ring_reset(&gCaptureRing);
        gIsRecording = c.recording;
        gIsPaused = c.paused;
        gWriterError = c.writerError;
        gIsMute = c.mute;
        // The count runs on through the rows, so each row compares against its own starting value.
        const int callsBefore = gFiller.calls.load();
        EXPECT_EQ(cycle(), 1234) << c.name;
        EXPECT_EQ(gFiller.calls.load(), callsBefore + 1)
            << c.name << ": the player is always called";
        EXPECT_EQ(gFiller.clientData.load(), &gFiller) << c.name;
        EXPECT_EQ(buffer_[0], c.heard) << c.name;
        // The last byte is checked as well as the first, so a buffer silenced only in part would
        // fail.
        EXPECT_EQ(buffer_[kBlock - 1], c.heard) << c.name;
        // Fatal on a mismatch, because the memcmp below reads a whole block from the ring.
        ASSERT_EQ(unread(), c.captured ? kBlock : 0u) << c.name;
        if (c.captured) {
            std::byte* at = nullptr;
            capture_ring_readable(&gCaptureRing, &at);
            const std::vector<std::uint8_t> expected(kBlock, 0x5A); // the sound, not the silence
            // In the muted row the ring holds 0x5A while the buffer holds 0x00, so the wrapper
            // must copy the sound before it silences the buffer.
            EXPECT_EQ(std::memcmp(at, expected.data(), kBlock), 0) << c.name;
        }
    }
}

// With no player the wrapper still captures: the ring receives the 4096 bytes that were already in
// the buffer.
TEST_F(CaptureIOProcTest, NoPlayerCallbackMeansStatusZeroAndTheBufferAsItWas) {
    gClientIOProc = nullptr;
    gIsRecording = 1;
    EXPECT_EQ(cycle(), 0);
    EXPECT_EQ(gFiller.calls.load(), 0);
    EXPECT_EQ(unread(), kBlock);
    EXPECT_EQ(buffer_[0], 0x11);
}

// The wrapper needs strictly more free space than the block: 4096 bytes free drop a 4096-byte
// block, 4097 take it. The callback therefore never fills the ring to the last byte.
TEST_F(CaptureIOProcTest, ABlockOfExactlyTheFreeSpaceIsDroppedAndLogged) {
    capture_log_dropped_blocks(); // nothing left over from elsewhere
    gIsRecording = 1;
    // Fill the ring so that exactly one block's worth stays free.
    std::byte* at = nullptr;
    const std::size_t free = capture_ring_writable(&gCaptureRing, &at);
    // Marks bytes as produced without writing them, since this test looks only at the counts.
    capture_ring_produce(&gCaptureRing, free - kBlock);
    EXPECT_EQ(cycle(), 1234);
    EXPECT_EQ(unread(), kCaptureRingCapacity - kBlock); // nothing written
    // One byte more room, and the block fits.
    capture_ring_consume(&gCaptureRing, 1);
    EXPECT_EQ(cycle(), 1234);
    // Capacity - 4096 bytes were unread, one was consumed and 4096 were added, which leaves
    // capacity - 1.
    EXPECT_EQ(unread(), kCaptureRingCapacity - 1);
    EXPECT_EQ(capture_log_dropped_blocks(), 1u);
    // The first call reported the one drop and cleared the count, so the second finds nothing.
    EXPECT_EQ(capture_log_dropped_blocks(), 0u);
}

TEST_F(CaptureIOProcTest, EveryDroppedBlockIsLoggedEvenPastTheRecordSlots) {
    capture_log_dropped_blocks();
    gIsRecording = 1;
    capture_ring_release(&gCaptureRing); // no ring: no free space, every block dropped
    for (int i = 0; i < 300; ++i)
        cycle();
    // A single call has to report the whole backlog, one drop for each of the 300 cycles.
    EXPECT_EQ(capture_log_dropped_blocks(), 300u);
    EXPECT_EQ(buffer_[0], 0x5A); // the sound still plays
}

// Goes through the null device and the four replacements, with the converter set up as well. A
// null configuration selects the default device, 44,100 Hz float stereo.
class CaptureDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetFlags();
        ASSERT_EQ(SNQAudioConfigureNullDevice(nullptr), kAudioHardwareNoError);
        ASSERT_EQ(capture_converter_setup(), 0);
    }
    void TearDown() override {
        // The observer's lambdas refer to locals of the test body, which are gone by now, even
        // when a failed assertion ended the test early.
        capture_clear_device_observer();
        SNQAudioConfigureNullDevice(nullptr);
        capture_converter_dispose();
        gClientIOProc = nullptr;
        resetFlags();
    }
};

TEST_F(CaptureDeviceTest, OutputFormatIsReadOnlyFromADeviceWithChannels) {
    AudioStreamBasicDescription format{};
    capture_get_output_format(kSNQDefaultOutputDevice, &format);
    EXPECT_EQ(format.mSampleRate, 44100.0);
    EXPECT_EQ(format.mFormatID, std::uint32_t(kAudioFormatLinearPCM));
    EXPECT_EQ(format.mBytesPerFrame, 8u);
    EXPECT_EQ(format.mChannelsPerFrame, 2u);

    // The odd rate is a marker: if it is still there after a call, the call wrote nothing to the
    // format.
    AudioStreamBasicDescription untouched{};
    untouched.mSampleRate = 12345;
    format = untouched;
    capture_get_output_format(kSNQDefaultOutputDevice + 9, &format); // no such device
    EXPECT_EQ(format.mSampleRate, 12345);

    SNQNullDeviceConfig silent{};
    SNQAudioGetDefaultNullDeviceConfig(&silent);
    // Only the channel count is zeroed, so the device still has its normal rate. Finding 12345
    // afterwards shows that the missing channels alone stop the copy.
    silent.format.mChannelsPerFrame = 0;
    ASSERT_EQ(SNQAudioConfigureNullDevice(&silent), 0);
    capture_get_output_format(kSNQDefaultOutputDevice, &format);
    EXPECT_EQ(format.mSampleRate, 12345);
}

// Whether capture is enabled is decided at registration. Registering on a silent device succeeds
// with capture off, and registering again on a device with channels turns it on.
TEST_F(CaptureDeviceTest, ADeviceWithoutChannelsLeavesCaptureOffUntilTheNextRegistration) {
    SNQNullDeviceConfig silent{};
    SNQAudioGetDefaultNullDeviceConfig(&silent);
    silent.format.mChannelsPerFrame = 0;
    silent.format.mBytesPerFrame = silent.format.mBytesPerPacket = 0;
    ASSERT_EQ(SNQAudioConfigureNullDevice(&silent), 0);
    ASSERT_EQ(capture_add_ioproc(kSNQDefaultOutputDevice, fillerProc, &gFiller), 0);
    EXPECT_FALSE(capture_is_enabled());
    EXPECT_EQ(gClientIOProc.load(), &fillerProc); // the player still plays

    // The wrapper then captures nothing, and does not crash.
    gIsRecording = 1;
    std::vector<std::uint8_t> buffer(kBlock);
    AudioBufferList list{1, {{2, std::uint32_t(kBlock), buffer.data()}}};
    EXPECT_EQ(capture_ioproc(kSNQDefaultOutputDevice, nullptr, nullptr, nullptr, &list, nullptr,
                             &gFiller),
              1234);
    std::byte* at = nullptr;
    // Recording is on and the player ran, yet nothing reaches the ring, because capture was left
    // off at registration.
    EXPECT_EQ(capture_ring_readable(&gCaptureRing, &at), 0u);
    gIsRecording = 0;
    ASSERT_EQ(capture_remove_ioproc(kSNQDefaultOutputDevice, fillerProc), 0);

    ASSERT_EQ(SNQAudioConfigureNullDevice(nullptr), 0);
    ASSERT_EQ(capture_add_ioproc(kSNQDefaultOutputDevice, fillerProc, &gFiller), 0);
    EXPECT_TRUE(capture_is_enabled());
    ASSERT_EQ(capture_remove_ioproc(kSNQDefaultOutputDevice, fillerProc), 0);
    EXPECT_EQ(gClientIOProc.load(), nullptr);
}

// Start and stop set gIsPlaying before they return, whichever thread calls them, but the observer
// hears of it only once the main loop runs.
TEST_F(CaptureDeviceTest, StartAndStopSetPlayingAndTellTheObserverOnTheMainThread) {
    std::vector<std::string> events;
    const std::thread::id mainThread = std::this_thread::get_id();
    bool offMainThread = false;
    capture_set_device_observer({[&] {
                                     events.push_back("start");
                                     offMainThread |= std::this_thread::get_id() != mainThread;
                                 },
                                 [&] { events.push_back("stop"); }});
    ASSERT_EQ(capture_add_ioproc(kSNQDefaultOutputDevice, fillerProc, &gFiller), 0);
    // Called from a player's thread, as the players do.
    std::thread player(
        [] { EXPECT_EQ(capture_device_start(kSNQDefaultOutputDevice, fillerProc), 0); });
    // After the join the start has fully returned, and the main loop has not run yet, so the flag
    // must be set and the event list still empty.
    player.join();
    EXPECT_EQ(gIsPlaying.load(), 1);
    EXPECT_TRUE(events.empty()); // posted, not called
    ASSERT_TRUE(
        snq::test::runMainLoopUntil([&] { return gFiller.calls.load() > 2 && !events.empty(); }));
    EXPECT_EQ(gFiller.clientData.load(),
              &gFiller); // the device calls the wrapper under the player's data

    ASSERT_EQ(capture_device_stop(kSNQDefaultOutputDevice, fillerProc), 0);
    EXPECT_EQ(gIsPlaying.load(), 0);
    // The stop came from the main thread, yet its event is also waited for through the main loop.
    ASSERT_TRUE(snq::test::runMainLoopUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"start", "stop"}));
    EXPECT_FALSE(offMainThread);

    // With no observer, nothing is posted.
    capture_clear_device_observer();
    ASSERT_EQ(capture_device_start(kSNQDefaultOutputDevice, fillerProc), 0);
    ASSERT_EQ(capture_device_stop(kSNQDefaultOutputDevice, fillerProc), 0);
    // Gives a wrongly posted event time to arrive. Checking the list at once would pass even if
    // one were still queued.
    snq::test::spinMainLoop(50ms);
    EXPECT_EQ(events.size(), 2u);
    ASSERT_EQ(capture_remove_ioproc(kSNQDefaultOutputDevice, fillerProc), 0);
}

// An unknown device gives the bad-device error. Stopping or removing a callback that was never
// registered on a valid device gives the illegal-operation error.
TEST_F(CaptureDeviceTest, ErrorsOfTheDeviceLayerComeBackUnchanged) {
    EXPECT_EQ(capture_device_start(kSNQDefaultOutputDevice + 5, fillerProc),
              kAudioHardwareBadDeviceError);
    EXPECT_EQ(capture_device_stop(kSNQDefaultOutputDevice, fillerProc),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(capture_add_ioproc(kSNQDefaultOutputDevice + 5, fillerProc, nullptr),
              kAudioHardwareBadDeviceError);
    EXPECT_EQ(capture_remove_ioproc(kSNQDefaultOutputDevice, fillerProc),
              kAudioHardwareIllegalOperationError);
}

} // namespace
