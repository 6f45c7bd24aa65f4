// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/capture_flags.h"

// These are constant-initialised to 0, so code running during static initialisation already finds
// every flag cleared.
std::atomic<std::int32_t> gIsPlaying{0};
std::atomic<std::int32_t> gIsRecording{0};
std::atomic<std::int32_t> gIsPaused{0};
std::atomic<std::int32_t> gIsMute{0};
std::atomic<std::int32_t> gWriterError{0};
std::atomic<std::int32_t> gIsScheduled{0};
std::atomic<std::int32_t> gIsReserved{0};
