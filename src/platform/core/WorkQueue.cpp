// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/WorkQueue.h"

#include "platform/core/Log.h"
#include "platform/core/ThreadName.h"

#include <exception>

namespace snq {

// Runs posted functions one at a time on a single thread. post() and the destructor change the
// shared state under the mutex, then notify. run() and drain() wait on the same condition variable
// for different conditions, hence notify_all.
WorkQueue::WorkQueue(const char* name)
    : thread_([this, name] {
          nameThisThread(name);
          run();
      }) {}

WorkQueue::~WorkQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void WorkQueue::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    changed_.notify_all();
}

void WorkQueue::drain() {
    std::unique_lock lock(mutex_);
    // run() takes an item off the queue before running it, so an empty queue alone would not mean
    // the last one has finished.
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void WorkQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return; // stopping, and everything queued has run
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        // Unlocked so that post() does not wait for the work, and the work itself can post.
        lock.unlock();
        try {
            work();
        } catch (const std::exception& e) {
            log::error("background work failed: %s", e.what());
        }
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

} // namespace snq
