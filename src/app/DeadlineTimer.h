// SPDX-License-Identifier: GPL-3.0-or-later
// A timer of recording control: a first firing at a deadline, then (with an interval) one every
// interval counted from that deadline, never from when the previous firing ended, so the time a
// split takes does not push the following splits later. A firing that comes so late that whole
// intervals have gone by fires once and moves on to the next deadline still ahead. Destroying
// the timer cancels it, also from inside its own callback. Main thread only.
#pragma once

#include "app/Clock.h"

#include <chrono>
#include <functional>
#include <memory>

namespace snq {

class DeadlineTimer {
  public:
    using Duration = std::chrono::steady_clock::duration;

    // `interval` zero: one-shot.
    DeadlineTimer(Clock& clock, Clock::TimePoint first, Duration interval,
                  std::function<void()> fire);
    ~DeadlineTimer();
    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

    // The deadline of the next firing.
    Clock::TimePoint deadline() const { return deadline_; }

  private:
    void arm();
    void fired();

    Clock& clock_;
    Clock::TimePoint deadline_;
    Duration interval_;
    std::function<void()> fire_;
    std::unique_ptr<Clock::Alarm> alarm_;
    std::shared_ptr<bool> alive_; // false once destroyed, seen by a firing still running
};

} // namespace snq
