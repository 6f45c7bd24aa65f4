// SPDX-License-Identifier: GPL-3.0-or-later
// The one boundary for exceptions: every C callback (GLib sources and signal handlers, D-Bus
// method handlers, file monitors, thread entry points) runs its C++ body through guarded(), so
// that an exception never unwinds into C code. What is caught is logged with the boundary's
// name, and the callback returns `fallback`.
#pragma once

#include "platform/core/Log.h"

#include <exception>
#include <utility>

namespace snq {

namespace detail {
inline void logEscaped(const char* where) noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        log::error("%s: %s", where, e.what());
    } catch (...) {
        log::error("%s: unknown exception", where);
    }
}
} // namespace detail

// Runs `body`; an exception is logged, never passed on.
template <class F> void guarded(const char* where, F&& body) noexcept {
    try {
        std::forward<F>(body)();
    } catch (...) {
        detail::logEscaped(where);
    }
}

// The same for a body with a result: `fallback` when it throws.
template <class R, class F> R guardedOr(const char* where, R fallback, F&& body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (...) {
        detail::logEscaped(where);
    }
    return fallback;
}

} // namespace snq
