// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Clock.h"

#include "platform/core/Guarded.h"

#include <glib.h>

namespace snq {

namespace {

// Implements Clock on GLib timeouts and the std::chrono clocks. at() hands out an alarm that owns
// one timeout source; the main loop later runs dispatch, which makes the call once. Destroying the
// alarm before that removes the source, so the caller must keep the returned pointer for as long
// as it wants the call.
class MainLoopAlarm final : public Clock::Alarm {
  public:
    MainLoopAlarm(Clock::TimePoint deadline, std::function<void()> fire) : fire_(std::move(fire)) {
        // Rounded up, so the call never comes before its deadline.
        const auto wait = deadline - std::chrono::steady_clock::now();
        // A wait of 2.3 ms becomes 3. A deadline already past gives a count of zero or less, which
        // is passed as 0: the call then still comes from the loop, not from inside this
        // constructor.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        source_ = g_timeout_add_full(G_PRIORITY_DEFAULT, guint(ms > 0 ? ms : 0), &dispatch, this,
                                     nullptr);
    }
    ~MainLoopAlarm() override {
        // The id is zero once dispatch has begun; GLib ends that source itself on G_SOURCE_REMOVE.
        if (source_ != 0)
            g_source_remove(source_);
    }

  private:
    static gboolean dispatch(gpointer data) {
        auto* self = static_cast<MainLoopAlarm*>(data);
        self->source_ = 0; // the source ends with this call; the call may destroy the alarm
        // Moved to a local so the function outlives an alarm destroyed by its own call; self is
        // not touched after this.
        auto fire = std::move(self->fire_);
        guarded("timer", fire);
        return G_SOURCE_REMOVE;
    }

    std::function<void()> fire_;
    guint source_ = 0;
};

class MainLoopClock final : public Clock {
  public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wallNow() override {
        return std::chrono::system_clock::now();
    }
    std::unique_ptr<Alarm> at(TimePoint deadline, std::function<void()> fire) override {
        return std::make_unique<MainLoopAlarm>(deadline, std::move(fire));
    }
};

} // namespace

Clock& Clock::mainLoop() {
    static MainLoopClock clock;
    return clock;
}

} // namespace snq
