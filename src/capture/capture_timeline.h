// SPDX-License-Identifier: GPL-3.0-or-later
// Where in the recording the device played a given moment. The audio callback notes every
// buffer it copies into the capture ring with the device's time stamp; a player that knows the
// device time at which it played something (a title change) asks here for the recording's
// frame (in the AIFF sample format, counted from the start of the recording) that holds it.
// The recording is what the players played, so the answer is exact, up to the resampler's
// rounding when the device does not run at 44,100 Hz.
//
// Threads: capture_timeline_note on the device's real-time thread (no lock, no allocation);
// restart and set_format only while the producer is paused (CaptureProducerPause); lookups on
// any thread.
#pragma once

#include "platform/audio/AudioDevice.h"

#include <cstdint>
#include <optional>

// The device format of the buffers noted from now on.
void capture_timeline_set_format(const AudioStreamBasicDescription& deviceFormat);
// The next buffer noted begins at `recordingFrame`; earlier notes are forgotten.
void capture_timeline_restart(std::int64_t recordingFrame);
// A buffer of `bytes` bytes, played at `time`, went into the ring whole.
void capture_timeline_note(const AudioTimeStamp& time, std::uint32_t bytes) noexcept;
// The recording frame the device played at `sampleTime` (of the device run whose buffer began
// at host time `hostTime` or before). A moment that fell into a pause of the recording maps to
// where the recording went on; nullopt when it came before anything was recorded.
std::optional<std::int64_t> capture_timeline_frame_at(double sampleTime, std::uint64_t hostTime);
