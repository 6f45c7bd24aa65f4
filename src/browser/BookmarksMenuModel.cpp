// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/BookmarksMenuModel.h"

#include <giomm/menuitem.h>
#include <glib.h>

namespace snq {
namespace {

// The GLib character functions used below, and string variants, require valid UTF-8. Valid text is
// returned unchanged, and the repaired copy is freed here.
std::string validUtf8(const std::string& text) {
    if (g_utf8_validate(text.data(), gssize(text.size()), nullptr))
        return text;
    gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
    std::string result(valid);
    g_free(valid);
    return result;
}

} // namespace

// Recurses depth first and copies titles and addresses, so the entries stay usable after the tree
// changes, though they then show its former state.
std::vector<BookmarksMenuModel::Entry> BookmarksMenuModel::build(const BookmarkNode& list) {
    std::vector<Entry> entries;
    entries.reserve(list.children().size());
    for (const BookmarkNode::Ptr& child : list.children()) {
        Entry e;
        e.title = child->title();
        if (child->isLeaf()) {
            e.kind = Entry::Kind::Bookmark;
            e.URLString = child->URLString();
        } else {
            // A node of no known type is shown as a folder without children.
            e.kind = Entry::Kind::Folder;
            e.submenu = build(*child);
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

std::string BookmarksMenuModel::menuLabel(const std::string& title) {
    // Invalid UTF-8 from a foreign file is shown with replacement characters, not refused.
    std::string text = validUtf8(title);
    // The limit counts characters, not bytes. A title of 80 is left whole, while one of 81 keeps
    // its first 79 and gains the ellipsis, making 80 again.
    if (g_utf8_strlen(text.data(), gssize(text.size())) > glong(kMaxTitleCharacters)) {
        // Turns a character position into a byte position, so the cut never falls inside a
        // multi-byte character.
        const char* cut = g_utf8_offset_to_pointer(text.data(), glong(kMaxTitleCharacters - 1));
        text = text.substr(0, std::size_t(cut - text.data())) + "\u2026";
    }
    std::string label;
    label.reserve(text.size());
    // Going byte by byte is enough, because bytes of multi-byte UTF-8 characters never equal these
    // ASCII ones. Doubling comes after the cut, so a pair of underscores is not split: "my_radio"
    // becomes "my__radio".
    for (char c : text) {
        // A menu item is one line.
        if (c == '\n' || c == '\r' || c == '\t') {
            label += ' ';
            continue;
        }
        label += c;
        if (c == '_')
            label += '_';
    }
    return label;
}

Glib::RefPtr<Gio::Menu> BookmarksMenuModel::toGioMenu(const std::vector<Entry>& entries,
                                                      const Glib::ustring& visitAction,
                                                      const Glib::RefPtr<Gio::Icon>& bookmarkIcon,
                                                      const Glib::RefPtr<Gio::Icon>& folderIcon) {
    auto menu = Gio::Menu::create();
    for (const Entry& e : entries) {
        Glib::RefPtr<Gio::MenuItem> item;
        if (e.kind == Entry::Kind::Bookmark) {
            item = Gio::MenuItem::create(menuLabel(e.title), "");
            // The address travels as a variant target and not inside a detailed action string,
            // where its punctuation would be parsed.
            item->set_action_and_target(
                visitAction, Glib::Variant<Glib::ustring>::create(validUtf8(e.URLString)));
            if (bookmarkIcon)
                item->set_icon(bookmarkIcon);
        } else {
            // The submenu is complete before its item is made. A folder without entries still gets
            // an item, with an empty submenu.
            item = Gio::MenuItem::create(
                menuLabel(e.title), toGioMenu(e.submenu, visitAction, bookmarkIcon, folderIcon));
            if (folderIcon)
                item->set_icon(folderIcon);
        }
        menu->append_item(item);
    }
    return menu;
}

} // namespace snq
