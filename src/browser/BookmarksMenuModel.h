// SPDX-License-Identifier: GPL-3.0-or-later
// The bookmark tree menu as plain data, rebuilt from scratch after every load and save: one
// folder entry per collection, each holding its bookmarks (visitLeaf with the address) and its
// folders as submenus, in the tree's order. toGioMenu() turns it into the menu hung under the
// Bookmarks menu of the menu bar. Main thread only.
#pragma once

#include "browser/BookmarkNode.h"

#include <giomm/icon.h>
#include <giomm/menu.h>

#include <string>
#include <vector>

namespace snq {

class BookmarksMenuModel {
  public:
    struct Entry {
        enum class Kind { Bookmark, Folder };
        Kind kind = Kind::Bookmark;
        std::string title;
        std::string URLString;      // Bookmark: what visitLeaf opens
        std::vector<Entry> submenu; // Folder: its entries
    };

    // A title longer than this shows shortened with an ellipsis (the tree keeps it whole).
    static constexpr std::size_t kMaxTitleCharacters = 80;

    // The entries of a list's menu (the root's: one folder per collection).
    static std::vector<Entry> build(const BookmarkNode& list);

    // A menu label: shortened as above, its underscores doubled (menus read "_" as a mnemonic).
    static std::string menuLabel(const std::string& title);

    // The menu: a bookmark sends `visitAction` with its address as the string target and shows
    // `bookmarkIcon`; a folder shows `folderIcon` and opens its submenu.
    static Glib::RefPtr<Gio::Menu> toGioMenu(const std::vector<Entry>& entries,
                                             const Glib::ustring& visitAction = "app.visitLeaf",
                                             const Glib::RefPtr<Gio::Icon>& bookmarkIcon = {},
                                             const Glib::RefPtr<Gio::Icon>& folderIcon = {});
};

} // namespace snq
