// SPDX-License-Identifier: GPL-3.0-or-later
// Lets another thread stop a running handler call: cancel() ends the processes the call runs
// through the host module (SIGTERM), refuses new ones, and makes the script itself stop at its
// next check. The handler then fails as a script error; whoever cancelled knows why.
// cancel() and cancelled() from any thread; watch()/unwatch() from the calling thread.
#pragma once

#include "platform/core/UniqueFd.h"

#include <atomic>
#include <mutex>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace snq {

class ScriptCancellation {
  public:
    ScriptCancellation() = default;
    ~ScriptCancellation();
    ScriptCancellation(const ScriptCancellation&) = delete;
    ScriptCancellation& operator=(const ScriptCancellation&) = delete;

    void cancel();
    bool cancelled() const { return cancelled_.load(); }

    // A child of the call, not reaped yet, that a cancel must end. Held by a pidfd, so a
    // signal can never reach another process that later gets the same pid. False when the
    // call is cancelled already (the caller ends the child itself).
    bool watch(pid_t pid);
    void unwatch(pid_t pid);

  private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;                            // guards children_
    std::vector<std::pair<pid_t, UniqueFd>> children_; // pid, pidfd
};

} // namespace snq
