// SPDX-License-Identifier: GPL-3.0-or-later
// The audio device layer on its null device (SNQ_AUDIO_OUTPUT=null): properties, IOProc
// registration and running, pacing, and the test hooks.
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioBackend.h"
#include "platform/audio/AudioDeviceTesting.h"

#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Drives the audio layer's device calls from the test thread while registered procs run on the
// device thread. A proc fills its buffer with one constant and records what it saw in atomics,
// which the tests poll or read once it has stopped; a monitor reports what reached the output, so
// mixing can be checked. The normal order is add, start, stop, remove. A test has to remove its
// procs, because the layer refuses to change backend or null device configuration while one is
// registered, and the fixture reconfigures the null device around each test.
AudioDeviceID defaultDevice() {
    AudioDeviceID device = kAudioDeviceUnknown;
    EXPECT_EQ(AudioHardwareGetDefaultOutputDevice(&device), kAudioHardwareNoError);
    return device;
}

// What one IOProc saw, written on the device thread and read by the test after the proc stopped.
struct Probe {
    // A plain float, unlike the atomics below, so it must be set before the proc is started.
    float value = 0; // written into every sample
    std::atomic<int> calls{0};
    std::atomic<bool> badArguments{false};
    // The -1 stands for no cycle yet. It is not a multiple of the period, so a check for whole
    // periods cannot pass on it by accident.
    std::atomic<double> lastSampleTime{-1};
    std::atomic<std::uint64_t> lastHostTime{0};
    void* expectedClientData = nullptr;
};

// Checks its arguments, fills the whole output buffer with the probe's value and leaves the
// outcome in the probe. It runs on the device thread, so it reports through atomics and the test
// does the judging.
OSStatus probeProc(AudioDeviceID device, const AudioTimeStamp* now, const AudioBufferList* input,
                   const AudioTimeStamp* inputTime, AudioBufferList* output,
                   const AudioTimeStamp* outputTime, void* clientData) {
    // The pointer is the one given to AudioDeviceAddIOProc, so that Probe has to outlive the
    // proc's registration.
    auto* probe = static_cast<Probe*>(clientData);
    // The tests on output come before the reads through it, and the short-circuit keeps a null
    // list from being dereferenced. Exactly one buffer is expected, with the channels interleaved
    // in it.
    bool bad = device != kSNQDefaultOutputDevice || now == nullptr || input == nullptr ||
               inputTime == nullptr || outputTime == nullptr || output == nullptr ||
               output->mNumberBuffers != 1 || output->mBuffers[0].mData == nullptr;
    if (!bad) {
        auto* samples = static_cast<float*>(output->mBuffers[0].mData);
        // The count is in samples, not frames: a stereo float frame has 8 bytes and gives 2
        // samples, so both channels are filled.
        for (std::size_t i = 0; i < output->mBuffers[0].mDataByteSize / sizeof(float); ++i)
            samples[i] = probe->value;
        // This is the time of the buffer's first sample, which is why the pace tests add one
        // period to get the end of what was played.
        probe->lastSampleTime.store(outputTime->mSampleTime);
        probe->lastHostTime.store(outputTime->mHostTime);
    }
    // The flag is set and not cleared again, so a single bad cycle among many still shows after
    // the stop.
    if (bad)
        probe->badArguments.store(true);
    // Counted last, and for bad cycles too: a test that sees the count rise also sees what this
    // cycle stored above.
    probe->calls.fetch_add(1);
    return kAudioHardwareNoError;
}

// Behaves exactly like probeProc but has its own address. The layer tells registrations apart by
// the function, and adding probeProc twice would only replace its client data, so two procs at
// once need two functions.
OSStatus otherProc(AudioDeviceID d, const AudioTimeStamp* n, const AudioBufferList* i,
                   const AudioTimeStamp* it, AudioBufferList* o, const AudioTimeStamp* ot,
                   void* c) {
    return probeProc(d, n, i, it, o, ot, c);
}

// The speakers' side: the first sample of the last cycle.
struct Speaker {
    std::atomic<float> firstSample{0};
    std::atomic<int> cycles{0};
};

// Stores the sample before raising the count, so whoever sees a new cycle number reads a sample at
// least as recent as that cycle.
void speakerMonitor(const AudioBufferList* output, const AudioTimeStamp*, void* context) {
    auto* speaker = static_cast<Speaker*>(context);
    speaker->firstSample.store(*static_cast<const float*>(output->mBuffers[0].mData));
    speaker->cycles.fetch_add(1);
}

// Polls the condition every 2 ms and gives up with false after the timeout. The condition is
// tested before the clock, so one that already holds returns without sleeping, and one that comes
// true during the last sleep still counts.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    // The steady clock keeps a change of the system time from shortening or stretching the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// PortAudio is tried against ALSA's "null" plugin, which accepts any stream and discards it (at
// no pace of its own), so the real backend runs on machines without sound hardware. Set before
// any test runs: ALSA reads its configuration once.
snq::test::TempDir gAlsaConfigDir; // removed at exit
// Uses gAlsaConfigDir and so must stay below it: objects at namespace scope in one source file are
// initialized in the order of their definitions.
const bool gAlsaNullDevice = [] {
    const std::string path = (gAlsaConfigDir / "alsa-null.conf").string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // ALSA is pointed at it.
    std::ofstream(path) << "pcm.!default { type null }\n";
    ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    return true;
}();

class AudioDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A null configuration selects the default null device. A fatal failure here keeps the
        // test body from running, for instance when an earlier test left a proc registered.
        ASSERT_EQ(SNQAudioConfigureNullDevice(nullptr), kAudioHardwareNoError);
    }
    void TearDown() override {
        // The monitor's context is a Speaker on the stack of the test body, which has already
        // ended here, so the layer must not keep the pointer.
        SNQAudioSetOutputMonitor(nullptr, nullptr);
        SNQAudioConfigureNullDevice(nullptr);
    }
};

TEST_F(AudioDeviceTest, PropertiesDescribeFloatStereoAt44100) {
    const AudioDeviceID device = defaultDevice();
    EXPECT_STREQ(SNQAudioBackendName(), "null");

    uint32_t size = 0;
    // Starts as 1 so that the 0 expected below can only come from the call.
    SNQBoolean writable = 1;
    ASSERT_EQ(AudioDeviceGetPropertyInfo(device, 0, 0, kAudioDevicePropertyStreamConfiguration,
                                         &size, &writable),
              0);
    EXPECT_EQ(writable, 0);
    // An AudioBufferList varies in length with its number of buffers, so the storage takes the
    // byte count the layer reported, not sizeof.
    std::vector<unsigned char> storage(size);
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    ASSERT_EQ(
        AudioDeviceGetProperty(device, 0, 0, kAudioDevicePropertyStreamConfiguration, &size, list),
        0);
    ASSERT_EQ(list->mNumberBuffers, 1u);
    EXPECT_EQ(list->mBuffers[0].mNumberChannels, 2u);
    // One frame is 2 channels of 4-byte floats, hence 8 bytes for each frame of the period.
    EXPECT_EQ(list->mBuffers[0].mDataByteSize, snq::audio::kDevicePeriodFrames * 8);

    AudioStreamBasicDescription format{};
    size = sizeof format;
    ASSERT_EQ(
        AudioDeviceGetProperty(device, 0, 0, kAudioDevicePropertyStreamFormat, &size, &format), 0);
    // One 8-byte double and eight 32-bit fields make 40 bytes.
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(format.mSampleRate, 44100.0);
    EXPECT_EQ(format.mFormatID, uint32_t(kAudioFormatLinearPCM));
    EXPECT_EQ(format.mFormatFlags, uint32_t(kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked));
    EXPECT_EQ(format.mBytesPerFrame, 8u);
    EXPECT_EQ(format.mChannelsPerFrame, 2u);
    EXPECT_EQ(format.mBitsPerChannel, 32u);

    // An output-only device: no input buffers, no input format.
    ASSERT_EQ(AudioDeviceGetPropertyInfo(device, 0, 1, kAudioDevicePropertyStreamConfiguration,
                                         &size, nullptr),
              0);
    // Filled with ones so that a count of 0 buffers must have been written by the call; an
    // untouched field would read 4294967295.
    storage.assign(size, 0xff);
    ASSERT_EQ(AudioDeviceGetProperty(device, 0, 1, kAudioDevicePropertyStreamConfiguration, &size,
                                     storage.data()),
              0);
    EXPECT_EQ(reinterpret_cast<AudioBufferList*>(storage.data())->mNumberBuffers, 0u);
    // The input side, chosen by the 1, answers the stream configuration with an empty list but
    // refuses the format altogether.
    EXPECT_NE(
        AudioDeviceGetPropertyInfo(device, 0, 1, kAudioDevicePropertyStreamFormat, &size, nullptr),
        0);
}

TEST_F(AudioDeviceTest, PropertyErrors) {
    const AudioDeviceID device = defaultDevice();
    AudioStreamBasicDescription format{};
    // One byte short, 39 instead of 40: the call has to refuse it and not write a partial
    // structure.
    uint32_t size = sizeof format - 1;
    EXPECT_EQ(
        AudioDeviceGetProperty(device, 0, 0, kAudioDevicePropertyStreamFormat, &size, &format),
        kAudioHardwareBadPropertySizeError);
    // The right size again, so that the unknown device is the only thing wrong with the next call.
    size = sizeof format;
    EXPECT_EQ(
        AudioDeviceGetProperty(device + 7, 0, 0, kAudioDevicePropertyStreamFormat, &size, &format),
        kAudioHardwareBadDeviceError);
    EXPECT_EQ(
        AudioDeviceGetPropertyInfo(device, 0, 0, SNQ_FOURCC('n', 'o', 'n', 'e'), &size, nullptr),
        kAudioHardwareUnknownPropertyError);
    // The proc is not registered either, so this also fixes which error wins: the bad device is
    // reported first.
    EXPECT_EQ(AudioDeviceStart(device + 7, probeProc), kAudioHardwareBadDeviceError);
    EXPECT_EQ(AudioDeviceStart(device, probeProc),
              kAudioHardwareIllegalOperationError); // not added
    EXPECT_EQ(AudioDeviceRemoveIOProc(device, probeProc), kAudioHardwareIllegalOperationError);
}

TEST_F(AudioDeviceTest, StartedProcIsCalledWithItsClientDataUntilStopped) {
    const AudioDeviceID device = defaultDevice();
    Probe probe;
    // A power of two is exact in a float, so the value can be compared for equality after passing
    // through the device.
    probe.value = 0.25f;
    Speaker speaker;
    SNQAudioSetOutputMonitor(speakerMonitor, &speaker);
    ASSERT_EQ(AudioDeviceAddIOProc(device, probeProc, &probe), 0);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(probe.calls.load(), 0); // added, not started

    ASSERT_EQ(AudioDeviceStart(device, probeProc), 0);
    uint32_t running = 0, size = sizeof running;
    ASSERT_EQ(
        AudioDeviceGetProperty(device, 0, 0, kAudioDevicePropertyDeviceIsRunning, &size, &running),
        0);
    EXPECT_EQ(running, 1u);
    // By the fifth call the monitor has had earlier cycles to look at, all filled with the same
    // value, so it does not matter whether the fifth has reached it yet.
    ASSERT_TRUE(waitFor([&] { return probe.calls.load() >= 5; }));
    EXPECT_EQ(speaker.firstSample.load(), 0.25f);
    ASSERT_EQ(AudioDeviceStop(device, probeProc), 0);

    // Once Stop has returned the proc is not called again.
    const int calls = probe.calls.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(probe.calls.load(), calls);
    EXPECT_FALSE(probe.badArguments.load());
    // Sample time advances by whole periods, so the remainder is 0; the initial -1 would leave -1.
    EXPECT_EQ(std::fmod(probe.lastSampleTime.load(), double(snq::audio::kDevicePeriodFrames)), 0.0);
    ASSERT_EQ(
        AudioDeviceGetProperty(device, 0, 0, kAudioDevicePropertyDeviceIsRunning, &size, &running),
        0);
    EXPECT_EQ(running, 0u);
    EXPECT_EQ(AudioDeviceRemoveIOProc(device, probeProc), 0);
}

TEST_F(AudioDeviceTest, AddingAProcAgainReplacesItsClientData) {
    const AudioDeviceID device = defaultDevice();
    Probe first, second;
    ASSERT_EQ(AudioDeviceAddIOProc(device, probeProc, &first), 0);
    ASSERT_EQ(AudioDeviceStart(device, probeProc), 0);
    ASSERT_TRUE(waitFor([&] { return first.calls.load() >= 2; }));
    ASSERT_EQ(AudioDeviceAddIOProc(device, probeProc, &second), 0); // still running, new data
    ASSERT_TRUE(waitFor([&] { return second.calls.load() >= 2; }));
    // Read only after the second probe has been called twice, so a cycle that was under way with
    // the old client data has finished.
    const int firstCalls = first.calls.load();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(first.calls.load(), firstCalls);
    // Removing a running proc stops calling it.
    ASSERT_EQ(AudioDeviceRemoveIOProc(device, probeProc), 0);
    // Taken once the removal has returned, with no stop before it; from here on the count must
    // stand still.
    const int secondCalls = second.calls.load();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(second.calls.load(), secondCalls);
}

TEST_F(AudioDeviceTest, TwoRunningProcsAreMixed) {
    const AudioDeviceID device = defaultDevice();
    Probe a, b;
    // 0.25 and 0.5 add up to exactly 0.75 in a float, so the mixed sample can be compared without
    // a tolerance.
    a.value = 0.25f;
    b.value = 0.5f;
    Speaker speaker;
    SNQAudioSetOutputMonitor(speakerMonitor, &speaker);
    ASSERT_EQ(AudioDeviceAddIOProc(device, probeProc, &a), 0);
    ASSERT_EQ(AudioDeviceAddIOProc(device, otherProc, &b), 0);
    ASSERT_EQ(AudioDeviceStart(device, probeProc), 0);
    ASSERT_EQ(AudioDeviceStart(device, otherProc), 0);
    // The proc started last is the one to wait for: once it has been called, both are running.
    ASSERT_TRUE(waitFor([&] { return b.calls.load() >= 3; }));
    const int before = speaker.cycles.load();
    // Asks for two further cycles, for example 12 when 10 had been counted, since the next one to
    // be counted may have begun before both procs were in the mix.
    ASSERT_TRUE(waitFor([&] { return speaker.cycles.load() > before + 1; }));
    EXPECT_EQ(speaker.firstSample.load(), 0.75f);
    EXPECT_EQ(AudioDeviceStop(device, probeProc), 0);
    EXPECT_EQ(AudioDeviceStop(device, otherProc), 0);
    EXPECT_EQ(AudioDeviceRemoveIOProc(device, probeProc), 0);
    EXPECT_EQ(AudioDeviceRemoveIOProc(device, otherProc), 0);
}

TEST_F(AudioDeviceTest, NullDeviceKeepsRealTimePace) {
    // Loose bound over a short run; the minute-long figure is measured by the benchmark.
    const AudioDeviceID device = defaultDevice();
    Probe probe;
    ASSERT_EQ(AudioDeviceAddIOProc(device, probeProc, &probe), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(AudioDeviceStart(device, probeProc), 0);
    std::this_thread::sleep_for(1s);
    // The time stored is the start of the last buffer. After n periods counted from 0 it is n - 1
    // periods, and adding one gives all that was played.
    const double played = probe.lastSampleTime.load() + snq::audio::kDevicePeriodFrames;
    // Measured, not taken as one second, because a sleep can overrun on a busy machine.
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(AudioDeviceStop(device, probeProc), 0);
    ASSERT_EQ(AudioDeviceRemoveIOProc(device, probeProc), 0);
    // Frames divided by the rate give seconds of sound. The tolerance of 0.1 s is 4410 frames
    // either way.
    EXPECT_NEAR(played / 44100.0, elapsed, 0.1);
}

TEST_F(AudioDeviceTest, NullDeviceTakesAnotherFormatAndPace) {
    SNQNullDeviceConfig config{};
    // Starting from the defaults leaves the fields not set below at valid values.
    SNQAudioGetDefaultNullDeviceConfig(&config);
    config.format.mSampleRate = 48000;
    // A format without channels is accepted and reported as it is; the frame and packet sizes go
    // to 0 with it.
    config.format.mChannelsPerFrame = 0;
    config.format.mBytesPerFrame = config.format.mBytesPerPacket = 0;
    // At 48000 frames a second the device now takes 384000 frames in one second of real time.
    config.speed = 8;
    ASSERT_EQ(SNQAudioConfigureNullDevice(&config), 0);
    const AudioDeviceID device = defaultDevice();
    uint32_t size = 64;
    std::vector<unsigned char> storage(size);
    ASSERT_EQ(AudioDeviceGetProperty(device, 0, 0, kAudioDevicePropertyStreamConfiguration, &size,
                                     storage.data()),
              0);
    EXPECT_EQ(reinterpret_cast<AudioBufferList*>(storage.data())->mBuffers[0].mNumberChannels, 0u);

    // Back to stereo floats, 2 times 4 bytes, before a proc is added, since probeProc needs
    // samples to fill. No proc is registered yet, so the change is allowed.
    config.format.mChannelsPerFrame = 2;
    config.format.mBytesPerFrame = config.format.mBytesPerPacket = 8;
    ASSERT_EQ(SNQAudioConfigureNullDevice(&config), 0);
    Probe probe;
    ASSERT_EQ(AudioDeviceAddIOProc(device, probeProc, &probe), 0);
    // A backend cannot change under a registered proc.
    EXPECT_EQ(SNQAudioConfigureNullDevice(nullptr), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(SNQAudioSelectBackend("null"), kAudioHardwareIllegalOperationError);
    // The pace over a whole second: one late callback of a busy machine (tens of milliseconds)
    // stays well inside 10%, while a wrong speed (7 or 9 instead of 8) does not.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(AudioDeviceStart(device, probeProc), 0);
    std::this_thread::sleep_for(1s);
    const double played = probe.lastSampleTime.load() + snq::audio::kDevicePeriodFrames;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(AudioDeviceStop(device, probeProc), 0);
    ASSERT_EQ(AudioDeviceRemoveIOProc(device, probeProc), 0);
    // 384000 frames in one second give 384000 / 48000 / 8 = 1. Speed 7 would give 0.875 and speed
    // 9 would give 1.125, both outside 0.9 to 1.1.
    EXPECT_NEAR(played / 48000.0 / 8 / elapsed, 1.0, 0.1);
}

TEST_F(AudioDeviceTest, PortAudioBackendRunsProcsLikeTheNullOne) {
    ASSERT_TRUE(gAlsaNullDevice);
    ASSERT_EQ(SNQAudioSelectBackend("portaudio"), 0) << "PortAudio found no ALSA null device";
    EXPECT_STREQ(SNQAudioBackendName(), "portaudio");
    const AudioDeviceID device = defaultDevice();
    AudioStreamBasicDescription format{};
    uint32_t size = sizeof format;
    ASSERT_EQ(
        AudioDeviceGetProperty(device, 0, 0, kAudioDevicePropertyStreamFormat, &size, &format), 0);
    EXPECT_EQ(format.mSampleRate, 44100.0);
    EXPECT_EQ(format.mChannelsPerFrame, 2u);
    EXPECT_EQ(format.mFormatFlags, uint32_t(kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked));

    Probe probe;
    ASSERT_EQ(AudioDeviceAddIOProc(device, probeProc, &probe), 0);
    ASSERT_EQ(AudioDeviceStart(device, probeProc), 0);
    ASSERT_TRUE(waitFor([&] { return probe.calls.load() >= 10; }));
    ASSERT_EQ(AudioDeviceStop(device, probeProc), 0);
    const int calls = probe.calls.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(probe.calls.load(), calls);
    EXPECT_FALSE(probe.badArguments.load());
    ASSERT_EQ(AudioDeviceRemoveIOProc(device, probeProc), 0);
    // Possible only now that the proc has been removed, as a backend is not exchanged under a
    // registered one.
    ASSERT_EQ(SNQAudioSelectBackend("null"), 0);
}

TEST_F(AudioDeviceTest, BackendChoice) {
    EXPECT_EQ(SNQAudioSelectBackend("speakers"), kAudioHardwareUnspecifiedError);
    // "auto" always ends with a working backend: a real device or the null one.
    ASSERT_EQ(SNQAudioSelectBackend("auto"), 0);
    // Held as a std::string so that the comparisons below compare text and not pointers.
    const std::string chosen = SNQAudioBackendName();
    EXPECT_TRUE(chosen == "null" || chosen == "portaudio") << chosen;
    ASSERT_EQ(SNQAudioSelectBackend("null"), 0);
    EXPECT_STREQ(SNQAudioBackendName(), "null");
}

TEST_F(AudioDeviceTest, DispatchTableHoldsTheLayersOwnFunctions) {
    SNQAudioDeviceDispatch own{};
    SNQAudioDeviceGetPlatformDispatch(&own);
    const AudioDeviceID device = defaultDevice();
    Probe probe;
    // The whole life of a proc goes through the table's pointers here. That the probe gets called
    // shows that they act on the running device.
    ASSERT_EQ(own.addIOProc(device, probeProc, &probe), 0);
    ASSERT_EQ(own.start(device, probeProc), 0);
    ASSERT_TRUE(waitFor([&] { return probe.calls.load() >= 1; }));
    EXPECT_EQ(own.stop(device, probeProc), 0);
    EXPECT_EQ(own.removeIOProc(device, probeProc), 0);
}

} // namespace
