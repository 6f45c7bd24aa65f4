// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/gui/BookmarksController.h"

#include "platform/core/I18n.h"
#include "platform/core/Log.h"
#include "browser/BookmarksMenuModel.h"
#include "ui/gui/InterfaceFile.h"

#include <gdk/gdkkeysyms.h>
#include <giomm/themedicon.h>
#include <gtkmm/cellrendererpixbuf.h>
#include <gtkmm/cellrenderertext.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/treeselection.h>

#include <new>
#include <set>

namespace snq {

namespace {

// Shows a BookmarkTree in a window, with the collections in a table and the contents of the
// selected one in an outline, and lets the user add, rename, delete and open entries. Commands
// change the tree first and then refill the rows from it. Rows hold bare node pointers, so removed
// nodes must stay alive until the refill is done. Selecting a collection refills the outline, and
// reloading_ keeps signals caused by a refill from starting another. An edit begins in
// shouldEdit() and ends in setEditedValue() or editingCanceled(), which share
// textFieldEditedValue_ and editingNewEntry_.
constexpr const char* kFolderIcon = "folder";
constexpr const char* kBookmarkIcon = "user-bookmarks";
constexpr double kFontPoints = 11;
constexpr const char* kFolderAddressColour = "#afafaf"; // 175/255 grey
constexpr const char* kLeafAddressColour = "#000000";
constexpr const char* kStripeColour = "#e6f0fe"; // 230, 240, 254
constexpr int kMinimumDividerPosition = 100;

// The pattern is a translated text and must hold exactly one conversion for an int: "%d items"
// with 3 gives "3 items". The C string is copied before it is freed.
std::string printfText(const char* pattern, int n) {
    gchar* text = g_strdup_printf(pattern, n);
    std::string result(text);
    g_free(text);
    return result;
}

// The stores keep nodes as void*, and a null cell comes back as null, which callers check before
// they use the node.
BookmarkNode* nodeFromCell(void* pointer) {
    return static_cast<BookmarkNode*>(pointer);
}

} // namespace

// The order of the add() calls fixes the column numbers: title is 0, node is 1. The node pointer
// does not keep the node alive.
struct BookmarksController::TableColumns : Gtk::TreeModelColumnRecord {
    Gtk::TreeModelColumn<Glib::ustring> title;
    Gtk::TreeModelColumn<void*> node;
    TableColumns() {
        add(title);
        add(node);
    }
};

// One row type serves bookmarks and folders. The colour and editable columns let a folder show a
// grey item count that cannot be edited where a bookmark shows its address. striped depends on
// which folders are open and is written by restripe().
struct BookmarksController::OutlineColumns : Gtk::TreeModelColumnRecord {
    Gtk::TreeModelColumn<Glib::ustring> title;
    Gtk::TreeModelColumn<Glib::ustring> address;
    Gtk::TreeModelColumn<Glib::ustring> icon;
    Gtk::TreeModelColumn<Glib::ustring> addressColour;
    Gtk::TreeModelColumn<bool> addressEditable;
    Gtk::TreeModelColumn<bool> striped; // an odd row as shown (counting from 0)
    Gtk::TreeModelColumn<void*> node;
    OutlineColumns() {
        add(title);
        add(address);
        add(icon);
        add(addressColour);
        add(addressEditable);
        add(striped);
        add(node);
    }
};

// Lives until the process ends and is never destroyed: exit handlers run after the toolkit's
// wrappers are gone, and destroying a window then is not safe.
namespace {
// Kept apart from the static inside sharedInstance() so that hasSharedInstance() can ask without
// creating the window. It is set after the constructor has finished and stays null if that throws.
BookmarksController* gShared = nullptr;
}

BookmarksController& BookmarksController::sharedInstance() {
    alignas(BookmarksController) static unsigned char storage[sizeof(BookmarksController)];
    static BookmarksController* controller = [] {
        gShared = new (storage) BookmarksController(BookmarkTree::standardFile());
        return gShared;
    }();
    return *controller;
}

bool BookmarksController::hasSharedInstance() {
    return gShared != nullptr;
}

// The order matters: setUpEditing() needs the columns made by setUpViews(), and the observer is
// added before load() so that the first load already builds the menu. reloadTable() then selects a
// collection and fills the outline, and a problem met while loading is reported last.
BookmarksController::BookmarksController(std::filesystem::path file)
    : tree_(std::move(file)), builder_(loadInterfaceFile("Bookmarks")),
      tableColumns_(std::make_unique<TableColumns>()),
      outlineColumns_(std::make_unique<OutlineColumns>()) {
    window_.reset(requiredWidget<Gtk::Window>(builder_, "window"));
    olvLeafContextualMenu_.reset(requiredWidget<Gtk::Menu>(builder_, "olvLeafContextualMenu"));
    tv_ = requiredWidget<Gtk::TreeView>(builder_, "tv");
    olv_ = requiredWidget<Gtk::TreeView>(builder_, "olv");
    splitView_ = requiredWidget<Gtk::Paned>(builder_, "splitView");
    openItem_ = requiredWidget<Gtk::MenuItem>(builder_, "openBookmarkItem");
    deleteItem_ = requiredWidget<Gtk::MenuItem>(builder_, "deleteBookmarkItem");

    // Returning true keeps GTK from destroying the window, so its rows, selection and open folders
    // are still there when it is shown again.
    window_->signal_delete_event().connect([this](GdkEventAny*) {
        window_->hide();
        return true;
    });
    requiredWidget<Gtk::Button>(builder_, "addCollectionButton")->signal_clicked().connect([this] {
        addListToTV();
    });
    requiredWidget<Gtk::Button>(builder_, "addFolderButton")->signal_clicked().connect([this] {
        addListToOLV();
    });
    requiredWidget<Gtk::Button>(builder_, "addBookmarkButton")->signal_clicked().connect([this] {
        addBookmark();
    });
    requiredWidget<Gtk::Button>(builder_, "deleteButton")->signal_clicked().connect([this] {
        // The view the user worked in last; the outline when it has a selection.
        keyDownDelete(olv_->get_selection()->count_selected_rows() > 0 ? *olv_ : *tv_);
    });
    requiredWidget<Gtk::Button>(builder_, "importButton")->signal_clicked().connect([this] {
        importStations();
    });
    requiredWidget<Gtk::Button>(builder_, "exportButton")->signal_clicked().connect([this] {
        exportCollection();
    });

    setUpViews();
    setUpEditing();
    setUpContextMenus();
    setUpDragAndDrop();

    // The menu follows every load and save.
    tree_.addObserver([this] { rebuildMenu(); });
    tree_.load();
    reloadTable();
    reportProblem();
}

BookmarksController::~BookmarksController() = default;

// ---- views ------------------------------------------------------------------------------------

void BookmarksController::setUpViews() {
    tableStore_ = Gtk::ListStore::create(*tableColumns_);
    outlineStore_ = Gtk::TreeStore::create(*outlineColumns_);
    tv_->set_model(tableStore_);
    olv_->set_model(outlineStore_);
    // The outline alone takes several rows. selectedCollection() uses get_selected(), which GTK
    // does not allow in multiple mode, so the table must stay out of it.
    olv_->get_selection()->set_mode(Gtk::SELECTION_MULTIPLE);
    olv_->set_search_column(outlineColumns_->title);

    // The name columns: an image beside the text.
    auto nameColumn = [](const Glib::ustring& title, const char* id) {
        auto* column = Gtk::make_managed<Gtk::TreeViewColumn>(title);
        // The title changes with the language; the buildable name gives the column an identifier
        // that does not.
        gtk_buildable_set_name(GTK_BUILDABLE(column->gobj()), id);
        column->set_resizable(true);
        return column;
    };
    collectionsColumn_ = nameColumn(_("Collections"), "Collections");
    auto* tableIcon = Gtk::make_managed<Gtk::CellRendererPixbuf>();
    tableIcon->property_icon_name() = kFolderIcon;
    auto* tableText = Gtk::make_managed<Gtk::CellRendererText>();
    tableText->property_editable() = true;
    tableText->property_size_points() = kFontPoints;
    collectionsColumn_->pack_start(*tableIcon, false);
    collectionsColumn_->pack_start(*tableText, true);
    collectionsColumn_->add_attribute(tableText->property_text(), tableColumns_->title);
    tv_->append_column(*collectionsColumn_);

    bookmarkColumn_ = nameColumn(_("Bookmark"), "Bookmark");
    auto* icon = Gtk::make_managed<Gtk::CellRendererPixbuf>();
    auto* name = Gtk::make_managed<Gtk::CellRendererText>();
    name->property_editable() = true;
    name->property_size_points() = kFontPoints;
    name->property_ellipsize() = Pango::ELLIPSIZE_END;
    bookmarkColumn_->pack_start(*icon, false);
    bookmarkColumn_->pack_start(*name, true);
    bookmarkColumn_->add_attribute(icon->property_icon_name(), outlineColumns_->icon);
    bookmarkColumn_->add_attribute(name->property_text(), outlineColumns_->title);
    bookmarkColumn_->set_expand(true);
    olv_->append_column(*bookmarkColumn_);

    addressColumn_ = nameColumn(_("Address"), "Address");
    auto* address = Gtk::make_managed<Gtk::CellRendererText>();
    address->property_size_points() = kFontPoints;
    address->property_xalign() = 0;
    address->property_ellipsize() = Pango::ELLIPSIZE_END;
    addressColumn_->pack_start(*address, true);
    addressColumn_->add_attribute(address->property_text(), outlineColumns_->address);
    addressColumn_->add_attribute(address->property_foreground(), outlineColumns_->addressColour);
    // This attribute is what stops a folder's item count from being edited; the false that
    // shouldEdit() returns for it is not used by the signal handler.
    addressColumn_->add_attribute(address->property_editable(), outlineColumns_->addressEditable);
    addressColumn_->set_expand(true);
    olv_->append_column(*addressColumn_);

    // Odd rows as shown have a light blue background.
    Gdk::RGBA stripe(kStripeColour);
    for (Gtk::TreeViewColumn* column : {bookmarkColumn_, addressColumn_})
        for (Gtk::CellRenderer* cell : column->get_cells())
            column->set_cell_data_func(
                *cell,
                [this, cell, stripe](Gtk::CellRenderer*, const Gtk::TreeModel::iterator& it) {
                    const bool striped = (*it)[outlineColumns_->striped];
                    // Setting the colour also switches the background on, so the flag must be
                    // written after it, or even rows would be coloured too.
                    cell->property_cell_background_rgba() = stripe;
                    cell->property_cell_background_set() = striped;
                });
    // Opening or closing a folder shifts the numbers of the rows shown below it, so the stripes
    // are counted again. During a refill this is skipped, as reloadOutline() does it once at the
    // end.
    auto onExpansion = [this](const Gtk::TreeModel::iterator&, const Gtk::TreeModel::Path&) {
        if (!reloading_)
            restripe();
    };
    olv_->signal_row_expanded().connect(onExpansion);
    olv_->signal_row_collapsed().connect(onExpansion);

    // Ignored while fillTable() runs: clearing the store changes the selection, and the outline
    // would be refilled from a half-built table.
    tv_->get_selection()->signal_changed().connect([this] {
        if (!reloading_)
            reloadOutline();
    });

    // Delete (or Backspace) with no modifier deletes the selection of the view it is typed in.
    for (Gtk::TreeView* view : {tv_, olv_}) {
        view->signal_key_press_event().connect(
            [this, view](GdkEventKey* event) {
                // Just these four modifiers count, so Caps Lock or Num Lock does not keep the key
                // from working. The handler is connected to run before the view's own, which has a
                // different use for Backspace; returning true keeps the key from it.
                const auto modifiers = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK |
                                                       GDK_MOD1_MASK | GDK_SUPER_MASK);
                const bool deleteKey = event->keyval == GDK_KEY_Delete ||
                                       event->keyval == GDK_KEY_KP_Delete ||
                                       event->keyval == GDK_KEY_BackSpace;
                if (!deleteKey || modifiers != 0 || view->get_model()->children().empty() ||
                    view->get_selection()->count_selected_rows() == 0)
                    return false;
                keyDownDelete(*view);
                return true;
            },
            false);
    }

    // The divider stays between 100 points and three quarters of the width.
    splitView_->property_position().signal_changed().connect([this] {
        const int width = splitView_->get_allocated_width();
        if (width <= 1)
            return; // not laid out yet
        const int position = splitView_->get_position();
        const int constrained = constrainSplitPosition(position, width);
        if (constrained != position)
            splitView_->set_position(constrained);
    });
}

// With a width of 800, a divider dragged to 40 goes to 100, one at 700 goes back to 600, and 300
// is left alone.
int BookmarksController::constrainSplitPosition(int proposed, int width) {
    if (proposed < kMinimumDividerPosition)
        return kMinimumDividerPosition;
    return std::min(proposed, int(0.75 * width));
}

// Leaves the table without a selection and the outline untouched; the caller has to follow with a
// selection or with reloadOutline(). One row is added per child of the root, in order, so a row
// number is also the child's index.
void BookmarksController::fillTable() {
    reloading_ = true;
    tableStore_->clear();
    for (const Ptr& collection : root()->children()) {
        auto row = *tableStore_->append();
        row[tableColumns_->title] = collection->title();
        row[tableColumns_->node] = collection.get();
    }
    reloading_ = false;
}

void BookmarksController::reloadTable() {
    // Taken before the refill, since clearing the store loses the selection. The shared pointer
    // also keeps the node alive if it has left the tree.
    Ptr selected = selectedCollection();
    fillTable();
    // The collection stays selected; the first one is selected when none was.
    if (!selected || !root()->indexOfChild(selected.get()))
        selected = root()->childAtIndex(0);
    selectCollection(selected);
}

void BookmarksController::appendRows(const Gtk::TreeModel::iterator& parent,
                                     const BookmarkNode& list) {
    // Rows are put in last first, each at the front with all its values at once: a tree store
    // finds a place at the end, and a row's path for each changed value, by walking the siblings,
    // which makes thousands of bookmarks slow.
    const auto& children = list.children();
    // With children A, B and C, C goes in at position 0, then B, then A, which leaves A, B, C.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
        const bool leaf = (*child)->isLeaf();
        Glib::Value<Glib::ustring> title, address, icon, colour;
        Glib::Value<bool> editable, striped;
        Glib::Value<void*> node;
        // A value must be given its type before it can be set.
        for (auto* v : {&title, &address, &icon, &colour})
            v->init(Glib::Value<Glib::ustring>::value_type());
        editable.init(Glib::Value<bool>::value_type());
        striped.init(Glib::Value<bool>::value_type());
        node.init(Glib::Value<void*>::value_type());
        title.set((*child)->title());
        // The count covers a folder's direct children, not what lies inside its subfolders.
        address.set(leaf ? (*child)->URLString()
                         : printfText(_("%d items"), int((*child)->children().size())));
        icon.set(leaf ? kBookmarkIcon : kFolderIcon);
        colour.set(leaf ? kLeafAddressColour : kFolderAddressColour);
        editable.set(leaf);
        // A placeholder: the right value is known once the open folders are, and restripe() fills
        // it in.
        striped.set(false);
        node.set(child->get());
        // Column numbers and values are matched by position, so both arrays must keep the same
        // order and length.
        int columns[] = {outlineColumns_->title.index(),
                         outlineColumns_->address.index(),
                         outlineColumns_->icon.index(),
                         outlineColumns_->addressColour.index(),
                         outlineColumns_->addressEditable.index(),
                         outlineColumns_->striped.index(),
                         outlineColumns_->node.index()};
        // These are plain copies of the structures that share the strings with the Glib values
        // above. The store makes its own copies and the Glib values release theirs, so the array
        // itself must not be unset.
        GValue values[] = {*title.gobj(),    *address.gobj(), *icon.gobj(), *colour.gobj(),
                           *editable.gobj(), *striped.gobj(), *node.gobj()};
        GtkTreeIter row;
        gtk_tree_store_insert_with_valuesv(
            outlineStore_->gobj(), &row, parent ? const_cast<GtkTreeIter*>(parent.gobj()) : nullptr,
            0, columns, values, G_N_ELEMENTS(columns));
        // Iterators of a tree store stay valid while rows are added, so this one still names its
        // folder throughout the recursion.
        if (!leaf)
            appendRows(Gtk::TreeModel::iterator(GTK_TREE_MODEL(outlineStore_->gobj()), &row),
                       **child);
    }
}

// Refills the outline while keeping its open folders and its selection. The steps depend on each
// other: rows can be reopened once the view has its model again, stripes can be counted once the
// folders are open, and selectItems() skips rows that are not shown, so it comes last.
void BookmarksController::reloadOutline() {
    if (reloading_)
        return;
    reloading_ = true;
    // What is open and selected is kept by node.
    std::set<const BookmarkNode*> expanded;
    // Nodes are remembered and not paths, because adding or removing an entry shifts the paths of
    // its neighbours. The old rows are read here, so their nodes must still exist, even ones just
    // taken out of the tree.
    olv_->map_expanded_rows([&](Gtk::TreeView*, const Gtk::TreeModel::Path& path) {
        if (Ptr node = nodeAtPath(*olv_, path))
            expanded.insert(node.get());
    });
    std::vector<Ptr> selected = allSelectedItems();

    // Filled while the view does not watch: a view told of every new row is slow with many.
    olv_->unset_model();
    outlineStore_->clear();
    // Without a selected collection the outline stays empty.
    if (Ptr collection = selectedCollection())
        appendRows({}, *collection);
    olv_->set_model(outlineStore_);

    // Open again what was open, outermost first, then number the shown rows for the stripes.
    std::function<void(const Gtk::TreeModel::Children&)> reopen =
        [&](const Gtk::TreeModel::Children& rows) {
            for (const auto& row : rows) {
                if (expanded.count(nodeFromCell(row[outlineColumns_->node])) != 0) {
                    // Opens this level alone; folders inside are opened by the recursion if they
                    // were open before.
                    olv_->expand_row(outlineStore_->get_path(row), false);
                    reopen(row.children());
                }
            }
        };
    reopen(outlineStore_->children());
    restripe();
    // Nodes that are no longer below the shown collection have no path and are dropped here.
    selectItems(selected, false);
    reloading_ = false;
}

// Numbers the rows from top to bottom as the user sees them. With A open and holding a1 and a2,
// followed by B, the numbers are A 0, a1 1, a2 2, B 3, so a1 and B are striped. Children of closed
// folders are not counted.
void BookmarksController::restripe() {
    int shown = 0;
    std::function<void(const Gtk::TreeModel::Children&)> number =
        [&](const Gtk::TreeModel::Children& rows) {
            for (const auto& row : rows) {
                const bool striped = (shown++ % 2) == 1;
                // Each write makes the store announce a changed row, so rows that already have the
                // right value are left alone.
                if (row[outlineColumns_->striped] != striped)
                    row[outlineColumns_->striped] = striped;
                if (!row.children().empty() && olv_->row_expanded(outlineStore_->get_path(row)))
                    number(row.children());
            }
        };
    number(outlineStore_->children());
}

// Turns the row's bare pointer into a shared one, so a caller can hold the node across a refill or
// its removal. Null when nothing is selected.
BookmarksController::Ptr BookmarksController::selectedCollection() const {
    auto it = tv_->get_selection()->get_selected();
    if (!it)
        return nullptr;
    BookmarkNode* node = nodeFromCell((*it)[tableColumns_->node]);
    return node ? node->shared_from_this() : nullptr;
}

void BookmarksController::selectCollection(const Ptr& collection) {
    auto index = collection ? root()->indexOfChild(collection.get()) : std::nullopt;
    // The size check covers a collection that is in the tree but has no row yet.
    if (index && *index < tableStore_->children().size()) {
        Gtk::TreeModel::Path path;
        path.push_back(int(*index));
        tv_->get_selection()->select(path);
    } else {
        tv_->get_selection()->unselect_all();
    }
    // The selection signal does not fire when the selection stays as it was, so the outline is
    // refilled here in any case.
    reloadOutline();
}

BookmarksController::Ptr BookmarksController::nodeAtPath(Gtk::TreeView& view,
                                                         const Gtk::TreeModel::Path& path) const {
    auto it = view.get_model()->get_iter(path);
    if (!it)
        return nullptr;
    // The node is column 1 in the table's store and column 6 in the outline's, so the view decides
    // which record is used.
    void* pointer = &view == tv_ ? (*it)[tableColumns_->node] : (*it)[outlineColumns_->node];
    BookmarkNode* node = nodeFromCell(pointer);
    return node ? node->shared_from_this() : nullptr;
}

// Works from the tree and not from the rows, so the result fits the outline only after it has been
// refilled. The collection itself has no row and gives nothing. The descendant check ensures that
// the climb through the parents meets the collection.
std::optional<Gtk::TreeModel::Path> BookmarksController::pathOfItem(const Ptr& item) const {
    Ptr collection = selectedCollection();
    if (!item || !collection || item.get() == collection.get() ||
        !item->isDescendantOfNode(collection.get()))
        return std::nullopt;
    Gtk::TreeModel::Path path;
    for (const BookmarkNode* n = item.get(); n != collection.get(); n = n->parent()) {
        auto index = n->parent()->indexOfChild(n);
        if (!index)
            return std::nullopt;
        // Built from the inside out: for the third entry of a folder that is second in its
        // collection, 2 goes in first and 1 is put before it, giving 1:2.
        path.push_front(int(*index));
    }
    return path;
}

// The nodes come in the order of their rows, which lets selectItems() join neighbours into ranges,
// and as shared pointers, which outlive the rows.
std::vector<BookmarksController::Ptr> BookmarksController::allSelectedItems() const {
    std::vector<Ptr> items;
    olv_->get_selection()->selected_foreach_iter([&](const Gtk::TreeModel::iterator& it) {
        if (BookmarkNode* node = nodeFromCell((*it)[outlineColumns_->node]))
            items.push_back(node->shared_from_this());
    });
    return items;
}

// Items without a path or inside a closed folder are skipped. Paths 0:1, 0:2, 0:3 and 2 become two
// selections, 0:1 to 0:3 and 2 by itself.
void BookmarksController::selectItems(const std::vector<Ptr>& items, bool extendSelection) {
    auto selection = olv_->get_selection();
    if (!extendSelection)
        selection->unselect_all();
    // Runs of neighbouring rows are selected as ranges: dropped items usually are one run, and
    // selecting thousands of rows one by one is slow.
    std::optional<Gtk::TreeModel::Path> first, last;
    auto flush = [&] {
        if (first)
            selection->select(*first, *last);
        first.reset();
    };
    for (const Ptr& item : items) {
        auto path = pathOfItem(item);
        // Only rows that are shown: every folder above must be open.
        if (!path)
            continue;
        Gtk::TreeModel::Path parent = *path;
        bool shown = true;
        while (parent.size() > 1) {
            parent.up();
            shown = shown && olv_->row_expanded(parent);
        }
        if (!shown)
            continue;
        Gtk::TreeModel::Path next;
        if (last) {
            next = *last;
            next.next();
        }
        // A run goes on while each path directly follows the one before at the same level; 0:4
        // would continue 0:3, but 1 does not.
        if (!first || *path != next) {
            flush();
            first = path;
        }
        last = path;
    }
    flush();
    // Scrolls only if the final item of the list was itself selected. A set `last` means the list
    // is not empty, so back() is valid.
    if (last && pathOfItem(items.back()) == last)
        olv_->scroll_to_row(*last);
}

// ---- window -----------------------------------------------------------------------------------

void BookmarksController::showWindow() {
    window_->present();
}

void BookmarksController::closeWindow() {
    window_->hide();
}

bool BookmarksController::isWindowKey() const {
    return window_->get_visible() && window_->is_active();
}

void BookmarksController::rebuildMenu() {
    // The images are made once per run.
    static const Glib::RefPtr<Gio::Icon> bookmarkIcon = Gio::ThemedIcon::create(kBookmarkIcon);
    static const Glib::RefPtr<Gio::Icon> folderIcon = Gio::ThemedIcon::create(kFolderIcon);
    bookmarksMenu_ = BookmarksMenuModel::toGioMenu(BookmarksMenuModel::build(*root()),
                                                   "app.visitLeaf", bookmarkIcon, folderIcon);
    // Emitted after bookmarksMenu_ has been replaced, so that a listener reading the menu gets the
    // new one.
    menuChanged_.emit();
}

void BookmarksController::saveModelData() {
    tree_.save();
    reportProblem();
}

// Assigning the new dialog destroys the previous one, so a later warning takes the place of an
// earlier one. Answering it merely hides it, which avoids destroying the dialog inside its own
// signal. The message is passed as plain text, not as markup.
void BookmarksController::showWarning(const std::string& message, const std::string& detail) {
    // Not modal: nothing waits on the user's reading it.
    warningDialog_ = std::make_unique<Gtk::MessageDialog>(message, false, Gtk::MESSAGE_WARNING,
                                                          Gtk::BUTTONS_OK, false);
    warningDialog_->set_title(_("Bookmarks"));
    warningDialog_->set_secondary_text(detail);
    if (window_->get_visible())
        warningDialog_->set_transient_for(*window_);
    warningDialog_->signal_response().connect([this](int) { warningDialog_->hide(); });
    warningDialog_->show();
}

// Called after steps that may leave a problem in the tree; without one it does nothing.
// lastProblem_ keeps the latest text, since an empty result returns before it is overwritten.
void BookmarksController::reportProblem() {
    std::string problem = tree_.takeProblem();
    if (problem.empty())
        return;
    lastProblem_ = problem;
    log::warning("bookmarks: %s", problem.c_str());
    showWarning(_("Bookmarks"), problem);
}

// ---- commands ---------------------------------------------------------------------------------

void BookmarksController::beginEditing(Gtk::TreeView& view, const Gtk::TreeModel::Path& path,
                                       Gtk::TreeViewColumn* column) {
    view.get_selection()->unselect_all();
    view.get_selection()->select(path);
    view.scroll_to_row(path);
    view.grab_focus();
    // The name's text cell, not the image beside it, is the one edited.
    Gtk::CellRenderer* text = nullptr;
    for (Gtk::CellRenderer* cell : column->get_cells())
        if (dynamic_cast<Gtk::CellRendererText*>(cell) != nullptr)
            text = cell;
    // Starting the edit runs shouldEdit(), which remembers the present name and clears
    // editingNewEntry_. The two assignments at the end must therefore come after set_cursor(), or
    // they would be overwritten.
    if (text != nullptr)
        view.set_cursor(path, *column, *text, true);
    else
        view.set_cursor(path, *column, true);
    // Whatever the new entry is called when the edit ends counts as a change.
    textFieldEditedValue_ = std::string();
    // Makes editingCanceled() save the tree if the user gives up naming the entry.
    editingNewEntry_ = true;
}

// The row must exist before it can be edited, so the table is refilled first. The list has just
// been added to the root, which is why its index is used without a check.
void BookmarksController::addListToTV() {
    Ptr list = tree_.addListToRoot();
    reloadTable();
    selectCollection(list);
    Gtk::TreeModel::Path path;
    path.push_back(int(*root()->indexOfChild(list.get())));
    beginEditing(*tv_, path, collectionsColumn_);
}

// The folder goes directly into the selected collection, whatever is selected in the outline. The
// refill must come before the path is used, as the new folder has no row until then.
void BookmarksController::addListToOLV() {
    Ptr collection = selectedCollection();
    if (!collection)
        return;
    Ptr list = tree_.addListTo(*collection);
    reloadOutline();
    if (auto path = pathOfItem(list))
        beginEditing(*olv_, *path, bookmarkColumn_);
}

// Without a selected collection the address is dropped silently. Otherwise the new bookmark is put
// into the collection and its name opened for editing.
void BookmarksController::addLeafToOLVWithURLString(const std::string& URLString) {
    Ptr collection = selectedCollection();
    if (!collection)
        return;
    Ptr leaf = tree_.addLeafTo(*collection, URLString);
    reloadOutline();
    if (auto path = pathOfItem(leaf))
        beginEditing(*olv_, *path, bookmarkColumn_);
}

void BookmarksController::keyDownDelete(Gtk::TreeView& view) {
    if (&view == tv_) {
        Ptr collection = selectedCollection();
        if (!collection)
            return;
        // The local pointer keeps the collection, and with it the nodes that the outline's rows
        // still point to, alive until both views have been refilled.
        tree_.deleteNodes({collection});
        fillTable(); // nothing selected afterwards
        reloadOutline();
    } else {
        std::vector<Ptr> selected = allSelectedItems();
        // Cleared so that reloadOutline() does not remember the deleted entries as selected. The
        // vector holds the nodes until the refill is over, since their old rows are still read
        // there.
        olv_->get_selection()->unselect_all();
        tree_.deleteNodes(selected);
        reloadOutline();
    }
    reportProblem();
}

void BookmarksController::visitLeaf(const std::string& address) {
    if (address.empty())
        return;
    // The action is reachable from outside the program (the application's actions are on the
    // session bus): only an address a bookmark holds is opened.
    bool held = false;
    // Walks the whole tree with its own stack instead of recursion and stops at the first match.
    // Bare pointers suffice because nothing changes the tree during the walk.
    std::vector<const BookmarkNode*> pending{root().get()};
    while (!pending.empty() && !held) {
        const BookmarkNode* node = pending.back();
        pending.pop_back();
        if (node == nullptr)
            continue;
        // The comparison is exact: an address that differs in case or in a final slash is not
        // found.
        held = !node->isList() && node->URLString() == address;
        for (const Ptr& child : node->children())
            pending.push_back(child.get());
    }
    if (!held || !BookmarkDrops::isAcceptableAddress(address)) {
        log::warning("bookmark address not opened: %s", address.c_str());
        return;
    }
    if (visitAction_)
        visitAction_(address);
}

// ---- editing ----------------------------------------------------------------------------------

void BookmarksController::setUpEditing() {
    // Gives the first text cell, stepping over the icon. Each of the three columns gets one in
    // setUpViews(), so the null result does not arise for them.
    auto textCell = [](Gtk::TreeViewColumn* column) {
        for (Gtk::CellRenderer* cell : column->get_cells())
            if (auto* text = dynamic_cast<Gtk::CellRendererText*>(cell))
                return text;
        return static_cast<Gtk::CellRendererText*>(nullptr);
    };
    struct Cell {
        Gtk::TreeView* view;
        Gtk::CellRendererText* cell;
        BookmarkTree::Field field;
    };
    for (Cell c : {Cell{tv_, textCell(collectionsColumn_), BookmarkTree::Field::Name},
                   Cell{olv_, textCell(bookmarkColumn_), BookmarkTree::Field::Name},
                   Cell{olv_, textCell(addressColumn_), BookmarkTree::Field::Address}}) {
        // The cell description is captured by value, because the loop variable is gone when the
        // signal fires.
        c.cell->signal_editing_started().connect(
            [this, c](Gtk::CellEditable*, const Glib::ustring& path) {
                if (Ptr node = nodeAtPath(*c.view, Gtk::TreeModel::Path(path)))
                    shouldEdit(node, c.field);
            });
        // GTK does not put the typed text into the store itself. The handler passes it to the tree
        // and then copies the node's value back into the row.
        c.cell->signal_edited().connect(
            [this, c](const Glib::ustring& path, const Glib::ustring& text) {
                Gtk::TreeModel::Path at(path);
                if (Ptr node = nodeAtPath(*c.view, at)) {
                    setEditedValue(node, c.field, text);
                    // The row shows what was stored (a cleared field shows its old value).
                    if (auto it = c.view->get_model()->get_iter(at)) {
                        if (c.view == tv_)
                            (*it)[tableColumns_->title] = node->title();
                        else if (c.field == BookmarkTree::Field::Name)
                            (*it)[outlineColumns_->title] = node->title();
                        else
                            (*it)[outlineColumns_->address] = node->URLString();
                    }
                }
            });
        c.cell->signal_editing_canceled().connect([this] { editingCanceled(); });
    }
}

// Remembers the value the edit starts from, for setEditedValue() to hand on. The flag for a new
// entry is cleared because this may be an ordinary edit; beginEditing() sets it again when it is
// not.
bool BookmarksController::shouldEdit(const Ptr& node, BookmarkTree::Field field) {
    if (field == BookmarkTree::Field::Address && !node->isLeaf())
        return false;
    textFieldEditedValue_ = field == BookmarkTree::Field::Name ? node->title() : node->URLString();
    editingNewEntry_ = false;
    return true;
}

void BookmarksController::setEditedValue(const Ptr& node, BookmarkTree::Field field,
                                         const std::string& text) {
    const std::optional<std::string> remembered = std::move(textFieldEditedValue_);
    // Moving from an optional leaves it holding an emptied string, so it needs a reset to count as
    // unset. Both members are cleared before the tree is called, which leaves no edit pending
    // during storeEdit().
    textFieldEditedValue_.reset();
    editingNewEntry_ = false;
    // A null pointer tells the tree that no starting value was recorded, which differs from the
    // empty string that beginEditing() sets for a new entry.
    tree_.storeEdit(*node, field, remembered ? &*remembered : nullptr, text);
    reportProblem();
}

void BookmarksController::editingCanceled() {
    textFieldEditedValue_.reset();
    // An entry just added stays, named as it was made, even when the user gives the naming up.
    if (editingNewEntry_) {
        editingNewEntry_ = false;
        saveModelData();
    }
}

// ---- context menus ----------------------------------------------------------------------------

void BookmarksController::setUpContextMenus() {
    // Both items are connected once and read contextAddress_ and contextView_ when chosen;
    // menuForNode() fills these each time the menu opens.
    openItem_->signal_activate().connect([this] { visitLeaf(contextAddress_); });
    deleteItem_->signal_activate().connect([this] {
        if (contextView_ != nullptr)
            keyDownDelete(*contextView_);
    });
    for (Gtk::TreeView* view : {tv_, olv_}) {
        view->signal_button_press_event().connect(
            [this, view](GdkEventButton* event) {
                // A left click with Control held counts as a right click. The type check leaves
                // out the extra events GTK sends for double and triple clicks.
                const bool contextClick =
                    event->type == GDK_BUTTON_PRESS &&
                    (event->button == 3 ||
                     (event->button == 1 && (event->state & GDK_CONTROL_MASK) != 0));
                if (!contextClick)
                    return false;
                Gtk::TreeModel::Path path;
                Gtk::TreeViewColumn* column = nullptr;
                int cellX = 0, cellY = 0;
                if (!view->get_path_at_pos(int(event->x), int(event->y), path, column, cellX,
                                           cellY))
                    return true; // outside the cells: no menu
                // The clicked row joins the selection the menu's Delete acts on.
                if (!view->get_selection()->is_selected(path)) {
                    // A click on a row outside the selection replaces it, while one inside leaves
                    // it as it is, so Delete can act on several rows.
                    view->get_selection()->unselect_all();
                    view->get_selection()->select(path);
                }
                Ptr node = view == olv_ ? nodeAtPath(*view, path) : nullptr;
                // Returning true afterwards keeps the view's own handler from reducing a multiple
                // selection to the clicked row.
                menuForNode(*view, node).popup_at_pointer(reinterpret_cast<GdkEvent*>(event));
                return true;
            },
            false);
    }
}

// One menu serves both views and is set up anew for each click. Opening is offered for a bookmark
// with an address in the outline; the table passes no node, so there it is greyed out. The address
// is copied, so it does not depend on the node staying alive while the menu is open.
Gtk::Menu& BookmarksController::menuForNode(Gtk::TreeView& view, const Ptr& node) {
    contextView_ = &view;
    contextAddress_.clear();
    const bool opens = &view == olv_ && node && node->isLeaf() && !node->URLString().empty();
    if (opens)
        contextAddress_ = node->URLString();
    openItem_->set_sensitive(opens);
    deleteItem_->set_sensitive(true);
    return *olvLeafContextualMenu_;
}

} // namespace snq
