// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/HistoryMenuModel.h"

#include "platform/core/I18n.h"

#include <giomm/menuitem.h>

#include <algorithm>
#include <ctime>

namespace snq {
namespace {

using Entry = HistoryMenuModel::Entry;

Entry itemEntry(const WebHistory::ItemPtr& item) {
    Entry e;
    e.kind = Entry::Kind::HistoryItem;
    // The page's title where it had one, which says more than its address.
    e.title = item->title.empty() ? item->URLString : item->title;
    e.item = item;
    return e;
}

// A default-constructed Entry already has Kind::Separator, so no field needs setting here;
// changing that default in the header would change what this returns.
Entry separator() {
    return Entry{};
}

// Appends entries up to the next separator (or the end) as one section of `menu`; returns the
// position after it.
std::size_t addSection(const Glib::RefPtr<Gio::Menu>& menu, const std::vector<Entry>& entries,
                       std::size_t from, const Glib::ustring& clearAction,
                       const Glib::ustring& goToAction, const Glib::RefPtr<Gio::Icon>& icon);

// Works together with addSection(), which is why that one is declared first: a submenu entry calls
// addSection() for its own entries, which calls back here for each of them, so the recursion goes
// as deep as the entries nest. A Separator yields a null pointer, but addSection() stops before
// separators and so never passes one on.
Glib::RefPtr<Gio::MenuItem> menuItemFor(const Entry& e, const Glib::ustring& clearAction,
                                        const Glib::ustring& goToAction,
                                        const Glib::RefPtr<Gio::Icon>& icon) {
    switch (e.kind) {
    case Entry::Kind::ClearHistory:
        return Gio::MenuItem::create(e.title, clearAction);
    case Entry::Kind::HistoryItem: {
        // Menus read "_" as a mnemonic mark: an address shows its underscores doubled.
        std::string label;
        // The title "a_b" becomes the label "a__b". Going byte by byte is fine for UTF-8, since no
        // byte of a multi-byte character equals '_'.
        for (char c : e.title) {
            label += c;
            if (c == '_')
                label += '_';
        }
        auto item = Gio::MenuItem::create(Glib::ustring(label), "");
        // The target carries the item's address unchanged, never the label with its doubled
        // underscores. A HistoryItem entry must have a non-null item, as it is dereferenced here.
        item->set_action_and_target(goToAction,
                                    Glib::Variant<Glib::ustring>::create(e.item->URLString));
        if (icon)
            item->set_icon(icon);
        return item;
    }
    case Entry::Kind::Submenu: {
        auto sub = Gio::Menu::create();
        std::size_t i = 0;
        while (i < e.submenu.size())
            i = addSection(sub, e.submenu, i, clearAction, goToAction, icon);
        return Gio::MenuItem::create(e.title, sub);
    }
    case Entry::Kind::Separator:
        break;
    }
    return {};
}

std::size_t addSection(const Glib::RefPtr<Gio::Menu>& menu, const std::vector<Entry>& entries,
                       std::size_t from, const Glib::ustring& clearAction,
                       const Glib::ustring& goToAction, const Glib::RefPtr<Gio::Icon>& icon) {
    auto section = Gio::Menu::create();
    std::size_t i = from;
    for (; i < entries.size() && entries[i].kind != Entry::Kind::Separator; ++i)
        section->append_item(menuItemFor(entries[i], clearAction, goToAction, icon));
    // A leading separator, or two in a row, gives an empty section, which is dropped.
    if (section->get_n_items() > 0)
        menu->append_section(section);
    // Stepping over the separator is what makes the callers' loops advance. For {Clear, Separator,
    // A, B}, a call from 0 returns 2 and a call from 2 returns 4, the size, which ends the loop.
    return i < entries.size() ? i + 1 : i;
}

} // namespace

std::string HistoryMenuModel::titleForDay(WebHistory::Day day) {
    std::chrono::year_month_day ymd(day);
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so May 2024 is stored as 124 and 4.
    tm.tm_year = int(ymd.year()) - 1900;
    tm.tm_mon = int(unsigned(ymd.month())) - 1;
    tm.tm_mday = int(unsigned(ymd.day()));
    // Noon keeps the date from slipping to a neighbouring day when daylight saving shifts the
    // clock by an hour; -1 below lets mktime work out whether it applies.
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    std::mktime(&tm); // fills in the weekday
    char buf[128];
    // The weekday and month names follow the program's time locale. A result that does not fit the
    // buffer makes strftime return 0, and the title is then empty.
    std::size_t n = std::strftime(buf, sizeof buf, "%A, %B %e", &tm);
    return std::string(buf, n);
}

std::vector<Entry> HistoryMenuModel::build(const WebHistory& history) {
    return build(history, history.today());
}

std::vector<Entry> HistoryMenuModel::build(const WebHistory& history, WebHistory::Day today) {
    std::vector<Entry> menu;
    Entry clear;
    clear.kind = Entry::Kind::ClearHistory;
    clear.title = _("Clear History");
    menu.push_back(std::move(clear));
    menu.push_back(separator());

    std::vector<WebHistory::ItemPtr> todays = history.orderedItemsLastVisitedOnDay(today);
    Entry earlier;
    for (std::size_t i = 0; i < todays.size(); ++i) {
        if (i < kItemsBeforeEarlierToday) {
            menu.push_back(itemEntry(todays[i]));
            continue;
        }
        // With 12 items today, indexes 0 to 9 go straight into the menu, and 10 and 11 into this
        // submenu. Setting the kind also marks the submenu as used: it stays Separator when there
        // are ten items or fewer, and the test after the loop then adds nothing.
        if (i == kItemsBeforeEarlierToday) {
            earlier.kind = Entry::Kind::Submenu;
            earlier.title = _("Earlier Today");
        }
        earlier.submenu.push_back(itemEntry(todays[i]));
    }
    if (earlier.kind == Entry::Kind::Submenu) {
        menu.push_back(separator());
        menu.push_back(std::move(earlier));
    }

    std::vector<WebHistory::Day> days = history.orderedLastVisitedDays();
    // Sorted ascending and walked backwards, the days come out newest first whatever order the
    // history returned them in.
    std::sort(days.begin(), days.end());
    for (auto d = days.rbegin(); d != days.rend(); ++d) {
        // Today's items are already in the menu above. The comparison is for equality only, so a
        // day later than `today` still gets its own submenu.
        if (*d == today)
            continue;
        Entry day;
        day.kind = Entry::Kind::Submenu;
        day.title = titleForDay(*d);
        for (const auto& item : history.orderedItemsLastVisitedOnDay(*d))
            day.submenu.push_back(itemEntry(item));
        menu.push_back(separator());
        menu.push_back(std::move(day));
    }
    return menu;
}

Glib::RefPtr<Gio::Menu> HistoryMenuModel::toGioMenu(const std::vector<Entry>& entries,
                                                    const Glib::ustring& clearAction,
                                                    const Glib::ustring& goToAction,
                                                    const Glib::RefPtr<Gio::Icon>& icon) {
    auto menu = Gio::Menu::create();
    std::size_t i = 0;
    while (i < entries.size())
        i = addSection(menu, entries, i, clearAction, goToAction, icon);
    return menu;
}

} // namespace snq
