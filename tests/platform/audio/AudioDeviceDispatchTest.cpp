// SPDX-License-Identifier: GPL-3.0-or-later
// The device layer as built for CPUs without the in-process patcher (SNQ_AUDIO_DISPATCHED=1,
// forced here on any CPU): the four exported IOProc functions go through the dispatch table.
#include "platform/audio/AudioDevice.h"

#include <gtest/gtest.h>

#include <atomic>

static_assert(SNQ_AUDIO_DISPATCHED == 1, "this test is built with the dispatch table forced on");

namespace {

// Receives the layer's own functions at the start of the test. The counting wrappers call through
// it, so it has to be filled before they are installed.
SNQAudioDeviceDispatch gOwn{};
std::atomic<int> gAdds{0}, gRemoves{0}, gStarts{0}, gStops{0};

// Forwards to gOwn and not to the exported AudioDeviceAddIOProc, which would look in the installed
// table and come back here without end. The other three wrappers do the same.
OSStatus countingAdd(AudioDeviceID d, AudioDeviceIOProc p, void* c) {
    ++gAdds;
    return gOwn.addIOProc(d, p, c);
}
OSStatus countingRemove(AudioDeviceID d, AudioDeviceIOProc p) {
    ++gRemoves;
    return gOwn.removeIOProc(d, p);
}
OSStatus countingStart(AudioDeviceID d, AudioDeviceIOProc p) {
    ++gStarts;
    return gOwn.start(d, p);
}
OSStatus countingStop(AudioDeviceID d, AudioDeviceIOProc p) {
    ++gStops;
    return gOwn.stop(d, p);
}
// The entries are matched by position: add, remove, start, stop.
const SNQAudioDeviceDispatch kCounting{countingAdd, countingRemove, countingStart, countingStop};

// Writes no samples; its address is what ties the add, start, stop and remove calls together.
OSStatus silence(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList*,
                 const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*, void*) {
    return 0;
}

TEST(AudioDeviceDispatch, ExportedFunctionsGoThroughTheInstalledTable) {
    SNQAudioDeviceGetPlatformDispatch(&gOwn);
    SNQAudioDeviceSetDispatch(&kCounting);
    AudioDeviceID device = 0;
    ASSERT_EQ(AudioHardwareGetDefaultOutputDevice(&device), 0);
    EXPECT_EQ(AudioDeviceAddIOProc(device, silence, nullptr), 0);
    EXPECT_EQ(AudioDeviceStart(device, silence), 0);
    EXPECT_EQ(AudioDeviceStop(device, silence), 0);
    EXPECT_EQ(AudioDeviceRemoveIOProc(device, silence), 0);
    // One call to each exported function above, so four in total.
    EXPECT_EQ(gAdds.load() + gRemoves.load() + gStarts.load() + gStops.load(), 4);

    // Restored, the layer's own functions answer again.
    SNQAudioDeviceSetDispatch(nullptr);
    EXPECT_EQ(AudioDeviceAddIOProc(device, silence, nullptr), 0);
    EXPECT_EQ(AudioDeviceRemoveIOProc(device, silence), 0);
    // Still 1 after a second add: with the table reset by nullptr, that call went past the
    // counting wrapper.
    EXPECT_EQ(gAdds.load(), 1);
}

} // namespace
