// SPDX-License-Identifier: GPL-3.0-or-later
// What the bookmarks window lets the user drop where, and what a drop does to the tree: the
// decisions of the collections table and the outline, and the bookmarks made from links and
// text that web pages and other programs drag in. No GUI here; the window asks these functions
// and only moves rows.
#pragma once

#include "browser/BookmarkNode.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

class BookmarkDrops {
  public:
    using Ptr = BookmarkNode::Ptr;

    // Where a drag started.
    enum class Source {
        Outline,     // bookmarks and folders of the window's outline ("sNQBookmarkPBoardType")
        Collections, // a collection of the window's table ("sNQCollectionPBoardType")
        Elsewhere,   // a web page or another program: links or text
    };

    // Drag types the window offers and accepts, besides its own two.
    static constexpr std::string_view kCollectionType = "sNQCollectionPBoardType";
    static constexpr std::string_view kBookmarkType = "sNQBookmarkPBoardType";
    static constexpr std::string_view kURIListType = "text/uri-list";
    static constexpr std::string_view kMozURLType = "text/x-moz-url";     // UTF-16: address, title
    static constexpr std::string_view kNetscapeURLType = "_NETSCAPE_URL"; // address, title

    // A drop on the outline: on `item` when `childIndex` is -1, else between its children
    // (`item` null: the top level of the shown collection).
    struct OutlineDrop {
        Source source = Source::Elsewhere;
        const BookmarkNode* item = nullptr;
        int childIndex = -1;
        const BookmarkNode* shownCollection = nullptr;   // selected in the table, or null
        std::vector<Ptr> draggedNodes;                   // Source::Outline
        const BookmarkNode* draggedCollection = nullptr; // Source::Collections
    };
    static bool validateOutlineDrop(const OutlineDrop& drop);

    // Inserts `nodes` into `target` before child `index` (its end when index is -1 or beyond),
    // taking each out of where it was; the index is corrected for nodes that move forward within
    // `target`. The inserted nodes, in order.
    static std::vector<Ptr> insertNodes(BookmarkNode& target, int index,
                                        const std::vector<Ptr>& nodes);

    // A drop on the collections table: on the collection of `row`, or above it (a new place
    // among the collections; `row` may be the number of rows).
    enum class TablePosition { On, Above };
    struct TableDrop {
        Source source = Source::Elsewhere;
        TablePosition position = TablePosition::Above;
        int row = 0;
        int draggedRowIndex = -1;      // Source::Collections
        std::vector<Ptr> draggedNodes; // Source::Outline
        const BookmarkNode* root = nullptr;
    };
    static bool validateTableDrop(const TableDrop& drop);
    // Carries out an accepted drop from the outline: the nodes become collections (above) or
    // go into the collection at `row` (on).
    static void acceptOutlineNodesOnTable(BookmarkNode& root, TablePosition position, int row,
                                          const std::vector<Ptr>& nodes);

    // The bookmarks a drop from elsewhere makes, from the data of one drag type (the best one
    // offered: kMozURLType, kNetscapeURLType, kURIListType, then plain text). Links whose
    // address is not one to keep are left out, so a drop can make nothing.
    static std::vector<Ptr> bookmarksFromDrop(std::string_view type, std::string_view data);
    // The links of each format: title and address.
    struct Link {
        std::string title;
        std::string address;
    };
    static std::vector<Link> linksFromURIList(std::string_view data);
    static std::vector<Link> linksFromMozURL(std::string_view utf16Data);
    static std::vector<Link> linksFromNetscapeURL(std::string_view data);
    // Plain text: text beginning "http://" or "https://" is one "Untitled bookmark" per line;
    // any other text is one bookmark named with it (on one line) and no address.
    static std::vector<Link> linksFromText(std::string_view text);

    // An address a dropped link may carry: not empty, no control characters (a line break
    // would make it two), and not a script ("javascript:", "vbscript:", "data:").
    static bool isAcceptableAddress(std::string_view address);
};

} // namespace snq
