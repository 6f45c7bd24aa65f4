// SPDX-License-Identifier: GPL-3.0-or-later
// The history store (visits, days, limits, notifications, its file) and the History menu built
// from it.
#include "browser/WebHistory.h"
#include "browser/HistoryMenuModel.h"

#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <giomm/init.h>

namespace snq {
namespace {

using namespace std::chrono;
using Kind = HistoryMenuModel::Entry::Kind;

// Noon, local time, on a day of December 2026: far from midnight, so hours added in a test stay
// on the same day in any time zone.
system_clock::time_point localNoon(int day, int month = 12, int year = 2026) {
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so December is passed as 12 and stored as 11.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    // A negative value lets mktime work out whether daylight saving time applies on that date; a
    // fixed one could move the result by an hour.
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm));
}

// Gives a store a clock that stands still, so that "today" and the age limit do not depend on when
// the test runs. The lambda holds its own copy of the time, as the options outlive this call.
WebHistory::Options at(system_clock::time_point now) {
    WebHistory::Options o;
    o.now = [now] { return now; };
    return o;
}

std::vector<std::string> urls(const std::vector<WebHistory::ItemPtr>& items) {
    std::vector<std::string> out;
    for (const auto& i : items)
        out.push_back(i->URLString);
    return out;
}

TEST(WebHistoryTest, VisitsAreGroupedByDayMostRecentFirstAndARevisitMovesTheItem) {
    const auto now = localNoon(17);
    WebHistory h(at(now));
    h.addVisit("http://a/", "A", now - hours(3));
    h.addVisit("http://b/", "B", now - hours(2));
    h.addVisit("http://old/", "Old", now - days(1));
    h.addVisit("http://a/", "", now - hours(1)); // a new visit without a title keeps the old one

    EXPECT_EQ(h.size(), 3u);
    EXPECT_EQ(urls(h.orderedItemsLastVisitedOnDay(h.today())),
              (std::vector<std::string>{"http://a/", "http://b/"}));
    EXPECT_EQ(h.itemForURL("http://a/")->title, "A");
    // Days with no visits do not appear, and the newest comes first.
    ASSERT_EQ(h.orderedLastVisitedDays().size(), 2u);
    EXPECT_EQ(h.orderedLastVisitedDays()[0], h.today());
    EXPECT_EQ(urls(h.orderedItemsLastVisitedOnDay(h.today() - days(1))),
              (std::vector<std::string>{"http://old/"}));

    h.setTitleForURL("http://b/", "Bee");
    EXPECT_EQ(h.itemForURL("http://b/")->title, "Bee");
}

// Both conditions must hold, the file scheme and the .snq.html ending, each compared without
// regard to case. The third and fourth rows meet just one of them and are let in.
TEST(WebHistoryTest, EmbeddingPagesNeverEnter) {
    const struct {
        const char* url;
        bool excluded;
    } cases[] = {
        {"file:///tmp/snqAbc123.snq.html", true},
        {"FILE:///tmp/snqAbc123.SNQ.HTML", true},
        {"file:///tmp/page.html", false},
        {"http://host/x.snq.html", false},
        {"mms://host/stream", false},
    };
    // One store for all cases, so that the size at the end counts everything that got in.
    WebHistory h;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(WebHistory::isExcludedURL(c.url), c.excluded);
        // A null result is how addVisit tells its caller that the address was refused.
        EXPECT_EQ(h.addVisit(c.url, "t") == nullptr, c.excluded);
    }
    // Five addresses less the two excluded.
    EXPECT_EQ(h.size(), 3u);
}

TEST(WebHistoryTest, ObserversHearTheFourNotifications) {
    WebHistory h;
    std::vector<std::pair<WebHistory::Notification, std::size_t>> heard;
    // Only the kind and the number of items are noted, which is enough to compare the whole
    // sequence at the end.
    auto id = h.addObserver([&](WebHistory::Notification n, const auto& items) {
        heard.emplace_back(n, items.size());
    });
    auto a = h.addVisit("http://a/", "A");
    h.addVisit("http://b/", "B");
    h.removeItems({a});
    h.removeAllItems();
    test::TempDir dir;
    // Loading tells the observers even when there is no file to read, with no items.
    h.loadFromFile(dir / "missing.plist");
    h.removeObserver(id);
    // Made after the observer was removed, so this visit must not show up in the list below.
    h.addVisit("http://c/", "C");

    using N = WebHistory::Notification;
    EXPECT_EQ(heard, (std::vector<std::pair<N, std::size_t>>{{N::ItemsAdded, 1},
                                                             {N::ItemsAdded, 1},
                                                             {N::ItemsRemoved, 1},
                                                             {N::AllItemsRemoved, 1},
                                                             {N::Loaded, 0}}));
}

TEST(WebHistoryTest, TheFileKeepsAddressTitleAndVisitAndBadFilesLeaveTheStoreEmpty) {
    test::TempDir dir;
    const auto now = localNoon(17);
    // The folder "sub" does not exist yet; saving has to create it.
    const auto file = dir / "sub" / "history.plist";
    {
        // The inner scope ends this store before the next one loads, so what is checked below can
        // only have come from the file.
        WebHistory h(at(now));
        h.addVisit("http://a/", "Ä title & <more>", now - minutes(5));
        h.addVisit("http://b/", "", now - days(2));
        ASSERT_TRUE(h.saveToFile(file));
    }
    WebHistory loaded(at(now));
    ASSERT_TRUE(loaded.loadFromFile(file));
    ASSERT_EQ(loaded.size(), 2u);
    auto a = loaded.itemForURL("http://a/");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->title, "Ä title & <more>");
    // The cast drops fractions of a second, so a difference of less than one second either way
    // still counts as 0.
    EXPECT_EQ(duration_cast<seconds>(a->lastVisitedDate - (now - minutes(5))).count(), 0);
    // One visit five minutes ago and one two days ago: the dates must survive, not just the
    // addresses.
    EXPECT_EQ(loaded.orderedLastVisitedDays().size(), 2u);

    using namespace std::string_literals;
    // The texts are std::string literals because a plain one would end at the NUL and lose the
    // rest of the last case. The third text is a property list, but with an array at its root
    // where the items' dictionary belongs.
    for (const std::string& text :
         {""s, "not a property list"s, "<?xml version=\"1.0\"?><plist><array/></plist>"s,
          // A NUL byte in a title used to abort the program at every start.
          "<?xml version=\"1.0\"?><plist><dict><key>WebHistoryItems</key><array><dict>"
          "<key>title</key><string>a\0b</string></dict></array></dict></plist>"s}) {
        SCOPED_TRACE(text);
        // Written anew in each turn, since the failed load of the turn before moved the file away.
        std::ofstream(file, std::ios::binary) << text;
        EXPECT_FALSE(loaded.loadFromFile(file));
        // In the first turn the store still holds the two items loaded above, so a failed load has
        // to clear them.
        EXPECT_EQ(loaded.size(), 0u);
        // Kept aside, so that saving this session's history cannot overwrite it.
        EXPECT_FALSE(std::filesystem::exists(file));
        bool kept = false;
        // Files set aside in earlier turns are still in the folder and come in no set order, so
        // any one holding exactly this turn's bytes will do.
        for (const auto& entry : std::filesystem::directory_iterator(dir / "sub"))
            if (entry.path().filename().string().starts_with("history.plist.damaged-")) {
                std::ifstream in(entry.path(), std::ios::binary);
                kept = kept || std::string(std::istreambuf_iterator<char>(in), {}) == text;
            }
        EXPECT_TRUE(kept);
    }
}

TEST(WebHistoryTest, StandardFileIsInTheApplicationSupportFolder) {
    const char* data = std::getenv("XDG_DATA_HOME");
    // The run has to set this variable. Without the check a null pointer would be used to build a
    // path below.
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(WebHistory::standardFile(),
              std::filesystem::path(data) / "sonquill" / "history.plist");
}

TEST(WebHistoryTest, OldAndSurplusItemsAreDropped) {
    const auto now = localNoon(17);
    WebHistory::Options o = at(now);
    o.maxItems = 3;
    o.maxAgeDays = 30;
    WebHistory h(o);
    std::vector<std::size_t> removedCounts;
    h.addObserver([&](WebHistory::Notification n, const auto& items) {
        if (n == WebHistory::Notification::ItemsRemoved)
            removedCounts.push_back(items.size());
    });
    // One day over the limit of 30. The caller gets null, as for an excluded address.
    EXPECT_EQ(h.addVisit("http://too-old/", "", now - days(31)), nullptr);
    for (int i = 0; i < 4; ++i)
        h.addVisit("http://h" + std::to_string(i) + "/", "", now - hours(4 - i));
    EXPECT_EQ(h.size(), 3u);
    EXPECT_FALSE(h.itemForURL("http://h0/")); // the oldest went
    EXPECT_TRUE(h.itemForURL("http://h3/"));
    EXPECT_EQ(removedCounts, (std::vector<std::size_t>{1, 1}));
}

// Counts the top level only: entries inside a submenu are not looked at, which lets the test below
// tell the ten direct entries from the rest.
std::size_t countKind(const std::vector<HistoryMenuModel::Entry>& menu, Kind kind) {
    std::size_t n = 0;
    for (const auto& e : menu)
        n += e.kind == kind;
    return n;
}

TEST(HistoryMenuModelTest, EarlierTodayHoldsTheEleventhVisitOn) {
    const auto now = localNoon(17);
    // Ten is the most that fits without a submenu, eleven the first to need one, and thirteen
    // shows that it grows.
    for (int visits : {10, 11, 13}) {
        SCOPED_TRACE(visits);
        WebHistory h(at(now));
        // Visit i lies (visits - i) minutes back, so Site 0 is the oldest and the last one made, a
        // minute ago, is the newest.
        for (int i = 0; i < visits; ++i)
            h.addVisit("http://site" + std::to_string(i) + "/", "Site " + std::to_string(i),
                       now - minutes(visits - i));
        auto menu = HistoryMenuModel::build(h);
        ASSERT_GE(menu.size(), 2u);
        EXPECT_EQ(menu[0].kind, Kind::ClearHistory);
        EXPECT_EQ(menu[0].title, "Clear History");
        EXPECT_EQ(menu[1].kind, Kind::Separator);
        EXPECT_EQ(countKind(menu, Kind::HistoryItem), std::min(visits, 10));
        // Entries are titled with the page's title, most recent first.
        EXPECT_EQ(menu[2].title, "Site " + std::to_string(visits - 1));
        EXPECT_EQ(menu[2].item->URLString, "http://site" + std::to_string(visits - 1) + "/");
        // With ten visits or fewer the menu ends after the items, and the positions checked below
        // do not exist.
        if (visits <= 10) {
            EXPECT_EQ(countKind(menu, Kind::Submenu), 0u);
            continue;
        }
        // Clear History and a separator, ten items, then a second separator and the submenu: 14
        // entries, the last at index 13.
        ASSERT_EQ(menu.size(), 2u + 10 + 2);
        EXPECT_EQ(menu[12].kind, Kind::Separator);
        EXPECT_EQ(menu[13].title, "Earlier Today");
        ASSERT_EQ(menu[13].submenu.size(), std::size_t(visits - 10));
        // The submenu goes on from newest to oldest, so the very first visit closes it.
        EXPECT_EQ(menu[13].submenu.back().title, "Site 0");
    }
}

TEST(HistoryMenuModelTest, OtherDaysAreSubmenusNewestFirstAndTodayIsNeverOne) {
    // Day and month names follow the locale; the C locale gives the English ones expected below on
    // any machine.
    setlocale(LC_TIME, "C");
    const auto now = localNoon(17);
    // Visits are added oldest first, the reverse of the order expected in the menu, so the order
    // must come from their dates.
    WebHistory h(at(now));
    h.addVisit("http://week/", "", now - days(7));
    h.addVisit("http://yesterday/", "", now - days(1));
    h.addVisit("http://today/", "", now);
    h.addVisit("about:blank", "", now); // never a visit
    auto menu = HistoryMenuModel::build(h);
    // Clear History, a separator and today's item, then a separator and a submenu for each of the
    // two earlier days. The blank page would have made it eight.
    ASSERT_EQ(menu.size(), 7u);
    // Without a page title an entry shows its address.
    EXPECT_EQ(menu[2].title, "http://today/");
    EXPECT_EQ(menu[3].kind, Kind::Separator);
    EXPECT_EQ(menu[4].title, "Wednesday, December 16");
    EXPECT_EQ(menu[5].kind, Kind::Separator);
    EXPECT_EQ(menu[6].title, "Thursday, December 10");
    ASSERT_EQ(menu[6].submenu.size(), 1u);
    EXPECT_EQ(menu[6].submenu[0].title, "http://week/");
    // A day below 10 is padded with a space and not a zero, hence the two spaces before the 5.
    EXPECT_EQ(HistoryMenuModel::titleForDay(WebHistory::dayOf(localNoon(5))),
              "Saturday, December  5");
}

TEST(HistoryMenuModelTest, GioMenuHasSectionsForSeparatorsAndAddressTargets) {
    // giomm must be initialised before its objects are wrapped, or the menu types below could not
    // be used.
    Gio::init();
    const auto now = localNoon(17);
    WebHistory h(at(now));
    h.addVisit("http://x_y/", "", now - days(1));
    h.addVisit("http://today/", "", now);
    auto menu = HistoryMenuModel::toGioMenu(HistoryMenuModel::build(h));
    // A Gio menu has no separator items. Each run of entries between separators becomes a section,
    // and the gaps are drawn between sections.
    ASSERT_EQ(menu->get_n_items(), 3); // Clear History | today | yesterday's submenu
    auto today =
        Glib::RefPtr<Gio::MenuModel>::cast_dynamic(menu->get_item_link(1, Gio::MENU_LINK_SECTION));
    ASSERT_TRUE(today);
    Glib::VariantBase target =
        today->get_item_attribute(0, Gio::MENU_ATTRIBUTE_TARGET, Glib::VARIANT_TYPE_STRING);
    // The target is the plain address, which the action receives as its parameter; it must not
    // carry the escaping that labels get.
    EXPECT_EQ(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(target).get(),
              "http://today/");
    Glib::VariantBase action =
        today->get_item_attribute(0, Gio::MENU_ATTRIBUTE_ACTION, Glib::VARIANT_TYPE_STRING);
    EXPECT_EQ(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(action).get(),
              "app.goToHistoryItem");
    auto yesterdaySection = menu->get_item_link(2, Gio::MENU_LINK_SECTION);
    auto sub = yesterdaySection->get_item_link(0, Gio::MENU_LINK_SUBMENU);
    ASSERT_TRUE(sub);
    // The submenu is built in sections like the main menu, so its entries lie one level further
    // down.
    auto sub0 = sub->get_item_link(0, Gio::MENU_LINK_SECTION);
    Glib::VariantBase label =
        sub0->get_item_attribute(0, Gio::MENU_ATTRIBUTE_LABEL, Glib::VARIANT_TYPE_STRING);
    // In a menu label an underscore marks the next letter as a keyboard mnemonic, and a doubled
    // one shows as a single underscore. The visit has no title, so the label is its address: x_y
    // becomes x__y.
    EXPECT_EQ(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get(),
              "http://x__y/");
}

TEST(WebHistoryTest, InstancesSavingSideBySideKeepEachOthersVisitsAndRemovals) {
    test::TempDir dir;
    const auto now = localNoon(17);
    const auto file = dir / "history.plist";
    WebHistory first(at(now)), second(at(now));
    // There is no file yet, so both stores start out empty.
    first.loadFromFile(file);
    second.loadFromFile(file);
    first.addVisit("http://first/", "First", now - minutes(3));
    first.addVisit("http://both/", "Old", now - minutes(9));
    ASSERT_TRUE(first.mergeAndSaveToFile(file));
    second.addVisit("http://second/", "Second", now - minutes(2));
    second.addVisit("http://both/", "New", now - minutes(1));
    // The second store has not read the file since the first one wrote it. The merge has to take
    // in what is there now, or this save would wipe out the first store's visits.
    ASSERT_TRUE(second.mergeAndSaveToFile(file));
    // The second holds the first's visit, and the file both, the later visit of "both" winning.
    EXPECT_TRUE(second.itemForURL("http://first/"));
    WebHistory reader(at(now));
    reader.loadFromFile(file);
    EXPECT_EQ(urls(reader.orderedItemsLastVisitedOnDay(reader.today())),
              (std::vector<std::string>{"http://both/", "http://second/", "http://first/"}));
    EXPECT_EQ(reader.itemForURL("http://both/")->title, "New");

    // A removal in one reaches the other, and is not undone by its next save.
    ASSERT_TRUE(first.mergeAndSaveToFile(file));
    // The first store knows this item only through the merge just before; without it the lookup
    // would find nothing to remove.
    first.removeItems({first.itemForURL("http://second/")});
    ASSERT_TRUE(first.mergeAndSaveToFile(file));
    // The second store still holds the item in memory here. Its merge must drop it instead of
    // writing it back.
    ASSERT_TRUE(second.mergeAndSaveToFile(file));
    EXPECT_FALSE(second.itemForURL("http://second/"));
    reader.loadFromFile(file);
    EXPECT_FALSE(reader.itemForURL("http://second/"));
    EXPECT_EQ(reader.size(), 2u);
    // A visit made again after the removal comes back.
    second.addVisit("http://second/", "Again", now);
    ASSERT_TRUE(second.mergeAndSaveToFile(file));
    // The store that made the removal takes the new visit back in, so a removal does not bar an
    // address for good.
    ASSERT_TRUE(first.mergeAndSaveToFile(file));
    EXPECT_TRUE(first.itemForURL("http://second/"));
}

} // namespace
} // namespace snq
