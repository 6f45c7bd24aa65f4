// SPDX-License-Identifier: GPL-3.0-or-later
// The "Scheduler" window's controller: a new scheduled recording (station, show, DJ, stream
// page URL, mute and archive boxes, and, as no calendar application sets its time here, a
// start, a duration or end, and a weekly repeat) handed to the calendar library as
// "newsnqevent"; and the library calls of the Scheduler menu: refreshing the alarms, muting or
// unmuting every event, subscribing to a "webcal://" calendar. The decisions live here, free of
// GUI code; the window is a View. The library runs off the main thread (CalendarScriptRunner);
// every outcome comes back on the main thread. Main thread only.
#pragma once

#include "scheduling/CalendarScriptRunner.h"
#include "scheduling/ScheduledEvent.h"

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace snq {

class CalendarScriptRunner;

class SchedulerController {
  public:
    enum class Field { Station, Show, DJ, URL };
    // The start and its length: the date and time of the start, a duration in minutes, or the
    // end's time of day (whichever the user edited last decides the stop).
    enum class TimeField { StartDate, StartTime, Duration, EndTime };

    class View {
      public:
        virtual ~View() = default;
        // Called once by the controller that owns the view, to connect the window's controls.
        virtual void attach(SchedulerController& controller) { (void)controller; }
        virtual std::string fieldText(Field field) const = 0;
        virtual void setFieldText(Field field, const std::string& text) = 0;
        virtual std::string timeText(TimeField field) const = 0;
        virtual void setTimeText(TimeField field, const std::string& text) = 0;
        virtual bool muteBox() const = 0;
        virtual bool archiveBox() const = 0;
        virtual std::array<bool, 7> repeatDays() const = 0; // Monday first
        virtual void setOkayEnabled(bool enabled) = 0;
        // While the library writes the event: OK is not pressed twice, a busy sign turns.
        virtual void setBusy(bool busy) = 0;
        virtual void showWindow() = 0; // shown, key and in front
        virtual void closeWindow() = 0;
        // Tells the user without waiting (over the window when it is shown).
        virtual void showAlert(const std::string& title, const std::string& message) = 0;
        // Tells the user, without waiting, how things went (an informational alert).
        virtual void showNotice(const std::string& title, const std::string& message) {
            showAlert(title, message);
        }
    };

    // The shared controller with its window, made on first use (needs a display).
    static SchedulerController& sharedInstance();

    // `runner` must outlive the controller.
    SchedulerController(std::unique_ptr<View> view, CalendarScriptRunner& runner);
    ~SchedulerController();
    SchedulerController(const SchedulerController&) = delete;
    SchedulerController& operator=(const SchedulerController&) = delete;

    View& view() { return *view_; }

    // Shows the window with `url` in the URL field, and the next full hour as the start; the
    // other fields keep what they held (the first opening proposes one hour, without a repeat).
    void showWindowForURL(const std::string& url);
    // Any field changed: OK follows okayEnabled.
    void controlTextDidChange();
    // A field was left: its text cleaned as trimmedText does.
    void trimTextField(Field field);
    // A time field was edited: the duration and the end follow each other.
    void timeFieldDidChange(TimeField field);
    void okay();
    void cancel();

    // The library calls; `done` (optional) gets whether the call succeeded, on the main thread.
    using Done = std::function<void(bool ok)>;
    void refresh(Done done = {});
    void muteAllEvents(bool mute, Done done = {});
    void openWebCal(const std::string& url, Done done = {});
    // Shows the station calendars window; the program sets what that is.
    void sync();
    void setSyncAction(std::function<void()> action) { sync_ = std::move(action); }

    // The event the window's fields describe at `now`; nullopt, with the reason in `problem`,
    // when they describe none that can be scheduled.
    std::optional<ScheduledEvent> eventFromFields(ScheduledEvent::TimePoint now,
                                                  std::string* problem) const;

    // OK's rule: a URL and at least one of the three names.
    static bool okayEnabled(std::string_view url, std::string_view station, std::string_view show,
                            std::string_view dj);
    // A field's text as it is kept: for the station name without ":" and "/"; for any field the
    // lines trimmed of blanks and joined with nothing between them.
    static std::string trimmedText(std::string_view text, bool stationName);

    // What the window says after scheduling of where the alarm went ("systemd" or "crontab",
    // as the library answers); nothing for another answer.
    static std::optional<std::string> alarmPlaceText(std::string_view place);

  private:
    void _insertKWEEvent(const ScheduledEvent& event);
    void reportFailure(const CalendarScriptRunner::Outcome& outcome,
                       const std::string& failureText);
    void run(SubroutineEvent event, std::string failureText, Done done);

    std::unique_ptr<View> view_;
    CalendarScriptRunner& runner_;
    std::function<void()> sync_;
    std::shared_ptr<int> alive_; // expires with the controller; library outcomes check it
    bool timesFilled_ = false;
    bool inserting_ = false;
    // Which of duration and end the user edited last; the other follows it.
    TimeField lengthFrom_ = TimeField::Duration;
};

} // namespace snq
