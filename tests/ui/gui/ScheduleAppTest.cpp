// SPDX-License-Identifier: GPL-3.0-or-later
// Scheduling in the whole application under Xvfb and its own session bus: "Record for a While"
// through its "Other..." duration sheet reaching the scheduling sheet over the browser window,
// the sheet's Cancel, New Scheduled Recording opening the Scheduler window with the page's
// address, Station Calendars opening the calendars window, and a schedule that closes the last
// browser window at its end: no question is left on screen, and the program ends by itself once
// nothing is left to encode (an encoding still running keeps it).
#include "platform/core/Defaults.h"
#include "capture/capture_flags.h"
#include "encoding/EncoderPool.h"
#include "ui/gui/MyDocument.h"
#include "ui/gui/RecordingSessionWindow.h"
#include "ui/gui/SchedulerWindow.h"
#include "ui/gui/SchedulingSheetWindow.h"
#include "ui/gui/SonquillApplication.h"
#include "ui/gui/SyncICalWindow.h"
#include "scheduling/MissedRecordings.h"
#include "scheduling/SchedulingSheetController.h"
#include "fixtures/AiffFixture.h"
#include "fixtures/EncodingTestSupport.h"
#include "fixtures/MainLoop.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <glibmm/main.h>
#include <gtkmm/messagedialog.h>

#include <atk/atk.h>

#include <chrono>
#include <deque>
#include <functional>

using namespace snq;
using namespace std::chrono_literals;

namespace {

class NoHomePage final : public ::testing::Environment {
  public:
    void SetUp() override {
        Defaults::shared().setString("HomePage", "");
        Defaults::shared().setBool("AutoVersionCheck", false);
    }
};
[[maybe_unused]] ::testing::Environment* const kNoHomePage =
    ::testing::AddGlobalTestEnvironment(new NoHomePage);

// Steps run one after the other from the main loop, each after its pause.
class Steps {
  public:
    void then(std::chrono::milliseconds pause, std::function<void()> step) {
        steps_.push_back({pause, std::move(step)});
    }
    void start() { next(); }

  private:
    void next() {
        if (steps_.empty())
            return;
        auto [pause, step] = std::move(steps_.front());
        steps_.pop_front();
        Glib::signal_timeout().connect_once(
            [this, step = std::move(step)] {
                step();
                next();
            },
            unsigned(pause.count()));
    }
    std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> steps_;
};

bool messageDialogShown() {
    for (Gtk::Window* w : Gtk::Window::list_toplevels())
        if (auto* dialog = dynamic_cast<Gtk::MessageDialog*>(w); dialog && dialog->get_visible())
            return true;
    return false;
}

TEST(ScheduleApp, TimedRecordingSheetSchedulerWindowAndAnUnattendedEnd) {
    auto app = SonquillApplication::create();
    auto& session =
        dynamic_cast<RecordingSessionWindow&>(RecordingSessionController::sharedInstance().view());
    auto& scheduler = dynamic_cast<SchedulerWindow&>(SchedulerController::sharedInstance().view());
    auto& calendars = dynamic_cast<SyncICalWindow&>(SyncICalController::sharedInstance().view());
    SchedulingSheetWindow* sheet = nullptr;
    Steps steps;
    std::chrono::steady_clock::time_point stopAt;
    bool finished = false;
    test::TempDir recordings;
    bool encodingAtQuit = true;
    app->signal_shutdown().connect([&] {
        EncoderPool& pool = EncoderPool::sharedInstance();
        encodingAtQuit = pool.isEncoding() || pool.count() > 0;
    });

    // A show an alarm could not hand over while the program was not running.
    MissedRecordings missed(MissedRecordings::standardFolder());
    ASSERT_TRUE(missed.add({"Missed Radio – Night Show", "Fri 18 Dec 2026, 21:00",
                            "no Sonquill instance could be started"}));

    steps.then(1500ms, [&] {
        // The start shows it in one alert, read as a screen reader would, and it is off the list.
        Gtk::MessageDialog* shown = nullptr;
        for (Gtk::Window* w : Gtk::Window::list_toplevels())
            if (auto* d = dynamic_cast<Gtk::MessageDialog*>(w); d && d->get_visible())
                shown = d;
        ASSERT_NE(shown, nullptr) << "the missed show was not shown";
        AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(shown->gobj()));
        ASSERT_NE(accessible, nullptr);
        EXPECT_STREQ(atk_object_get_name(accessible), "Warning");
        EXPECT_EQ(shown->property_text().get_value(), "A scheduled recording was missed");
        const std::string text = shown->property_secondary_text().get_value();
        EXPECT_NE(text.find("Missed Radio – Night Show"), std::string::npos) << text;
        EXPECT_NE(text.find("could be started"), std::string::npos) << text;
        EXPECT_TRUE(missed.entries().empty());
        shown->response(0);
        EXPECT_FALSE(messageDialogShown());

        ASSERT_EQ(app->documents().size(), 1u);
        sheet = dynamic_cast<SchedulingSheetWindow*>(&app->schedulingSheet()->view());
        ASSERT_NE(sheet, nullptr);
        // Record for a While, Other...: the duration sheet, then the names window.
        app->activate_action("recordSessionForAWhile", Glib::Variant<gint32>::create(0));
        ASSERT_TRUE(session.durationPanel().get_visible());
        session.durationTextField().set_text("1");
        session.durationOkayButton().clicked();
        session.textField(RecordingSessionController::Field::Broadcaster).set_text("Radio Test");
        session.okayButton().clicked();
    });
    steps.then(300ms, [&] {
        ASSERT_EQ(gIsScheduled.load(), 1);
        EXPECT_EQ(gIsRecording.load(), 1); // started at once, nothing playing yet
        ASSERT_TRUE(sheet->window().get_visible());
        EXPECT_EQ(sheet->parentWindow(), &app->documents().front()->documentWindow());
        EXPECT_EQ(sheet->nameLabel().get_text(), "Radio Test - Unknown Show - Unknown DJ");
        EXPECT_FALSE(sheet->closeWindowsCheckbox().get_active());
        // Cancel only once the box is ticked.
        EXPECT_FALSE(sheet->cancelButton().get_sensitive());
        sheet->cancelCheckbox().set_active(true);
        sheet->cancelButton().clicked();
        EXPECT_EQ(gIsScheduled.load(), 0);
        EXPECT_EQ(gIsRecording.load(), 0);
        EXPECT_FALSE(sheet->window().get_visible());

        // New Scheduled Recording takes the page's address.
        MyDocument& doc = *app->documents().front();
        doc.locationTextField().set_text("http://127.0.0.1:9/station.pls");
        doc.documentWindow().present();
    });
    steps.then(300ms, [&] {
        app->activate_action("newScheduledRecording");
        EXPECT_TRUE(scheduler.window().get_visible());
        EXPECT_EQ(scheduler.textField(SchedulerController::Field::URL).get_text(),
                  "http://127.0.0.1:9/station.pls");
        scheduler.cancelButton().clicked();
        EXPECT_FALSE(scheduler.window().get_visible());

        // Station Calendars... opens the calendars window.
        app->activate_action("syncScheduledRecordings");
        EXPECT_TRUE(calendars.window().get_visible());
        EXPECT_TRUE(SyncICalController::sharedInstance().isBusy()); // listing the calendars
    });
    steps.then(0ms, [&] {
        ASSERT_TRUE(test::runMainLoopUntil(
            [] { return !SyncICalController::sharedInstance().isBusy(); }, 10s));
        // Listed, or closed again with the alert that says why (no calendar library here).
        EXPECT_TRUE(calendars.window().get_visible() || calendars.alertWindow() != nullptr);
        calendars.window().hide();
        if (calendars.alertWindow() != nullptr)
            calendars.alertWindow()->hide();

        // An encoding that lasts beyond the schedule's end (five minutes of sound at the slowest
        // Ogg Vorbis setting), then an unattended schedule of 2 s that closes its window.
        Defaults::shared().setObject("VorbisCompression", 10.0);
        test::writeAiff(recordings / "long.aiff", test::makeStereoSignal(300.0));
        EncoderPool::sharedInstance().push(test::makeJob(recordings / "long.aiff", 4));
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        plist::Dict schedule{{"fromDate", plist::Date{now}},
                             {"toDate", plist::Date{now + 2.0}},
                             {"closewindow", true},
                             {"broadcastername", "Radio Test"}};
        ASSERT_TRUE(app->controller()->scheduleRecordingWithDict(schedule));
        EXPECT_TRUE(sheet->closeWindowsCheckbox().get_active());
        stopAt = std::chrono::steady_clock::now() + 2s;
    });
    steps.then(2500ms, [&] {
        EXPECT_EQ(gIsScheduled.load(), 0);
        EXPECT_TRUE(app->documents().empty()) << "the window was not closed";
        EXPECT_FALSE(messageDialogShown()) << "a question was left on screen";
        EncoderPool& pool = EncoderPool::sharedInstance();
        EXPECT_TRUE(pool.isEncoding() || pool.count() > 0) << "the encoding ended too soon";
    });
    // The program ends by itself once the encoding is done; a safety net quits it if it does
    // not. Both limits are generous: on a busy machine the encoding alone takes a minute.
    Glib::signal_timeout().connect_once(
        [&] {
            if (!finished)
                app->quit();
        },
        240000);
    steps.start();
    char name[] = "ScheduleAppTest";
    char* argv[] = {name, nullptr};
    const int status = app->run(1, argv);
    finished = true;
    EXPECT_EQ(status, 0);
    EXPECT_GT(std::chrono::steady_clock::now(), stopAt);
    EXPECT_FALSE(encodingAtQuit) << "the program ended during an encoding";
    EXPECT_TRUE(std::filesystem::exists(recordings / "long.ogg"));
    EXPECT_LT(std::chrono::steady_clock::now(), stopAt + 230s) << "the program did not end";
    EXPECT_EQ(app->controller(), nullptr);
}

} // namespace
