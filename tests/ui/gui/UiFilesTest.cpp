// SPDX-License-Identifier: GPL-3.0-or-later
// Every interface file loads with GtkBuilder from the build tree's share folder and has the
// objects and actions the program looks up by name.
#include "app/MenuValidation.h"
#include "ui/widgets/ProgressTextField.h"

#include "platform/core/Resources.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <map>
#include <set>

namespace snq {
namespace {

// Each test builds its own Gtk::Builder, so nothing one test changes in a widget reaches the next.
// The menu helpers below return raw pointers that the builder or a parent menu still owns, so a
// test has to keep its builder in a variable for as long as it uses them.
class UiFilesTest : public testing::Test {
  protected:
    // The local static is built on the first call and lasts until the process ends, so GTK is
    // initialised before any builder creates a widget.
    static void SetUpTestSuite() { static Gtk::Main kit; }

    static Glib::RefPtr<Gtk::Builder> load(const char* name) {
        auto path = resources::shareDir() / "ui" / name;
        return Gtk::Builder::create_from_file(path.string()); // throws on a broken file
    }

    // The ASSERT returns from this helper only, so a missing id is reported and the test goes on
    // to the next one. The cast accepts subclasses too: a Gtk::ToggleButton would pass as a
    // Gtk::Button.
    template <class T>
    static void expectObject(const Glib::RefPtr<Gtk::Builder>& builder, const char* id) {
        auto object = builder->get_object(id);
        ASSERT_TRUE(object) << id;
        EXPECT_NE(dynamic_cast<T*>(object.get()), nullptr) << id << " has the wrong type";
    }
};

TEST_F(UiFilesTest, ProgressWindow) {
    auto b = load("Progress.ui");
    expectObject<Gtk::Window>(b, "window");
    expectObject<Gtk::TreeView>(b, "tableView");
    expectObject<Gtk::Button>(b, "clearButton");
    expectObject<Gtk::Button>(b, "terminateButton");
    // The cast gives an empty pointer both for a missing id and for an object of another type, so
    // the one ASSERT below covers both.
    auto store = Glib::RefPtr<Gtk::ListStore>::cast_dynamic(b->get_object("progressStore"));
    ASSERT_TRUE(store);
    // Asserted rather than expected, because the loop below asks for columns 0 to 3 and must not
    // ask for one that does not exist.
    ASSERT_EQ(store->get_n_columns(), 4);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(store->get_column_type(c), G_TYPE_STRING);

    Gtk::TreeView* table = nullptr;
    b->get_widget("tableView", table);
    std::vector<std::string> ids;
    // A column's buildable name is the id it has in the interface file. The vector comparison
    // below therefore fixes the order and the number of the columns as well as their ids.
    for (Gtk::TreeViewColumn* column : table->get_columns())
        ids.push_back(gtk_buildable_get_name(GTK_BUILDABLE(column->gobj())));
    EXPECT_EQ(ids, (std::vector<std::string>{"PERCENT", "FORMAT", "NAME"}));
    EXPECT_EQ(table->get_selection()->get_mode(), Gtk::SELECTION_MULTIPLE);
}

TEST_F(UiFilesTest, SessionWindowAndRepairPanel) {
    auto session = load("InputRecordingSessionNames.ui");
    expectObject<Gtk::Window>(session, "window");
    expectObject<Gtk::Window>(session, "oDurationPanel");
    for (auto id :
         {"broadcasterNameTextField", "showNameTextField", "djNameTextField", "oDurationTextField"})
        expectObject<Gtk::Entry>(session, id);
    for (auto id : {"broadcasterNameLabel", "showNameLabel", "djNameLabel"})
        expectObject<Gtk::Label>(session, id);
    for (auto id : {"okayButton", "cancelButton", "durationOkayButton", "durationCancelButton"})
        expectObject<Gtk::Button>(session, id);
    Gtk::Window* panel = nullptr;
    session->get_widget("oDurationPanel", panel);
    // A modal window keeps input from the application's other windows while it is up. That
    // property comes from the interface file, so losing it there shows only here.
    EXPECT_TRUE(panel->get_modal());

    auto repair = load("AIFFRepairPanel.ui");
    expectObject<Gtk::Window>(repair, "window");
    expectObject<Gtk::Entry>(repair, "oFilenameTextField");
    expectObject<Gtk::Label>(repair, "oStatusTextField");
    expectObject<Gtk::Button>(repair, "chooseButton");
    expectObject<Gtk::Button>(repair, "repairButton");
}

TEST_F(UiFilesTest, DocumentWindowToolBar) {
    auto b = load("MyDocument.ui");
    expectObject<Gtk::ApplicationWindow>(b, "window");
    for (auto id : {"backButton", "forwardButton", "reloadButton"})
        expectObject<Gtk::Button>(b, id);
    expectObject<Gtk::ToggleButton>(b, "muteToggle");
    expectObject<Gtk::MenuButton>(b, "actionButton");
    expectObject<Gtk::Box>(b, "contentBox");

    Gtk::Box* content = nullptr;
    b->get_widget("contentBox", content);
    EXPECT_TRUE(content->get_children().empty());

    // The address field is taken over as a ProgressTextField.
    ProgressTextField* location = nullptr;
    // This builds a ProgressTextField around the GtkEntry the builder has already made. It has to
    // be the first C++ wrapper for that entry: checking the id with expectObject<Gtk::Entry>
    // beforehand would leave a plain Gtk::Entry attached, and the derived lookup would fail.
    b->get_widget_derived("locationTextField", location);
    ASSERT_NE(location, nullptr);
    location->setIsShowingProgressBar(true);
    location->setProgressBarValue(0.5);
    // Read back through Gtk::Entry's own getter, which shows that the two setters reach the real
    // entry and do not just store a value.
    EXPECT_DOUBLE_EQ(location->get_progress_fraction(), 0.5);
}

// Every item of a menu model, depth first: action name (without "app.") and its target.
struct MenuEntry {
    // Kept exactly as the menu model holds it, prefix included: the menu bar test cuts "app." off
    // itself, and the action menu test compares the full name.
    std::string action;
    // Empty when the item has no target or one that is not a 32-bit integer. That keeps "no
    // target" apart from a target of 0, which the menu really uses.
    std::optional<int> target;
    std::string accel;
    std::string label;
};

// Gives nothing when the attribute is absent or is not a string. The text is copied before the
// unref, because the characters belong to the variant.
std::optional<std::string> stringAttribute(GMenuModel* menu, int i, const char* name) {
    GVariant* v = g_menu_model_get_item_attribute_value(menu, i, name, G_VARIANT_TYPE_STRING);
    if (v == nullptr)
        return std::nullopt;
    std::string text = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return text;
}

// Returns null when the item has no such link. The result is borrowed: the caller must not unref
// it, and must not use it after the parent menu is gone.
GMenuModel* link(GMenuModel* menu, int i, const char* name) {
    GMenuModel* child = g_menu_model_get_item_link(menu, i, name);
    if (child != nullptr)
        g_object_unref(child); // still held by its parent menu
    return child;
}

// Appends to `out` without clearing it and keeps repeated actions, in menu order. An item without
// an action adds no entry but is still searched: a section holding two commands yields two
// entries, none for the section itself.
void collect(GMenuModel* menu, std::vector<MenuEntry>& out) {
    for (int i = 0; i < g_menu_model_get_n_items(menu); ++i) {
        if (auto action = stringAttribute(menu, i, "action")) {
            MenuEntry entry;
            entry.action = *action;
            if (GVariant* t = g_menu_model_get_item_attribute_value(menu, i, "target",
                                                                    G_VARIANT_TYPE_INT32)) {
                entry.target = g_variant_get_int32(t);
                g_variant_unref(t);
            }
            entry.accel = stringAttribute(menu, i, "accel").value_or("");
            entry.label = stringAttribute(menu, i, "label").value_or("");
            out.push_back(entry);
        }
        // Sections and submenus are both links to a child model, so the same recursion covers
        // either. It runs after the item's own entry is stored, which keeps parents ahead of their
        // children.
        for (auto name : {"section", "submenu"})
            if (GMenuModel* child = link(menu, i, name))
                collect(child, out);
    }
}

// Answers null both for an unknown id and for an object that is not a menu. It returns the C
// pointer, so a test can compare two menus for identity.
GMenuModel* menuObject(const Glib::RefPtr<Gtk::Builder>& builder, const char* id) {
    GObject* object = gtk_builder_get_object(builder->gobj(), id);
    return object != nullptr && G_IS_MENU_MODEL(object) ? G_MENU_MODEL(object) : nullptr;
}

TEST_F(UiFilesTest, MenuBarHasEveryCommandAndTheTimedRecordingTags) {
    auto b = load("MainMenu.ui");
    GMenuModel* menubar = menuObject(b, "menubar");
    GMenuModel* actionMenu = menuObject(b, "actionMenu");
    ASSERT_NE(menubar, nullptr);
    ASSERT_NE(actionMenu, nullptr);
    for (auto id : {"historyMenu", "bookmarksMenu", "bookmarksTreeMenu", "recordingMenu"})
        EXPECT_NE(menuObject(b, id), nullptr) << id;

    std::vector<MenuEntry> entries;
    collect(menubar, entries);
    std::set<std::string> inMenu;
    std::map<std::string, std::string> accelOwner;
    std::vector<int> tags;
    for (const MenuEntry& e : entries) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // "starts with" test. It has to stop the test on failure, since substr(4) below relies on
        // the four characters of "app.": "app.stop" becomes "stop".
        ASSERT_EQ(e.action.rfind("app.", 0), 0u) << e.action;
        EXPECT_FALSE(e.label.empty()) << e.action;
        std::string name = e.action.substr(4);
        // A set, so the several recordSessionForAWhile items count as one command when compared
        // with the validated actions.
        inMenu.insert(name);
        if (name == "recordSessionForAWhile") {
            ASSERT_TRUE(e.target.has_value());
            tags.push_back(*e.target);
        }
        if (!e.accel.empty()) {
            guint key = 0;
            GdkModifierType mods{};
            // The parser reports failure by setting the key to 0, not through a return value.
            gtk_accelerator_parse(e.accel.c_str(), &key, &mods);
            EXPECT_NE(key, 0u) << e.accel << " does not parse";
            // emplace leaves an existing entry alone and returns an iterator to it, so on a clash
            // `it` still names the first owner and the message can show both commands.
            auto [it, fresh] = accelOwner.emplace(e.accel, name);
            EXPECT_TRUE(fresh) << e.accel << " is used by " << it->second << " and " << name;
        }
    }
    // Compared as a vector, so the order of the items in the menu counts, and so does an extra or
    // a missing one.
    EXPECT_EQ(tags, (std::vector<int>{15, 30, 60, 120, 0}));

    std::set<std::string> validated(MenuValidation::allActions().begin(),
                                    MenuValidation::allActions().end());
    // Set equality works both ways: a menu command that MenuValidation does not know fails, and so
    // does a validated action that no menu item offers. A new command has to be added in both
    // places.
    EXPECT_EQ(inMenu, validated);

    std::set<std::string> withAccel;
    for (auto& [accel, name] : accelOwner)
        withAccel.insert(name);
    for (auto name : {"recordSession", "stop", "splitNow", "pause", "mute", "quit"})
        EXPECT_TRUE(withAccel.contains(name)) << name << " has no key equivalent";

    std::vector<MenuEntry> actionEntries;
    collect(actionMenu, actionEntries);
    std::set<std::string> inActionMenu;
    for (const MenuEntry& e : actionEntries)
        inActionMenu.insert(e.action);
    // Only a minimum is required here: the action menu may hold further entries. The names keep
    // their "app." prefix, unlike those in the menu bar check.
    for (auto name : {"app.recordSession", "app.recordSessionForAWhile", "app.stop", "app.cancel",
                      "app.splitNow", "app.pause", "app.mute", "app.showProgress"})
        EXPECT_TRUE(inActionMenu.contains(name)) << name;
}

TEST_F(UiFilesTest, MenuBarKeyEquivalentsBecomeApplicationShortcuts) {
    // Non-unique, so the application does not hand over to another running instance with the same
    // id. Registering starts it without entering run(), and it must come before set_menubar, which
    // GTK accepts only on a registered application.
    auto app =
        Gtk::Application::create("org.sonquill.Sonquill.UiFilesTest", Gio::APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(app->register_application());
    auto b = load("MainMenu.ui");
    app->set_menubar(Glib::RefPtr<Gio::MenuModel>::cast_dynamic(b->get_object("menubar")));
    struct Case {
        // A detailed action name: the target is part of it, so "app.recordSessionForAWhile(0)"
        // finds the key of the item with target 0 and not that of its siblings.
        const char* action;
        const char* accel;
    };
    const Case cases[] = {
        {"app.recordSession", "<Primary>r"}, {"app.stop", "<Primary>period"},
        {"app.splitNow", "<Primary>t"},      {"app.pause", "<Primary>p"},
        {"app.mute", "<Primary>m"},          {"app.recordSessionForAWhile(0)", "<Primary><Shift>r"},
        {"app.cancel", "<Primary>greater"},
    };
    for (const Case& c : cases) {
        auto accels = app->get_accels_for_action(c.action);
        ASSERT_EQ(accels.size(), 1u) << c.action;
        EXPECT_EQ(accels[0], c.accel) << c.action;
    }

    // Cancel Recording is Ctrl+Shift+period on a US keyboard, where Shift+period types ">": the
    // key equivalent must name what the keys deliver, or it never fires.
    int cancelled = 0, stopped = 0;
    // The application is a bare one without commands, so these two stand behind the shortcuts and
    // count how often each fires.
    app->add_action("cancel", [&] { ++cancelled; });
    app->add_action("stop", [&] { ++stopped; });
    Gtk::ApplicationWindow window;
    // Application shortcuts work only in a window that belongs to the application, and the window
    // must be shown before it has the GdkWindow the events below refer to.
    app->add_window(window);
    window.show();

    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    // Hands a made-up key event straight to the window, so the action has run by the time this
    // returns and the counters can be read at once. Both presses use the keycode of the period
    // key; only the key value and the modifiers differ.
    auto press = [&](guint keyval, GdkModifierType state) {
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(keymap, GDK_KEY_period, &keys, &n));
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        // gdk_event_free drops the event's reference to its window, so the event needs one of its
        // own. Without the g_object_ref the window would lose a reference with each press.
        event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
        event->key.keyval = keyval;
        event->key.state = state;
        event->key.hardware_keycode = guint16(keys[0].keycode);
        event->key.group = 0;
        g_free(keys);
        gtk_widget_event(GTK_WIDGET(window.gobj()), event);
        gdk_event_free(event);
    };
    // Ctrl+Shift+period as the US keyboard delivers it, then Ctrl+period.
    press(GDK_KEY_greater, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
    // Both shortcuts sit on the same physical key, so each press also checks that the other action
    // stayed silent.
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(stopped, 0);
    press(GDK_KEY_period, GDK_CONTROL_MASK);
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(cancelled, 1);
    app->remove_window(window);
}

TEST_F(UiFilesTest, BookmarksMenuKeepsItsTreeAsTheFifthEntry) {
    // Three commands, a separator, then the bookmark tree: the fifth entry of the menu.
    auto b = load("MainMenu.ui");
    GMenuModel* bookmarks = menuObject(b, "bookmarksMenu");
    ASSERT_NE(bookmarks, nullptr);
    // The separator is not an item of its own: it is the boundary between two sections. With three
    // commands in the first section, the tree comes at 3 + 1 + 1 = 5.
    ASSERT_EQ(g_menu_model_get_n_items(bookmarks), 2);
    GMenuModel* commands = link(bookmarks, 0, "section");
    GMenuModel* tree = link(bookmarks, 1, "section");
    ASSERT_TRUE(commands && tree);
    EXPECT_EQ(g_menu_model_get_n_items(commands), 3);
    ASSERT_EQ(g_menu_model_get_n_items(tree), 1);
    // Pointer equality: the submenu has to be the very object found under its id, so that items
    // added to that object turn up in this place.
    EXPECT_EQ(link(tree, 0, "submenu"), menuObject(b, "bookmarksTreeMenu"));
}

} // namespace
} // namespace snq
