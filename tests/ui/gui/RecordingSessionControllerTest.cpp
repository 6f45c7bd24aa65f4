// SPDX-License-Identifier: GPL-3.0-or-later
// The recording session window's decisions: names, the duration sheet and who is told on Okay.
// Every case runs against a plain in-memory view and against the real GTK window (under Xvfb).
#include "app/RecordingSessionController.h"
#include "ui/gui/RecordingSessionWindow.h"

#include "fixtures/MainLoop.h"

#include <gtest/gtest.h>
#include <gtkmm/main.h>

#include <functional>

namespace snq {
namespace {

using Field = RecordingSessionController::Field;

// The window reduced to its state, for the decisions alone.
class MemoryView final : public RecordingSessionController::View {
  public:
    // The enumerator's number is the index into fields, so each Field value has to stay between 0
    // and 2; a further one would read past the array.
    std::string fieldText(Field f) const override { return fields[static_cast<int>(f)]; }
    void setFieldText(Field f, const std::string& text) override {
        fields[static_cast<int>(f)] = text;
    }
    void showWindow() override { shown = true; }
    // Clears the window flag alone. A sheet that is still attached stays attached, which
    // ShowingTheWindowAgainDropsAnAttachedSheet expects after cancelPressed().
    void closeWindow() override { shown = false; }
    bool isDurationSheetAttached() const override { return sheet; }
    void beginDurationSheet() override { sheet = true; }
    void endDurationSheet() override { sheet = false; }
    // Hands back the text as typed. Nothing is parsed here, so the Memory cases show that the
    // controller itself refuses "12abc" and reads " 45 " as 45.
    std::string durationFieldText() const override { return duration; }

    std::string fields[3];
    std::string duration;
    bool shown = false;
    bool sheet = false;
};

// Counts the calls and runs a hook inside each one, so a test can look at the controller in the
// middle of Okay and not only afterwards.
struct CountingDelegate : RecordingSessionController::Delegate {
    void recordSessionForAWhileCallback() override {
        ++calls;
        // Calling an empty std::function throws std::bad_function_call, and the tests that only
        // count leave the hook unset.
        if (onCall)
            onCall();
    }
    int calls = 0;
    std::function<void()> onCall;
};

enum class ViewKind { Memory, Gtk };

// Runs each case once per ViewKind. The helpers below hide which view is in use, so a test body
// states one expectation for both.
class RecordingSessionControllerTest : public testing::TestWithParam<ViewKind> {
  protected:
    void SetUp() override {
        if (GetParam() == ViewKind::Gtk) {
            // GTK must be initialised before the first widget is built, hence ahead of the window.
            // The Memory cases do not reach this line.
            static Gtk::Main kit; // GTK once per process
            auto window = std::make_unique<RecordingSessionWindow>();
            // The plain pointer is taken before the move, because the unique_ptr is null once the
            // controller has taken the window over.
            gtk_ = window.get();
            controller_ = std::make_unique<RecordingSessionController>(std::move(window));
        } else {
            auto view = std::make_unique<MemoryView>();
            memory_ = view.get();
            controller_ = std::make_unique<RecordingSessionController>(std::move(view));
        }
        // Counts the recordings started at once, as opposed to those left to a delegate.
        controller_->setRecordAction([this] { ++records_; });
    }

    // Only fills in the field; the controller takes the number when pressSheetOkay() follows.
    void typeDuration(const std::string& text) {
        if (gtk_ != nullptr)
            gtk_->durationTextField().set_text(text);
        else
            memory_->duration = text;
    }
    bool windowShown() const { return gtk_ ? gtk_->window().get_visible() : memory_->shown; }
    // Tells whether the sheet is on screen. The GTK case asks the panel itself, so the tests can
    // compare it with the view's own isDurationSheetAttached().
    bool sheetShown() const { return gtk_ ? gtk_->durationPanel().get_visible() : memory_->sheet; }
    // The Okay buttons as the user presses them: through the real buttons where there are some.
    void pressOkay() {
        if (gtk_)
            gtk_->okayButton().clicked();
        else
            controller_->okayPressed();
    }
    void pressSheetOkay() {
        if (gtk_)
            gtk_->durationOkayButton().clicked();
        else
            controller_->durationSheetOkayPressed();
    }
    void pressSheetCancel() {
        if (gtk_)
            gtk_->durationCancelButton().clicked();
        else
            controller_->durationSheetCancelPressed();
    }

    std::unique_ptr<RecordingSessionController> controller_;
    // SetUp() fills exactly one of these two pointers and the other stays null; the helpers choose
    // their branch by that. Both point into the view handed to controller_ and do not own it.
    MemoryView* memory_ = nullptr;
    RecordingSessionWindow* gtk_ = nullptr;
    int records_ = 0;
};

TEST_P(RecordingSessionControllerTest, NamesAreCleanedAndNeverEmpty) {
    struct Case {
        std::string typed, broadcaster;
    };
    // Slashes and colons are dropped, each control character becomes a space, and the fallback
    // applies if nothing or only dots remain. So "/.:./" shrinks to ".." and is replaced, while
    // "..hidden" passes. Spaces are not trimmed: "\r" at the end leaves a trailing space, and a
    // lone " " is kept as a name.
    const Case cases[] = {
        {"", "Unknown Broadcaster"},
        {"AC/DC: Live", "ACDC Live"},
        {"Radio 1.FM", "Radio 1.FM"},
        {"..", "Unknown Broadcaster"}, // would climb out of the download folder
        {".", "Unknown Broadcaster"},
        {"/.:./", "Unknown Broadcaster"}, // dots once the separators are gone
        {"...", "Unknown Broadcaster"},
        {"://", "Unknown Broadcaster"}, // nothing left
        {"..hidden", "..hidden"},
        {" ", " "},
        // Control characters never reach a folder name.
        {"Radio\nOne\tFM\r", "Radio One FM "},
        {"A\x7f", "A "},
    };
    for (const Case& c : cases) {
        controller_->setBroadcasterName(c.typed);
        EXPECT_EQ(controller_->broadcasterName(), c.broadcaster) << "typed \"" << c.typed << '"';
    }

    controller_->setShowName("");
    EXPECT_EQ(controller_->showName(), "Unknown Show");
    controller_->setDJName("Someone");
    controller_->setDJName({}); // nil
    // The fallback comes from the getter alone: the field is really emptied, and "Unknown DJ" is
    // not written into it.
    EXPECT_EQ(controller_->view().fieldText(Field::DJ), "");
    EXPECT_EQ(controller_->djName(), "Unknown DJ");
}

TEST_P(RecordingSessionControllerTest, DurationSheetAcceptsOnlyAWholeNumberAboveZero) {
    controller_->setDuration(0);
    controller_->showWindowAndDurationSheet();
    ASSERT_TRUE(windowShown());
    ASSERT_TRUE(sheetShown());
    // A refused entry leaves the sheet up, so the loop can type the next one without reopening it.
    // "99999999999" has digits only but exceeds a 32-bit int (at most 2147483647); "12abc" and
    // "1.5" start with a number but do not end with it.
    for (const char* refused : {"0", "-5", "", "abc", "12abc", "1.5", "99999999999", "+"}) {
        typeDuration(refused);
        pressSheetOkay();
        EXPECT_TRUE(sheetShown()) << refused;
        EXPECT_EQ(controller_->duration(), 0) << refused;
    }
    typeDuration(" 45 ");
    pressSheetOkay();
    EXPECT_FALSE(sheetShown());
    EXPECT_FALSE(controller_->view().isDurationSheetAttached());
    EXPECT_EQ(controller_->duration(), 45);
    // Accepting the duration closes the sheet only; the window stays for the names.
    EXPECT_TRUE(windowShown());
}

TEST_P(RecordingSessionControllerTest, ShowingTheWindowAgainDropsAnAttachedSheet) {
    controller_->setDuration(30);
    controller_->showWindowAndDurationSheet();
    typeDuration("90");
    controller_->cancelPressed(); // window closed with the sheet still attached
    EXPECT_TRUE(controller_->view().isDurationSheetAttached());

    controller_->showWindow();
    EXPECT_FALSE(controller_->view().isDurationSheetAttached());
    EXPECT_FALSE(sheetShown());
    EXPECT_TRUE(windowShown());
    // The 90 was typed but never accepted, so dropping the sheet leaves the earlier 30 in force.
    EXPECT_EQ(controller_->duration(), 30);
}

// Cancel on the sheet goes further than a refused entry: the window closes too, the typed 20 is
// not taken over, and neither the delegate nor the record action runs.
TEST_P(RecordingSessionControllerTest, CancellingTheSheetGivesUpTheTimedSession) {
    CountingDelegate delegate;
    controller_->setDuration(0);
    controller_->setDelegate(&delegate);
    controller_->showWindowAndDurationSheet();
    typeDuration("20");
    pressSheetCancel();
    EXPECT_FALSE(sheetShown());
    EXPECT_FALSE(windowShown());
    EXPECT_EQ(controller_->duration(), 0);
    EXPECT_EQ(delegate.calls, 0);
    EXPECT_EQ(records_, 0);
}

TEST_P(RecordingSessionControllerTest, OkayTellsTheDelegateOnceThenRecordsAtOnce) {
    CountingDelegate delegate;
    controller_->setBroadcasterName("Station");
    // The delegate reads the names and the duration, as the timed recording does.
    std::string seen;
    delegate.onCall = [&] {
        seen = controller_->broadcasterName() + "/" + std::to_string(controller_->duration());
    };
    controller_->setDuration(60);
    controller_->setDelegate(&delegate);
    controller_->showWindow();

    pressOkay();
    EXPECT_FALSE(windowShown());
    EXPECT_EQ(delegate.calls, 1);
    EXPECT_EQ(seen, "Station/60");
    EXPECT_EQ(records_, 0);
    // The controller lets go of the delegate after telling it. That is why the second Okay below
    // takes the other path: calls stays at 1 and records_ rises to 1.
    EXPECT_EQ(controller_->delegate(), nullptr);

    controller_->showWindow();
    pressOkay();
    EXPECT_EQ(delegate.calls, 1);
    EXPECT_EQ(records_, 1);
    // The names stay for the next session.
    EXPECT_EQ(controller_->broadcasterName(), "Station");
}

TEST_P(RecordingSessionControllerTest, CancelRecordsNothing) {
    CountingDelegate delegate;
    controller_->setDelegate(&delegate);
    controller_->showWindow();
    controller_->cancelPressed();
    EXPECT_FALSE(windowShown());
    EXPECT_EQ(delegate.calls, 0);
    EXPECT_EQ(records_, 0);
}

INSTANTIATE_TEST_SUITE_P(Views, RecordingSessionControllerTest,
                         testing::Values(ViewKind::Memory, ViewKind::Gtk),
                         [](const testing::TestParamInfo<ViewKind>& info) {
                             // The returned word ends the test's name, as in
                             // "CancelRecordsNothing/GtkWindow". GoogleTest wants these words
                             // unique and free of spaces.
                             return info.param == ViewKind::Gtk ? "GtkWindow" : "Memory";
                         });

} // namespace
} // namespace snq
