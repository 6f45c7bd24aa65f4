// SPDX-License-Identifier: GPL-3.0-or-later
// The address field's progress bar and its text drops, on a real entry under Xvfb.
#include "ui/widgets/ProgressTextField.h"

#include "fixtures/MainLoop.h"

#include <gtest/gtest.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <cmath>

// X11 last: its macros (None, Bool, Status) would break the C++ headers above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace snq {
namespace {

using namespace std::chrono_literals;

// Shared by the fixture and by the lifetime test at the end, which has no fixture. Whichever runs
// first initialises GTK, and later calls do nothing.
void initGtk() {
    static Gtk::Main kit;
}

class ProgressTextFieldTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { initGtk(); }

    void SetUp() override {
        window_.add(field_);
        window_.set_default_size(300, 30);
        window_.show_all();
        // Layout happens in the main loop after show_all, so the field has no useful size yet. A
        // width above 100 shows that it has received its share of the 300-pixel window.
        test::runMainLoopUntil([&] { return field_.get_allocated_width() > 100; }, 2s);
    }

    Gtk::Window window_;
    ProgressTextField field_;
};

TEST_F(ProgressTextFieldTest, ValueIsClampedAndABarIsDrawnOnlyWhenShownAndAboveZero) {
    struct Case {
        bool shown;
        // `set` goes into the setter, `stored` is what the field reports back, and `drawn` is the
        // fraction the entry really paints. The last two differ while the bar is hidden: 0.7 is
        // kept, but 0.0 is drawn.
        double set, stored, drawn;
    };
    const Case cases[] = {
        {true, 0.25, 0.25, 0.25}, {true, 1.5, 1.0, 1.0},  {true, -0.2, 0.0, 0.0},
        {true, 0.0, 0.0, 0.0},    {false, 0.7, 0.7, 0.0}, {true, NAN, 0.0, 0.0},
    };
    // All rows use the same field, so each one starts from the state the row before it left. NAN
    // needs a row of its own because comparisons with it are false, and a clamp that only compares
    // could let it through.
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
    // Records the text as the handler sees it, which shows that the new text is already in place
    // when the action fires.
    std::string textAtAction;
    field_.signal_action().connect([&] {
        ++actions;
        textAtAction = field_.get_text();
    });
    field_.set_text("http://old.example/");

    ASSERT_TRUE(field_.acceptDroppedText("http://127.0.0.1:8000/stream"));
    EXPECT_EQ(field_.get_text(), "http://127.0.0.1:8000/stream");
    EXPECT_EQ(actions, 0); // queued, not run inside the drop
    test::spinMainLoop(100ms);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(textAtAction, "http://127.0.0.1:8000/stream");

    // Empty text is refused outright: the answer is false, the old text stays and no action is
    // queued.
    EXPECT_FALSE(field_.acceptDroppedText(""));
    test::spinMainLoop(50ms);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(field_.get_text(), "http://127.0.0.1:8000/stream");

    // Enter fires the same action.
    field_.activate();
    // Counted without running the main loop in between: Enter fires the action directly, whereas a
    // drop queues it.
    EXPECT_EQ(actions, 2);
}

TEST_F(ProgressTextFieldTest, AcceptsPlainTextDropsOnly) {
    auto targets = field_.drag_dest_get_target_list();
    ASSERT_TRUE(targets);
    guint info = 0;
    // Either name for UTF-8 text will do. A list of URIs, as file managers offer for files, must
    // not be among the accepted targets.
    EXPECT_TRUE(targets->find("text/plain;charset=utf-8", &info) ||
                targets->find("UTF8_STRING", &info));
    EXPECT_FALSE(targets->find("text/uri-list", &info));
}

// A real drag from another window of this process, driven by the X server's test extension.
class ProgressTextFieldDropTest : public ProgressTextFieldTest {
  protected:
    // The field's window moves to y = 200, while the source occupies the top 60 pixels, so the two
    // do not overlap and the pointer really leaves one for the other. The final wait lets the
    // moves take effect before any coordinates are read.
    void SetUp() override {
        ProgressTextFieldTest::SetUp();
        window_.move(0, 200);
        source_.add(sourceBox_);
        sourceBox_.add(sourceLabel_);
        source_.set_default_size(300, 60);
        source_.move(0, 0);
        source_.show_all();
        sourceBox_.signal_drag_data_get().connect([this](const Glib::RefPtr<Gdk::DragContext>&,
                                                         Gtk::SelectionData& data, guint,
                                                         guint) { data.set_text(dragged_); });
        field_.signal_action().connect([this] { ++actions_; });
        field_.set_text("http://old.example/");
        test::spinMainLoop(200ms);
    }

    // The source starts with an empty target list, and the text targets are added afterwards.
    // `actions` is what the source permits, and the drop tests differ in this alone.
    void offerText(Gdk::DragAction actions) {
        sourceBox_.drag_source_set({}, Gdk::BUTTON1_MASK, actions);
        sourceBox_.drag_source_add_text_targets();
    }

    // Returns screen coordinates: the origin of the widget's window, plus the widget's offset in
    // it, plus half its size. A 300 x 30 field at offset 0 in a window at (0, 200) gives (150,
    // 215).
    static std::pair<int, int> centre(Gtk::Widget& widget) {
        int x = 0, y = 0;
        widget.get_window()->get_origin(x, y);
        auto a = widget.get_allocation();
        return {x + a.get_x() + a.get_width() / 2, y + a.get_y() + a.get_height() / 2};
    }

    void dragFromSourceToField() {
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        // The flush sends the request to the X server at once, and the short spin lets GTK handle
        // this motion before the next one is sent.
        auto move = [&](int x, int y) {
            XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
            XFlush(display);
            test::spinMainLoop(20ms);
        };
        auto [sx, sy] = centre(sourceBox_);
        auto [fx, fy] = centre(field_);
        move(sx, sy);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XFlush(display);
        test::spinMainLoop(20ms);
        // GTK starts a drag only after the pointer has moved some distance with the button down,
        // so one jump will not do. Multiplying before dividing keeps the steps even and ends
        // exactly on the target: from y = 30 to 215, step 1 gives 48 and step 10 gives 215.
        for (int step = 1; step <= 10; ++step)
            move(sx + (fx - sx) * step / 10, sy + (fy - sy) * step / 10);
        // One more motion, now with the pointer already over the field, before the button is
        // released there.
        move(fx + 1, fy);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
        // Long enough for the dropped data to be transferred and for the queued action to run
        // afterwards.
        test::spinMainLoop(300ms);
    }

    Gtk::Window source_;
    Gtk::EventBox sourceBox_;
    Gtk::Label sourceLabel_{"drag me"};
    std::string dragged_ = "http://127.0.0.1:8000/dropped";
    int actions_ = 0;
};

TEST_F(ProgressTextFieldDropTest, ACopyDropReplacesTheWholeTextAndFiresTheActionOnce) {
    // The source allows both copying and moving, so the field is free to choose the copy.
    offerText(Gdk::ACTION_COPY | Gdk::ACTION_MOVE);
    dragFromSourceToField();
    EXPECT_EQ(field_.get_text(), dragged_);
    EXPECT_EQ(actions_, 1);
}

TEST_F(ProgressTextFieldDropTest, ASourceThatDoesNotAllowCopyingIsRefused) {
    offerText(Gdk::ACTION_MOVE);
    dragFromSourceToField();
    // With only moving on offer the two sides have no action in common, so neither the text nor
    // the counter changes.
    EXPECT_EQ(field_.get_text(), "http://old.example/");
    EXPECT_EQ(actions_, 0);
}

TEST(ProgressTextFieldLifetime, AQueuedActionOfADestroyedFieldIsDropped) {
    initGtk();
    int actions = 0;
    {
        ProgressTextField field;
        field.signal_action().connect([&] { ++actions; });
        // The action is queued here and the field is destroyed at the end of the block, with no
        // turn of the main loop in between. The counter outlives the field, so an action that
        // still ran during the spin below would be counted.
        field.acceptDroppedText("dropped");
    }
    test::spinMainLoop(100ms);
    EXPECT_EQ(actions, 0);
}

} // namespace
} // namespace snq
