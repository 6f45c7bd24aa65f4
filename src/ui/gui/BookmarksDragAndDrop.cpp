// SPDX-License-Identifier: GPL-3.0-or-later
// The bookmarks window's drag and drop: the GTK drag sources and destinations of the two views,
// what a drag carries out, and the drops they accept (within and between the views, and links
// from pages and other programs). What may be dropped where, and what a drop does to the tree,
// are BookmarkDrops' rules.
#include "ui/gui/BookmarksController.h"

#include <gtkmm/selectiondata.h>
#include <gtkmm/treeselection.h>

#include <algorithm>
#include <string>
#include <vector>

namespace snq {

namespace {

// The drag types, as GTK names them. Links from web pages and other programs come as Mozilla's
// and Netscape's link types (address and title), URI lists and plain text.
const std::string kCollectionType(BookmarkDrops::kCollectionType);
const std::string kBookmarkType(BookmarkDrops::kBookmarkType);
const std::string kURIListType(BookmarkDrops::kURIListType);
const std::string kMozURLType(BookmarkDrops::kMozURLType);
const std::string kNetscapeURLType(BookmarkDrops::kNetscapeURLType);
// Both loops in setUpDragAndDrop append these after the richer types. GTK takes the first entry of
// the destination's list that the source also offers, so plain text is used only when no link type
// matches.
const char* const kTextTypes[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"};

} // namespace

// GTK returns a null source widget for a drag that began in another program. That matches neither
// view, so it falls through to Elsewhere, as does a drag from another widget of this program.
BookmarksController::Source
BookmarksController::sourceOf(const Glib::RefPtr<Gdk::DragContext>& context) const {
    Gtk::Widget* source = Gtk::Widget::drag_get_source_widget(context);
    if (source == olv_)
        return Source::Outline;
    if (source == tv_)
        return Source::Collections;
    return Source::Elsewhere;
}

// Gives an address only when exactly one node is dragged and it is a leaf. Several nodes or a
// folder give an empty string, which the drag-data-get handler takes as having no address to
// offer.
std::string BookmarksController::draggedAddress() const {
    if (draggedNodes_.size() == 1 && draggedNodes_[0]->isLeaf())
        return draggedNodes_[0]->URLString();
    return {};
}

// Asked three times in a drag: on each motion, at the drop, and again when the data arrives. A
// null item stands for the top level of the shown collection, and childIndex -1 for no particular
// place among the children.
bool BookmarksController::outlineValidateDrop(Source source, const Ptr& item, int childIndex) {
    BookmarkDrops::OutlineDrop drop;
    drop.source = source;
    drop.item = item.get();
    drop.childIndex = childIndex;
    // Kept in a local because the drop description holds only a raw pointer to it, which has to
    // last through the validation call.
    Ptr shown = selectedCollection();
    drop.shownCollection = shown.get();
    drop.draggedNodes = draggedNodes_;
    // The row index is -1 when no row was dragged. It has to be tested before the cast, since -1
    // as a size_t would become a huge index.
    drop.draggedCollection = source == Source::Collections && draggedRowIndex_ >= 0
                                 ? root()->childAtIndex(std::size_t(draggedRowIndex_)).get()
                                 : nullptr;
    return BookmarkDrops::validateOutlineDrop(drop);
}

// Carries out a drop that outlineValidateDrop has accepted: collect the nodes, insert them,
// rebuild the views, then save. type and data matter only for drags from elsewhere; the program's
// own drags take their nodes from the members set at drag begin. Returns false, with nothing
// changed, when there is neither an item nor a selected collection.
bool BookmarksController::outlineAcceptDrop(Source source, const Ptr& item, int childIndex,
                                            const std::string& type, const std::string& data) {
    Ptr target = item ? item : selectedCollection();
    if (!target)
        return false;
    std::vector<Ptr> nodes;
    if (source == Source::Elsewhere) {
        nodes = BookmarkDrops::bookmarksFromDrop(type, data);
    } else if (source == Source::Collections) {
        if (Ptr collection = root()->childAtIndex(std::size_t(std::max(draggedRowIndex_, 0))))
            nodes = {collection};
    } else {
        nodes = draggedNodes_;
    }
    BookmarkDrops::insertNodes(*target, childIndex, nodes);
    if (source == Source::Collections)
        reloadTable();
    reloadOutline();
    if (source != Source::Collections) {
        // Looked up only after reloadOutline, because a path found earlier could name another row
        // once the rows are rebuilt. A target without a row of its own gives no path and needs no
        // expanding. The false below keeps the folders inside the target closed.
        if (auto path = pathOfItem(target)) {
            olv_->expand_to_path(*path);
            olv_->expand_row(*path, false);
        }
        selectItems(nodes, false);
    }
    // validateOutlineDrop and validateTableDrop are handed this list whatever the source is, so
    // nodes left here would also be put before the rules for a later, unrelated drop.
    draggedNodes_.clear();
    saveModelData();
    return true;
}

// For Above, row is the gap to insert at, from 0 up to the number of rows; for On, it is the row
// dropped onto.
bool BookmarksController::tableValidateDrop(Source source, BookmarkDrops::TablePosition position,
                                            int row) {
    BookmarkDrops::TableDrop drop;
    drop.source = source;
    drop.position = position;
    drop.row = row;
    drop.draggedRowIndex = draggedRowIndex_;
    drop.draggedNodes = draggedNodes_;
    drop.root = root().get();
    return BookmarkDrops::validateTableDrop(drop);
}

bool BookmarksController::tableAcceptDrop(Source source, BookmarkDrops::TablePosition position,
                                          int row) {
    if (source == Source::Collections) {
        // Remembered as a node and not as a row number, because the move can shift its row. It is
        // selected again once the table is rebuilt.
        Ptr selected = selectedCollection();
        // The destination is a gap counted with the dragged row still in place: with three
        // collections, dragging the first below the last passes 0 and 3.
        if (draggedRowIndex_ >= 0)
            root()->moveChildFromIndex(std::size_t(draggedRowIndex_),
                                       std::size_t(std::max(row, 0)));
        reloadTable();
        selectCollection(selected);
    } else if (source == Source::Outline) {
        BookmarkDrops::acceptOutlineNodesOnTable(*root(), position, row, draggedNodes_);
        draggedNodes_.clear();
        reloadTable();
    }
    // Needed for both sources: nodes dragged out of the outline may have left the shown
    // collection, and reloading the table may affect what is shown.
    reloadOutline();
    saveModelData();
    return true;
}

// Run this once, after both views exist: a second call would connect every handler again and carry
// out each drop twice. A drag passes through begin, motion, drop and data-received, and the last
// three each work out the target afresh from the pointer position. The handlers capture this, so
// the views must not emit these signals after the controller is gone.
void BookmarksController::setUpDragAndDrop() {
    using Entry = Gtk::TargetEntry;
    // The two types of the program's own are limited to drags inside it, because their data is
    // empty: another program would receive nothing it could use.
    const auto sameApp = Gtk::TARGET_SAME_APP;
    std::vector<Entry> outlineOut = {Entry(kBookmarkType, sameApp), Entry(kURIListType),
                                     Entry(kNetscapeURLType)};
    // The order is the order of preference. The program's own types come first, so a bookmark
    // dragged within the window is taken as a node and not as the address it also offers.
    std::vector<Entry> outlineIn = {Entry(kBookmarkType, sameApp), Entry(kCollectionType, sameApp),
                                    Entry(kMozURLType), Entry(kNetscapeURLType),
                                    Entry(kURIListType)};
    for (const char* text : kTextTypes) {
        outlineOut.emplace_back(text);
        outlineIn.emplace_back(text);
    }
    const auto actions = Gdk::ACTION_COPY | Gdk::ACTION_MOVE;
    olv_->enable_model_drag_source(outlineOut, Gdk::BUTTON1_MASK, actions);
    olv_->enable_model_drag_dest(outlineIn, actions);
    tv_->enable_model_drag_source({Entry(kCollectionType, sameApp)}, Gdk::BUTTON1_MASK,
                                  Gdk::ACTION_MOVE);
    // No link or text type is listed, so a link from another program finds no matching type here
    // and the motion handler refuses it.
    tv_->enable_model_drag_dest({Entry(kCollectionType, sameApp), Entry(kBookmarkType, sameApp)},
                                Gdk::ACTION_MOVE);

    // The program's own drags carry their nodes here, not in the data.
    olv_->signal_drag_begin().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>&) {
            setDraggedNodes(BookmarkNode::minimumNodeCoverFromNodesInArray(allSelectedItems()));
        },
        true);
    tv_->signal_drag_begin().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>&) {
            // The table is a flat list, so the first number of the path is the row. With nothing
            // selected the index becomes -1, which the drop code tests for.
            auto rows = tv_->get_selection()->get_selected_rows();
            setDraggedRowIndex(rows.empty() ? -1 : rows.front().front());
        },
        true);
    olv_->signal_drag_data_get().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint) {
            const std::string target = data.get_target();
            const std::string address = draggedAddress();
            // A non-empty address implies exactly one dragged node, so this is set wherever the
            // title is read below.
            const Ptr one = draggedNodes_.size() == 1 ? draggedNodes_[0] : nullptr;
            // Tested before the address, so folders and multiple selections can still be dragged
            // within the program. The reply is empty but must be given, as its arrival is what
            // triggers the drop.
            if (target == kBookmarkType)
                data.set(target, 8, reinterpret_cast<const guint8*>(""), 0);
            else if (address.empty())
                return; // only a single bookmark goes out as an address
            else if (target == kURIListType)
                data.set(target, address + "\r\n");
            else if (target == kNetscapeURLType)
                data.set(target, address + "\n" + one->title());
            else
                data.set_text(address);
        },
        false);
    tv_->signal_drag_data_get().connect(
        [](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint) {
            data.set(data.get_target(), 8, reinterpret_cast<const guint8*>(""), 0);
        },
        false);
    // The tree changes only through drops; the views' own row moving would remove rows.
    for (Gtk::TreeView* view : {tv_, olv_})
        view->signal_drag_data_delete().connect(
            [view](const Glib::RefPtr<Gdk::DragContext>&) {
                // Being connected ahead of GTK's own handler, this stops the signal before that
                // handler runs. The drops here never ask for deletion, but another program
                // receiving a bookmark as a move may.
                g_signal_stop_emission_by_name(view->gobj(), "drag-data-delete");
            },
            false);

    // Where a drop at (x, y) would go.
    struct OutlineTarget {
        Ptr item;
        // Stays -1 for a drop onto a folder or below all rows; otherwise it is the index the nodes
        // are inserted at.
        int childIndex = -1;
        Gtk::TreeModel::Path path;
        Gtk::TreeViewDropPosition position = Gtk::TREE_VIEW_DROP_AFTER;
    };
    auto outlineTarget = [this](int x, int y) {
        OutlineTarget t;
        if (!olv_->get_dest_row_at_pos(x, y, t.path, t.position))
            return t; // below the rows: the end of the top level
        Ptr node = nodeAtPath(*olv_, t.path);
        const bool into = t.position == Gtk::TREE_VIEW_DROP_INTO_OR_BEFORE ||
                          t.position == Gtk::TREE_VIEW_DROP_INTO_OR_AFTER;
        if (into && node && node->isList()) {
            t.item = node;
            return t;
        }
        // The middle of a bookmark's row means beside it.
        if (t.position == Gtk::TREE_VIEW_DROP_INTO_OR_BEFORE)
            t.position = Gtk::TREE_VIEW_DROP_BEFORE;
        else if (t.position == Gtk::TREE_VIEW_DROP_INTO_OR_AFTER)
            t.position = Gtk::TREE_VIEW_DROP_AFTER;
        Gtk::TreeModel::Path parent = t.path;
        parent.up();
        // A row at the top level has an empty parent path, and the null item then stands for the
        // shown collection itself.
        t.item = parent.empty() ? nullptr : nodeAtPath(*olv_, parent);
        // For the row at path 2:1, a drop before it gives index 1 and a drop after it gives index
        // 2, both within the item at path 2. The path itself is left alone, as it is needed to
        // highlight the row.
        t.childIndex = t.path.back() + (t.position == Gtk::TREE_VIEW_DROP_AFTER ? 1 : 0);
        return t;
    };
    struct TableTarget {
        BookmarkDrops::TablePosition position = BookmarkDrops::TablePosition::Above;
        int row = 0;
        Gtk::TreeModel::Path path;
        Gtk::TreeViewDropPosition shown = Gtk::TREE_VIEW_DROP_AFTER;
    };
    auto tableTarget = [this](int x, int y, Source source) {
        TableTarget t;
        // Starts as the gap after the last row, which is the answer when the pointer is below the
        // rows. With three rows that is 3, shown as a line after row 2; an empty table has no row
        // to highlight.
        t.row = int(tableStore_->children().size());
        Gtk::TreeViewDropPosition pos;
        if (!tv_->get_dest_row_at_pos(x, y, t.path, pos)) {
            if (t.row > 0) {
                t.path = Gtk::TreeModel::Path();
                t.path.push_back(t.row - 1);
            }
            return t;
        }
        const int row = t.path.back();
        const bool into =
            pos == Gtk::TREE_VIEW_DROP_INTO_OR_BEFORE || pos == Gtk::TREE_VIEW_DROP_INTO_OR_AFTER;
        // A dragged collection cannot land on another one, so for it the middle of a row falls
        // through to the code below and counts as before or after, by the half the pointer is in.
        if (into && source != Source::Collections) {
            t.position = BookmarkDrops::TablePosition::On;
            t.row = row;
            t.shown = pos;
            return t;
        }
        const bool before =
            pos == Gtk::TREE_VIEW_DROP_BEFORE || pos == Gtk::TREE_VIEW_DROP_INTO_OR_BEFORE;
        // Over row 1, the upper part gives gap 1 and the lower part gap 2.
        t.row = before ? row : row + 1;
        t.shown = before ? Gtk::TREE_VIEW_DROP_BEFORE : Gtk::TREE_VIEW_DROP_AFTER;
        return t;
    };
    auto actionFor = [](const Glib::RefPtr<Gdk::DragContext>& context, Source source) {
        // Links from elsewhere are copied: the other program keeps its own.
        if (source == Source::Elsewhere && (context->get_actions() & Gdk::ACTION_COPY))
            return Gdk::ACTION_COPY;
        if (context->get_actions() & Gdk::ACTION_MOVE)
            return Gdk::ACTION_MOVE;
        // Reached when the source offers none of the actions preferred above, for instance only a
        // link.
        return context->get_suggested_action();
    };

    // The answer to a drag moving over a view: where it would land, and with which action.
    auto answer = [actionFor](Gtk::TreeView& view, const Glib::RefPtr<Gdk::DragContext>& context,
                              Source source, bool accepted, const Gtk::TreeModel::Path& path,
                              Gtk::TreeViewDropPosition position, guint time) {
        // An accepted drop can still have no row to mark, as below the last row of the outline.
        if (!accepted || path.empty())
            view.unset_drag_dest_row();
        else
            view.set_drag_dest_row(path, position);
        // Action 0 tells the source that a drop here is refused. Returning true afterwards keeps
        // the tree view's own motion handler from answering a second time.
        context->drag_status(accepted ? actionFor(context, source) : Gdk::DragAction(0), time);
        return true;
    };
    olv_->signal_drag_motion().connect(
        [this, outlineTarget, answer](const Glib::RefPtr<Gdk::DragContext>& context, int x, int y,
                                      guint time) {
            const Source source = sourceOf(context);
            OutlineTarget t = outlineTarget(x, y);
            const bool accepted = !olv_->drag_dest_find_target(context).empty() &&
                                  outlineValidateDrop(source, t.item, t.childIndex);
            return answer(*olv_, context, source, accepted, t.path, t.position, time);
        },
        false);
    tv_->signal_drag_motion().connect(
        [this, tableTarget, answer](const Glib::RefPtr<Gdk::DragContext>& context, int x, int y,
                                    guint time) {
            const Source source = sourceOf(context);
            TableTarget t = tableTarget(x, y, source);
            const bool accepted = !tv_->drag_dest_find_target(context).empty() &&
                                  tableValidateDrop(source, t.position, t.row);
            return answer(*tv_, context, source, accepted, t.path, t.shown, time);
        },
        false);

    // A drop asks for the data; the drop is carried out when it arrives.
    olv_->signal_drag_drop().connect(
        [this, outlineTarget](const Glib::RefPtr<Gdk::DragContext>& context, int x, int y,
                              guint time) {
            OutlineTarget t = outlineTarget(x, y);
            const std::string type = olv_->drag_dest_find_target(context);
            // The rules are asked again, since the drop need not match the last motion. A refused
            // drop must still be finished, or the source is left waiting for its end.
            if (type.empty() || !outlineValidateDrop(sourceOf(context), t.item, t.childIndex)) {
                context->drag_finish(false, false, time);
                return true;
            }
            olv_->drag_get_data(context, type, time);
            return true;
        },
        false);
    olv_->signal_drag_data_received().connect(
        [this, outlineTarget](const Glib::RefPtr<Gdk::DragContext>& context, int x, int y,
                              const Gtk::SelectionData& data, guint, guint time) {
            // Without this the tree view's own handler would also run and try to put the data into
            // its model.
            g_signal_stop_emission_by_name(olv_->gobj(), "drag-data-received");
            OutlineTarget t = outlineTarget(x, y);
            const Source source = sourceOf(context);
            // The program's own drags arrive with no bytes, and a failed transfer has a negative
            // length; both become an empty string.
            const std::string bytes = data.get_length() > 0 ? data.get_data_as_string() : "";
            bool done = false;
            if (outlineValidateDrop(source, t.item, t.childIndex))
                done = outlineAcceptDrop(source, t.item, t.childIndex, data.get_target(), bytes);
            olv_->unset_drag_dest_row();
            // The second argument asks the source to delete its data. It is false even for moves,
            // because outlineAcceptDrop has already changed the tree.
            context->drag_finish(done, false, time);
        },
        false);
    tv_->signal_drag_drop().connect(
        [this, tableTarget](const Glib::RefPtr<Gdk::DragContext>& context, int x, int y,
                            guint time) {
            const Source source = sourceOf(context);
            TableTarget t = tableTarget(x, y, source);
            const std::string type = tv_->drag_dest_find_target(context);
            if (type.empty() || !tableValidateDrop(source, t.position, t.row)) {
                context->drag_finish(false, false, time);
                return true;
            }
            tv_->drag_get_data(context, type, time);
            return true;
        },
        false);
    // The received data is ignored: what is dropped here comes from draggedNodes_ or
    // draggedRowIndex_, and the arrival only says when to act.
    tv_->signal_drag_data_received().connect(
        [this, tableTarget](const Glib::RefPtr<Gdk::DragContext>& context, int x, int y,
                            const Gtk::SelectionData&, guint, guint time) {
            g_signal_stop_emission_by_name(tv_->gobj(), "drag-data-received");
            const Source source = sourceOf(context);
            TableTarget t = tableTarget(x, y, source);
            bool done = false;
            if (tableValidateDrop(source, t.position, t.row))
                done = tableAcceptDrop(source, t.position, t.row);
            tv_->unset_drag_dest_row();
            context->drag_finish(done, false, time);
        },
        false);
}

} // namespace snq
