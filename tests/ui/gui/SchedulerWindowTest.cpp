// SPDX-License-Identifier: GPL-3.0-or-later
// The Scheduler window and the scheduling sheet as a user meets them under Xvfb: the OK rule,
// reopening, cleaning of the fields, the start and its length, what the window hands to the
// calendar library (a probe library run by the real runner notes every call), the alerts of a
// failing or missing library and of an impossible time, the Scheduler menu's panels, and the
// sheet's Cancel. Pictures of both
// go to SNQ_SCREENSHOT_DIR when it is set.
#include "ui/gui/SchedulerWindow.h"
#include "app/AppController.h"
#include "ui/gui/SchedulingSheetWindow.h"
#include "remote/RemoteDateTime.h"
#include "scheduling/CalendarScriptRunner.h"

#include "fixtures/AppTestView.h"
#include "fixtures/MainLoop.h"
#include "fixtures/RecordingChecks.h"
#include "fixtures/TempDir.h"
#include "fixtures/WidgetTree.h"

#include <gdkmm/pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/messagedialog.h>

#include <cstdlib>

namespace snq {
namespace {

using namespace std::chrono_literals;
using Field = SchedulerController::Field;
using TimeField = SchedulerController::TimeField;
namespace fs = std::filesystem;

// Saves the whole root window, so whatever else is on the display is in the picture too. Without
// the environment variable it returns at once and costs the test no waiting time.
void screenshot(const char* name) {
    const char* dir = std::getenv("SNQ_SCREENSHOT_DIR");
    if (dir == nullptr)
        return;
    // GTK paints from the main loop, so the loop has to run for a moment before the pixels are
    // read.
    test::spinMainLoop(300ms); // drawn
    auto root = Gdk::Window::get_default_root_window();
    Gdk::Pixbuf::create(root, 0, 0, root->get_width(), root->get_height())
        ->save((fs::path(dir) / name).string(), "png");
}

// Gives each test a real window, controller and runner, with the probe library in place of the
// calendar one. The members depend on their order: probe_ is a path inside dir_, and controller_
// is declared after runner_ so that it is destroyed first.
class SchedulerWindowTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { static Gtk::Main kit; }
    // The probe's settings travel through the process environment, which outlives a test. A
    // failure asked for by an earlier test is therefore withdrawn here, as TearDown() removes only
    // the path of the log.
    void SetUp() override {
        ::setenv("SNQ_CALENDAR_PROBE", probe_.c_str(), 1);
        ::unsetenv("SNQ_CALENDAR_PROBE_FAIL");
        auto window = std::make_unique<SchedulerWindow>();
        // Kept for the tests to reach the widgets; the controller owns the window after the move
        // below.
        window_ = window.get();
        controller_ = std::make_unique<SchedulerController>(std::move(window), runner_);
    }
    void TearDown() override { ::unsetenv("SNQ_CALENDAR_PROBE"); }

    void type(Field field, const std::string& text) { window_->textField(field).set_text(text); }
    // Setting the text also triggers the field's change handling, through which the duration and
    // the end time adjust each other.
    void typeTime(TimeField field, const std::string& text) {
        window_->timeField(field).set_text(text);
    }
    // The whole log since the test began: one line per library call, its parts separated by "|".
    // Each test has its own dir_, so no calls of an earlier test appear.
    std::string calls() const { return test::readAll(probe_); }
    bool okay() const { return window_->okayButton().get_sensitive(); }

    test::TempDir dir_;
    fs::path probe_ = dir_ / "calls.txt";
    CalendarScriptRunner runner_{SNQ_CALENDAR_PROBE_LIBRARY};
    SchedulerWindow* window_ = nullptr;
    std::unique_ptr<SchedulerController> controller_;
};

TEST_F(SchedulerWindowTest, OkayRuleReopeningAndCleaning) {
    // Taken before the window opens, because the hour may turn while the test runs. The check of
    // the start time below accepts the proposal for this moment or for the moment of the check.
    const auto now = std::chrono::system_clock::now();
    controller_->showWindowForURL("http://127.0.0.1:8000/first");
    EXPECT_TRUE(window_->window().get_visible());
    EXPECT_FALSE(okay()); // no name yet
    type(Field::Station, "Radio: One/Two");
    EXPECT_TRUE(okay());
    type(Field::URL, "");
    EXPECT_FALSE(okay());
    type(Field::URL, "http://127.0.0.1:8000/first");
    EXPECT_TRUE(okay());

    // Leaving a field cleans it.
    controller_->trimTextField(Field::Station);
    // The colon and the slash are dropped without a replacement, while the space after the colon
    // stays.
    EXPECT_EQ(window_->textField(Field::Station).get_text(), "Radio OneTwo");
    // White space at both ends and around the line break goes, which joins the two lines to "ab".
    type(Field::Show, "  a \n  b ");
    controller_->trimTextField(Field::Show);
    EXPECT_EQ(window_->textField(Field::Show).get_text(), "ab");

    // The first opening proposes the next full hour for an hour, without a repeat.
    const std::string start = window_->timeField(TimeField::StartTime).get_text();
    // Opened just before 14:00 the window may propose 14:00 or, if the hour has turned, 15:00;
    // both are right.
    EXPECT_TRUE(start == ScheduledEvent::timeText(ScheduledEvent::nextFullHour(now)) ||
                start == ScheduledEvent::timeText(
                             ScheduledEvent::nextFullHour(std::chrono::system_clock::now())))
        << start;
    // Relies on a two-digit hour: the text after the first two characters of "21:00" is ":00".
    EXPECT_EQ(start.substr(2), ":00");
    EXPECT_EQ(window_->timeField(TimeField::Duration).get_text(), "60");
    for (int day = 0; day < 7; ++day)
        EXPECT_FALSE(window_->repeatCheckBox(day).get_active());
    // The duration and the end follow each other.
    typeTime(TimeField::StartDate, "2030-01-15");
    typeTime(TimeField::StartTime, "21:00");
    // 150 minutes after 21:00 is 23:30, which the end field must show without being touched.
    typeTime(TimeField::Duration, "150");
    EXPECT_EQ(window_->timeField(TimeField::EndTime).get_text(), "23:30");
    // An end earlier than the start counts as the next day: from 21:00 to 00:15 is 3 hours 15
    // minutes, or 195 minutes.
    typeTime(TimeField::EndTime, "00:15");
    EXPECT_EQ(window_->timeField(TimeField::Duration).get_text(), "195");

    // Reopening replaces the URL and proposes the next full hour again (a cancelled date is
    // not kept); the names, the boxes and the length stay.
    window_->muteCheckBox().set_active(true);
    controller_->cancel();
    EXPECT_FALSE(window_->window().get_visible());
    const auto reopened = std::chrono::system_clock::now();
    controller_->showWindowForURL("http://127.0.0.1:8000/second");
    EXPECT_EQ(window_->textField(Field::URL).get_text(), "http://127.0.0.1:8000/second");
    EXPECT_EQ(window_->textField(Field::Station).get_text(), "Radio OneTwo");
    EXPECT_EQ(window_->textField(Field::Show).get_text(), "ab");
    EXPECT_TRUE(window_->muteCheckBox().get_active());
    // The start typed above was 2030-01-15 at 21:00, so a date or time kept from before the cancel
    // would differ from this one.
    const auto proposed = ScheduledEvent::nextFullHour(reopened);
    EXPECT_EQ(window_->timeField(TimeField::StartDate).get_text(),
              ScheduledEvent::dateText(proposed));
    EXPECT_EQ(window_->timeField(TimeField::StartTime).get_text(),
              ScheduledEvent::timeText(proposed));
    EXPECT_EQ(window_->timeField(TimeField::Duration).get_text(), "195");

    // Every control can be found by its name.
    test::forEachWidget(window_->window(), [](Gtk::Widget& w) {
        // Gtk::CheckButton derives from Gtk::Button, so the repeat, mute and archive boxes are
        // covered by the second cast.
        if (dynamic_cast<Gtk::Entry*>(&w) || dynamic_cast<Gtk::Button*>(&w)) {
            // The builder id goes into the message because a control that fails here has no
            // accessible name to report.
            EXPECT_NE(test::accessibleName(w), "") << test::builderId(w);
        }
    });
    EXPECT_NE(test::widgetNamed<Gtk::CheckButton>(window_->window(), "Repeat every Friday"),
              nullptr);
}

TEST_F(SchedulerWindowTest, OkayHandsTheEventToTheLibraryAndCloses) {
    controller_->showWindowForURL("http://127.0.0.1:8000/stream");
    type(Field::Station, "Radio One");
    type(Field::Show, "Night Show");
    type(Field::DJ, "Ann");
    typeTime(TimeField::StartDate, "2030-07-15");
    typeTime(TimeField::StartTime, "21:00");
    typeTime(TimeField::Duration, "90");
    // The boxes count from Monday as 0, so 0 and 4 become BYDAY=MO,FR in the rule below. 15 July
    // 2030 is itself a Monday.
    window_->repeatCheckBox(0).set_active(true);
    window_->repeatCheckBox(4).set_active(true);
    window_->archiveCheckBox().set_active(true);
    screenshot("scheduler-window.png");
    window_->okayButton().clicked();
    // The click returns before the library has answered; the main loop has to run for the answer
    // to arrive.
    EXPECT_FALSE(okay()); // not twice while the library works
    // The window closes only after the library has succeeded, so from here on the log is complete.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !window_->window().get_visible(); }, 10s));
    // The expected times are worked out from local time in the same way on any machine, so the
    // test does not depend on the time zone it runs in.
    const std::string start = RemoteDateTime::formatCalendarDate(
        std::chrono::duration<double>(
            ScheduledEvent::parseLocal("2030-07-15", "21:00")->time_since_epoch())
            .count());
    // 21:00 plus the 90 minutes typed above.
    const std::string stop = RemoteDateTime::formatCalendarDate(
        std::chrono::duration<double>(
            ScheduledEvent::parseLocal("2030-07-15", "22:30")->time_since_epoch())
            .count());
    // The 1 before the dates is the archive box, ticked above. The closing line break matters: the
    // log is compared as a whole, so a second call would fail the test as well.
    EXPECT_EQ(calls(), "newsnqevent|Radio One|Night Show|Ann|http://127.0.0.1:8000/stream|0|1|" +
                           start + "|" + stop + "|FREQ=WEEKLY;BYDAY=MO,FR\n");
    EXPECT_EQ(window_->alertWindow(), nullptr);

    // Where the alarm went is said once the event is kept.
    ::setenv("SNQ_CALENDAR_PROBE_ALARMS", "crontab", 1);
    // Reopening proposes the next full hour and keeps the station's name, so OK can be pressed at
    // once without filling in anything.
    controller_->showWindowForURL("http://127.0.0.1:8000/stream");
    window_->okayButton().clicked();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return window_->alertWindow() != nullptr; }, 10s));
    ::unsetenv("SNQ_CALENDAR_PROBE_ALARMS");
    auto* notice = dynamic_cast<Gtk::MessageDialog*>(window_->alertWindow());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->get_title(), "Recording Scheduled");
    EXPECT_NE(notice->property_secondary_text().get_value().find("A line of your crontab"),
              std::string::npos);
    // The notice does not hold the window open: the event is kept, unlike after the refusals in
    // the next test.
    EXPECT_FALSE(window_->window().get_visible());
}

TEST_F(SchedulerWindowTest, RefusalsKeepTheWindowOpenAndSayWhy) {
    controller_->showWindowForURL("http://127.0.0.1:8000/stream");
    type(Field::Station, "Radio One");
    // A start in the past never reaches the library.
    typeTime(TimeField::StartDate, "2001-01-01");
    typeTime(TimeField::StartTime, "10:00");
    window_->okayButton().clicked();
    // No main loop has run since the click: the controller refuses a past start by itself, before
    // anything is handed to the runner.
    ASSERT_NE(window_->alertWindow(), nullptr);
    EXPECT_EQ(window_->alertWindow()->get_title(), "Scheduler Error");
    // The log file comes into being with the first library call, so its absence proves that there
    // was none.
    EXPECT_FALSE(fs::exists(probe_));
    EXPECT_TRUE(window_->window().get_visible());

    // The library fails: its reason is shown, the window stays, OK can be pressed again.
    typeTime(TimeField::StartDate, "2030-01-15");
    ::setenv("SNQ_CALENDAR_PROBE_FAIL", "newsnqevent", 1);
    // The first alert has to go, or the wait below would be satisfied by it and the test would
    // read the wrong text.
    window_->alertWindow()->hide();
    window_->okayButton().clicked();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return window_->alertWindow() != nullptr; }, 10s));
    auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window_->alertWindow());
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(dialog->property_secondary_text().get_value().find("the calendar folder is a file"),
              std::string::npos);
    EXPECT_TRUE(window_->window().get_visible());
    // OK went grey while the library worked; a failure has to bring it back, or the user could not
    // try again with the fields as they are.
    EXPECT_TRUE(okay());
    dialog->hide();

    // Without the library file: the missing-files alert.
    CalendarScriptRunner missing((dir_ / "NoSuchLibrary.scpt").string());
    auto view = std::make_unique<SchedulerWindow>();
    SchedulerWindow* other = view.get();
    // A second controller with its own window keeps this alert apart from the one above. Its
    // runner is declared earlier and so outlives it.
    SchedulerController withoutLibrary(std::move(view), missing);
    // The window of this controller is never opened; the alert has to appear all the same, since
    // the menu can call refresh() without it.
    withoutLibrary.refresh();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return other->alertWindow() != nullptr; }, 10s));
    EXPECT_EQ(dynamic_cast<Gtk::MessageDialog*>(other->alertWindow())
                  ->property_secondary_text()
                  .get_value(),
              "AppleScript files are missing, please install Sonquill again");
}

TEST_F(SchedulerWindowTest, MenuCallsCarryTheCalendarName) {
    int done = 0;
    // A bool adds 1 for success and 0 for failure, so done reaches 4 only if all four calls
    // succeed; a single failure lets the wait below run out.
    controller_->refresh([&](bool ok) { done += ok; });
    controller_->muteAllEvents(true, [&](bool ok) { done += ok; });
    controller_->muteAllEvents(false, [&](bool ok) { done += ok; });
    // The one call here that carries an address in place of the calendar's name.
    controller_->openWebCal("webcal://127.0.0.1:9/shows.ics", [&](bool ok) { done += ok; });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return done == 4; }, 10s));
    // Comparing the whole log also fixes the order: the calls must reach the library as they were
    // made, with true and false written as 1 and 0.
    EXPECT_EQ(calls(), "refreshsonquillhelpers|Sonquill\n"
                       "muteallevents|Sonquill|1\n"
                       "muteallevents|Sonquill|0\n"
                       "openwebcal|webcal://127.0.0.1:9/shows.ics\n");
}

TEST_F(SchedulerWindowTest, SchedulerMenuShowsAPanelWhileTheLibraryWorks) {
    test::AppTestView view;
    AppController::Options options;
    // The application borrows the fixture's controller, so alerts raised through the menu show up
    // on window_.
    options.scheduler = controller_.get();
    AppController app(view, options);
    app.refreshScheduledRecordings();
    app.muteAllScheduledRecordings();
    app.unmuteAllScheduledRecordings();
    EXPECT_EQ(view.busyPanels, (std::vector<std::string>{"Refreshing Sonquill calendar in iCal...",
                                                         "Updating Sonquill calendar in iCal...",
                                                         "Updating Sonquill calendar in iCal..."}));
    // The three calls have returned but the main loop has not run since, so no answer can have
    // been delivered yet.
    EXPECT_EQ(view.busyPanelsHidden, 0); // up until the library answers
    ASSERT_TRUE(test::runMainLoopUntil([&] { return view.busyPanelsHidden == 3; }, 10s));
    EXPECT_EQ(calls(), "refreshsonquillhelpers|Sonquill\n"
                       "muteallevents|Sonquill|1\n"
                       "muteallevents|Sonquill|0\n");
    // A failure hides the panel too, and says why.
    ::setenv("SNQ_CALENDAR_PROBE_FAIL", "refreshsonquillhelpers", 1);
    app.refreshScheduledRecordings();
    // Three panels were hidden before; the fourth is the one of the failed refresh.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return view.busyPanelsHidden == 4; }, 10s));
    ASSERT_NE(window_->alertWindow(), nullptr);

    // New Scheduled Recording opens the window with the address.
    app.newScheduledRecording("http://127.0.0.1:8000/page");
    EXPECT_TRUE(window_->window().get_visible());
    EXPECT_EQ(window_->textField(Field::URL).get_text(), "http://127.0.0.1:8000/page");
}

// Walks one sheet through both of its endings over a plain GTK window that plays the browser:
// first Cancel, then the scheduled end. It does without the fixture, as no calendar library is
// involved.
TEST(SchedulingSheetWindowTest, CancelNeedsTheBoxAndTheScheduledEndClosesTheWindow) {
    static Gtk::Main kit;
    Gtk::Window browser;
    browser.set_title("Station - Sonquill");
    browser.set_default_size(640, 420);
    browser.show();
    SchedulingSheetWindow::Documents documents;
    // A hidden browser counts as no front window. That is what makes hasWindowForSheet() false at
    // the end of the test.
    documents.frontWindow = [&]() -> Gtk::Window* {
        return browser.get_visible() ? &browser : nullptr;
    };
    // Hiding stands for closing, so the test can still ask the window afterwards whether it was
    // closed.
    documents.closeWindow = [](Gtk::Window& w) { w.hide(); };
    auto owned = std::make_unique<SchedulingSheetWindow>(documents);
    // Taken before the move; the sheet controller owns the view from the next line on.
    SchedulingSheetWindow& view = *owned;
    SchedulingSheetController sheet(std::move(owned));
    std::vector<int> codes;

    ASSERT_TRUE(sheet.hasWindowForSheet());
    sheet.beginSheet([&](int code) { codes.push_back(code); });
    sheet.setCancelState(false);
    sheet.setCloseWindowState(true);
    sheet.setStartLabel("09:00PM, Mon 15 Jan");
    sheet.setStopLabel("11:30PM, Mon 15 Jan");
    sheet.setNameLabel("Radio One - Night Show - Ann");
    EXPECT_TRUE(view.window().get_visible());
    // Being transient for the browser ties the sheet to that window, so the window manager keeps
    // it above.
    EXPECT_EQ(view.window().get_transient_for(), &browser);
    EXPECT_FALSE(view.cancelButton().get_sensitive());
    EXPECT_TRUE(view.closeWindowsCheckbox().get_active());
    for (auto* w : std::initializer_list<Gtk::Widget*>{&view.cancelButton(), &view.cancelCheckbox(),
                                                       &view.closeWindowsCheckbox()})
        EXPECT_NE(test::accessibleName(*w), "");
    view.cancelCheckbox().set_active(true);
    EXPECT_TRUE(view.cancelButton().get_sensitive());
    screenshot("scheduling-sheet.png");
    // Unticking must lock the button again, so a box ticked by mistake can be taken back.
    view.cancelCheckbox().set_active(false);
    EXPECT_FALSE(view.cancelButton().get_sensitive());
    view.cancelCheckbox().set_active(true);
    view.cancelButton().clicked();
    // Cancel reports -1, and exactly once.
    EXPECT_EQ(codes, std::vector<int>{-1});
    EXPECT_FALSE(view.window().get_visible());
    // The box for closing windows is ticked at this point, yet it takes effect at the scheduled
    // end only.
    EXPECT_TRUE(browser.get_visible()); // Cancel leaves the window

    sheet.beginSheet([&](int code) { codes.push_back(code); });
    sheet.endAtScheduledStop();
    // The scheduled end reports 0, which is how the callback tells it from Cancel's -1.
    EXPECT_EQ(codes, (std::vector<int>{-1, 0}));
    // The close box was ticked before the first round and is not set again for this one.
    EXPECT_FALSE(browser.get_visible());
    EXPECT_FALSE(sheet.hasWindowForSheet());
}

} // namespace
} // namespace snq
