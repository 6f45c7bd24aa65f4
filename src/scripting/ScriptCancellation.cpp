// SPDX-License-Identifier: GPL-3.0-or-later
#include "scripting/ScriptCancellation.h"

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace snq {

namespace {

// The system calls themselves: Debian 12's <sys/pidfd.h> cannot be used from C++ (its
// declarations lack C linkage).
int openPidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void signalPidfd(int pidfd, int signal) {
    ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
}

} // namespace

ScriptCancellation::~ScriptCancellation() = default;

void ScriptCancellation::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    for (const auto& child : children_)
        signalPidfd(child.second.get(), SIGTERM);
}

bool ScriptCancellation::watch(pid_t pid) {
    std::lock_guard lock(mutex_);
    if (cancelled_)
        return false;
    if (UniqueFd fd(openPidfd(pid)); fd)
        children_.emplace_back(pid, std::move(fd));
    return true;
}

void ScriptCancellation::unwatch(pid_t pid) {
    std::lock_guard lock(mutex_);
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if (it->first == pid) {
            children_.erase(it); // closes its pidfd
            return;
        }
    }
}

} // namespace snq
