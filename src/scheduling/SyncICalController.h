// SPDX-License-Identifier: GPL-3.0-or-later
// The station calendars window ("SyncICal"): lists the titles of every calendar, lets the user
// tick the ones to copy into the program's calendar "Sonquill" and optionally empty it first,
// then runs the copy through the calendar library: "newcalendar", "insertcalendarevents" for
// each ticked title in tick order, "refreshsonquillhelpers". Emptying the calendar deletes every
// scheduled recording: OK asks first, and the box is unticked once it was done (and whenever the
// window opens), so it never empties the calendar a second time unasked. The calls run off the main loop
// (CalendarScriptRunner), one after the other; the window shows it is busy meanwhile. A failure
// stops the work where it is, says which step failed, and leaves the window open with its ticks.
// The decisions live here, free of GUI code; the window is a View. Main thread only.
#pragma once

#include "scheduling/SyncICalTableDataSource.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace snq {

class CalendarScriptRunner;

class SyncICalController {
  public:
    class View {
      public:
        virtual ~View() = default;
        // Called once by the controller that owns the view, to connect the window's controls.
        virtual void attach(SyncICalController& controller) { (void)controller; }
        virtual void showWindow() = 0; // shown, key and in front
        virtual void closeWindow() = 0;
        // The table shows the data source afresh.
        virtual void reloadTable() = 0;
        virtual bool deleteBox() const = 0;
        virtual void setDeleteBox(bool on) = 0;
        // Asks, without waiting, whether every event of the program's calendar may go; `answer`
        // is called once with the reply (false when the question is closed unanswered).
        virtual void askToDelete(const std::string& question, const std::string& detail,
                                 std::function<void(bool yes)> answer) = 0;
        // The progress indicator runs, and the controls wait, while the library works.
        virtual void setBusy(bool busy) = 0;
        // Tells the user without waiting.
        virtual void showAlert(const std::string& title, const std::string& message) = 0;
    };

    // The shared controller with its window, made on first use (needs a display).
    static SyncICalController& sharedInstance();

    // `runner` must outlive the controller.
    SyncICalController(std::unique_ptr<View> view, CalendarScriptRunner& runner);
    ~SyncICalController();
    SyncICalController(const SyncICalController&) = delete;
    SyncICalController& operator=(const SyncICalController&) = delete;

    View& view() { return *view_; }
    SyncICalTableDataSource& dataSource() { return dataSource_; }
    bool isBusy() const { return busy_; }

    // Shows the window and lists the calendars; when they cannot be listed the window closes
    // again.
    void showWindow();
    // Asks first when the delete box is ticked; then doSync.
    void okay();
    void cancel();

    // `done` gets whether the step succeeded, on the main thread.
    using Done = std::function<void(bool ok)>;
    void getCalendarsFromICal(Done done);
    void doSync(Done done);

    // The titles the table shows for the library's answer: last first, without "Sonquill".
    static std::vector<std::string> tableTitles(const std::vector<std::string>& libraryTitles);

  private:
    void setBusy(bool busy);
    void sync();
    void insertNext(std::vector<std::string> titles, std::size_t next, Done done);
    void refreshAfterCopy(Done done);

    std::unique_ptr<View> view_;
    CalendarScriptRunner& runner_;
    SyncICalTableDataSource dataSource_;
    bool busy_ = false;
    std::shared_ptr<int> alive_; // expires with the controller; library outcomes check it
};

} // namespace snq
