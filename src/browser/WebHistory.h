// SPDX-License-Identifier: GPL-3.0-or-later
// The browser's history store: one item per address with its page title and last visit, grouped
// by calendar day (local time), most recent first within a day. One store is shared by every
// browser window of the process; it is read from "history.plist" at start-up and merged into the
// file shortly after every change and at shutdown, so a crash loses nothing and instances that
// run side by side keep each other's visits. It keeps at most `maxItems` items and nothing older than `maxAgeDays` days. Embedding
// pages (file://....snq.html) never enter it; the stream address recorded beside them does.
//
// Observers are told of the four changes (loaded, items added, items removed, all removed)
// synchronously, on the thread that made the change. Main thread only; no GUI here.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

struct WebHistoryItem {
    std::string URLString;
    std::string title;
    std::chrono::system_clock::time_point lastVisitedDate;
};

class WebHistory {
  public:
    using Clock = std::chrono::system_clock;
    // Items are shared with the menus that show them; an item is never changed in place once
    // handed out (a new visit replaces it with a new item).
    using ItemPtr = std::shared_ptr<const WebHistoryItem>;
    // A calendar day of the local time zone.
    using Day = std::chrono::local_days;

    enum class Notification { Loaded, ItemsAdded, ItemsRemoved, AllItemsRemoved };
    using Observer = std::function<void(Notification, const std::vector<ItemPtr>& items)>;
    using ObserverId = std::uint64_t;

    struct Options {
        std::size_t maxItems = 1000;
        int maxAgeDays = 30;
        // The time "now" (tests set it to make days and ages of their choosing).
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
    };

    WebHistory();
    explicit WebHistory(Options options);
    ~WebHistory();
    WebHistory(const WebHistory&) = delete;
    WebHistory& operator=(const WebHistory&) = delete;

    // The store the browser windows record their visits into; null until one is set.
    static WebHistory* optionalSharedHistory();
    // The caller keeps `history` alive while it is shared (null to share none).
    static void setOptionalSharedHistory(WebHistory* history);

    // "history.plist" in the application support folder.
    static std::filesystem::path standardFile();

    // True for an address that may not enter the history: an embedding page (lower-cased, it
    // begins with "file://" and ends with "snq.html") or "about:blank".
    static bool isExcludedURL(std::string_view url);

    // Records a visit: an item for the address is added, or the existing one is replaced by one
    // with the new title (when `title` is not empty) and time. Observers get ItemsAdded. Returns
    // the item, or null when the address is empty or excluded.
    ItemPtr addVisit(std::string_view url, std::string_view title, Clock::time_point when);
    ItemPtr addVisit(std::string_view url, std::string_view title) {
        return addVisit(url, title, options_.now());
    }
    // Gives the item of `url` a new title (the page's title arrives after the visit started).
    void setTitleForURL(std::string_view url, std::string_view title);

    void removeItems(const std::vector<ItemPtr>& items);
    void removeAllItems();

    ItemPtr itemForURL(std::string_view url) const;
    std::size_t size() const;

    // Days that have items, most recent first.
    std::vector<Day> orderedLastVisitedDays() const;
    // The items of one day, most recent first.
    std::vector<ItemPtr> orderedItemsLastVisitedOnDay(Day day) const;
    // The local calendar day of a time.
    static Day dayOf(Clock::time_point time);
    Day today() const { return dayOf(options_.now()); }

    // Replaces the contents with the file's (a missing or unreadable file leaves the store
    // empty) and tells observers Loaded. False when the file could not be read; a file that is
    // there but is no history (damaged) is moved aside first, so that saving cannot overwrite it.
    bool loadFromFile(const std::filesystem::path& file);
    // Writes the store atomically. False on failure; the old file is then left as it was.
    bool saveToFile(const std::filesystem::path& file) const;
    // Merges what the file holds now (another instance may have written it since this store
    // read or wrote it: its new visits are taken in, its removals made here too, this store's
    // own visits and removals kept) and writes the result atomically, under a lock beside the
    // file. Observers are told what the merge added and removed. False when it could not be
    // written. Blocking (file I/O).
    bool mergeAndSaveToFile(const std::filesystem::path& file);

    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

  private:
    void insertSorted(ItemPtr item);
    // Drops what is over the limits; the dropped items.
    std::vector<ItemPtr> trim();
    void notify(Notification n, const std::vector<ItemPtr>& items);

    Options options_;
    // All items, most recent visit first; one per address.
    std::vector<ItemPtr> items_;
    std::vector<std::pair<ObserverId, Observer>> observers_;
    // Each address of the file, with its visit, as this store last read or wrote it.
    std::map<std::string, Clock::time_point, std::less<>> onDisk_;
    ObserverId nextObserverId_ = 1;
};

} // namespace snq
