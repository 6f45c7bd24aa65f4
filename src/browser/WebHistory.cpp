// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/WebHistory.h"

#include "platform/core/PropertyList.h"
#include "platform/core/UniqueFd.h"
#include "support/MRWFFileManagerExtensions.h"
#include "support/MRWFStringExtensions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <sys/file.h>
#include <cmath>
#include <ctime>
#include <unistd.h>

namespace snq {
namespace {

// The file: a dictionary with a version and the items, most recent first, each with its
// address, title and last visit (a date).
constexpr std::string_view kVersionKey = "WebHistoryFileVersion";
constexpr std::string_view kItemsKey = "WebHistoryItems";
constexpr std::string_view kURLKey = "URLString";
constexpr std::string_view kTitleKey = "title";
constexpr std::string_view kDateKey = "lastVisitedDate";
constexpr int kFileVersion = 1;

WebHistory* gSharedHistory = nullptr; // main thread only

double toSeconds(WebHistory::Clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

WebHistory::Clock::time_point fromSeconds(double s) {
    // A file's date may lie far outside what the clock's nanosecond count holds (1678 to 2262);
    // converting it unchecked is undefined behaviour.
    constexpr double kLimit = 9.2e9;
    s = std::isfinite(s) ? std::clamp(s, -kLimit, kLimit) : 0.0;
    return WebHistory::Clock::time_point(
        std::chrono::duration_cast<WebHistory::Clock::duration>(std::chrono::duration<double>(s)));
}

} // namespace

WebHistory::WebHistory() : WebHistory(Options{}) {}
WebHistory::WebHistory(Options options) : options_(std::move(options)) {
    if (!options_.now)
        options_.now = [] { return Clock::now(); };
}

WebHistory::~WebHistory() {
    if (gSharedHistory == this)
        gSharedHistory = nullptr;
}

WebHistory* WebHistory::optionalSharedHistory() {
    return gSharedHistory;
}
void WebHistory::setOptionalSharedHistory(WebHistory* history) {
    gSharedHistory = history;
}

std::filesystem::path WebHistory::standardFile() {
    auto support = findSystemFolderType(kApplicationSupportFolderType, kUserDomain);
    return (support ? *support : std::filesystem::path(".")) / "sonquill" / "history.plist";
}

bool WebHistory::isExcludedURL(std::string_view url) {
    // Embedding pages, and the empty page, which is no place anybody went to.
    return (hasPrefixIgnoringCase(url, "file://") && hasSuffixIgnoringCase(url, "snq.html")) ||
           isEqualIgnoringCase(url, "about:blank");
}

WebHistory::Day WebHistory::dayOf(Clock::time_point time) {
    std::time_t t = Clock::to_time_t(time);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return Day(std::chrono::year_month_day(std::chrono::year(tm.tm_year + 1900),
                                           std::chrono::month(unsigned(tm.tm_mon + 1)),
                                           std::chrono::day(unsigned(tm.tm_mday))));
}

void WebHistory::insertSorted(ItemPtr item) {
    // Most recent first; among equal times the newer insertion goes first.
    auto at = std::find_if(items_.begin(), items_.end(), [&](const ItemPtr& other) {
        return other->lastVisitedDate <= item->lastVisitedDate;
    });
    items_.insert(at, std::move(item));
}

std::vector<WebHistory::ItemPtr> WebHistory::trim() {
    std::vector<ItemPtr> dropped;
    const auto oldest = options_.now() - std::chrono::days(options_.maxAgeDays);
    auto keep = std::partition(items_.begin(), items_.end(),
                               [&](const ItemPtr& i) { return i->lastVisitedDate >= oldest; });
    dropped.assign(keep, items_.end());
    items_.erase(keep, items_.end());
    if (items_.size() > options_.maxItems) {
        dropped.insert(dropped.end(), items_.begin() + options_.maxItems, items_.end());
        items_.resize(options_.maxItems);
    }
    return dropped;
}

WebHistory::ItemPtr WebHistory::addVisit(std::string_view url, std::string_view title,
                                         Clock::time_point when) {
    if (url.empty() || isExcludedURL(url))
        return nullptr;
    auto item = std::make_shared<WebHistoryItem>();
    item->URLString = std::string(url);
    item->lastVisitedDate = when;
    auto old = std::find_if(items_.begin(), items_.end(),
                            [&](const ItemPtr& i) { return i->URLString == url; });
    if (old != items_.end()) {
        item->title = title.empty() ? (*old)->title : std::string(title);
        items_.erase(old);
    } else {
        item->title = std::string(title);
    }
    insertSorted(item);
    std::vector<ItemPtr> dropped = trim();
    notify(Notification::ItemsAdded, {item});
    if (!dropped.empty())
        notify(Notification::ItemsRemoved, dropped);
    // A visit older than the age limit is dropped again at once.
    return itemForURL(url);
}

void WebHistory::setTitleForURL(std::string_view url, std::string_view title) {
    auto old = std::find_if(items_.begin(), items_.end(),
                            [&](const ItemPtr& i) { return i->URLString == url; });
    if (old == items_.end() || (*old)->title == title)
        return;
    auto item = std::make_shared<WebHistoryItem>(**old);
    item->title = std::string(title);
    *old = item;
    // The menu shows addresses, yet observers may show titles: tell them as of a new visit.
    notify(Notification::ItemsAdded, {item});
}

void WebHistory::removeItems(const std::vector<ItemPtr>& items) {
    std::vector<ItemPtr> removed;
    for (const ItemPtr& item : items) {
        auto at = std::find(items_.begin(), items_.end(), item);
        if (at == items_.end() && item)
            at = std::find_if(items_.begin(), items_.end(),
                              [&](const ItemPtr& i) { return i->URLString == item->URLString; });
        if (at != items_.end()) {
            removed.push_back(*at);
            items_.erase(at);
        }
    }
    if (!removed.empty())
        notify(Notification::ItemsRemoved, removed);
}

void WebHistory::removeAllItems() {
    std::vector<ItemPtr> removed;
    removed.swap(items_);
    notify(Notification::AllItemsRemoved, removed);
}

WebHistory::ItemPtr WebHistory::itemForURL(std::string_view url) const {
    auto at = std::find_if(items_.begin(), items_.end(),
                           [&](const ItemPtr& i) { return i->URLString == url; });
    return at == items_.end() ? nullptr : *at;
}

std::size_t WebHistory::size() const {
    return items_.size();
}

std::vector<WebHistory::Day> WebHistory::orderedLastVisitedDays() const {
    std::vector<Day> days;
    for (const ItemPtr& item : items_) {
        Day d = dayOf(item->lastVisitedDate);
        if (std::find(days.begin(), days.end(), d) == days.end())
            days.push_back(d);
    }
    std::sort(days.begin(), days.end(), std::greater<>());
    return days;
}

std::vector<WebHistory::ItemPtr> WebHistory::orderedItemsLastVisitedOnDay(Day day) const {
    std::vector<ItemPtr> out;
    for (const ItemPtr& item : items_)
        if (dayOf(item->lastVisitedDate) == day)
            out.push_back(item);
    return out;
}

namespace {

// The items of a history file, one per address (the first met), unsorted; nullopt when the file
// is there and readable but holds no history (damaged), an empty list when it is missing or
// unreadable (`*readable` then tells which).
std::optional<std::vector<WebHistory::ItemPtr>> readItems(const std::filesystem::path& file) {
    std::vector<WebHistory::ItemPtr> items;
    auto root = plist::readFile(file);
    const plist::Value* list = root ? root->find(kItemsKey) : nullptr;
    if (!list || !list->is<plist::Array>()) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(file, ec) && ::access(file.c_str(), R_OK) == 0)
            return std::nullopt;
        return items;
    }
    std::set<std::string, std::less<>> seen;
    for (const plist::Value& entry : *list->get<plist::Array>()) {
        const plist::Value* url = entry.find(kURLKey);
        const plist::Value* date = entry.find(kDateKey);
        if (!url || !url->is<std::string>() || !date || !date->is<plist::Date>())
            continue; // a damaged entry is skipped, the others are kept
        const std::string& address = *url->get<std::string>();
        if (address.empty() || WebHistory::isExcludedURL(address) || !seen.insert(address).second)
            continue;
        auto item = std::make_shared<WebHistoryItem>();
        item->URLString = address;
        if (const plist::Value* title = entry.find(kTitleKey); title && title->is<std::string>())
            item->title = *title->get<std::string>();
        item->lastVisitedDate = fromSeconds(date->get<plist::Date>()->secondsSince1970);
        items.push_back(std::move(item));
    }
    return items;
}

// Holds an exclusive lock beside the history file while it is merged and written, so that two
// instances saving at once do not lose each other's visits.
class HistoryFileLock {
  public:
    explicit HistoryFileLock(const std::filesystem::path& file) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        std::filesystem::path lock = file;
        lock += ".lock";
        fd_ = UniqueFd::open(lock, O_RDWR | O_CREAT, 0600);
        if (fd_)
            while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
    }

  private:
    UniqueFd fd_; // closing it releases the lock
};

} // namespace

bool WebHistory::loadFromFile(const std::filesystem::path& file) {
    items_.clear();
    onDisk_.clear();
    bool ok = false;
    auto items = readItems(file);
    if (!items) {
        // A file that is there and readable but holds no history is damaged: kept aside, so that
        // saving this session's history does not overwrite it.
        plist::moveDamagedFileAside(file);
    } else {
        std::error_code ec;
        ok = std::filesystem::exists(file, ec) ? ::access(file.c_str(), R_OK) == 0 : false;
        for (ItemPtr& item : *items) {
            onDisk_[item->URLString] = item->lastVisitedDate;
            insertSorted(std::move(item));
        }
        trim();
    }
    notify(Notification::Loaded, items_);
    return ok;
}

bool WebHistory::mergeAndSaveToFile(const std::filesystem::path& file) {
    HistoryFileLock lock(file);
    auto theirs = readItems(file);
    if (!theirs) {
        plist::moveDamagedFileAside(file);
        theirs.emplace();
    }
    // A three-way merge: what the file held when this store last read or wrote it (onDisk_),
    // what the store holds, and what the file holds now (another instance may have written).
    std::vector<ItemPtr> added, removed;
    std::map<std::string, ItemPtr, std::less<>> onDiskNow;
    for (const ItemPtr& item : *theirs)
        onDiskNow.emplace(item->URLString, item);
    for (auto it = items_.begin(); it != items_.end();) {
        const auto there = onDiskNow.find((*it)->URLString);
        const auto seen = onDisk_.find((*it)->URLString);
        if (there == onDiskNow.end() && seen != onDisk_.end() &&
            (*it)->lastVisitedDate <= seen->second) {
            // Removed by another instance, and not visited here since.
            removed.push_back(*it);
            it = items_.erase(it);
            continue;
        }
        if (there != onDiskNow.end() && there->second->lastVisitedDate > (*it)->lastVisitedDate) {
            *it = there->second; // a later visit made elsewhere
            added.push_back(*it);
        }
        ++it;
    }
    for (auto& [address, item] : onDiskNow) {
        if (itemForURL(address))
            continue;
        const auto seen = onDisk_.find(address);
        if (seen != onDisk_.end() && item->lastVisitedDate <= seen->second)
            continue; // removed here, and not visited elsewhere since
        added.push_back(item);
        items_.push_back(item);
    }
    std::stable_sort(items_.begin(), items_.end(), [](const ItemPtr& a, const ItemPtr& b) {
        return a->lastVisitedDate > b->lastVisitedDate;
    });
    std::vector<ItemPtr> dropped = trim();
    removed.insert(removed.end(), dropped.begin(), dropped.end());
    if (!added.empty())
        notify(Notification::ItemsAdded, added);
    if (!removed.empty())
        notify(Notification::ItemsRemoved, removed);
    if (!saveToFile(file))
        return false;
    onDisk_.clear();
    for (const ItemPtr& item : items_)
        onDisk_[item->URLString] = item->lastVisitedDate;
    return true;
}

bool WebHistory::saveToFile(const std::filesystem::path& file) const {
    plist::Array list;
    list.reserve(items_.size());
    for (const ItemPtr& item : items_) {
        plist::Dict entry;
        entry.emplace(kURLKey, item->URLString);
        entry.emplace(kTitleKey, item->title);
        entry.emplace(kDateKey, plist::Date{toSeconds(item->lastVisitedDate)});
        list.emplace_back(std::move(entry));
    }
    plist::Dict root;
    root.emplace(kVersionKey, kFileVersion);
    root.emplace(kItemsKey, std::move(list));
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    return plist::writeFileAtomically(file, plist::Value(std::move(root)));
}

WebHistory::ObserverId WebHistory::addObserver(Observer observer) {
    ObserverId id = nextObserverId_++;
    observers_.emplace_back(id, std::move(observer));
    return id;
}

void WebHistory::removeObserver(ObserverId id) {
    std::erase_if(observers_, [&](const auto& o) { return o.first == id; });
}

void WebHistory::notify(Notification n, const std::vector<ItemPtr>& items) {
    // A copy: an observer may add or remove observers (a window closing) while being told.
    auto observers = observers_;
    for (auto& [id, observer] : observers)
        observer(n, items);
}

} // namespace snq
