// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/MainThread.h"

#include "platform/core/Log.h"

#include <exception>
#include <glib.h>
#include <memory>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace snq {
namespace {

// GLib's main context hands the function over under its own lock, which ThreadSanitizer cannot
// see (GLib is not instrumented): tell it that posting happens before running.
void handedOver(void* fn) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(fn);
#else
    (void)fn;
#endif
}

void takenOver(void* fn) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(fn);
#else
    (void)fn;
#endif
}

gboolean run_posted(gpointer data) {
    takenOver(data);
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
    try {
        (*fn)();
    } catch (const std::exception& e) {
        log::error("posted operation failed: %s", e.what());
    }
    return G_SOURCE_REMOVE;
}

} // namespace

void postToMainThread(std::function<void()> fn) {
    // The idle source owns the function until run_posted takes it back.
    auto boxed = std::make_unique<std::function<void()>>(std::move(fn));
    handedOver(boxed.get());
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, boxed.release(), nullptr);
}

} // namespace snq
