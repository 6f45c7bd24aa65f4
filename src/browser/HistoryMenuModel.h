// SPDX-License-Identifier: GPL-3.0-or-later
// The History menu as plain data, rebuilt from scratch from the history store each time it
// changes: "Clear History" and a separator; today's first ten items; from the eleventh on, a
// separator and "Earlier Today" holding the rest of today; then, newest first, a separator and a
// submenu titled with the day ("%A, %B %e") for every other day. Entries are titled with the
// item's address. toGioMenu() turns it into the menu the application shows (separators become
// sections). Main thread only.
#pragma once

#include "browser/WebHistory.h"

#include <giomm/icon.h>
#include <giomm/menu.h>

#include <string>
#include <vector>

namespace snq {

class HistoryMenuModel {
  public:
    struct Entry {
        enum class Kind { ClearHistory, Separator, HistoryItem, Submenu };
        Kind kind = Kind::Separator;
        std::string title;
        WebHistory::ItemPtr item;   // HistoryItem: what goToHistoryItem loads
        std::vector<Entry> submenu; // Submenu: its entries (history items only)
    };

    // Today's entries shown directly before the rest goes into "Earlier Today".
    static constexpr std::size_t kItemsBeforeEarlierToday = 10;

    static std::vector<Entry> build(const WebHistory& history);
    static std::vector<Entry> build(const WebHistory& history, WebHistory::Day today);

    // A day's submenu title: full weekday, full month, day of the month padded with a space.
    static std::string titleForDay(WebHistory::Day day);

    // The menu the application shows. "Clear History" sends `clearAction`; a history entry sends
    // `goToAction` with its address as the string target; each entry shows `icon` when given.
    static Glib::RefPtr<Gio::Menu>
    toGioMenu(const std::vector<Entry>& entries,
              const Glib::ustring& clearAction = "app.clearHistory",
              const Glib::ustring& goToAction = "app.goToHistoryItem",
              const Glib::RefPtr<Gio::Icon>& icon = {});
};

} // namespace snq
