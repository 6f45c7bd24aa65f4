// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DeadlineTimer.h"

namespace snq {

DeadlineTimer::DeadlineTimer(Clock& clock, Clock::TimePoint first, Duration interval,
                             std::function<void()> fire)
    : clock_(clock), deadline_(first), interval_(interval), fire_(std::move(fire)),
      alive_(std::make_shared<bool>(true)) {
    arm();
}

DeadlineTimer::~DeadlineTimer() {
    *alive_ = false;
}

void DeadlineTimer::arm() {
    alarm_ = clock_.at(deadline_, [this] { fired(); });
}

void DeadlineTimer::fired() {
    std::shared_ptr<bool> alive = alive_;
    // The alarm has done its work; it is kept until the next one replaces it, as destroying
    // it here would destroy the function running now. The handler may destroy this timer, or
    // replace it with another: it runs from a local copy, which is put back only while the
    // timer still exists.
    std::function<void()> fire = std::move(fire_);
    fire();
    if (!*alive)
        return;
    fire_ = std::move(fire);
    if (interval_ <= Duration::zero())
        return;
    // The next deadline follows from this one, whatever the firing cost.
    deadline_ += interval_;
    const Clock::TimePoint now = clock_.now();
    if (deadline_ <= now)
        deadline_ += ((now - deadline_) / interval_ + 1) * interval_;
    arm();
}

} // namespace snq
