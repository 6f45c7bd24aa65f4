// SPDX-License-Identifier: GPL-3.0-or-later
// The split and no-audio timers on a clock moved by hand: a repeating timer fires on its
// deadlines however long each firing takes, and never twice for one deadline.
#include "app/DeadlineTimer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace snq;
using namespace std::chrono_literals;

namespace {

// A clock that only moves when told to, calling the alarms that have come due in order.
class FakeClock final : public Clock {
  public:
    TimePoint now() override { return now_; }
    std::chrono::system_clock::time_point wallNow() override {
        return std::chrono::system_clock::time_point(now_.time_since_epoch());
    }
    std::unique_ptr<Alarm> at(TimePoint deadline, std::function<void()> fire) override {
        const int id = nextId_++;
        pending_[id] = {deadline, std::move(fire)};
        return std::make_unique<Handle>(*this, id);
    }

    // Moves the clock forward by `step`, firing every alarm due on the way at its deadline
    // (a firing may itself move the clock, as a slow split would).
    void advance(std::chrono::steady_clock::duration step) {
        const TimePoint end = now_ + step;
        for (;;) {
            auto due = pending_.end();
            for (auto it = pending_.begin(); it != pending_.end(); ++it)
                if (it->second.deadline <= end &&
                    (due == pending_.end() || it->second.deadline < due->second.deadline))
                    due = it;
            if (due == pending_.end())
                break;
            now_ = std::max(now_, due->second.deadline);
            auto fire = std::move(due->second.fire);
            pending_.erase(due);
            fire();
        }
        now_ = std::max(now_, end);
    }

    std::size_t pending() const { return pending_.size(); }

  private:
    struct Pending {
        TimePoint deadline;
        std::function<void()> fire;
    };
    class Handle final : public Alarm {
      public:
        Handle(FakeClock& clock, int id) : clock_(clock), id_(id) {}
        ~Handle() override { clock_.pending_.erase(id_); }

      private:
        FakeClock& clock_;
        int id_;
    };

    TimePoint now_{std::chrono::hours(1000)};
    std::map<int, Pending> pending_;
    int nextId_ = 0;
};

TEST(DeadlineTimerTest, RepeatsOnItsDeadlinesWhateverEachFiringCosts) {
    struct Case {
        const char* what;
        std::chrono::milliseconds cost; // how long each firing takes
        std::vector<std::chrono::milliseconds> expected;
    } cases[] = {
        {"instant firings", 0ms, {1000ms, 2000ms, 3000ms, 4000ms, 5000ms}},
        // A split that takes 300 ms: the next ones still fall on the period.
        {"slow firings", 300ms, {1000ms, 2000ms, 3000ms, 4000ms, 5000ms}},
        // A firing that overruns two periods does not fire again for the deadlines it missed.
        {"overrunning firings", 2500ms, {1000ms, 4000ms}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        const Clock::TimePoint start = clock.now();
        std::vector<std::chrono::milliseconds> firings;
        DeadlineTimer timer(clock, start + 1s, 1s, [&] {
            firings.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start));
            clock.advance(c.cost);
        });
        clock.advance(5s);
        EXPECT_EQ(firings, c.expected);
    }
}

TEST(DeadlineTimerTest, OneShotFiresOnceAndDestroyingCancels) {
    FakeClock clock;
    int fired = 0;
    {
        DeadlineTimer once(clock, clock.now() + 2s, DeadlineTimer::Duration::zero(),
                           [&] { ++fired; });
        clock.advance(1999ms);
        EXPECT_EQ(fired, 0);
        clock.advance(10s);
        EXPECT_EQ(fired, 1);
    }
    auto cancelled = std::make_unique<DeadlineTimer>(clock, clock.now() + 1s, 1s, [&] { ++fired; });
    cancelled.reset();
    EXPECT_EQ(clock.pending(), 0u);
    // A timer that removes itself from its own firing (the no-audio timer does) stops there.
    std::unique_ptr<DeadlineTimer> self;
    self = std::make_unique<DeadlineTimer>(clock, clock.now() + 1s, 1s, [&] {
        ++fired;
        self.reset();
    });
    clock.advance(5s);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(clock.pending(), 0u);
}

// A firing may destroy its own timer (a split that stops the recording): what the firing
// captured lives until it returns, and goes with it.
TEST(DeadlineTimerTest, AFiringMayDestroyItsOwnTimer) {
    FakeClock clock;
    auto state = std::make_shared<std::string>("alive");
    std::unique_ptr<DeadlineTimer> timer;
    std::string seen;
    timer = std::make_unique<DeadlineTimer>(clock, clock.now() + 1s, 1s, [&timer, &seen, state] {
        timer.reset();
        seen = *state;
    });
    clock.advance(3s);
    EXPECT_EQ(seen, "alive");
    EXPECT_EQ(state.use_count(), 1);
    EXPECT_EQ(clock.pending(), 0u);
}

} // namespace
