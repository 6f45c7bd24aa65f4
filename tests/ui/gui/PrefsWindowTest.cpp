// SPDX-License-Identifier: GPL-3.0-or-later
// The preferences window under Xvfb with the real pane modules from the build tree: the toolbar
// and the pane shown first, the window's size, the panes' controls (each with an accessible name,
// each editing its user default at once, enabled as the defaults allow), their dialogs, and
// changes made to the preferences file by another program.
#include "ui/gui/PrefsWindow.h"
#include "platform/core/Defaults.h"
#include "platform/core/Process.h"
#include "platform/core/PropertyList.h"
#include "platform/core/Resources.h"
#include "app/PrefsController.h"
#include "ui/prefpanes/PrefPane.h"
#include "fixtures/MainLoop.h"
#include "fixtures/TempDir.h"
#include "fixtures/WidgetTree.h"

#include <gtest/gtest.h>

#include <gtkmm.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>

using namespace snq;
using namespace snq::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// These identifiers are what the tests hand to selectPrefPaneWithBundleID and compare with
// currentPaneIdentifier. They also become part of the screenshot file names, so they must stay
// usable as such.
constexpr const char* kGeneral = "SNQ.GeneralPrefPane";
constexpr const char* kLame = "SNQ.LAMEPrefPane";
constexpr const char* kAac = "SNQ.AACPrefPane";
constexpr const char* kWebMedia = "SNQ.WebMediaPrefPane";

// All tests share one process-wide window and one Defaults object, so whatever a test leaves there
// reaches the next one. The fixture limits this by recording the keys a test changes and removing
// them in TearDown; the window itself may still be open, on any pane, when the next test starts.
class PrefsWindowTest : public ::testing::Test {
  protected:
    // Runs once, before the first test. The Gtk::Main must exist before any widget is made, and
    // being a function-local static it lives until the program exits, longer than any single
    // fixture object.
    static void SetUpTestSuite() {
        static Gtk::Main kit;
        PrefsController::initialize(); // the presets, and the watch on the file
    }
    // Removing the recorded keys brings the presets back, which later tests rely on when they
    // expect, for example, encoder "0" at the start. A key may be recorded several times; the
    // later removals then find nothing left to remove.
    void TearDown() override {
        for (const auto& key : keys_)
            Defaults::shared().removeObjectForKey(key);
        // A test that stops at a failed assertion can leave its dialog open. It is hidden here,
        // because visibleDialog in a later test would otherwise find it and take it for its own.
        for (Gtk::Window* w : Gtk::Window::list_toplevels())
            if (w != &prefs().window() && dynamic_cast<Gtk::Dialog*>(w) != nullptr)
                w->hide();
    }

    static PrefsWindow& prefs() { return PrefsWindow::sharedInstance(); }
    // Needs a current pane, so call show() or showPreferences() first. The pane is looked up at
    // each call; references taken from one pane should not be used after another has been shown.
    Gtk::Widget& pane() { return *prefs().currentPane()->mainView(); }
    // A failed ASSERT_TRUE in a helper returns from the helper only. The failure is recorded, but
    // the calling test goes on with whichever pane was shown before.
    void show(const char* identifier) {
        ASSERT_TRUE(prefs().selectPrefPaneWithBundleID(identifier)) << identifier;
    }
    // Throws instead of returning null, so callers can use the reference without a check;
    // GoogleTest reports the exception as a failure of the running test.
    template <class T> T& control(const char* id) {
        T* w = widgetWithId<T>(pane(), id);
        if (w == nullptr)
            throw std::runtime_error(std::string("no control ") + id);
        return *w;
    }
    // A change made by the program rather than through a control: the open pane has to follow it.
    // The key is recorded before the value is stored, so TearDown undoes it even if the test ends
    // early.
    void set(const std::string& key, plist::Value value) {
        keys_.push_back(key);
        Defaults::shared().setObject(key, std::move(value));
    }
    // The user's own change, as the control's signal reports it.
    void remember(const std::string& key) { keys_.push_back(key); }

    // A visible dialog of the given type, once one appears.
    template <class T> T* visibleDialog() {
        // Stays null if nothing turns up within five seconds, so callers have to assert on the
        // result before using it.
        T* found = nullptr;
        runMainLoopUntil(
            [&] {
                // The loop does not stop at the first match: with several visible dialogs of type
                // T, the last one in GTK's list is returned.
                for (Gtk::Window* w : Gtk::Window::list_toplevels())
                    if (auto* d = dynamic_cast<T*>(w); d != nullptr && d->get_visible())
                        found = d;
                return found != nullptr;
            },
            5s);
        return found;
    }

    // GoogleTest makes a new fixture object for each test, so this list starts empty every time.
    std::vector<std::string> keys_;
};

// A picture of the window for the notes: $SNQ_SCREENSHOT_DIR (else the test's home)/NAME.png.
void screenshot(Gtk::Window& window, const std::string& name) {
    const char* dir = std::getenv("SNQ_SCREENSHOT_DIR");
    const fs::path folder = dir ? fs::path(dir) : fs::path(std::getenv("HOME")) / "screenshots";
    fs::create_directories(folder);
    // A widget has no GDK window until it is realized, so the preferences window must have been
    // shown before a picture is taken.
    auto gdkWindow = window.get_window();
    ASSERT_TRUE(gdkWindow);
    auto shot =
        Gdk::Pixbuf::create(gdkWindow, 0, 0, gdkWindow->get_width(), gdkWindow->get_height());
    ASSERT_TRUE(shot);
    shot->save((folder / (name + ".png")).string(), "png");
}

// Turns an item into text so that the whole toolbar can be compared as one list of strings. An
// item that is neither separator nor button becomes "?", which makes such a comparison fail
// visibly.
std::string toolbarLabel(Gtk::ToolItem* item) {
    if (dynamic_cast<Gtk::SeparatorToolItem*>(item) != nullptr)
        return "|";
    auto* button = dynamic_cast<Gtk::ToolButton*>(item);
    return button != nullptr ? std::string(button->get_label()) : "?";
}

// Returns null both when no item has the label and when the first item that has it is not a radio
// button, so a caller's null check covers both cases.
Gtk::RadioToolButton* toolbarItem(const std::string& label) {
    Gtk::Toolbar& toolbar = PrefsWindow::sharedInstance().toolbar();
    for (int i = 0; i < toolbar.get_n_items(); ++i)
        if (toolbarLabel(toolbar.get_nth_item(i)) == label)
            return dynamic_cast<Gtk::RadioToolButton*>(toolbar.get_nth_item(i));
    return nullptr;
}

// A ComboBoxText keeps the text in column 0 and the id in column 1. The pairs are built the other
// way round, id first, because the id is what ends up in the user defaults.
std::vector<std::pair<std::string, std::string>> menuItems(Gtk::ComboBoxText& menu) {
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& row : menu.get_model()->children()) {
        Glib::ustring text, id;
        row.get_value(0, text);
        row.get_value(1, id);
        items.emplace_back(id, text);
    }
    return items;
}

} // namespace

TEST_F(PrefsWindowTest, TheToolbarFollowsItsListAndTheGeneralPaneComesFirst) {
    // Four panes, but six toolbar items below: the two separators belong to the toolbar list only.
    EXPECT_EQ(prefs().controller().panes().size(), 4u);
    Gtk::Toolbar& toolbar = prefs().toolbar();
    std::vector<std::string> items;
    for (int i = 0; i < toolbar.get_n_items(); ++i)
        items.push_back(toolbarLabel(toolbar.get_nth_item(i)));
    EXPECT_EQ(items, (std::vector<std::string>{"Recording", "|", "LAME", "AAC", "|", "Web Media"}));
    for (const char* label : {"Recording", "LAME", "AAC", "Web Media"}) {
        ASSERT_NE(toolbarItem(label), nullptr) << label;
        EXPECT_EQ(accessibleName(*toolbarItem(label)), label);
        EXPECT_NE(toolbarItem(label)->get_icon_widget(), nullptr) << label << " has no image";
    }

    prefs().showPreferences();
    EXPECT_TRUE(prefs().window().get_visible());
    // Nothing has selected a pane in this test, so the general pane is the window's own choice,
    // and the toolbar button has to agree with it.
    EXPECT_EQ(prefs().currentPaneIdentifier(), kGeneral);
    EXPECT_TRUE(toolbarItem("Recording")->get_active());

    // A toolbar click shows its pane; opening the window again while it is open keeps it.
    toolbarItem("LAME")->set_active(true);
    EXPECT_EQ(prefs().currentPaneIdentifier(), kLame);
    prefs().showPreferences();
    EXPECT_EQ(prefs().currentPaneIdentifier(), kLame);
    EXPECT_TRUE(toolbarItem("LAME")->get_active());

    // Closed and opened again: the general pane, in a new pane object.
    prefs().window().close();
    // gtk_window_close only queues the close request; the main loop must run before the window is
    // really hidden.
    spinMainLoop(100ms);
    EXPECT_FALSE(prefs().window().get_visible());
    prefs().showPreferences();
    EXPECT_EQ(prefs().currentPaneIdentifier(), kGeneral);
    EXPECT_TRUE(toolbarItem("Recording")->get_active());

    // An identifier without a pane changes nothing.
    PrefPane* shown = prefs().currentPane();
    EXPECT_FALSE(prefs().selectPrefPaneWithBundleID("SNQ.NoSuchPane"));
    // Comparing pointers, not identifiers, shows that the failed call kept the very same pane
    // object and did not rebuild it.
    EXPECT_EQ(prefs().currentPane(), shown);

    // Escape closes the window as its close button does.
    pressEscape(prefs().window());
    spinMainLoop(100ms);
    EXPECT_FALSE(prefs().window().get_visible());
}

TEST_F(PrefsWindowTest, TheWindowTakesEachPanesSizeAndKeepsItsTopEdge) {
    prefs().showPreferences();
    prefs().window().move(60, 40);
    spinMainLoop(300ms);
    int x0 = 0, y0 = 0;
    // The position is read back instead of taking 60, 40 for granted, since the window system
    // decides where the window really goes. Later positions are compared with this one.
    prefs().window().get_position(x0, y0);
    std::set<int> heights;
    // The general pane comes first and last, so the window is also checked on its way back to a
    // size it had before, and the notebook used after the loop belongs to the pane then shown.
    for (const char* id : {kGeneral, kWebMedia, kAac, kLame, kGeneral}) {
        SCOPED_TRACE(id);
        show(id);
        int minimum = 0, natural = 0;
        pane().get_preferred_width(minimum, natural);
        // A pane narrower than the minimum gets the minimum width, a wider one its natural width.
        const int expectedWidth = std::max(PrefsController::kMinimumContentWidth, natural);
        int toolbarMinimum = 0, toolbarHeight = 0, paneMinimum = 0, paneHeight = 0;
        prefs().toolbar().get_preferred_height(toolbarMinimum, toolbarHeight);
        // The height is asked for the final width, because wrapped text makes a pane's height
        // depend on it. The toolbar's natural height is added to it for the window's expected
        // height.
        pane().get_preferred_height_for_width(expectedWidth, paneMinimum, paneHeight);
        // The window system applies the new size when it gets to it.
        int width = 0, height = 0, x = 0, y = 0;
        // The result of the wait is ignored on purpose: if it times out, the comparisons below
        // fail and show the actual numbers.
        runMainLoopUntil(
            [&] {
                prefs().window().get_size(width, height);
                return width == expectedWidth && height == toolbarHeight + paneHeight;
            },
            5s);
        // After a little more time the size and position are read again, so a window that reached
        // the right size and then moved or changed once more is caught.
        spinMainLoop(100ms);
        prefs().window().get_size(width, height);
        prefs().window().get_position(x, y);
        EXPECT_EQ(width, expectedWidth);
        EXPECT_EQ(height, toolbarHeight + paneHeight);
        EXPECT_EQ(y, y0) << "the top edge moved";
        EXPECT_EQ(x, x0);
        heights.insert(height);
        screenshot(prefs().window(), std::string("prefs-") + id);
    }
    // Five rounds give at most four different heights, as the general pane is measured twice.
    // Three is enough to show that the window follows the panes and does not keep one size.
    EXPECT_GE(heights.size(), 3u) << "the panes should not all be the same height";
    control<Gtk::Notebook>("tabs").set_current_page(1);
    spinMainLoop(200ms);
    screenshot(prefs().window(), "prefs-SNQ.GeneralPrefPane-names");
}

TEST_F(PrefsWindowTest, EveryControlOfEveryPaneHasAnAccessibleName) {
    for (const char* id : {kGeneral, kLame, kAac, kWebMedia}) {
        SCOPED_TRACE(id);
        show(id);
        // Made anew for each pane, so a name has to be unique within its pane but may occur again
        // in another.
        std::map<std::string, std::string> names; // accessible name -> interface-file id
        int controls = 0;
        forEachWidget(pane(), [&](Gtk::Widget& w) {
            // The base classes cover the derived controls: check and radio buttons are
            // Gtk::Buttons, a spin button is a Gtk::Entry and a ComboBoxText is a Gtk::ComboBox.
            const bool control = dynamic_cast<Gtk::Button*>(&w) != nullptr ||
                                 dynamic_cast<Gtk::ComboBox*>(&w) != nullptr ||
                                 dynamic_cast<Gtk::Entry*>(&w) != nullptr ||
                                 dynamic_cast<Gtk::TextView*>(&w) != nullptr;
            if (!control)
                return;
            ++controls;
            const std::string name = accessibleName(w);
            EXPECT_FALSE(name.empty()) << builderId(w) << " has no accessible name";
            // emplace leaves an existing entry alone, so on a duplicate it->second is still the id
            // of the first control with that name and the message can give both.
            auto [it, fresh] = names.emplace(name, builderId(w));
            EXPECT_TRUE(fresh) << "\"" << name << "\" names both " << it->second << " and "
                               << builderId(w);
        });
        // Without a lower limit, a pane in which no controls were found would pass the name checks
        // without testing anything.
        EXPECT_GE(controls, 5);
    }
}

TEST_F(PrefsWindowTest, RecordingPaneEncoderMenuAndWhatItEnables) {
    show(kGeneral);
    auto& encoder = control<Gtk::ComboBoxText>("encoderPopUp");
    // The ids are the numbers stored under "Encoder" and do not follow the menu order. The rows
    // with id "-1" and no text divide the menu into groups.
    EXPECT_EQ(menuItems(encoder),
              (std::vector<std::pair<std::string, std::string>>{{"2", "AIFF"},
                                                                {"-1", ""},
                                                                {"0", "MP4 (AAC)"},
                                                                {"5", "3GPP"},
                                                                {"-1", ""},
                                                                {"8", "AAC (iTunes)"},
                                                                {"7", "Apple Lossless (iTunes)"},
                                                                {"1", "MP3 (iTunes)"},
                                                                {"-1", ""},
                                                                {"6", "FLAC"},
                                                                {"3", "MP3 (LAME)"},
                                                                {"4", "Ogg Vorbis"}}));
    EXPECT_EQ(encoder.get_active_id(), "0"); // the preset

    remember("Encoder");
    encoder.set_active_id("3");
    EXPECT_EQ(Defaults::shared().integerForKey("Encoder"), 3);

    auto& deleteAIFF = control<Gtk::CheckButton>("deleteAIFFCheckBox");
    auto& realTime = control<Gtk::CheckButton>("realTimeEncodingCheckBox");
    // Encoding while recording is possible for encoders 0, 3 and 6 here, not for 1 and 2. Deleting
    // the AIFF file is offered unless the encoder is 2 or encoding while recording is in effect.
    // So {3, true} cannot delete, while {1, true} can: the stored setting has no effect for
    // encoder 1.
    struct Case {
        int encoder;
        bool realTime;
        bool canDelete;
        bool canEncodeWhileRecording;
    };
    for (const Case c :
         {Case{2, false, false, false}, Case{2, true, false, false}, Case{3, true, false, true},
          Case{3, false, true, true}, Case{1, true, true, false}, Case{1, false, true, false},
          Case{6, true, false, true}, Case{0, false, true, true}}) {
        SCOPED_TRACE(std::to_string(c.encoder) + (c.realTime ? " while recording" : ""));
        set("Encoder", c.encoder);
        set("RealTimeEncoding", c.realTime);
        // No main loop runs between set() and these checks, so the pane has to update its controls
        // within the change to the defaults itself.
        EXPECT_EQ(deleteAIFF.get_sensitive(), c.canDelete);
        EXPECT_EQ(realTime.get_sensitive(), c.canEncodeWhileRecording);
        // The box goes on showing the stored setting even while it is disabled, as in the case {2,
        // true}.
        EXPECT_EQ(realTime.get_active(), c.realTime);
        EXPECT_EQ(encoder.get_active_id(), std::to_string(c.encoder));
    }
    set("Encoder", 42); // no such item: no selection
    EXPECT_EQ(encoder.get_active_row_number(), -1);

    // Further settings of the first tab and the names, tags and playlist of the second.
    remember("VorbisCompression");
    // set_value emits the same value-changed signal as the user's own edit, and that is what
    // writes the default. The key is remembered first because set() is not involved.
    control<Gtk::SpinButton>("vorbisQualitySpin").set_value(6.5);
    EXPECT_DOUBLE_EQ(Defaults::shared().doubleForKey("VorbisCompression"), 6.5);
    remember("FlacCompression");
    control<Gtk::SpinButton>("flacLevelSpin").set_value(8);
    EXPECT_EQ(Defaults::shared().objectForKey("FlacCompression"), plist::Value(8));
    remember("StopRecordingNoAudioSeconds");
    control<Gtk::SpinButton>("noAudioSecondsSpin").set_value(90);
    EXPECT_EQ(Defaults::shared().integerForKey("StopRecordingNoAudioSeconds"), 90);
    remember("FilenameUseDate");
    // GTK emits toggled only when the state really changes; set_active with the state the box
    // already has would store nothing.
    control<Gtk::CheckButton>("filenameUseDateCheckBox").set_active(true);
    EXPECT_TRUE(Defaults::shared().boolForKey("FilenameUseDate"));
    remember("TaggingFlac");
    control<Gtk::CheckButton>("taggingFlacCheckBox").set_active(false);
    EXPECT_FALSE(Defaults::shared().boolForKey("TaggingFlac"));
    set("iTunesAddSessionToPlaylist", false);
    EXPECT_FALSE(control<Gtk::CheckButton>("addSessionToPlaylistCheckBox").get_active());
}

TEST_F(PrefsWindowTest, RecordingPaneSplitChoices) {
    show(kGeneral);
    auto& never = control<Gtk::RadioButton>("splitNeverRadio");
    auto& byTime = control<Gtk::RadioButton>("splitByTimeRadio");
    auto& onTheDot = control<Gtk::CheckButton>("onTheDotCheckBox");
    auto& autoSplit = control<Gtk::CheckButton>("autoSplitCheckBox");
    auto& onTheDotMinutes = control<Gtk::ComboBoxText>("onTheDotPopUp");
    auto& autoMinutes = control<Gtk::SpinButton>("autoSplitMinutesSpin");

    set("SplitMethod", 1);
    set("SplitTimeMethod", 0);
    // SplitMethod 1 selects "never", 2 by time and 3 by title. SplitTimeMethod, 0 for on the dot
    // and 1 for automatic, matters only with method 2, so its controls are disabled here.
    EXPECT_TRUE(never.get_active());
    EXPECT_FALSE(onTheDot.get_sensitive());
    EXPECT_FALSE(onTheDotMinutes.get_sensitive());

    // Tracks by song: the fourth choice, with no timing of its own.
    control<Gtk::RadioButton>("splitOnTitleRadio").set_active(true);
    EXPECT_EQ(Defaults::shared().integerForKey("SplitMethod"), 3);
    EXPECT_FALSE(onTheDot.get_sensitive());

    byTime.set_active(true);
    EXPECT_EQ(Defaults::shared().integerForKey("SplitMethod"), 2);
    EXPECT_TRUE(onTheDot.get_sensitive());
    // SplitTimeMethod is still 0 from the start of the test, so choosing the split by time brings
    // up the on-the-dot box checked, and only that box's minutes can be edited.
    EXPECT_TRUE(onTheDot.get_active());
    EXPECT_FALSE(autoSplit.get_active());
    EXPECT_TRUE(onTheDotMinutes.get_sensitive());
    EXPECT_FALSE(autoMinutes.get_sensitive());
    EXPECT_EQ(onTheDotMinutes.get_active_id(), "15");

    // The two boxes are a pair: clicking the checked one turns it off and the other on.
    onTheDot.set_active(false);
    // Unchecking one box stores the other's value: 0 becomes 1 here, and unchecking the automatic
    // box below takes it back to 0. There is no state in which both are off.
    EXPECT_EQ(Defaults::shared().integerForKey("SplitTimeMethod"), 1);
    EXPECT_TRUE(autoSplit.get_active());
    EXPECT_FALSE(onTheDotMinutes.get_sensitive());
    EXPECT_TRUE(autoMinutes.get_sensitive());
    autoSplit.set_active(false);
    EXPECT_EQ(Defaults::shared().integerForKey("SplitTimeMethod"), 0);
    EXPECT_TRUE(onTheDot.get_active());

    onTheDotMinutes.set_active_id("30");
    EXPECT_EQ(Defaults::shared().integerForKey("SplitOnTheDotMinutes"), 30);
    autoSplit.set_active(true);
    autoMinutes.set_value(45);
    EXPECT_EQ(Defaults::shared().integerForKey("AutoSplitMinutes"), 45);
    // The controls stored these two keys themselves, so they are listed here for TearDown;
    // SplitMethod and SplitTimeMethod were already recorded by set().
    for (const char* key : {"SplitOnTheDotMinutes", "AutoSplitMinutes"})
        remember(key);
}

TEST_F(PrefsWindowTest, TheDownloadFolderChooserRefusesWhatCannotBeWritten) {
    TempDir dir;
    fs::create_directories(dir / "first");
    fs::create_directories(dir / "second");
    set("DownloadPath", (dir / "first").string());
    show(kGeneral);
    auto& popUp = control<Gtk::ComboBox>("downloadPathPopUp");
    // Reads the first row's text from the model, which is where the current folder is shown; the
    // active row alone would not tell which folder that is.
    auto title = [&] {
        Glib::ustring text;
        popUp.get_model()->children().begin()->get_value(1, text);
        return std::string(text);
    };
    EXPECT_EQ(title(), (dir / "first").string());
    EXPECT_EQ(popUp.get_active_row_number(), 0);

    // Row 2 is a command, not a value. The menu has to be back on row 0 as soon as set_active
    // returns, or it would show "Other…" as if it were the folder. Returns null if no chooser
    // appears.
    auto choose = [&]() -> Gtk::FileChooserDialog* {
        popUp.set_active(2);                         // "Other…"
        EXPECT_EQ(popUp.get_active_row_number(), 0); // it goes on showing the folder
        return visibleDialog<Gtk::FileChooserDialog>();
    };
    // Cancel changes nothing.
    Gtk::FileChooserDialog* chooser = choose();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->get_action(), Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_TRUE(chooser->get_create_folders());
    chooser->response(Gtk::RESPONSE_CANCEL);
    // The response is handled before response() returns, so no main loop is needed before looking
    // at the dialog and the default.
    EXPECT_FALSE(chooser->get_visible());
    EXPECT_EQ(Defaults::shared().stringForKey("DownloadPath"), (dir / "first").string());

    // A folder nothing can be written into is refused with the reason; the chooser stays.
    chooser = choose();
    ASSERT_NE(chooser, nullptr);
    // On Linux no ordinary file can be created in /proc, not even by root, so the refusal does not
    // depend on who runs the test.
    ASSERT_TRUE(chooser->set_current_folder("/proc"));
    // The chooser loads a folder asynchronously; it needs the main loop before an accepted
    // response can refer to the new folder.
    spinMainLoop(300ms);
    chooser->response(Gtk::RESPONSE_ACCEPT);
    auto* refusal = visibleDialog<Gtk::MessageDialog>();
    ASSERT_NE(refusal, nullptr);
    // rfind with position 0 can match only at the start, so this tests that the text begins with
    // the folder's name; the reason after it depends on the system.
    EXPECT_EQ(std::string(refusal->property_secondary_text().get_value()).rfind("/proc: ", 0), 0u)
        << refusal->property_secondary_text().get_value();
    EXPECT_TRUE(chooser->get_visible());
    EXPECT_EQ(Defaults::shared().stringForKey("DownloadPath"), (dir / "first").string());
    refusal->response(Gtk::RESPONSE_OK);
    EXPECT_FALSE(refusal->get_visible());

    // A good folder is stored and shown.
    ASSERT_TRUE(chooser->set_current_folder((dir / "second").string()));
    spinMainLoop(300ms);
    // The same chooser is used again: after the refusal it stayed open, and the second answer has
    // to work like a first one.
    chooser->response(Gtk::RESPONSE_ACCEPT);
    EXPECT_FALSE(chooser->get_visible());
    EXPECT_EQ(Defaults::shared().stringForKey("DownloadPath"), (dir / "second").string());
    EXPECT_EQ(title(), (dir / "second").string());
}

TEST_F(PrefsWindowTest, LamePaneFindsLameAndShowsItsVersion) {
    set("LamePath", "");
    show(kLame); // nothing set: the pane searches, and stores what it finds
    // What the search stored is kept as the reference for the rest of the test, since the path
    // differs between machines. The test needs an installed lame and stops here without one.
    const std::string found = Defaults::shared().stringForKey("LamePath");
    ASSERT_FALSE(found.empty()) << "no lame on this machine";
    auto& field = control<Gtk::Entry>("lameTextField");
    auto& label = control<Gtk::Label>("lameVersionLabel");
    EXPECT_EQ(field.get_text(), found);
    EXPECT_EQ(std::string(label.get_text()).rfind("LAME", 0), 0u) << label.get_text();

    // Only a program named lame (in any case) is taken, even when a copy works.
    TempDir dir;
    // The copy has the same contents as the program found, so only its file name can be the reason
    // for refusing it.
    fs::copy_file(found, dir / "notlame");
    fs::create_directories(dir / "upper");
    fs::copy_file(found, dir / "upper" / "LAME");
    field.set_text((dir / "notlame").string());
    // activate stands for the Enter key in the field; the path is checked after that.
    field.activate();
    // The refused path is stored all the same. Only the label tells the user that it cannot be
    // used.
    EXPECT_EQ(Defaults::shared().stringForKey("LamePath"), (dir / "notlame").string());
    EXPECT_EQ(label.get_text(), "No valid 'lame' executable found");
    field.set_text((dir / "upper" / "LAME").string());
    field.activate();
    EXPECT_EQ(std::string(label.get_text()).rfind("LAME", 0), 0u) << label.get_text();

    // The custom settings apply only without a preset; the VBR quality only with VBR.
    auto& preset = control<Gtk::ComboBoxText>("lamePresetPopUp");
    auto sensitive = [&](const char* id) { return control<Gtk::Widget>(id).get_sensitive(); };
    remember("LamePreset");
    preset.set_active_id("2");
    EXPECT_EQ(Defaults::shared().integerForKey("LamePreset"), 2);
    for (const char* id :
         {"lameEncodingPopUp", "lameVBRQualityPopUp", "lameBitratePopUp", "lameChannelsPopUp"})
        EXPECT_FALSE(sensitive(id)) << id;
    // Id "0" means no preset, which enables the custom settings again. The encoding is still at
    // its own preset, VBR, so the quality is enabled and the bitrate is not; encoding "1" below
    // swaps the two.
    preset.set_active_id("0");
    EXPECT_TRUE(sensitive("lameVBRQualityPopUp"));
    EXPECT_FALSE(sensitive("lameBitratePopUp"));
    remember("LameEncoding");
    control<Gtk::ComboBoxText>("lameEncodingPopUp").set_active_id("1");
    EXPECT_FALSE(sensitive("lameVBRQualityPopUp"));
    EXPECT_TRUE(sensitive("lameBitratePopUp"));
    remember("LameBitrate");
    control<Gtk::ComboBoxText>("lameBitratePopUp").set_active_id("256");
    EXPECT_EQ(Defaults::shared().integerForKey("LameBitrate"), 256);
}

TEST_F(PrefsWindowTest, AacPaneNamesTheSettingsAndStartsTheHelperForCustomOnes) {
    set("AACSettings", "128.Mono.Best");
    show(kAac);
    auto& rate = control<Gtk::ComboBoxText>("bitratePopUp");
    auto& channels = control<Gtk::ComboBoxText>("channelsPopUp");
    auto& quality = control<Gtk::ComboBoxText>("qualityPopUp");
    // The setting is one string of three parts separated by dots: "128.Mono.Best" gives each menu
    // its own part.
    EXPECT_EQ(rate.get_active_text(), "128 kbit/s");
    EXPECT_EQ(channels.get_active_text(), "Mono");
    EXPECT_EQ(quality.get_active_text(), "Best");
    // Every combination the menus make has its settings file.
    for (const auto& [r, rText] : menuItems(rate))
        for (const char* c : {"Stereo", "Mono"})
            for (const char* q : {"Better", "Best"})
                EXPECT_TRUE(fs::exists(resources::shareDir() / (r + "." + c + "." + q + ".dat")))
                    << r << "." << c << "." << q;

    // Each menu replaces its own part and keeps the others: 128.Mono.Best becomes 192.Mono.Best,
    // then 192.Stereo.Best, then 192.Stereo.Better.
    rate.set_active_id("192");
    channels.set_active_id("0");
    quality.set_active_id("0");
    EXPECT_EQ(Defaults::shared().stringForKey("AACSettings"), "192.Stereo.Better");

    // A name with a part no menu has selects nothing there, and is not made worse.
    set("AACSettings", "999.Stereo.Best");
    EXPECT_EQ(rate.get_active_row_number(), -1);
    EXPECT_EQ(quality.get_active_text(), "Best");
    channels.set_active_id("1");
    // With no rate selected the three menus cannot make a complete name, so the change to Mono is
    // not stored and the old string stays whole.
    EXPECT_EQ(Defaults::shared().stringForKey("AACSettings"), "999.Stereo.Best");

    set("CustomAACSettings", true);
    EXPECT_FALSE(rate.get_sensitive());
    EXPECT_TRUE(control<Gtk::Button>("configureCustomAACSettingButton").get_sensitive());

    // Two presses, two helpers in configure mode, each waited for on its own thread.
    auto helpers = [] {
        std::vector<pid_t> found;
        // The folder also holds entries that are not processes. Their files cannot be opened, the
        // streams yield nothing, parent stays 0, and the entry is left out because 0 is never this
        // process's id.
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
            // The arguments in cmdline are separated by NUL bytes, so the text is read into a
            // std::string by iterators and searched with an explicit length of 9: "-c", NUL, "-x",
            // NUL, "m4a". A plain C string would end after "-c".
            std::string args{std::istreambuf_iterator<char>(cmdline), {}};
            std::ifstream stat(entry.path() / "stat");
            std::string pid, comm, state;
            pid_t parent = 0;
            // The fields are process id, name in parentheses, state and parent id. State "Z" is a
            // process that has ended but has not been waited for, and it does not count as
            // running.
            stat >> pid >> comm >> state >> parent;
            if (parent == ::getpid() && args.find("aacwrap") != std::string::npos &&
                args.find(std::string("-c\0-x\0m4a", 9)) != std::string::npos && state != "Z")
                found.push_back(pid_t(std::stol(pid)));
        }
        return found;
    };
    auto& configure = control<Gtk::Button>("configureCustomAACSettingButton");
    configure.clicked();
    configure.clicked();
    std::vector<pid_t> running;
    // Exactly two are expected at the same time, so a second press that was ignored, or that
    // replaced the first helper, would run into the timeout.
    EXPECT_TRUE(runMainLoopUntil(
        [&] {
            running = helpers();
            return running.size() == 2;
        },
        10s))
        << running.size();
    // If the wait failed, running still holds the helpers seen last, so those are ended too and do
    // not outlive the test.
    for (pid_t pid : running)
        ::kill(pid, SIGTERM);
    EXPECT_TRUE(runMainLoopUntil([&] { return helpers().empty(); }, 10s));
}

TEST_F(PrefsWindowTest, WebMediaPaneEditsTheListsOfTheChosenKind) {
    set("ForceEmbeddingMediaFormat", 0);
    set("ForceEmbeddingMedia", true);
    show(kWebMedia);
    auto& extensions = control<Gtk::Entry>("fileExtensionTextField");
    auto& prefixes = control<Gtk::TextView>("urlBeginsWithTextView");
    // Kind 0 has no list of its own in this test yet, so the text is the preset list joined with
    // commas.
    EXPECT_EQ(extensions.get_text(), "wm,wmv,asx,wax,wmd,wmp,wmx,wma,wvx");
    EXPECT_EQ(prefixes.get_wrap_mode(), Gtk::WRAP_NONE);

    remember("ForceEmbeddingWindowsMediaExtensions");
    // The text is split at commas, trimmed and put in lower case for storing. The field is not
    // rewritten from the stored list, which would change the text under the user's cursor while
    // typing.
    extensions.set_text("WMA, Mp3");
    EXPECT_EQ(Defaults::shared().stringArrayForKey("ForceEmbeddingWindowsMediaExtensions"),
              (std::vector<std::string>{"wma", "mp3"}));
    EXPECT_EQ(extensions.get_text(), "WMA, Mp3"); // what the user typed stays as typed
    remember("ForceEmbeddingWindowsMediaURLMatch");
    // One prefix per line, stored in lower case; the empty line in the middle stays in the list as
    // an empty element.
    prefixes.get_buffer()->set_text("HTTP://Station.test/Player?\n\nhttp://127.0.0.1/gw/");
    EXPECT_EQ(
        Defaults::shared().stringArrayForKey("ForceEmbeddingWindowsMediaURLMatch"),
        (std::vector<std::string>{"http://station.test/player?", "", "http://127.0.0.1/gw/"}));

    // Another kind shows its own lists; RealMedia's from the presets.
    remember("ForceEmbeddingMediaFormat");
    control<Gtk::ComboBoxText>("mediaFormatPopUp").set_active_id("1");
    EXPECT_EQ(Defaults::shared().integerForKey("ForceEmbeddingMediaFormat"), 1);
    // The kind's number decides which pair of lists the two fields show. The lists typed above
    // belong to kind 0 and must not appear under another one.
    EXPECT_EQ(extensions.get_text(), "rpm,ram,ra,smil,smi,rm,rp,rt");
    control<Gtk::ComboBoxText>("mediaFormatPopUp").set_active_id("2");
    EXPECT_EQ(extensions.get_text(), "");
    EXPECT_EQ(prefixes.get_buffer()->get_text(), "");

    set("ForceEmbeddingMedia", false);
    EXPECT_FALSE(extensions.get_sensitive());
    EXPECT_FALSE(prefixes.get_sensitive());
    EXPECT_FALSE(control<Gtk::CheckButton>("forceMediaEmbeddingCheckBox").get_active());

    // The browser's settings.
    remember("HomePage");
    // The home page is stored with the change of the text itself; no activate is needed, unlike
    // for the LAME path.
    control<Gtk::Entry>("homePageTextField").set_text("http://127.0.0.1:8000/");
    EXPECT_EQ(Defaults::shared().stringForKey("HomePage"), "http://127.0.0.1:8000/");
    set("BlockPopUpWindows", true);
    EXPECT_TRUE(control<Gtk::CheckButton>("blockPopUpWindowsCheckBox").get_active());
}

// Another program writes the preferences file: the open pane shows the change at once.
TEST_F(PrefsWindowTest, ChangesToTheFileReachTheOpenPane) {
    show(kGeneral);
    auto& encoder = control<Gtk::ComboBoxText>("encoderPopUp");
    // Makes sure that the pane starts at the preset, so that the "4" seen later can only come from
    // the other program.
    EXPECT_EQ(encoder.get_active_id(), "0");
    remember("Encoder");
    // A separate process writes the value, so this process's Defaults object learns of it only
    // through the watch that initialize() set up.
    auto result = Process::run(
        {(resources::prefix() / "bin" / "sonquill-defaults").string(), "write", "Encoder", "4"});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status.code, 0) << result->err;
    // The news arrives through the main loop, at no fixed time after the program has ended; hence
    // the wait instead of a direct check.
    EXPECT_TRUE(runMainLoopUntil([&] { return encoder.get_active_id() == "4"; }, 5s));
    EXPECT_EQ(Defaults::shared().integerForKey("Encoder"), 4);
}

// The real modules in a folder that also holds what is not a pane: those are left out and the
// ones after them still load, in listing order.
TEST_F(PrefsWindowTest, ANonPaneFileAmongTheRealModulesIsSkipped) {
    TempDir dir;
    const fs::path modules = dir / "lib", descriptions = dir / "share";
    fs::create_directories(modules);
    // Copies the files and creates the target folder itself, so only the module folder is created
    // above. They are real copies because a description is added to the folder below.
    fs::copy(PrefsController::standardDescriptionFolder(), descriptions);
    // Links are enough for the modules: their folder is new, and the extra files go beside the
    // links without touching the build tree.
    for (const auto& entry : fs::directory_iterator(PrefsController::standardModuleFolder()))
        fs::create_symlink(entry.path(), modules / entry.path().filename());
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before the panes are loaded.
    std::ofstream(modules / "B_README.txt") << "not a pane";
    // The literal is in two pieces because a hex escape takes every hex digit that follows it; in
    // one piece, the E of "ELF" would become part of the escape.
    std::ofstream(modules / "C_Broken.so") << "\x7f"
                                              "ELF but not really";
    // The broken module gets a well-formed description, so it is the module file itself that has
    // to be found unusable.
    ASSERT_TRUE(
        plist::writeFileAtomically(descriptions / "C_Broken.plist",
                                   plist::Value(plist::Dict{{"CFBundleIdentifier", "test.Broken"},
                                                            {"CFBundleName", "Broken"},
                                                            {"NSPrefPaneIconFile", "x"}})));
    // A controller of its own, so the shared window and its panes are not affected by these
    // folders.
    PrefsController controller;
    controller.loadPanes(modules, descriptions);
    std::vector<std::string> loaded;
    for (const auto& pane : controller.panes())
        loaded.push_back(pane.identifier);
    // This is the loading order, which differs from the toolbar's: there the general pane comes
    // first, here it is third.
    EXPECT_EQ(loaded, (std::vector<std::string>{kAac, kLame, kGeneral, kWebMedia}));
}
