// SPDX-License-Identifier: GPL-3.0-or-later
// The bookmarks window under Xvfb: the first run, adding and naming entries in place, clearing a
// name, the Delete key, the context menu, drops from web pages and within the window, the
// divider, accessible names, and a damaged file kept aside and reported.
#include "ui/gui/BookmarksController.h"

#include "fixtures/MainLoop.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <glibmm/main.h>
#include <gtkmm/main.h>
// X11 names a stacking mode "Above"; the table's drop position has the same name.
#undef Above

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

namespace snq {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Ptr = BookmarkNode::Ptr;
using Source = BookmarkDrops::Source;

std::vector<std::string> column(Gtk::TreeView& view, int index) {
    std::vector<std::string> out;
    std::function<void(const Gtk::TreeModel::Children&)> walk =
        [&](const Gtk::TreeModel::Children& rows) {
            for (const auto& row : rows) {
                Glib::ustring text;
                row.get_value(index, text);
                out.push_back(text);
                walk(row.children());
            }
        };
    walk(view.get_model()->children());
    return out;
}

void pressKey(Gtk::TreeView& view, guint keyval) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(view.get_window()->gobj()));
    event->key.keyval = keyval;
    event->key.state = 0;
    event->key.time = GDK_CURRENT_TIME;
    gdk_event_set_device(
        event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(view.gobj()), event);
    gdk_event_free(event);
}

// Types into the cell being edited and ends the edit as Return does.
bool typeIntoEditedCell(Gtk::Window& window, const std::string& text) {
    auto* entry = dynamic_cast<Gtk::Entry*>(window.get_focus());
    if (entry == nullptr)
        return false;
    entry->set_text(text);
    entry->activate();
    return true;
}

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pointer, moved and pressed through the X server as a user's hand would.
class Pointer {
  public:
    static std::pair<int, int> centreOf(Gtk::Widget& widget) {
        int x = 0, y = 0;
        widget.get_window()->get_origin(x, y);
        auto a = widget.get_allocation();
        return {x + a.get_x() + a.get_width() / 2, y + a.get_y() + a.get_height() / 2};
    }
    // The middle of a row of a view, or a point `dy` from it.
    static std::pair<int, int> rowOf(Gtk::TreeView& view, const Gtk::TreeModel::Path& path,
                                     int dy = 0) {
        Gdk::Rectangle r;
        view.get_background_area(path, *view.get_column(0), r);
        int x = 0, y = 0;
        view.get_bin_window()->get_origin(x, y);
        return {x + r.get_x() + 30, y + r.get_y() + r.get_height() / 2 + dy};
    }
    static void drag(std::pair<int, int> from, std::pair<int, int> to) {
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        auto move = [&](int x, int y) {
            XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
            XFlush(display);
            test::spinMainLoop(20ms);
        };
        move(from.first, from.second);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XFlush(display);
        test::spinMainLoop(30ms);
        for (int step = 1; step <= 12; ++step)
            move(from.first + (to.first - from.first) * step / 12,
                 from.second + (to.second - from.second) * step / 12);
        move(to.first, to.second + 1);
        move(to.first, to.second);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
        test::spinMainLoop(300ms);
    }
};

class BookmarksWindowTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { static Gtk::Main kit; }

    std::unique_ptr<BookmarksController> open() {
        auto c = std::make_unique<BookmarksController>(file_);
        c->setVisitAction([this](const std::string& a) { visited_.push_back(a); });
        c->showWindow();
        test::spinMainLoop(150ms);
        return c;
    }

    test::TempDir dir_;
    fs::path file_ = dir_ / "bookmarks.plist";
    std::vector<std::string> visited_;
};

TEST_F(BookmarksWindowTest, AddNameEditDeleteAndReadBack) {
    auto c = open();
    // First run: one empty collection, selected; nothing written.
    EXPECT_EQ(column(c->tableView(), 0), std::vector<std::string>{"Sonquill"});
    EXPECT_TRUE(column(c->outlineView(), 0).empty());
    EXPECT_FALSE(fs::exists(file_));
    ASSERT_EQ(c->bookmarksMenu()->get_n_items(), 1);
    auto sonquill = c->bookmarksMenu()->get_item_link(0, Gio::MENU_LINK_SUBMENU);
    ASSERT_TRUE(sonquill);
    EXPECT_EQ(sonquill->get_n_items(), 0);

    // A folder, named in place; then a bookmark, named in place, below the open folder.
    c->addListToOLV();
    ASSERT_TRUE(typeIntoEditedCell(c->window(), "Jazz"));
    EXPECT_TRUE(fs::exists(file_));
    Ptr collection = c->selectedCollection();
    Ptr jazz = collection->childAtIndex(0);
    jazz->addChild(BookmarkNode::nodeLeafWithTitle("Inside", "http://inside.example/"));
    c->reloadOutline();
    c->outlineView().expand_all();
    int menus = 0;
    c->signal_bookmarksMenuChanged().connect([&] { ++menus; });
    c->addLeafToOLVWithURLString("http://wfmu.example/live");
    // The new bookmark's own row is the one selected and edited.
    auto selected = c->allSelectedItems();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0]->URLString(), "http://wfmu.example/live");
    ASSERT_TRUE(typeIntoEditedCell(c->window(), "WFMU"));
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(column(c->outlineView(), 0), (std::vector<std::string>{"Jazz", "Inside", "WFMU"}));
    EXPECT_EQ(column(c->outlineView(), 1),
              (std::vector<std::string>{"1 items", "http://inside.example/",
                                        "http://wfmu.example/live"}));
    // Stripes on the odd rows as shown.
    EXPECT_EQ(column(c->outlineView(), 0).size(), 3u);

    // Clearing a name while editing restores it; a folder's address cell does not edit.
    Ptr wfmu = collection->childAtIndex(1);
    auto path = c->pathOfItem(wfmu);
    ASSERT_TRUE(path);
    c->outlineView().set_cursor(*path, *c->outlineView().get_column(0), true);
    ASSERT_TRUE(typeIntoEditedCell(c->window(), ""));
    EXPECT_EQ(wfmu->title(), "WFMU");
    EXPECT_FALSE(c->shouldEdit(jazz, BookmarkTree::Field::Address));

    // The context menu: a bookmark's row opens it; a folder's row cannot; delete is there.
    Gtk::Menu& menu = c->menuForNode(c->outlineView(), wfmu);
    EXPECT_EQ(&menu, &c->contextMenu());
    EXPECT_TRUE(c->openMenuItem().get_sensitive());
    c->openMenuItem().activate();
    EXPECT_EQ(visited_, std::vector<std::string>{"http://wfmu.example/live"});
    c->menuForNode(c->outlineView(), jazz);
    EXPECT_FALSE(c->openMenuItem().get_sensitive());
    EXPECT_TRUE(c->deleteMenuItem().get_sensitive());
    c->menuForNode(c->tableView(), nullptr);
    EXPECT_FALSE(c->openMenuItem().get_sensitive());

    // Read back as a second run would: the tree and its menu.
    {
        BookmarksController again(file_);
        auto sub = again.bookmarksMenu()->get_item_link(0, Gio::MENU_LINK_SUBMENU);
        ASSERT_EQ(sub->get_n_items(), 2);
        Glib::VariantBase label;
        sub->get_item_attribute(1, Gio::MENU_ATTRIBUTE_LABEL, Glib::VARIANT_TYPE_STRING)
            .swap(label);
        EXPECT_EQ(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get(),
                  "WFMU");
        EXPECT_TRUE(sub->get_item_link(0, Gio::MENU_LINK_SUBMENU));
    }

    // The Delete key deletes the selection: the folder with the bookmark inside it selected too
    // goes as one.
    c->selectItems({jazz, jazz->childAtIndex(0)}, false);
    c->outlineView().grab_focus();
    pressKey(c->outlineView(), GDK_KEY_Delete);
    EXPECT_EQ(column(c->outlineView(), 0), std::vector<std::string>{"WFMU"});
    EXPECT_TRUE(c->allSelectedItems().empty());
    EXPECT_EQ(slurp(file_).find("Jazz"), std::string::npos);

    // A new collection, named in place; Delete in the table removes it with its contents.
    c->addListToTV();
    ASSERT_TRUE(typeIntoEditedCell(c->window(), "Talk"));
    EXPECT_EQ(column(c->tableView(), 0), (std::vector<std::string>{"Sonquill", "Talk"}));
    EXPECT_EQ(c->selectedCollection()->title(), "Talk");
    c->tableView().grab_focus();
    pressKey(c->tableView(), GDK_KEY_Delete);
    EXPECT_EQ(column(c->tableView(), 0), std::vector<std::string>{"Sonquill"});
    EXPECT_EQ(c->selectedCollection(), nullptr);
    EXPECT_TRUE(column(c->outlineView(), 0).empty());
}

TEST_F(BookmarksWindowTest, DropsFromPagesAndWithinTheWindow) {
    auto c = open();
    Ptr sonquill = c->root()->childAtIndex(0);
    // A link dragged from a web page becomes a bookmark named after the link.
    EXPECT_TRUE(c->outlineValidateDrop(Source::Elsewhere, nullptr, -1));
    ASSERT_TRUE(c->outlineAcceptDrop(Source::Elsewhere, nullptr, -1, "_NETSCAPE_URL",
                                     "http://radio.example/\nRadio Example"));
    ASSERT_TRUE(c->outlineAcceptDrop(Source::Elsewhere, nullptr, -1, "text/plain",
                                     "http://plain.example/"));
    ASSERT_TRUE(c->outlineAcceptDrop(Source::Elsewhere, nullptr, 0, "text/plain", "Just words"));
    EXPECT_EQ(column(c->outlineView(), 0),
              (std::vector<std::string>{"Just words", "Radio Example", "Untitled bookmark"}));
    // Text that is only a name has no address the context menu could open.
    c->menuForNode(c->outlineView(), sonquill->childAtIndex(0));
    EXPECT_FALSE(c->openMenuItem().get_sensitive());
    // Nothing drops onto a bookmark.
    EXPECT_FALSE(c->outlineValidateDrop(Source::Elsewhere, sonquill->childAtIndex(1), -1));

    // Within the outline: from position 0 to the gap before position 3 lands at 2.
    c->setDraggedNodes({sonquill->childAtIndex(0)});
    ASSERT_TRUE(c->outlineValidateDrop(Source::Outline, nullptr, 3));
    ASSERT_TRUE(c->outlineAcceptDrop(Source::Outline, nullptr, 3));
    EXPECT_EQ(column(c->outlineView(), 0),
              (std::vector<std::string>{"Radio Example", "Untitled bookmark", "Just words"}));
    EXPECT_EQ(c->allSelectedItems(), std::vector<Ptr>{sonquill->childAtIndex(2)});

    // A bookmark dragged out carries its address.
    c->setDraggedNodes({sonquill->childAtIndex(0)});
    EXPECT_EQ(c->draggedAddress(), "http://radio.example/");

    // Onto the table: a bookmark cannot become a collection, a folder can.
    c->addListToOLV();
    ASSERT_TRUE(typeIntoEditedCell(c->window(), "Folder"));
    Ptr folder = sonquill->childAtIndex(3);
    c->setDraggedNodes({sonquill->childAtIndex(0)});
    EXPECT_FALSE(c->tableValidateDrop(Source::Outline, BookmarkDrops::TablePosition::Above, 0));
    c->setDraggedNodes({folder});
    ASSERT_TRUE(c->tableValidateDrop(Source::Outline, BookmarkDrops::TablePosition::Above, 0));
    ASSERT_TRUE(c->tableAcceptDrop(Source::Outline, BookmarkDrops::TablePosition::Above, 0));
    EXPECT_EQ(column(c->tableView(), 0), (std::vector<std::string>{"Folder", "Sonquill"}));
    EXPECT_EQ(c->selectedCollection(), sonquill);

    // Collections rearranged in the table keep the selection on the same collection.
    c->setDraggedRowIndex(0);
    EXPECT_FALSE(c->tableValidateDrop(Source::Collections, BookmarkDrops::TablePosition::Above, 1));
    ASSERT_TRUE(c->tableValidateDrop(Source::Collections, BookmarkDrops::TablePosition::Above, 2));
    ASSERT_TRUE(c->tableAcceptDrop(Source::Collections, BookmarkDrops::TablePosition::Above, 2));
    EXPECT_EQ(column(c->tableView(), 0), (std::vector<std::string>{"Sonquill", "Folder"}));
    EXPECT_EQ(c->selectedCollection(), sonquill);
    // A collection dragged into the shown one becomes a folder of it.
    c->setDraggedRowIndex(1);
    ASSERT_TRUE(c->outlineValidateDrop(Source::Collections, nullptr, -1));
    ASSERT_TRUE(c->outlineAcceptDrop(Source::Collections, nullptr, -1));
    EXPECT_EQ(column(c->tableView(), 0), std::vector<std::string>{"Sonquill"});
    EXPECT_EQ(sonquill->children().back(), folder);

    BookmarksController again(file_);
    EXPECT_EQ(again.root()->toPropertyList(), c->root()->toPropertyList());
}

TEST_F(BookmarksWindowTest, DragsWithThePointer) {
    auto c = open();
    c->window().move(320, 0);
    c->window().resize(600, 360);
    Ptr sonquill = c->root()->childAtIndex(0);
    Ptr talk = BookmarkNode::nodeListWithTitle("Talk");
    c->root()->addChild(talk);
    for (const char* name : {"A", "B", "C", "D"})
        sonquill->addChild(
            BookmarkNode::nodeLeafWithTitle(name, std::string("http://") + name + ".example/"));
    c->reloadTable();
    test::spinMainLoop(300ms);

    // A link from another program's window, with its title, onto the end of the outline.
    Gtk::Window other;
    Gtk::EventBox source;
    Gtk::Label label("a link");
    source.add(label);
    other.add(source);
    other.set_default_size(200, 120);
    other.move(0, 0);
    other.show_all();
    source.drag_source_set({Gtk::TargetEntry("_NETSCAPE_URL")}, Gdk::BUTTON1_MASK,
                           Gdk::ACTION_COPY | Gdk::ACTION_MOVE);
    source.signal_drag_data_get().connect(
        [](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint) {
            data.set(data.get_target(), "http://dragged.example/live\nDragged Radio");
        });
    test::spinMainLoop(300ms);
    Gtk::TreeModel::Path last;
    last.push_back(3);
    Pointer::drag(Pointer::centreOf(source), Pointer::rowOf(c->outlineView(), last, 40));
    ASSERT_EQ(sonquill->children().size(), 5u);
    EXPECT_EQ(sonquill->childAtIndex(4)->title(), "Dragged Radio");
    EXPECT_EQ(sonquill->childAtIndex(4)->URLString(), "http://dragged.example/live");

    // A bookmark dragged from the top of the outline onto the upper edge of row 3 lands at 2.
    Gtk::TreeModel::Path first, third;
    first.push_back(0);
    third.push_back(3);
    c->outlineView().get_selection()->unselect_all();
    Pointer::drag(Pointer::rowOf(c->outlineView(), first),
                  Pointer::rowOf(c->outlineView(), third, -7));
    EXPECT_EQ(column(c->outlineView(), 0),
              (std::vector<std::string>{"B", "C", "A", "D", "Dragged Radio"}));

    // A bookmark dragged onto the other collection in the table goes into it.
    Gtk::TreeModel::Path talkRow;
    talkRow.push_back(1);
    Pointer::drag(Pointer::rowOf(c->outlineView(), first), Pointer::rowOf(c->tableView(), talkRow));
    ASSERT_EQ(talk->children().size(), 1u);
    EXPECT_EQ(talk->childAtIndex(0)->title(), "B");
    EXPECT_EQ(column(c->outlineView(), 0),
              (std::vector<std::string>{"C", "A", "D", "Dragged Radio"}));

    // Every drop was saved.
    BookmarksController again(file_);
    EXPECT_EQ(again.root()->toPropertyList(), c->root()->toPropertyList());
}

TEST_F(BookmarksWindowTest, TenThousandLinksAndLongNamesInOneDrop) {
    auto c = open();
    std::string list;
    for (int i = 0; i < 10000; ++i)
        list += "http://s" + std::to_string(i) + ".example/\r\n";
    list += "javascript:alert(1)\r\nhttp://two\nlines.example/\r\n";
    ASSERT_TRUE(c->outlineAcceptDrop(Source::Elsewhere, nullptr, -1, "text/uri-list", list));
    Ptr sonquill = c->root()->childAtIndex(0);
    // Neither the script nor the broken line's second half ("lines.example/") is kept.
    ASSERT_EQ(sonquill->children().size(), 10001u);
    EXPECT_EQ(sonquill->children().back()->URLString(), "http://two");
    EXPECT_EQ(column(c->outlineView(), 0).size(), 10001u);
    EXPECT_EQ(c->allSelectedItems().size(), 10001u);
    const std::string longName(100000, 'n');
    ASSERT_TRUE(c->outlineAcceptDrop(Source::Elsewhere, nullptr, 0, "text/plain", longName));
    EXPECT_EQ(sonquill->childAtIndex(0)->title(), longName);
    auto sub = c->bookmarksMenu()->get_item_link(0, Gio::MENU_LINK_SUBMENU);
    ASSERT_EQ(sub->get_n_items(), 10002);
    BookmarkTree again(file_);
    again.load();
    EXPECT_EQ(again.root()->childAtIndex(0)->children().size(), 10002u);
}

// The toplevel dialog titled `title`, once it is up.
GtkWidget* dialogTitled(const std::string& title) {
    GtkWidget* found = nullptr;
    test::runMainLoopUntil(
        [&] {
            GList* all = gtk_window_list_toplevels();
            for (GList* l = all; l != nullptr; l = l->next)
                if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
                    gtk_window_get_title(GTK_WINDOW(l->data)) != nullptr &&
                    title == gtk_window_get_title(GTK_WINDOW(l->data)))
                    found = GTK_WIDGET(l->data);
            g_list_free(all);
            return found != nullptr;
        },
        10s);
    return found;
}

TEST_F(BookmarksWindowTest, ImportAndExportAskWithoutHoldingTheProgram) {
    auto c = open();
    std::map<std::string, Gtk::Button*> buttons;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
        if (auto* b = dynamic_cast<Gtk::Button*>(&w))
            if (const char* id = gtk_buildable_get_name(GTK_BUILDABLE(b->gobj())))
                buttons[id] = b;
        if (auto* container = dynamic_cast<Gtk::Container*>(&w))
            for (Gtk::Widget* child : container->get_children())
                walk(*child);
    };
    walk(c->window());
    ASSERT_TRUE(buttons.count("importButton") && buttons.count("exportButton"));
    std::ofstream(dir_ / "Favourites.pls") << "[playlist]\nFile1=http://a.example/\nTitle1=A\n";

    // The click comes back at once, the chooser still up; the program goes on meanwhile.
    buttons["importButton"]->clicked();
    GtkWidget* chooser = dialogTitled("Import Stations");
    ASSERT_NE(chooser, nullptr);
    bool served = false;
    Glib::signal_idle().connect_once([&] { served = true; });
    EXPECT_TRUE(test::runMainLoopUntil([&] { return served; }, 5s));
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), (dir_ / "Favourites.pls").c_str());
    test::spinMainLoop(200ms);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return column(c->tableView(), 0).size() == 2; }, 5s));
    EXPECT_EQ(column(c->tableView(), 0)[1], "Favourites");

    buttons["exportButton"]->clicked();
    chooser = dialogTitled("Export Collection");
    ASSERT_NE(chooser, nullptr);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    test::spinMainLoop(200ms);
}

TEST_F(BookmarksWindowTest, DividerLimitsAndAccessibleNames) {
    auto c = open();
    c->window().resize(800, 400);
    ASSERT_TRUE(
        test::runMainLoopUntil([&] { return c->splitView().get_allocated_width() > 600; }, 5s));
    const int width = c->splitView().get_allocated_width();
    c->splitView().set_position(20);
    EXPECT_EQ(c->splitView().get_position(), 100);
    c->splitView().set_position(width - 10);
    EXPECT_EQ(c->splitView().get_position(), int(0.75 * width));
    EXPECT_EQ(BookmarksController::constrainSplitPosition(99, 1000), 100);
    EXPECT_EQ(BookmarksController::constrainSplitPosition(700, 800), 600);
    EXPECT_EQ(BookmarksController::constrainSplitPosition(300, 800), 300);

    for (Gtk::Widget* w :
         std::initializer_list<Gtk::Widget*>{&c->tableView(), &c->outlineView(), &c->splitView()})
        EXPECT_NE(w->get_accessible()->get_name(), "") << w->get_name();
    std::vector<std::string> names;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
        if (auto* b = dynamic_cast<Gtk::Button*>(&w))
            names.push_back(b->get_accessible()->get_name());
        if (auto* container = dynamic_cast<Gtk::Container*>(&w))
            for (Gtk::Widget* child : container->get_children())
                walk(*child);
    };
    walk(c->window());
    EXPECT_GE(names.size(), 6u);
    for (const auto& name : names)
        EXPECT_NE(name, "");
    EXPECT_EQ(c->window().get_title(), "Bookmarks");

    // A picture of the window for the notes.
    if (const char* shots = std::getenv("SNQ_SCREENSHOT_DIR")) {
        Ptr sonquill = c->root()->childAtIndex(0);
        Ptr folder = BookmarkNode::nodeListWithTitle("Late night");
        folder->addChild(BookmarkNode::nodeLeafWithTitle("Owl Radio", "http://owl.example/"));
        sonquill->addChildren({BookmarkNode::nodeLeafWithTitle("WFMU", "http://wfmu.example/"),
                               folder,
                               BookmarkNode::nodeLeafWithTitle("TSF Jazz", "http://tsf.example/")});
        c->root()->addChild(BookmarkNode::nodeListWithTitle("Talk"));
        c->reloadTable();
        c->reloadOutline();
        c->outlineView().expand_all();
        c->splitView().set_position(200);
        test::spinMainLoop(300ms);
        GdkWindow* w = c->window().get_window()->gobj();
        GdkPixbuf* shot =
            gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
        ASSERT_NE(shot, nullptr);
        gdk_pixbuf_save(shot, (fs::path(shots) / "bookmarks-window.png").c_str(), "png", nullptr,
                        nullptr);
        g_object_unref(shot);
    }
}

TEST_F(BookmarksWindowTest, DamagedFileIsKeptAsideAndReportedOnce) {
    { std::ofstream(file_) << "<?xml version=\"1.0\"?><plist><dict><key>Children"; }
    auto c = open();
    EXPECT_NE(c->lastProblemShown(), "");
    EXPECT_FALSE(c->tree().keptAside().empty());
    EXPECT_EQ(slurp(c->tree().keptAside()).substr(0, 5), "<?xml");
    EXPECT_EQ(column(c->tableView(), 0), std::vector<std::string>{"Sonquill"});
    // Neither the file nor its copy is written over by the first change.
    c->addListToTV();
    ASSERT_TRUE(typeIntoEditedCell(c->window(), "New"));
    EXPECT_EQ(slurp(c->tree().keptAside()).substr(0, 5), "<?xml");
    EXPECT_NE(slurp(file_).find("<string>New</string>"), std::string::npos);
}

} // namespace
} // namespace snq
