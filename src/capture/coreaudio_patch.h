// SPDX-License-Identifier: GPL-3.0-or-later
// Output interception: the replacements of the four device functions through which every player
// in the process registers and starts its output callback, and the wrapper callback that copies
// each rendered buffer into the capture ring while a recording runs and can silence the speakers
// (mute) without silencing the recording.
//
// There is one player callback at a time (gClientIOProc, the one registered last); the device
// calls capture_ioproc in its place, under the player's own client data.
#pragma once

#include "platform/audio/AudioDevice.h"

#include <atomic>
#include <cstddef>
#include <functional>

// The player's own output callback; written by capture_add_ioproc / capture_remove_ioproc on the
// player's thread, read by capture_ioproc on the device thread.
extern std::atomic<AudioDeviceIOProc> gClientIOProc;

// Patches AudioDeviceStart, AudioDeviceStop, AudioDeviceAddIOProc and AudioDeviceRemoveIOProc
// (in this order) with the replacements below. 0 on success; nonzero if any of the four could not
// be patched, in which case none of the four replacements is left reachable. Called once at
// start-up; later calls return the first call's result.
int capture_install_patches();

// The replacements. Each hands the device layer capture_ioproc in place of the player's callback
// and returns the layer's status unchanged.
OSStatus capture_device_start(AudioDeviceID device, AudioDeviceIOProc proc);
OSStatus capture_device_stop(AudioDeviceID device, AudioDeviceIOProc proc);
OSStatus capture_add_ioproc(AudioDeviceID device, AudioDeviceIOProc proc, void* clientData);
OSStatus capture_remove_ioproc(AudioDeviceID device, AudioDeviceIOProc proc);

// The wrapper callback, on the device's real-time thread: calls the player's callback, copies
// the first output buffer into the capture ring while recording (not paused, no writer error),
// then zeroes it when muted. No lock, no allocation; its one system call is the writer wake-up.
OSStatus capture_ioproc(AudioDeviceID device, const AudioTimeStamp* now,
                        const AudioBufferList* inputData, const AudioTimeStamp* inputTime,
                        AudioBufferList* outputData, const AudioTimeStamp* outputTime,
                        void* clientData) noexcept;

// Fills *outFormat with the device's output stream format; leaves it untouched when the device
// has no output channels or a query fails.
void capture_get_output_format(AudioDeviceID device, AudioStreamBasicDescription* outFormat);

// Whether capture_ioproc copies into the ring at all: off after a player registered a callback
// on a device whose format could not be read or converted, until the next registration.
bool capture_is_enabled();

// Keeps the wrapper out of the capture ring while it lives: capture is switched off, then the
// constructor waits until no callback is copying into the ring. The one guard for everything
// that resets, unmaps or maps the ring anew (rebuild, the reset at the start of a recording,
// disposal at quit). Guards nest, also on several threads at once: capture goes on when the
// last one ends, switched on or off as restoreTo last said (unchanged without it).
class CaptureProducerPause {
  public:
    CaptureProducerPause();
    ~CaptureProducerPause();
    CaptureProducerPause(const CaptureProducerPause&) = delete;
    CaptureProducerPause& operator=(const CaptureProducerPause&) = delete;
    // Leaves capture on (or off) when the guard ends, whatever it found.
    void restoreTo(bool enabled) { previous_ = enabled ? 1 : 0; }

  private:
    int previous_;
};

// Recording control's view of device starts and stops: audioDeviceStart / audioDeviceStop, run
// on the main thread (posted, never waited for). Register and clear on the main thread; an
// operation posted before a clear is dropped when it comes to run.
struct CaptureDeviceObserver {
    std::function<void()> audioDeviceStart;
    std::function<void()> audioDeviceStop;
};
void capture_set_device_observer(CaptureDeviceObserver observer);
void capture_clear_device_observer();

// Logs "buffer overflow: F / L / 2097152" once for each block the wrapper dropped since the last
// call, and returns how many. The wrapper only counts (logging is a system call); a main-loop
// timer set up by capture_install_patches calls this every second.
std::size_t capture_log_dropped_blocks();
