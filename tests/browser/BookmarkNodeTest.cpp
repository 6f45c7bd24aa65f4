// SPDX-License-Identifier: GPL-3.0-or-later
// The bookmark node: its keys, moving children, the minimum cover of a selection, the tree's
// property-list form and the menu built from it.
#include "browser/BookmarkNode.h"
#include "browser/BookmarksMenuModel.h"

#include <gtest/gtest.h>

#include <giomm/init.h>

#include <chrono>
#include <string>

namespace snq {
namespace {

using Ptr = BookmarkNode::Ptr;

// Joins the titles of the direct children in order, so one string comparison checks a whole
// arrangement: "BCAD" stands for four children. Sublists are not entered.
std::string titles(const BookmarkNode& list) {
    std::string s;
    for (const Ptr& child : list.children())
        s += child->title();
    return s;
}

Ptr listOf(std::initializer_list<const char*> names) {
    Ptr list = BookmarkNode::nodeListWithTitle("list");
    for (const char* name : names)
        list->addChild(BookmarkNode::nodeLeafWithTitle(name, std::string("http://h/") + name));
    return list;
}

TEST(BookmarkNodeTest, NewNodesCarryTheirKeys) {
    Ptr root = BookmarkNode::nodeRoot();
    EXPECT_TRUE(root->isList());
    EXPECT_EQ(root->UUIDString(), "Root");
    // A new root holds the version as a string, while the round trip test feeds in the integer 1
    // and expects that back. Reading a file must therefore not normalise the value.
    EXPECT_EQ(*root->objectForKey("WebBookmarkFileVersion"), plist::Value("1"));
    EXPECT_EQ(root->objectForKey("Title"), nullptr);
    EXPECT_TRUE(root->children().empty());

    Ptr list = BookmarkNode::nodeListWithTitle("Jazz");
    EXPECT_TRUE(list->isList());
    EXPECT_FALSE(list->isLeaf());
    EXPECT_EQ(list->title(), "Jazz");
    EXPECT_LE(list->UUIDString().size(), 36u);
    EXPECT_FALSE(list->UUIDString().empty());
    // Two lists with the same title must still get different identifiers, so a title can never
    // serve as a node's identity.
    EXPECT_NE(list->UUIDString(), BookmarkNode::nodeListWithTitle("Jazz")->UUIDString());

    // Taken before the leaf is made, so the date stamped on the leaf can be compared with a clock
    // reading close to it.
    const double before =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    Ptr leaf = BookmarkNode::nodeLeafWithTitle("WFMU", "http://wfmu.example/live");
    EXPECT_TRUE(leaf->isLeaf());
    EXPECT_EQ(leaf->title(), "WFMU");
    EXPECT_EQ(leaf->URLString(), "http://wfmu.example/live");
    const plist::Value* uri = leaf->objectForKey("URIDictionary");
    // An assertion that ends the test, because the pointer is dereferenced in the lines that
    // follow.
    ASSERT_NE(uri, nullptr);
    EXPECT_EQ(*uri->find("title"), plist::Value("WFMU"));
    EXPECT_EQ(*uri->find(""), plist::Value("http://wfmu.example/live"));
    // Seconds since 2001 with one decimal, whatever the locale.
    const std::string date = *uri->find("lastVisitedDate")->get<std::string>();
    // The next line indexes size() - 2, which would wrap around for a shorter string. Three
    // characters are the least that a digit, the point and one decimal need.
    ASSERT_GE(date.size(), 3u);
    EXPECT_EQ(date[date.size() - 2], '.');
    // 978307200 is the number of seconds from the start of 1970 to the start of 2001, so it turns
    // the system clock's reading into the stored time base. The tolerance covers the rounding to
    // one decimal and a slow run.
    EXPECT_NEAR(std::stod(date), before - 978307200.0, 5.0);
    // Pins the number of top-level keys of a new leaf. The title and the date sit inside
    // URIDictionary and do not count here.
    EXPECT_EQ(leaf->count(), 4u);

    // Editing the address keeps the one given at creation under "".
    leaf->setURLString("http://other.example/");
    EXPECT_EQ(*leaf->objectForKey("URIDictionary")->find(""),
              plist::Value("http://wfmu.example/live"));
    // The argument is in seconds since 1970. Taking off 978307200 leaves 1234.56, which is rounded
    // to 1234.6 and not cut to 1234.5.
    EXPECT_EQ(BookmarkNode::lastVisitedDateText(978307200.0 + 1234.56), "1234.6");
    EXPECT_EQ(BookmarkNode::nodeLeafWithTitle("x")->URLString(), "");
}

// The target is a gap in the order before the move, not the final index. Moving 0 to 3 in ABCD
// puts A before D and gives BCAD, where A ends up at index 2. Moving 1 to 2 therefore changes
// nothing, and 4, the number of children, means the end. Moving towards the front needs no such
// shift: 3 to 0 gives DABC.
TEST(BookmarkNodeTest, MoveChildFromIndexToIndex) {
    struct Case {
        std::size_t from, to;
        const char* order;
    } cases[] = {
        {0, 3, "BCAD"}, {3, 0, "DABC"}, {1, 1, "ABCD"}, {1, 2, "ABCD"},
        {0, 4, "BCDA"}, {2, 0, "CABD"}, {3, 3, "ABCD"}, {0, 2, "BACD"},
    };
    for (const Case& c : cases) {
        // A fresh list per case, since a move changes the order that the next case would start
        // from.
        Ptr list = listOf({"A", "B", "C", "D"});
        list->moveChildFromIndex(c.from, c.to);
        EXPECT_EQ(titles(*list), c.order) << c.from << "->" << c.to;
        // Removing a child clears its parent, as the next test shows, so a move has to leave the
        // parent set again.
        for (const Ptr& child : list->children())
            EXPECT_EQ(child->parent(), list.get());
    }
}

TEST(BookmarkNodeTest, ChildrenAreFoundByIdentity) {
    Ptr list = listOf({"A", "B"});
    // Same title and address as the first child, but another object. Lookup and removal go by the
    // object, so the twin is not found and removing it leaves the list as it was.
    Ptr twin = BookmarkNode::nodeLeafWithTitle("A", "http://h/A");
    EXPECT_FALSE(list->indexOfChild(twin.get()));
    list->removeChild(twin.get());
    EXPECT_EQ(list->children().size(), 2u);

    // This pointer keeps the node alive once the list has let go of it, so it can be examined and
    // inserted again.
    Ptr a = list->childAtIndex(0);
    list->removeChild(a.get());
    EXPECT_EQ(a->parent(), nullptr);
    // The list holds just B by now, so index 1 is its end. Both nodes go in as a block in the
    // given order, which makes the twin the third child, at index 2.
    list->insertChildren({a, twin}, 1);
    EXPECT_EQ(titles(*list), "BAA");
    EXPECT_EQ(list->indexOfChild(twin.get()), 2u);
    EXPECT_EQ(twin->parent(), list.get());
    // An index past the end gives null instead of failing.
    EXPECT_EQ(list->childAtIndex(9), nullptr);
}

// A node is dropped from the cover when one of its ancestors is also selected, wherever that
// ancestor stands in the selection, and a repeated node is kept once. The survivors keep the order
// in which they were given. In {deep, other, folder}, deep lies below folder through S, so {other,
// folder} remains.
TEST(BookmarkNodeTest, MinimumCoverKeepsOutermostNodesInFirstOrder) {
    Ptr root = BookmarkNode::nodeRoot();
    Ptr folder = BookmarkNode::nodeListWithTitle("F");
    Ptr inner = BookmarkNode::nodeLeafWithTitle("in", "http://in/");
    Ptr sub = BookmarkNode::nodeListWithTitle("S");
    Ptr deep = BookmarkNode::nodeLeafWithTitle("deep", "http://deep/");
    Ptr other = BookmarkNode::nodeLeafWithTitle("other", "http://other/");
    root->addChildren({folder, other});
    folder->addChildren({inner, sub});
    sub->addChild(deep);

    using V = std::vector<Ptr>;
    struct Case {
        V given, cover;
    } cases[] = {
        {{folder, inner, other}, {folder, other}},
        {{inner, folder, other}, {folder, other}},
        {{other, inner, folder}, {other, folder}},
        {{deep, other, folder}, {other, folder}}, // a grandchild before its grandparent
        {{deep, sub}, {sub}},
        {{inner, deep}, {inner, deep}},
        {{folder, folder}, {folder}},
        {{}, {}},
    };
    // The vectors hold pointers, so this compares the nodes themselves and their order, not their
    // titles.
    for (const Case& c : cases)
        EXPECT_EQ(BookmarkNode::minimumNodeCoverFromNodesInArray(c.given), c.cover);
    EXPECT_TRUE(deep->isDescendantOfNode(folder.get()));
    // A node counts as its own descendant. Code that looks for ancestors in a selection must allow
    // for a node meeting itself.
    EXPECT_TRUE(deep->isDescendantOfNode(deep.get()));
    EXPECT_FALSE(folder->isDescendantOfNode(deep.get()));
    EXPECT_TRUE(deep->isDescendantOfNodeInArray({other, sub}));
}

TEST(BookmarkNodeTest, PropertyListRoundTripKeepsForeignKeysAndOddValues) {
    // The layout other programs write, with keys and value types this program does not use.
    plist::Dict leaf{{"WebBookmarkType", "WebBookmarkTypeLeaf"},
                     {"WebBookmarkUUID", "5B1E-LEAF"},
                     {"URLString", "http://radio.example/"},
                     {"URIDictionary", plist::Dict{{"title", "Radio"},
                                                   {"lastVisitedDate", "12.5"},
                                                   {"", "http://radio.example/"},
                                                   {"foreign", 7}}},
                     {"ReadingList", plist::Dict{{"DateAdded", plist::Date{1e9}}}},
                     {"Sync", plist::Data{1, 2, 3}}};
    // Without a type the node is neither list nor leaf, and its Children array is not turned into
    // nodes. The array still has to come back unchanged when the tree is written.
    plist::Dict untyped{{"Title", "no type"}, {"Children", plist::Array{plist::Value("odd")}}};
    // A list whose Children value is not an array reads as a list with no children, yet the string
    // itself must survive the round trip.
    plist::Dict oddChildren{
        {"WebBookmarkType", "WebBookmarkTypeList"}, {"Title", "odd"}, {"Children", "not an array"}};
    plist::Dict collection{{"WebBookmarkType", "WebBookmarkTypeList"},
                           {"WebBookmarkUUID", "C1"},
                           {"Title", "Stations"},
                           {"ShouldOmitFromUI", true},
                           {"Children", plist::Array{leaf, untyped, oddChildren}}};
    plist::Dict file{{"WebBookmarkType", "WebBookmarkTypeList"},
                     {"WebBookmarkUUID", "Root"},
                     {"WebBookmarkFileVersion", 1},
                     {"Children", plist::Array{collection}}};

    Ptr root = BookmarkNode::fromPropertyList(file);
    ASSERT_EQ(root->children().size(), 1u);
    Ptr stations = root->childAtIndex(0);
    EXPECT_EQ(stations->parent(), root.get());
    ASSERT_EQ(stations->children().size(), 3u);
    EXPECT_EQ(stations->childAtIndex(0)->title(), "Radio");
    EXPECT_EQ(stations->childAtIndex(0)->URLString(), "http://radio.example/");
    EXPECT_FALSE(stations->childAtIndex(1)->isList());
    EXPECT_FALSE(stations->childAtIndex(1)->isLeaf());
    EXPECT_TRUE(stations->childAtIndex(1)->children().empty());
    EXPECT_TRUE(stations->childAtIndex(2)->children().empty());

    // Compares the whole dictionary, so a key that is dropped, added or changed in type at any
    // depth shows up here.
    EXPECT_EQ(root->toPropertyList(), file);
    // The same check through XML text, which also shows that the date, the raw bytes, the boolean
    // and the integers survive being written and parsed.
    EXPECT_EQ(plist::parse(plist::toXml(plist::Value(root->toPropertyList()))), plist::Value(file));
}

TEST(BookmarkNodeTest, MenuFollowsTheTree) {
    // giomm has to be initialised before its classes wrap GLib objects, as the menu calls further
    // down do.
    Gio::init();
    Ptr root = BookmarkNode::nodeRoot();
    Ptr jazz = BookmarkNode::nodeListWithTitle("Jazz");
    Ptr empty = BookmarkNode::nodeListWithTitle("Empty");
    Ptr late = BookmarkNode::nodeListWithTitle("Late_night");
    root->addChildren({jazz, empty});
    jazz->addChild(BookmarkNode::nodeLeafWithTitle("TSF", "http://tsf.example/"));
    jazz->addChild(late);
    jazz->addChild(BookmarkNode::nodeLeafWithTitle("", "http://untitled.example/"));
    late->addChild(BookmarkNode::nodeLeafWithTitle("Owl", "http://owl.example/"));

    using Kind = BookmarksMenuModel::Entry::Kind;
    // The entries start with the root's children; the root itself gets none. This first step gives
    // plain data that can be checked without Gio, and toGioMenu turns it into a menu model
    // afterwards.
    auto menu = BookmarksMenuModel::build(*root);
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].kind, Kind::Folder);
    EXPECT_EQ(menu[0].title, "Jazz");
    EXPECT_TRUE(menu[1].submenu.empty());
    ASSERT_EQ(menu[0].submenu.size(), 3u);
    EXPECT_EQ(menu[0].submenu[0].URLString, "http://tsf.example/");
    EXPECT_EQ(menu[0].submenu[1].kind, Kind::Folder);
    EXPECT_EQ(menu[0].submenu[1].submenu[0].title, "Owl");
    // An untitled bookmark is an untitled item that still opens its address.
    EXPECT_EQ(menu[0].submenu[2].title, "");
    EXPECT_EQ(menu[0].submenu[2].URLString, "http://untitled.example/");

    auto gmenu = BookmarksMenuModel::toGioMenu(menu);
    ASSERT_EQ(gmenu->get_n_items(), 2);
    auto jazzMenu = gmenu->get_item_link(0, Gio::MENU_LINK_SUBMENU);
    ASSERT_TRUE(jazzMenu);
    ASSERT_EQ(jazzMenu->get_n_items(), 3);
    Glib::VariantBase target;
    // The address travels as the item's string target. The call returns a temporary, whose value
    // is swapped into the variable so that it can be cast below; the cast throws if the variant is
    // not a string.
    jazzMenu->get_item_attribute(2, Gio::MENU_ATTRIBUTE_TARGET, Glib::VARIANT_TYPE_STRING)
        .swap(target);
    EXPECT_EQ(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(target).get(),
              "http://untitled.example/");
    // An empty folder still gets a submenu link, so it stays a folder in the menu.
    EXPECT_TRUE(gmenu->get_item_link(1, Gio::MENU_LINK_SUBMENU));

    // A single underscore in a menu label marks the mnemonic letter, so it is doubled to be shown
    // as an underscore. The entry's own title stays as it is in the tree.
    EXPECT_EQ(BookmarksMenuModel::menuLabel("Late_night"), "Late__night");
    EXPECT_EQ(BookmarksMenuModel::menuLabel("two\nlines"), "two lines");
    const std::string longName(5000, 'x');
    // The limit counts characters, not bytes, hence the UTF-8 length. The 5000 letters are cut to
    // exactly the limit.
    EXPECT_EQ(g_utf8_strlen(BookmarksMenuModel::menuLabel(longName).c_str(), -1),
              glong(BookmarksMenuModel::kMaxTitleCharacters));
    // The byte C3 opens a two-byte UTF-8 sequence whose second byte is absent. It is replaced by
    // U+FFFD, which is EF BF BD in UTF-8, so the label is valid text.
    EXPECT_EQ(BookmarksMenuModel::menuLabel("caf\xc3"), "caf\xef\xbf\xbd");
}

} // namespace
} // namespace snq
