// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: turns GLib's default main context until a condition holds or time runs out.
#pragma once

#include <chrono>
#include <functional>
#include <glib.h>

namespace snq::test {

inline bool runMainLoopUntil(const std::function<bool()>& done,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(1000);
    }
    return true;
}

// Serves whatever is pending for about `duration`.
inline void spinMainLoop(std::chrono::milliseconds duration) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    runMainLoopUntil([&] { return std::chrono::steady_clock::now() >= deadline; }, duration * 2);
}

} // namespace snq::test
