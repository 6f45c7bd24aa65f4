// SPDX-License-Identifier: GPL-3.0-or-later
// The one thread-safe way onto the main loop: the function is queued on GLib's default main
// context and runs there later, in posting order. It never runs inline, even when posted from
// the main thread. Not for real-time callbacks (it allocates).
#pragma once

#include <functional>

namespace snq {

void postToMainThread(std::function<void()> fn);

} // namespace snq
