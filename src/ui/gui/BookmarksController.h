// SPDX-License-Identifier: GPL-3.0-or-later
// The bookmarks window ("Bookmarks") and the owner of the bookmark tree of the run: the
// collections table beside the outline of the selected collection, editing in place, adding and
// deleting, the context menu, and drag and drop within and between the two views, in from web
// pages and other programs, and out as addresses. It also keeps the bookmark tree menu that the
// menu bar hangs under its Bookmarks menu. What may be dropped where, what a drop or an edit does
// to the tree, and the file are BookmarkDrops' and BookmarkTree's; this is the view over them.
// Main thread only.
#pragma once

#include "browser/BookmarkDrops.h"
#include "browser/BookmarkTree.h"

#include <giomm/menu.h>
#include <gtkmm/builder.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/button.h>
#include <gtkmm/liststore.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/paned.h>
#include <gtkmm/treestore.h>
#include <gtkmm/treeview.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace snq {

class BookmarksController {
  public:
    using Ptr = BookmarkNode::Ptr;
    using Source = BookmarkDrops::Source;
    // Opens an address in a new browser window.
    using VisitAction = std::function<void(const std::string& address)>;

    // The program's controller for "bookmarks.plist" in the application support folder, made
    // on first use and kept for the rest of the run.
    static BookmarksController& sharedInstance();
    static bool hasSharedInstance();

    // Loads the window and then the tree from `file` (telling the user once when the file had
    // to be kept aside). Throws Glib::Error when the interface file cannot be loaded.
    explicit BookmarksController(std::filesystem::path file);
    ~BookmarksController();
    BookmarksController(const BookmarksController&) = delete;
    BookmarksController& operator=(const BookmarksController&) = delete;

    void setVisitAction(VisitAction action) { visitAction_ = std::move(action); }

    BookmarkTree& tree() { return tree_; }
    const Ptr& root() const { return tree_.root(); }
    // The bookmark tree menu last built: one folder per collection.
    Glib::RefPtr<Gio::Menu> bookmarksMenu() const { return bookmarksMenu_; }
    // Emitted after the menu was rebuilt (every load and save).
    sigc::signal<void()>& signal_bookmarksMenuChanged() { return menuChanged_; }

    // ---- the window ---------------------------------------------------------------------

    void showWindow();
    void closeWindow();
    // Visible and the active window: the menu then offers "Hide all bookmarks".
    bool isWindowKey() const;
    Gtk::Window& window() { return *window_; }
    Gtk::TreeView& tableView() { return *tv_; }
    Gtk::TreeView& outlineView() { return *olv_; }
    Gtk::Paned& splitView() { return *splitView_; }
    Gtk::Menu& contextMenu() { return *olvLeafContextualMenu_; }
    // The text last shown to the user about the file ("" when none was).
    const std::string& lastProblemShown() const { return lastProblem_; }

    // ---- commands -----------------------------------------------------------------------

    // A new collection, then its name is edited.
    void addListToTV();
    // A new folder or bookmark at the end of the selected collection's top level, selected and
    // edited; nothing without a selected collection.
    void addListToOLV();
    void addLeafToOLVWithURLString(const std::string& URLString);
    void addBookmark() { addLeafToOLVWithURLString(""); }
    // Deletes the selection of the view (a collection with everything in it, or the outline's
    // minimum cover) and saves.
    void keyDownDelete(Gtk::TreeView& view);
    // Opens a bookmark's address in a new browser window (not script addresses).
    void visitLeaf(const std::string& address);

    // ---- selection ----------------------------------------------------------------------

    // The collection selected in the table, shown in the outline; null when none is.
    Ptr selectedCollection() const;
    void selectCollection(const Ptr& collection);
    // The outline's selected items in row order.
    std::vector<Ptr> allSelectedItems() const;
    void selectItems(const std::vector<Ptr>& items, bool extendSelection);
    // The node shown at a row of a view (outline paths run through folders).
    Ptr nodeAtPath(Gtk::TreeView& view, const Gtk::TreeModel::Path& path) const;
    std::optional<Gtk::TreeModel::Path> pathOfItem(const Ptr& item) const;

    // ---- editing (what the cells do) ------------------------------------------------------

    // A cell's edit began: remember its value. False for a folder's address cell.
    bool shouldEdit(const Ptr& node, BookmarkTree::Field field);
    // A cell's edit ended with `text`.
    void setEditedValue(const Ptr& node, BookmarkTree::Field field, const std::string& text);
    // A cell's edit was given up.
    void editingCanceled();

    // ---- context menu -------------------------------------------------------------------

    // Sets up the context menu for the row (a null node: the table's menu) and returns it.
    Gtk::Menu& menuForNode(Gtk::TreeView& view, const Ptr& node);
    Gtk::MenuItem& openMenuItem() { return *openItem_; }
    Gtk::MenuItem& deleteMenuItem() { return *deleteItem_; }

    // ---- drops (the GTK handlers call these; tests may too) -------------------------------

    // On the outline: on `item` when `childIndex` is -1, else before that child (`item` null:
    // the top level of the selected collection). `type` and `data` are a drop from elsewhere.
    bool outlineValidateDrop(Source source, const Ptr& item, int childIndex);
    bool outlineAcceptDrop(Source source, const Ptr& item, int childIndex,
                           const std::string& type = {}, const std::string& data = {});
    bool tableValidateDrop(Source source, BookmarkDrops::TablePosition position, int row);
    bool tableAcceptDrop(Source source, BookmarkDrops::TablePosition position, int row);
    // What a drag out of a view carries (set when it starts).
    void setDraggedNodes(std::vector<Ptr> nodes) { draggedNodes_ = std::move(nodes); }
    void setDraggedRowIndex(int row) { draggedRowIndex_ = row; }
    const std::vector<Ptr>& draggedNodes() const { return draggedNodes_; }
    // The address a drag out of the outline puts as text: the one bookmark's, or "".
    std::string draggedAddress() const;

    // The divider's position for a proposed one: at least 100, at most three quarters of the
    // split view's width.
    static int constrainSplitPosition(int proposed, int width);

    // Brings the views up to date with the tree; selections and open folders stay.
    void reloadTable();
    void reloadOutline();

  private:
    struct TableColumns;
    struct OutlineColumns;

    void setUpViews();
    void setUpDragAndDrop();
    void setUpEditing();
    void setUpContextMenus();
    void rebuildMenu();
    void saveModelData();
    void reportProblem();
    void showWarning(const std::string& message, const std::string& detail);
    // The collections as rows, none selected.
    void fillTable();
    // Numbers the shown rows again for the stripes (after a folder opened or closed).
    void restripe();
    // The rows of the list's children below `parent` (the top level when it is not set).
    void appendRows(const Gtk::TreeModel::iterator& parent, const BookmarkNode& list);
    void beginEditing(Gtk::TreeView& view, const Gtk::TreeModel::Path& path,
                      Gtk::TreeViewColumn* column);
    Source sourceOf(const Glib::RefPtr<Gdk::DragContext>& context) const;
    void importStations();
    void exportCollection();

    BookmarkTree tree_;
    VisitAction visitAction_;
    Glib::RefPtr<Gio::Menu> bookmarksMenu_;
    sigc::signal<void()> menuChanged_;

    Glib::RefPtr<Gtk::Builder> builder_;
    std::unique_ptr<Gtk::Window> window_;
    std::unique_ptr<Gtk::Menu> olvLeafContextualMenu_;
    Gtk::TreeView* tv_ = nullptr;
    Gtk::TreeView* olv_ = nullptr;
    Gtk::Paned* splitView_ = nullptr;
    Gtk::MenuItem* openItem_ = nullptr;
    Gtk::MenuItem* deleteItem_ = nullptr;
    Gtk::TreeViewColumn* collectionsColumn_ = nullptr;
    Gtk::TreeViewColumn* bookmarkColumn_ = nullptr;
    Gtk::TreeViewColumn* addressColumn_ = nullptr;
    std::unique_ptr<TableColumns> tableColumns_;
    std::unique_ptr<OutlineColumns> outlineColumns_;
    Glib::RefPtr<Gtk::ListStore> tableStore_;
    Glib::RefPtr<Gtk::TreeStore> outlineStore_;

    int draggedRowIndex_ = -1;
    std::vector<Ptr> draggedNodes_;
    // The value the cell held when its edit began ("" for an entry just added).
    std::optional<std::string> textFieldEditedValue_;
    // Set while a freshly added entry is being named: giving the edit up still keeps it.
    bool editingNewEntry_ = false;
    // What the context menu acts on.
    std::string contextAddress_;
    Gtk::TreeView* contextView_ = nullptr;
    bool reloading_ = false; // the views are being refilled: their selection signals mean nothing
    std::string lastProblem_;
    std::unique_ptr<Gtk::MessageDialog> warningDialog_; // the last one shown
    Glib::RefPtr<Gtk::FileChooserNative> chooser_;      // import or export; null when none is up
};

} // namespace snq
