// SPDX-License-Identifier: GPL-3.0-or-later
// One node of the bookmark tree: the root, a collection, a folder (all three lists) or a
// bookmark (a leaf). A node keeps every property it was given, known or not, so a file written by
// another program comes back out with the keys this program does not use. A list owns its
// children; a child refers back to its parent without owning it. Main thread only; no GUI here.
#pragma once

#include "platform/core/PropertyList.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

class BookmarkNode : public std::enable_shared_from_this<BookmarkNode> {
  public:
    using Ptr = std::shared_ptr<BookmarkNode>;

    // The keys of a node's properties.
    static constexpr std::string_view kTypeKey = "WebBookmarkType";
    static constexpr std::string_view kUUIDKey = "WebBookmarkUUID";
    static constexpr std::string_view kFileVersionKey = "WebBookmarkFileVersion";
    static constexpr std::string_view kChildrenKey = "Children";
    static constexpr std::string_view kTitleKey = "Title";
    static constexpr std::string_view kURLStringKey = "URLString";
    static constexpr std::string_view kURIDictionaryKey = "URIDictionary";
    static constexpr std::string_view kURITitleKey = "title";
    static constexpr std::string_view kLastVisitedDateKey = "lastVisitedDate";
    static constexpr std::string_view kTypeList = "WebBookmarkTypeList";
    static constexpr std::string_view kTypeLeaf = "WebBookmarkTypeLeaf";

    static Ptr nodeRoot();
    static Ptr nodeListWithTitle(std::string_view title);
    // A bookmark created now: "lastVisitedDate" is the present time as "%.1f" seconds since
    // 1 January 2001 UTC, and the address is also kept under the empty key.
    static Ptr nodeLeafWithTitle(std::string_view title, std::string_view URLString);
    static Ptr nodeLeafWithTitle(std::string_view title) { return nodeLeafWithTitle(title, ""); }
    // A fresh globally unique string of at most 36 characters.
    static std::string UUID();
    // "%.1f" seconds since 1 January 2001 00:00 UTC of a time given in seconds since 1970.
    static std::string lastVisitedDateText(double secondsSince1970);

    // The nodes of `nodes` that are not inside another of them, in order of first appearance:
    // a folder dragged or deleted with things inside it acts alone.
    static std::vector<Ptr> minimumNodeCoverFromNodesInArray(const std::vector<Ptr>& nodes);

    // The tree of a property-list dictionary. Every key is kept. A list's "Children" become
    // nodes when it is an array of dictionaries; otherwise the value is kept as it stands and
    // the list shows no children.
    static Ptr fromPropertyList(const plist::Dict& dictionary, BookmarkNode* parent = nullptr);
    // The property-list dictionary of the node and everything below it.
    plist::Dict toPropertyList() const;

    BookmarkNode(const BookmarkNode&) = delete;
    BookmarkNode& operator=(const BookmarkNode&) = delete;

    // A property (null when absent). "Children" of a list is not a property: see children().
    const plist::Value* objectForKey(std::string_view key) const;
    void setObjectForKey(std::string_view key, plist::Value value);
    // The number of properties, "Children" included.
    std::size_t count() const;
    // A shallow copy of the properties, without "Children".
    const plist::Dict& dictionary() const { return properties_; }

    BookmarkNode* parent() const { return parent_.lock().get(); }
    Ptr parentPtr() const { return parent_.lock(); }
    void setParent(BookmarkNode* parent);

    bool isList() const;
    bool isLeaf() const;

    const std::vector<Ptr>& children() const { return children_; }
    Ptr childAtIndex(std::size_t index) const;
    // The index of that very node; nullopt when it is not a child.
    std::optional<std::size_t> indexOfChild(const BookmarkNode* child) const;
    void addChild(Ptr child);
    void addChildren(const std::vector<Ptr>& children);
    void insertChild(Ptr child, std::size_t index);
    void insertChildren(const std::vector<Ptr>& children, std::size_t index);
    // Removes that very node and clears its parent.
    void removeChild(const BookmarkNode* child);
    // Removes the child at the index; its parent reference is left as it was (a move puts it
    // straight back).
    void removeChildAtIndex(std::size_t index);
    // `to` counts positions before the move: 0→3 in four children gives 1, 2, 0, 3.
    void moveChildFromIndex(std::size_t from, std::size_t to);

    // True when `node` is this node or one of its ancestors.
    bool isDescendantOfNode(const BookmarkNode* node) const;
    bool isDescendantOfNodeInArray(const std::vector<Ptr>& nodes) const;

    // The name shown: a bookmark's URIDictionary "title", a list's Title.
    std::string title() const;
    void setTitle(std::string_view title);
    std::string URLString() const;
    void setURLString(std::string_view address);
    std::string UUIDString() const;

  private:
    BookmarkNode() = default;
    static Ptr make();
    std::string stringForKey(std::string_view key) const;

    std::weak_ptr<BookmarkNode> parent_;
    plist::Dict properties_;
    std::vector<Ptr> children_;
};

} // namespace snq
