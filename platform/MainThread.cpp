// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/MainThread.h"

#include "platform/Log.h"

#include <exception>
#include <glib.h>
#include <memory>

namespace snq {
namespace {

gboolean run_posted(gpointer data) {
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
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, boxed.release(), nullptr);
}

} // namespace snq
