// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/BookmarkDrops.h"

#include "support/MRWFStringExtensions.h"
#include "platform/core/I18n.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace snq {
namespace {

// Judges drops on the outline and the collections table, moves the nodes of accepted ones, and
// makes new bookmarks from dragged links or text. The functions share no state and the validators
// leave the tree alone. Validation has to come before the move, because the moving functions do
// not look for a node being put inside itself. For outside data, bookmarksFromDrop picks a reader
// by drag type, the reader yields title and address pairs, and those with an acceptable address,
// or a name alone, become leaves without a parent.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // With `<=`, text ending in a line break yields a last empty line: "a\n" gives "a" and "".
    // Empty text gives one empty line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The lines are views into the caller's text and are valid only as long as it is.
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

// Valid UTF-8 on one line: control characters become spaces.
std::string oneLine(std::string_view text) {
    std::string s(text);
    if (!g_utf8_validate(s.data(), gssize(s.size()), nullptr)) {
        gchar* valid = g_utf8_make_valid(s.data(), gssize(s.size()));
        s = valid;
        g_free(valid);
    }
    // Going byte by byte is harmless to longer characters, since in UTF-8 all their bytes are 0x80
    // or above.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return std::string(stringByTrimmingWhitespace(s));
}

// Pairs of lines: address, title.
std::vector<BookmarkDrops::Link> addressTitlePairs(std::string_view text) {
    std::vector<BookmarkDrops::Link> links;
    std::vector<std::string_view> all = lines(text);
    // The step is two even when the address is empty, so a blank address drops its title as well
    // and later pairs stay aligned. An address on the last line has no title and is used as its
    // own.
    for (std::size_t i = 0; i < all.size(); i += 2) {
        std::string_view address = stringByTrimmingWhitespace(all[i]);
        if (address.empty())
            continue;
        std::string title = i + 1 < all.size() ? oneLine(all[i + 1]) : std::string();
        links.push_back({title.empty() ? std::string(address) : title, std::string(address)});
    }
    return links;
}

bool isWebAddress(std::string_view text) {
    const std::string l = lowercaseString(text.substr(0, 8));
    return l.starts_with("http://") || l.starts_with("https://");
}

// "scheme:" at the start, as every absolute address has.
bool hasScheme(std::string_view address) {
    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(address[0])))
        return false;
    return std::all_of(address.begin(), address.begin() + std::ptrdiff_t(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

} // namespace

bool BookmarkDrops::validateOutlineDrop(const OutlineDrop& drop) {
    // Without an item the drop goes to the top level of the shown collection; with no collection
    // shown either, there is nowhere to put it.
    const BookmarkNode* target = drop.item ? drop.item : drop.shownCollection;
    if (target == nullptr)
        return false;
    if (drop.childIndex == -1 && drop.item != nullptr && drop.item->isLeaf())
        return false;
    // isDescendantOfNodeInArray counts the node itself, so this refuses a drop on a dragged node
    // as well as inside one. Accepting either would make the node its own ancestor.
    if (drop.source == Source::Outline && drop.item != nullptr &&
        drop.item->isDescendantOfNodeInArray(drop.draggedNodes))
        return false;
    // A dragged collection must not land in itself, be it at its top level while it is shown or in
    // a folder somewhere below it.
    if (drop.source == Source::Collections) {
        if (drop.draggedCollection == nullptr || drop.draggedCollection == drop.shownCollection)
            return false;
        if (drop.item != nullptr && drop.item->isDescendantOfNode(drop.draggedCollection))
            return false;
    }
    return true;
}

std::vector<BookmarkDrops::Ptr> BookmarkDrops::insertNodes(BookmarkNode& target, int index,
                                                           const std::vector<Ptr>& nodes) {
    // `at` is a position in the list as it stands before the dragged nodes are taken out.
    std::size_t at = index < 0
                         ? target.children().size()
                         : std::min<std::size_t>(std::size_t(index), target.children().size());
    for (const Ptr& node : nodes) {
        BookmarkNode* parent = node->parent();
        // New bookmarks, such as those from bookmarksFromDrop, have no parent yet and need no
        // removal.
        if (parent == nullptr)
            continue;
        // Taking out a child in front of the insertion point shifts that point down by one. Moving
        // A to index 3 in A, B, C, D: A is at 0, so `at` becomes 2, the list shrinks to B, C, D,
        // and the result is B, C, A, D.
        if (parent == &target) {
            if (auto i = target.indexOfChild(node.get()); i && *i < at)
                --at;
        }
        // `nodes` still holds a reference, so the node survives being taken out of its parent.
        parent->removeChild(node.get());
    }
    target.insertChildren(nodes, at);
    return nodes;
}

bool BookmarkDrops::validateTableDrop(const TableDrop& drop) {
    switch (drop.source) {
    case Source::Collections:
        if (drop.position == TablePosition::On)
            return false;
        // The gaps just above and just below the dragged row would leave it where it is. For row 2
        // these are gaps 2 and 3.
        return drop.row != drop.draggedRowIndex && drop.row != drop.draggedRowIndex + 1;
    case Source::Outline: {
        // Nodes dropped between rows become collections themselves, which a single bookmark cannot
        // be, so one leaf among them refuses the whole drop.
        if (drop.position == TablePosition::Above)
            return std::none_of(drop.draggedNodes.begin(), drop.draggedNodes.end(),
                                [](const Ptr& n) { return n->isLeaf(); });
        const BookmarkNode* collection = drop.root && drop.row >= 0
                                             ? drop.root->childAtIndex(std::size_t(drop.row)).get()
                                             : nullptr;
        if (collection == nullptr)
            return false;
        // Refuses the drop if even one dragged node already lies in that collection, at whatever
        // depth.
        return std::none_of(drop.draggedNodes.begin(), drop.draggedNodes.end(),
                            [&](const Ptr& n) { return n->isDescendantOfNode(collection); });
    }
    case Source::Elsewhere:
        break;
    }
    return true;
}

void BookmarkDrops::acceptOutlineNodesOnTable(BookmarkNode& root, TablePosition position, int row,
                                              const std::vector<Ptr>& nodes) {
    // Looked up and checked before the tree changes: with no collection at `row` the function
    // returns while the nodes are still in their old places, instead of taking them out with
    // nowhere to go.
    Ptr collection =
        position == TablePosition::On && row >= 0 ? root.childAtIndex(std::size_t(row)) : nullptr;
    if (position == TablePosition::On && collection == nullptr)
        return;
    for (const Ptr& node : nodes)
        if (BookmarkNode* parent = node->parent())
            parent->removeChild(node.get());
    if (position == TablePosition::Above)
        root.insertChildren(nodes, row < 0 ? root.children().size() : std::size_t(row));
    else
        collection->addChildren(nodes);
}

std::vector<BookmarkDrops::Link> BookmarkDrops::linksFromURIList(std::string_view data) {
    std::vector<Link> links;
    for (std::string_view line : lines(data)) {
        line = stringByTrimmingWhitespace(line);
        if (line.empty() || line.front() == '#')
            continue;
        // This format carries no titles, so the address serves as the title. Lines beginning with
        // "#" are comments in a URI list.
        links.push_back({std::string(line), std::string(line)});
    }
    return links;
}

std::vector<BookmarkDrops::Link> BookmarkDrops::linksFromMozURL(std::string_view utf16Data) {
    const auto* units = reinterpret_cast<const gunichar2*>(utf16Data.data());
    // Counts whole 16-bit units; an odd last byte is ignored.
    glong count = glong(utf16Data.size() / 2);
    if (count > 0 && units[0] == 0xFEFF) { // a byte-order mark in the order of this machine
        ++units;
        --count;
    }
    gchar* text = g_utf16_to_utf8(units, count, nullptr, nullptr, nullptr);
    // Text that is not valid UTF-16, such as half of a surrogate pair, fails to convert and yields
    // no links.
    if (text == nullptr)
        return {};
    std::string utf8(text);
    g_free(text);
    return addressTitlePairs(utf8);
}

std::vector<BookmarkDrops::Link> BookmarkDrops::linksFromNetscapeURL(std::string_view data) {
    return addressTitlePairs(data);
}

std::vector<BookmarkDrops::Link> BookmarkDrops::linksFromText(std::string_view text) {
    std::string_view s = stringByTrimmingWhitespace(text);
    if (s.empty())
        return {};
    // Only the beginning of the text decides. Once it is a web address, each further non-blank
    // line becomes a link too, and bookmarksFromDrop later leaves out those without a scheme.
    if (!isWebAddress(s))
        return {{oneLine(s), ""}};
    std::vector<Link> links;
    for (std::string_view line : lines(s)) {
        line = stringByTrimmingWhitespace(line);
        if (!line.empty())
            links.push_back({_("Untitled bookmark"), std::string(line)});
    }
    return links;
}

bool BookmarkDrops::isAcceptableAddress(std::string_view address) {
    if (address.empty())
        return false;
    for (char c : address)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    if (!g_utf8_validate(address.data(), gssize(address.size()), nullptr))
        return false;
    // Trimmed and lowered for the comparison only, so that " JavaScript:" is recognised as well.
    std::string l = lowercaseString(stringByTrimmingWhitespace(address));
    return !l.starts_with("javascript:") && !l.starts_with("vbscript:") && !l.starts_with("data:");
}

std::vector<BookmarkDrops::Ptr> BookmarkDrops::bookmarksFromDrop(std::string_view type,
                                                                 std::string_view data) {
    std::vector<Link> links;
    if (type == kMozURLType)
        links = linksFromMozURL(data);
    else if (type == kNetscapeURLType)
        links = linksFromNetscapeURL(data);
    else if (type == kURIListType)
        links = linksFromURIList(data);
    else
        links = linksFromText(data);
    std::vector<Ptr> bookmarks;
    bookmarks.reserve(links.size());
    for (const Link& link : links) {
        // Text that is only a name carries no address; everything else must be an absolute
        // address to keep.
        if (!link.address.empty() &&
            (!isAcceptableAddress(link.address) || !hasScheme(link.address)))
            continue;
        // Text made only of control characters can end up with neither name nor address and makes
        // no bookmark.
        if (link.address.empty() && link.title.empty())
            continue;
        bookmarks.push_back(BookmarkNode::nodeLeafWithTitle(link.title, link.address));
    }
    return bookmarks;
}

} // namespace snq
