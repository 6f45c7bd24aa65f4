// SPDX-License-Identifier: GPL-3.0-or-later
// The address field's progress bar and its text drops, on a real entry under Xvfb.
#include "subclass/ProgressTextField.h"

#include "support/MainLoop.h"

#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <cmath>

namespace snq {
namespace {

using namespace std::chrono_literals;

// Shows the field in a real window and compares the values it stores with the progress fraction
// and text that GTK holds. GTK has to be initialised before the window and field members are
// built. After setup the main loop turns only where a test asks for it, which lets a test look at
// the field between a drop and the action that the drop queued.
class ProgressTextFieldTest : public testing::Test {
  protected:
    // Runs before the fixture's constructor, and so before the widget members exist; SetUp() would
    // be too late. The static object lasts until the program ends.
    static void SetUpTestSuite() { static Gtk::Main kit; }

    void SetUp() override {
        window_.add(field_);
        window_.set_default_size(300, 30);
        window_.show_all();
        // show_all() alone does not settle the size; the width is allocated while the loop runs.
        test::runMainLoopUntil([&] { return field_.get_allocated_width() > 100; }, 2s);
    }

    Gtk::Window window_;
    ProgressTextField field_;
};

TEST_F(ProgressTextFieldTest, ValueIsClampedAndABarIsDrawnOnlyWhenShownAndAboveZero) {
    struct Case {
        bool shown;
        double set, stored, drawn;
    };
    // The stored value is clamped to 0 to 1, and the drawn one also depends on visibility: 1.5
    // gives 1 for both, while a hidden 0.7 is stored as 0.7 and drawn as 0. NaN has to become 0,
    // which std::clamp would not do because comparisons with NaN are false.
    const Case cases[] = {
        {true, 0.25, 0.25, 0.25}, {true, 1.5, 1.0, 1.0},  {true, -0.2, 0.0, 0.0},
        {true, 0.0, 0.0, 0.0},    {false, 0.7, 0.7, 0.0}, {true, NAN, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        field_.setIsShowingProgressBar(c.shown);
        field_.setProgressBarValue(c.set);
        SCOPED_TRACE(testing::Message() << "shown " << c.shown << " set " << c.set);
        EXPECT_EQ(field_.isShowingProgressBar(), c.shown);
        EXPECT_DOUBLE_EQ(field_.progressBarValue(), c.stored);
        EXPECT_DOUBLE_EQ(field_.get_progress_fraction(), c.drawn);
    }
    // Hiding and showing again brings the kept value back.
    field_.setProgressBarValue(0.6);
    field_.setIsShowingProgressBar(false);
    EXPECT_DOUBLE_EQ(field_.get_progress_fraction(), 0.0);
    field_.setIsShowingProgressBar(true);
    EXPECT_DOUBLE_EQ(field_.get_progress_fraction(), 0.6);

    // The cell's rule on its own: an empty frame draws no bar; a copy carries both fields.
    ProgressTextFieldCell copy = field_.cell();
    EXPECT_TRUE(copy.isShowingProgressBar());
    EXPECT_DOUBLE_EQ(copy.progressBarValue(), 0.6);
    EXPECT_DOUBLE_EQ(copy.barFractionForFrame(200, 24), 0.6);
    EXPECT_DOUBLE_EQ(copy.barFractionForFrame(0, 24), 0.0);
    EXPECT_DOUBLE_EQ(copy.barFractionForFrame(200, 0), 0.0);
}

TEST_F(ProgressTextFieldTest, DroppedTextReplacesTheTextAndFiresTheActionOnceLater) {
    int actions = 0;
    std::string textAtAction;
    field_.signal_action().connect([&] {
        ++actions;
        // Taken inside the handler to show that the new text is in place before the action runs.
        textAtAction = field_.get_text();
    });
    field_.set_text("http://old.example/");

    ASSERT_TRUE(field_.acceptDroppedText("http://127.0.0.1:8000/stream"));
    EXPECT_EQ(field_.get_text(), "http://127.0.0.1:8000/stream");
    EXPECT_EQ(actions, 0); // queued, not run inside the drop
    test::spinMainLoop(100ms);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(textAtAction, "http://127.0.0.1:8000/stream");

    EXPECT_FALSE(field_.acceptDroppedText(""));
    test::spinMainLoop(50ms);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(field_.get_text(), "http://127.0.0.1:8000/stream");

    // Enter fires the same action.
    field_.activate();
    // activate() emits at once, so the count is right without another turn of the loop.
    EXPECT_EQ(actions, 2);
}

TEST_F(ProgressTextFieldTest, AcceptsPlainTextDropsOnly) {
    auto targets = field_.drag_dest_get_target_list();
    ASSERT_TRUE(targets);
    guint info = 0;
    EXPECT_TRUE(targets->find("text/plain;charset=utf-8", &info) ||
                targets->find("UTF8_STRING", &info));
    EXPECT_FALSE(targets->find("text/uri-list", &info));
}

TEST(ProgressTextFieldLifetime, AQueuedActionOfADestroyedFieldIsDropped) {
    static Gtk::Main kit;
    int actions = 0;
    {
        ProgressTextField field;
        field.signal_action().connect([&] { ++actions; });
        field.acceptDroppedText("dropped");
    }
    // The field is gone before the loop first runs; the counter lives outside the block so that a
    // late action would still be counted.
    test::spinMainLoop(100ms);
    EXPECT_EQ(actions, 0);
}

} // namespace
} // namespace snq
