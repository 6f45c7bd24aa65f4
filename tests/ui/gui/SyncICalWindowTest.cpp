// SPDX-License-Identifier: GPL-3.0-or-later
// The station calendars window under Xvfb, with a probe library standing in for the calendar
// library (run by the real runner; it notes every call and fails on request): the titles shown,
// the order of the copy, the delete box, the three failure alerts and a window that stays open
// after a failure. A picture goes to SNQ_SCREENSHOT_DIR when it is set.
#include "ui/gui/SyncICalWindow.h"
#include "scheduling/CalendarScriptRunner.h"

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
namespace fs = std::filesystem;

class SyncICalWindowTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { static Gtk::Main kit; }
    void SetUp() override {
        ::setenv("SNQ_CALENDAR_PROBE", probe_.c_str(), 1);
        ::setenv("SNQ_CALENDAR_PROBE_TITLES", "A|B|Sonquill|C", 1);
        ::unsetenv("SNQ_CALENDAR_PROBE_FAIL");
        auto window = std::make_unique<SyncICalWindow>();
        window_ = window.get();
        controller_ = std::make_unique<SyncICalController>(std::move(window), runner_);
    }
    void TearDown() override {
        ::unsetenv("SNQ_CALENDAR_PROBE");
        ::unsetenv("SNQ_CALENDAR_PROBE_TITLES");
        ::unsetenv("SNQ_CALENDAR_PROBE_FAIL");
    }

    // Opens the window and waits for the titles.
    void open() {
        fs::remove(probe_);
        controller_->showWindow();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return !controller_->isBusy(); }, 10s));
        fs::remove(probe_);
    }
    void pressOkayAndWait() {
        window_->okayButton().clicked();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return !controller_->isBusy(); }, 10s));
    }
    // OK with the delete box ticked: the question comes first, answered with `response`.
    void pressOkayAndAnswer(int response) {
        window_->okayButton().clicked();
        Gtk::MessageDialog* question = window_->deleteQuestion();
        ASSERT_NE(question, nullptr);
        ASSERT_TRUE(question->get_visible());
        EXPECT_EQ(question->property_text().get_value(),
                  "Delete every scheduled recording in the Sonquill calendar?");
        question->response(response);
        EXPECT_FALSE(question->get_visible());
        ASSERT_TRUE(test::runMainLoopUntil([&] { return !controller_->isBusy(); }, 10s));
    }
    std::string calls() const { return test::readAll(probe_); }
    std::string alertText() {
        auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window_->alertWindow());
        return dialog ? std::string(dialog->property_secondary_text().get_value()) : "";
    }

    test::TempDir dir_;
    fs::path probe_ = dir_ / "calls.txt";
    CalendarScriptRunner runner_{SNQ_CALENDAR_PROBE_LIBRARY};
    SyncICalWindow* window_ = nullptr;
    std::unique_ptr<SyncICalController> controller_;
};

TEST_F(SyncICalWindowTest, TitlesReversedAndCopiedInTickOrder) {
    open();
    EXPECT_TRUE(window_->window().get_visible());
    EXPECT_EQ(window_->shownTitles(), (std::vector<std::string>{"C", "B", "A"}));
    window_->toggleRow(0); // C
    window_->toggleRow(2); // A
    window_->toggleRow(0); // C off
    window_->toggleRow(0); // C on again
    EXPECT_EQ(window_->shownTicks(), (std::vector<bool>{true, false, true}));
    if (const char* dir = std::getenv("SNQ_SCREENSHOT_DIR")) {
        test::spinMainLoop(300ms);
        auto root = Gdk::Window::get_default_root_window();
        Gdk::Pixbuf::create(root, 0, 0, root->get_width(), root->get_height())
            ->save((fs::path(dir) / "station-calendars.png").string(), "png");
    }
    pressOkayAndWait();
    EXPECT_EQ(calls(), "insertcalendarevents|A|Sonquill\n"
                       "insertcalendarevents|C|Sonquill\n"
                       "refreshsonquillhelpers|Sonquill\n");
    EXPECT_FALSE(window_->window().get_visible());

    // Reopening lists the titles again and clears the ticks and the delete box.
    window_->deleteCheckBox().set_active(true);
    open();
    EXPECT_EQ(window_->shownTicks(), (std::vector<bool>{false, false, false}));
    EXPECT_FALSE(window_->deleteCheckBox().get_active());
    // Delete box on: OK asks first; Cancel deletes nothing and keeps the window as it was.
    window_->deleteCheckBox().set_active(true);
    pressOkayAndAnswer(Gtk::RESPONSE_CANCEL);
    EXPECT_EQ(calls(), "");
    EXPECT_TRUE(window_->window().get_visible());
    EXPECT_TRUE(window_->deleteCheckBox().get_active());
    // Delete All: the calendar is emptied, then refreshed, and the box does not stay ticked.
    pressOkayAndAnswer(Gtk::RESPONSE_ACCEPT);
    EXPECT_EQ(calls(), "newcalendar|Sonquill|1\nrefreshsonquillhelpers|Sonquill\n");
    EXPECT_FALSE(window_->deleteCheckBox().get_active());
    // Nothing ticked, delete box off: only the refresh.
    open();
    pressOkayAndWait();
    EXPECT_EQ(calls(), "refreshsonquillhelpers|Sonquill\n");
    EXPECT_FALSE(window_->window().get_visible());

    for (Gtk::Widget* w :
         std::initializer_list<Gtk::Widget*>{&window_->tableView(), &window_->deleteCheckBox(),
                                             &window_->okayButton(), &window_->cancelButton()})
        EXPECT_NE(test::accessibleName(*w), "");
}

TEST_F(SyncICalWindowTest, AFailureStopsTheCopySaysWhereAndKeepsTheWindow) {
    open();
    for (int row : {0, 1, 2}) // C, B, A
        window_->toggleRow(row);
    ::setenv("SNQ_CALENDAR_PROBE_FAIL", "insertcalendarevents:B", 1);
    pressOkayAndWait();
    EXPECT_EQ(calls(), "insertcalendarevents|C|Sonquill\ninsertcalendarevents|B|Sonquill\n");
    EXPECT_EQ(alertText(), "Failed to insert events from B into Sonquill calendar");
    EXPECT_TRUE(window_->window().get_visible());
    EXPECT_EQ(window_->shownTicks(), (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(window_->okayButton().get_sensitive());

    struct Case {
        const char* fail;
        bool deleteBox;
        const char* alert;
    } cases[] = {
        {"newcalendar", true, "Failed to delete events in Sonquill calendar"},
        {"refreshsonquillhelpers", false, "Failed to refresh Sonquill calendar"},
    };
    for (const auto& c : cases) {
        window_->alertWindow()->hide();
        ::setenv("SNQ_CALENDAR_PROBE_FAIL", c.fail, 1);
        window_->deleteCheckBox().set_active(c.deleteBox);
        if (c.deleteBox)
            pressOkayAndAnswer(Gtk::RESPONSE_ACCEPT);
        else
            pressOkayAndWait();
        EXPECT_EQ(alertText(), c.alert) << c.fail;
        EXPECT_TRUE(window_->window().get_visible()) << c.fail;
    }
}

TEST_F(SyncICalWindowTest, CalendarsThatCannotBeListedCloseTheWindow) {
    ::setenv("SNQ_CALENDAR_PROBE_FAIL", "getcalendartitles", 1);
    controller_->showWindow();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !controller_->isBusy(); }, 10s));
    EXPECT_FALSE(window_->window().get_visible());
    EXPECT_EQ(window_->alertWindow(), nullptr); // silently, as the library failed

    CalendarScriptRunner missing((dir_ / "NoSuchLibrary.scpt").string());
    auto view = std::make_unique<SyncICalWindow>();
    SyncICalWindow* other = view.get();
    SyncICalController withoutLibrary(std::move(view), missing);
    withoutLibrary.showWindow();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !withoutLibrary.isBusy(); }, 10s));
    EXPECT_FALSE(other->window().get_visible());
    auto* dialog = dynamic_cast<Gtk::MessageDialog*>(other->alertWindow());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property_secondary_text().get_value(),
              "AppleScript files are missing, please install Sonquill again");
}

} // namespace
} // namespace snq
