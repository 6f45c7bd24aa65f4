// SPDX-License-Identifier: GPL-3.0-or-later
// What may be dropped where in the bookmarks window, what a drop does to the tree, and the
// bookmarks made from links and text dragged in from elsewhere.
#include "browser/BookmarkDrops.h"

#include <gtest/gtest.h>

#include <glib.h>

namespace snq {
namespace {

using Ptr = BookmarkNode::Ptr;
using Source = BookmarkDrops::Source;
using Position = BookmarkDrops::TablePosition;

// root: A [ a1, F [ f1, G [ g1 ] ], a2 ], B [ b1 ], C [ H [ ] ]
class BookmarkDropsTest : public testing::Test {
  protected:
    // Builds the tree anew for each test, because the drops move its nodes about.
    void SetUp() override {
        root = BookmarkNode::nodeRoot();
        A = list("A"), B = list("B"), C = list("C"), F = list("F"), G = list("G"), H = list("H");
        a1 = leaf("a1"), a2 = leaf("a2"), f1 = leaf("f1"), g1 = leaf("g1"), b1 = leaf("b1");
        root->addChildren({A, B, C});
        A->addChildren({a1, F, a2});
        F->addChildren({f1, G});
        G->addChild(g1);
        B->addChild(b1);
        C->addChild(H);
    }
    static Ptr list(const char* t) { return BookmarkNode::nodeListWithTitle(t); }
    static Ptr leaf(const char* t) {
        return BookmarkNode::nodeLeafWithTitle(t, std::string("http://") + t + "/");
    }
    // Lists the direct children only, joined by commas, and gives an empty text for an empty list.
    // Each node's title is the name of its member here, so the text shows both membership and
    // order.
    static std::string titles(const BookmarkNode& n) {
        std::string s;
        for (const Ptr& c : n.children())
            s += (s.empty() ? "" : ",") + c->title();
        return s;
    }

    Ptr root, A, B, C, F, G, H, a1, a2, f1, g1, b1;
};

// The target is `item`, or the top level of the shown collection when that is null; a childIndex
// of -1 means onto the target, other values a gap between its children. The target must be a list
// and must not be a dragged node or lie inside one. A single offending node refuses the whole
// drop: {a1, F} cannot go into G, because G lies inside F.
TEST_F(BookmarkDropsTest, OutlineDropRules) {
    struct Case {
        const char* what;
        Source source;
        BookmarkNode* item;
        int childIndex;
        BookmarkNode* shown;
        std::vector<Ptr> dragged;
        BookmarkNode* draggedCollection;
        bool allowed;
    } cases[] = {
        {"no collection shown", Source::Elsewhere, nullptr, -1, nullptr, {}, nullptr, false},
        {"top level of the shown collection",
         Source::Elsewhere,
         nullptr,
         0,
         A.get(),
         {},
         nullptr,
         true},
        {"onto a bookmark", Source::Outline, a2.get(), -1, A.get(), {a1}, nullptr, false},
        {"link onto a bookmark", Source::Elsewhere, a2.get(), -1, A.get(), {}, nullptr, false},
        {"between a folder's items", Source::Outline, F.get(), 1, A.get(), {a1}, nullptr, true},
        {"onto a folder", Source::Outline, F.get(), -1, A.get(), {a1, a2}, nullptr, true},
        {"folder into itself", Source::Outline, F.get(), -1, A.get(), {F}, nullptr, false},
        {"folder into its sub-folder", Source::Outline, G.get(), -1, A.get(), {F}, nullptr, false},
        {"folder between its own items",
         Source::Outline,
         G.get(),
         0,
         A.get(),
         {a1, F},
         nullptr,
         false},
        {"sub-folder up to the top", Source::Outline, nullptr, 0, A.get(), {G}, nullptr, true},
        {"shown collection into itself",
         Source::Collections,
         nullptr,
         -1,
         A.get(),
         {},
         A.get(),
         false},
        {"another collection into a folder",
         Source::Collections,
         F.get(),
         -1,
         A.get(),
         {},
         B.get(),
         true},
        {"another collection to the top",
         Source::Collections,
         nullptr,
         2,
         A.get(),
         {},
         B.get(),
         true},
    };
    for (const Case& c : cases) {
        // Filled by position, so the values must follow the order of OutlineDrop's fields.
        BookmarkDrops::OutlineDrop drop{c.source, c.item,    c.childIndex,
                                        c.shown,  c.dragged, c.draggedCollection};
        EXPECT_EQ(BookmarkDrops::validateOutlineDrop(drop), c.allowed) << c.what;
    }
}

// The steps build on one another: each drop starts from the tree the previous one left, so they
// cannot be reordered without new expected lists.
TEST_F(BookmarkDropsTest, OutlineDropMovesNodes) {
    // Within its own list, from position 0 to the gap before position 3: it lands at 2.
    BookmarkDrops::insertNodes(*A, 3, {a1});
    EXPECT_EQ(titles(*A), "F,a2,a1");
    // A folder with a bookmark inside it moves alone, the bookmark still inside.
    auto cover = BookmarkNode::minimumNodeCoverFromNodesInArray({f1, F});
    // The cover of f1 and F is F alone, since f1 already lies inside it; inserting both would take
    // f1 out of its folder. Index -1 appends, so F lands after b1.
    BookmarkDrops::insertNodes(*B, -1, cover);
    EXPECT_EQ(titles(*A), "a2,a1");
    EXPECT_EQ(titles(*B), "b1,F");
    EXPECT_EQ(titles(*F), "f1,G");
    EXPECT_EQ(F->parent(), B.get());
    // Several nodes keep their order; a collection dragged in becomes a folder.
    BookmarkDrops::insertNodes(*B, 0, {a1, a2});
    EXPECT_EQ(titles(*B), "a1,a2,b1,F");
    // Inserting a node takes it out of its old parent, so C disappears from the root as it enters
    // B.
    BookmarkDrops::insertNodes(*B, 1, {C});
    EXPECT_EQ(titles(*root), "A,B");
    EXPECT_EQ(titles(*B), "a1,C,a2,b1,F");
    // Moving forward within the list counts the gap before the move.
    BookmarkDrops::insertNodes(*B, 5, {a1, C});
    // Gap 5 is the end of the five children a1,C,a2,b1,F. Both moved nodes stood before it, so
    // once they are taken out it becomes position 3, behind a2,b1,F.
    EXPECT_EQ(titles(*B), "a2,b1,F,a1,C");
}

// The rows are the root's children: 0 is A, 1 is B and 2 is C. Above means the gap before a row,
// so 3 is the end. A collection in row 1 would stay where it is at gap 1 or 2, and both are
// refused. Nodes from the outline may become collections only if each is a folder, and may go onto
// a collection only if they are not already in it at some depth, as G is in A.
TEST_F(BookmarkDropsTest, TableDropRules) {
    struct Case {
        const char* what;
        Source source;
        Position position;
        int row;
        int draggedRow;
        std::vector<Ptr> dragged;
        bool allowed;
    } cases[] = {
        {"collection on a collection", Source::Collections, Position::On, 2, 0, {}, false},
        {"collection just above itself", Source::Collections, Position::Above, 1, 1, {}, false},
        {"collection just below itself", Source::Collections, Position::Above, 2, 1, {}, false},
        {"collection to the top", Source::Collections, Position::Above, 0, 2, {}, true},
        {"collection to the end", Source::Collections, Position::Above, 3, 0, {}, true},
        {"bookmark between collections", Source::Outline, Position::Above, 1, -1, {a1}, false},
        {"folder between collections", Source::Outline, Position::Above, 1, -1, {F}, true},
        {"folder and bookmark between", Source::Outline, Position::Above, 1, -1, {F, a2}, false},
        {"bookmark on another collection", Source::Outline, Position::On, 1, -1, {a1}, true},
        {"bookmark on its own collection", Source::Outline, Position::On, 0, -1, {a1}, false},
        {"deep folder on its own collection", Source::Outline, Position::On, 0, -1, {G}, false},
        {"on no collection", Source::Outline, Position::On, 7, -1, {a1}, false},
        {"text from elsewhere", Source::Elsewhere, Position::On, 0, -1, {}, true},
    };
    for (const Case& c : cases) {
        BookmarkDrops::TableDrop drop{c.source,     c.position, c.row,
                                      c.draggedRow, c.dragged,  root.get()};
        EXPECT_EQ(BookmarkDrops::validateTableDrop(drop), c.allowed) << c.what;
    }
}

// F becomes a collection of its own at row 1, which pushes B to row 2; that is why the next drop,
// meant for B, names row 2.
TEST_F(BookmarkDropsTest, TableDropMakesCollectionsOrFillsThem) {
    BookmarkDrops::acceptOutlineNodesOnTable(*root, Position::Above, 1, {F});
    EXPECT_EQ(titles(*root), "A,F,B,C");
    EXPECT_EQ(titles(*A), "a1,a2");
    BookmarkDrops::acceptOutlineNodesOnTable(*root, Position::On, 2, {a1, a2});
    EXPECT_EQ(titles(*B), "b1,a1,a2");
    EXPECT_EQ(titles(*A), "");
    // The target is a gap counted before the move, as with insertNodes: from A,F,B,C, gap 4 is the
    // end, and A lands at index 3.
    root->moveChildFromIndex(0, 4);
    EXPECT_EQ(titles(*root), "F,B,C,A");
}

// The type decides how the data is read. _NETSCAPE_URL has the address on the first line and the
// title on the second. A URI list makes one bookmark per line, with the address as its title too,
// and skips lines starting with #. Plain text is trimmed: an http or https address gets the stock
// title, and other text becomes a title without an address, its line breaks turned into spaces.
// Script and data links are dropped whatever their case, as are lines without a valid scheme:
// "1http" fails because a scheme cannot start with a digit.
TEST_F(BookmarkDropsTest, LinksFromOtherProgramsBecomeBookmarks) {
    struct Case {
        const char* what;
        std::string type;
        std::string data;
        std::vector<std::pair<std::string, std::string>> made; // title, address
    } cases[] = {
        {"link with its title",
         "_NETSCAPE_URL",
         "http://radio.example/\nRadio Example",
         {{"Radio Example", "http://radio.example/"}}},
        {"uri list with a comment",
         "text/uri-list",
         "# comment\r\nhttp://one.example/\r\nhttps://two.example/x\r\n",
         {{"http://one.example/", "http://one.example/"},
          {"https://two.example/x", "https://two.example/x"}}},
        {"web address as text",
         "text/plain",
         "  http://station.example/live  ",
         {{"Untitled bookmark", "http://station.example/live"}}},
        {"secure address as text",
         "text/plain",
         "HTTPS://s.example/",
         {{"Untitled bookmark", "HTTPS://s.example/"}}},
        {"other text is a name", "text/plain", "Late night\njazz", {{"Late night jazz", ""}}},
        {"script links are dropped",
         "text/uri-list",
         "javascript:alert(1)\nDATA:text/html,x\nhttp://ok.example/",
         {{"http://ok.example/", "http://ok.example/"}}},
        {"script text is only a name",
         "text/plain",
         "javascript:alert(1)",
         {{"javascript:alert(1)", ""}}},
        {"blank text makes nothing", "text/plain", " \n\t", {}},
        {"no link makes nothing", "_NETSCAPE_URL", "\n", {}},
        {"relative links are dropped",
         "text/uri-list",
         "lines.example/\n1http://x/\nftp://f/",
         {{"ftp://f/", "ftp://f/"}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> made;
        // An empty result leaves `made` empty, which is what the cases that make nothing expect.
        for (const Ptr& b : BookmarkDrops::bookmarksFromDrop(c.type, c.data)) {
            EXPECT_TRUE(b->isLeaf());
            made.emplace_back(b->title(), b->URLString());
        }
        EXPECT_EQ(made, c.made) << c.what;
    }
}

TEST_F(BookmarkDropsTest, MozillaLinksAreUtf16) {
    const char* text = "http://caf\xc3\xa9.example/\nCaf\xc3\xa9 Radio";
    glong n = 0;
    // GLib allocates the result, in the machine's byte order, and the caller must release it with
    // g_free. The count n is in 16-bit units and leaves out the closing zero.
    gunichar2* utf16 = g_utf8_to_utf16(text, -1, nullptr, &n, nullptr);
    // The length in bytes, n times 2, has to be given: ASCII letters in UTF-16 carry a zero byte,
    // at which a plain C string would end. The string copies the bytes, so the buffer can be freed
    // right after.
    std::string data(reinterpret_cast<const char*>(utf16), std::size_t(n) * 2);
    g_free(utf16);
    auto made = BookmarkDrops::bookmarksFromDrop(BookmarkDrops::kMozURLType, data);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->title(), "Caf\xc3\xa9 Radio");
    EXPECT_EQ(made[0]->URLString(), "http://caf\xc3\xa9.example/");
}

TEST_F(BookmarkDropsTest, TenThousandLinksInOneDrop) {
    std::string list;
    for (int i = 0; i < 10000; ++i)
        list += "http://s" + std::to_string(i) + ".example/\r\n";
    auto made = BookmarkDrops::bookmarksFromDrop(BookmarkDrops::kURIListType, list);
    ASSERT_EQ(made.size(), 10000u);
    // The links go in front of b1, the one child B had. They take indexes 0 to 9999 in the order
    // of the list, and b1 moves to 10000, which makes 10001 children.
    BookmarkDrops::insertNodes(*B, 0, made);
    EXPECT_EQ(B->children().size(), 10001u);
    EXPECT_EQ(B->childAtIndex(9999)->URLString(), "http://s9999.example/");
    EXPECT_EQ(B->childAtIndex(10000), b1);
}

// Wider than the web addresses of the update check, as streams and playlists may use mms or file.
// Refused are an empty text, script and data schemes even behind a blank or in mixed case, line
// breaks and tabs inside the address, and bytes such as \xff that are not valid UTF-8.
TEST_F(BookmarkDropsTest, AcceptableAddresses) {
    for (const char* good : {"http://a/", "https://a/b?c=d", "mms://m/", "file:///tmp/x.pls"})
        EXPECT_TRUE(BookmarkDrops::isAcceptableAddress(good)) << good;
    for (const char* bad : {"", "http://a/\nhttp://b/", "http://a/\tb", " JavaScript:x",
                            "vbscript:x", "data:text/html,hi", "http://\xff/"})
        EXPECT_FALSE(BookmarkDrops::isAcceptableAddress(bad)) << bad;
}

} // namespace
} // namespace snq
