// SPDX-License-Identifier: GPL-3.0-or-later
// One worker thread that runs posted work in posting order, off the main thread: blocking work
// (waiting for an encoder to finish its file, repairing a recording) goes here, and its result
// comes back to the main thread through postToMainThread. The destructor runs what is still
// queued, then joins the thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace snq {

class WorkQueue {
  public:
    // `name` names the worker thread (at most 15 characters).
    explicit WorkQueue(const char* name = "snq-worker");
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Queues `work`; it runs on the worker after everything posted before it.
    void post(std::function<void()> work);
    // Waits until everything posted so far has run (for shutdown).
    void drain();

  private:
    void run();

    std::mutex mutex_; // guards everything below
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_; // last: started once the fields above exist
};

} // namespace snq
