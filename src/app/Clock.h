// SPDX-License-Identifier: GPL-3.0-or-later
// Time as recording control sees it: a monotonic clock for deadlines, the wall clock for
// on-the-dot splits, and alarms that call back on the main loop at a deadline. The program uses
// Clock::mainLoop(); tests give the controller a clock they move by hand.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace snq {

class Clock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // A pending call; destroying it cancels the call (also from inside the call itself).
    class Alarm {
      public:
        virtual ~Alarm() = default;
    };

    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    virtual std::chrono::system_clock::time_point wallNow() = 0;
    // Calls `fire` once, at `deadline` or as soon after it as the loop allows.
    virtual std::unique_ptr<Alarm> at(TimePoint deadline, std::function<void()> fire) = 0;

    // GLib's default main context and the system clocks. Main thread only.
    static Clock& mainLoop();
};

} // namespace snq
