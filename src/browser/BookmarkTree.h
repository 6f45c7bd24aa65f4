// SPDX-License-Identifier: GPL-3.0-or-later
// The bookmark tree of the run and its file, "bookmarks.plist" in the application support
// folder, with every change the bookmarks window can make. The tree in memory is the truth: each
// change ends with save(), which tells the observers (the Bookmarks menu is rebuilt) and then
// rewrites the whole file atomically. Nothing is written until the first change.
//
// A file that is there but cannot be used (not a property list, not a dictionary of the bookmark
// layout, a folder, unreadable) is never overwritten: it is renamed aside to
// "bookmarks.plist.damaged-<date>" and the run starts from the initial tree, with a problem text
// to show the user once. When it cannot even be renamed, nothing is saved during the run.
//
// Main thread only; no GUI here.
#pragma once

#include "browser/BookmarkNode.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

class BookmarkTree {
  public:
    using Ptr = BookmarkNode::Ptr;

    // "bookmarks.plist" in the application support folder.
    static std::filesystem::path standardFile();
    // A root holding one empty collection titled "Sonquill".
    static Ptr initialTree();
    // True when `dictionary` is a root of the bookmark layout (a list).
    static bool isBookmarkRoot(const plist::Dict& dictionary);

    explicit BookmarkTree(std::filesystem::path file);
    BookmarkTree(const BookmarkTree&) = delete;
    BookmarkTree& operator=(const BookmarkTree&) = delete;

    // Reads the file, or makes the initial tree (see above); then tells the observers.
    void load();
    // Tells the observers, then writes the tree. False when the file could not be written (the
    // tree and the menu stay as they are); the first failure of the run also sets problem().
    bool save();

    const Ptr& root() const { return root_; }
    const std::filesystem::path& file() const { return file_; }
    // What the user should be told about the file, once ("" when all is well); taken by the
    // window, which shows it.
    std::string takeProblem();
    // Where a damaged file was kept ("" when none was).
    const std::filesystem::path& keptAside() const { return keptAside_; }
    bool savingBlocked() const { return savingBlocked_; }

    // Told after every load and before every write.
    void addObserver(std::function<void()> observer);

    // ---- the window's changes (each saves unless said otherwise) ---------------------------

    // Appends a new collection "Untitled folder" to the root; not saved (naming it saves).
    Ptr addListToRoot();
    // Appends to the top level of `collection`; not saved (naming them saves).
    Ptr addListTo(BookmarkNode& collection);
    Ptr addLeafTo(BookmarkNode& collection, std::string_view URLString);

    // The value an edited cell stores: the remembered value when the new one is "" and a value
    // was remembered (clearing a field restores it), else the new value.
    static std::string valueToStore(const std::string* remembered, const std::string& edited);
    enum class Field { Name, Address };
    // Stores an edit and saves when the stored value differs from the remembered one (or
    // nothing was remembered). A folder has no address. True when it saved.
    bool storeEdit(BookmarkNode& node, Field field, const std::string* remembered,
                   const std::string& edited);

    // Removes the minimum cover of `nodes` from their parents, then saves.
    void deleteNodes(const std::vector<Ptr>& nodes);

  private:
    void notify();

    std::filesystem::path file_;
    Ptr root_;
    std::filesystem::path keptAside_;
    std::string problem_;
    bool savingBlocked_ = false;
    bool saveFailureReported_ = false;
    std::vector<std::function<void()>> observers_;
};

} // namespace snq
