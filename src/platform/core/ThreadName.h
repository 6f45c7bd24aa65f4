// SPDX-License-Identifier: GPL-3.0-or-later
// Names the calling thread, as tools (top -H, gdb, perf) show it. At most 15 characters; all of
// the program's own start with "snq-".
#pragma once

#include <pthread.h>

namespace snq {

inline void nameThisThread(const char* name) noexcept {
    ::pthread_setname_np(::pthread_self(), name);
}

} // namespace snq
