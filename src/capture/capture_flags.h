// SPDX-License-Identifier: GPL-3.0-or-later
// The process-wide capture flags. Each is one 32-bit word, written whole and read without a lock
// (relaxed atomics: a change takes effect from the next audio cycle). 0 or 1, except
// gWriterError, the capture writer's last failure status (0 = none).
//
//   gIsPlaying    written by the device start/stop replacements; read by recording control
//   gIsRecording  written by recording control; read by the capture callback
//   gIsPaused     written by recording control; read by the capture callback
//   gIsMute       written by recording control, the browser and remote control; read by the callback
//   gWriterError  written by the capture writer (set) and recording control (clear)
//   gIsScheduled  a scheduled recording is pending or running (remote control, scheduling)
//   gIsReserved   the instance is reserved for a schedule (test-and-set under the scheduling lock)
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<std::int32_t> gIsPlaying;
extern std::atomic<std::int32_t> gIsRecording;
extern std::atomic<std::int32_t> gIsPaused;
extern std::atomic<std::int32_t> gIsMute;
extern std::atomic<std::int32_t> gWriterError;
extern std::atomic<std::int32_t> gIsScheduled;
extern std::atomic<std::int32_t> gIsReserved;

static_assert(std::atomic<std::int32_t>::is_always_lock_free);
