// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/BookmarkNode.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <chrono>

namespace snq {
namespace {

// Property-list dates count from 2001-01-01 00:00:00 UTC.
constexpr double kSecondsFrom1970To2001 = 978307200.0;
// The length of a UUID in text form: 32 hexadecimal digits and four hyphens.
constexpr std::size_t kMaxUUIDLength = 36;

// An empty array passes, so an empty child list counts as readable. A single element that is not a
// dictionary fails the whole array.
bool isDictionaryArray(const plist::Value& value) {
    const auto* array = value.get<plist::Array>();
    return array != nullptr && std::all_of(array->begin(), array->end(), [](const auto& v) {
               return v.template is<plist::Dict>();
           });
}

} // namespace

// Nodes have to be owned by a shared_ptr before they get children: setParent calls weak_from_this,
// which is empty for an object that no shared_ptr owns.
BookmarkNode::Ptr BookmarkNode::make() {
    return Ptr(new BookmarkNode());
}

std::string BookmarkNode::UUID() {
    gchar* raw = g_uuid_string_random();
    std::string uuid(raw);
    g_free(raw);
    if (uuid.size() > kMaxUUIDLength)
        uuid.resize(kMaxUUIDLength);
    return uuid;
}

std::string BookmarkNode::lastVisitedDateText(double secondsSince1970) {
    // Not printf: the GUI runs in the user's locale, whose decimal comma the file must not get.
    char buf[64];
    // One decimal, counted from 2001: 978307210.5 becomes "10.5", and earlier times come out
    // negative. A value too long for the buffer gives "0.0".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, secondsSince1970 - kSecondsFrom1970To2001,
                                   std::chars_format::fixed, 1);
    return ec == std::errc() ? std::string(buf, end) : std::string("0.0");
}

BookmarkNode::Ptr BookmarkNode::nodeRoot() {
    Ptr root = make();
    root->properties_.insert_or_assign(std::string(kTypeKey), std::string(kTypeList));
    // The root has this fixed identifier, while other new nodes get a random one.
    root->properties_.insert_or_assign(std::string(kUUIDKey), "Root");
    root->properties_.insert_or_assign(std::string(kFileVersionKey), "1");
    return root;
}

BookmarkNode::Ptr BookmarkNode::nodeListWithTitle(std::string_view title) {
    Ptr list = make();
    list->properties_.insert_or_assign(std::string(kTypeKey), std::string(kTypeList));
    list->properties_.insert_or_assign(std::string(kUUIDKey), UUID());
    list->properties_.insert_or_assign(std::string(kTitleKey), std::string(title));
    return list;
}

// A leaf's title goes into the URI dictionary, where title() looks for it, and its address into
// the leaf's own properties, where URLString() reads it. The dictionary also gets a copy of the
// address.
BookmarkNode::Ptr BookmarkNode::nodeLeafWithTitle(std::string_view title,
                                                  std::string_view URLString) {
    Ptr leaf = make();
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    plist::Dict uri;
    uri.insert_or_assign(std::string(kURITitleKey), std::string(title));
    uri.insert_or_assign(std::string(kLastVisitedDateKey), lastVisitedDateText(now));
    uri.insert_or_assign("", std::string(URLString));
    leaf->properties_.insert_or_assign(std::string(kTypeKey), std::string(kTypeLeaf));
    leaf->properties_.insert_or_assign(std::string(kUUIDKey), UUID());
    leaf->properties_.insert_or_assign(std::string(kURLStringKey), std::string(URLString));
    leaf->properties_.insert_or_assign(std::string(kURIDictionaryKey), std::move(uri));
    return leaf;
}

// Reduces a selection to its outermost nodes, so that moving or removing the result handles each
// subtree once. Given A, F, B with A inside F, the climb from A finds F in the queue and takes it
// out, and the result is F, B.
std::vector<BookmarkNode::Ptr>
BookmarkNode::minimumNodeCoverFromNodesInArray(const std::vector<Ptr>& nodes) {
    std::vector<Ptr> queue = nodes;
    std::vector<Ptr> result;
    auto inQueue = [&](const BookmarkNode* node) {
        return std::find_if(queue.begin(), queue.end(),
                            [&](const Ptr& p) { return p.get() == node; });
    };
    while (!queue.empty()) {
        Ptr node = queue.front();
        queue.erase(queue.begin());
        // Climb while the parent was given too: the outermost given ancestor stands for all.
        while (Ptr parent = node->parentPtr()) {
            auto at = inQueue(parent.get());
            if (at == queue.end())
                break;
            queue.erase(at);
            node = parent;
        }
        // Skips a node already covered by the result. Since a node counts as its own descendant,
        // repeated entries are skipped too.
        if (!node->isDescendantOfNodeInArray(result))
            result.push_back(node);
        if (auto at = inQueue(node.get()); at != queue.end())
            queue.erase(at);
    }
    // A node whose ancestor further up came later in the array (a grandchild before its
    // grandparent) is inside another node all the same.
    const std::vector<Ptr> found = result;
    // The test starts at the parent because each node would find itself in `found`. With C inside
    // P inside G and only C, G given, the first pass keeps both as P is not in the queue; here P
    // proves to be inside G and C goes. The copy is needed because erase_if moves elements of
    // `result` while the test runs.
    std::erase_if(result, [&](const Ptr& node) {
        BookmarkNode* parent = node->parent();
        return parent != nullptr && parent->isDescendantOfNodeInArray(found);
    });
    return result;
}

// Builds the subtree by recursion. Each child gets its parent link before its own children are
// read, and the order of the array is kept.
BookmarkNode::Ptr BookmarkNode::fromPropertyList(const plist::Dict& dictionary,
                                                 BookmarkNode* parent) {
    Ptr node = make();
    node->setParent(parent);
    node->properties_ = dictionary;
    // Children become nodes only if this is a list and each entry is a dictionary. Otherwise the
    // value stays among the properties, from where toPropertyList can write it back.
    auto children = node->properties_.find(kChildrenKey);
    if (children != node->properties_.end() && node->isList() &&
        isDictionaryArray(children->second)) {
        for (const plist::Value& child : *children->second.get<plist::Array>())
            node->children_.push_back(fromPropertyList(*child.get<plist::Dict>(), node.get()));
        // Erased last, as the loop reads through this iterator. From here on the children are held
        // in `children_` alone.
        node->properties_.erase(children);
    }
    return node;
}

plist::Dict BookmarkNode::toPropertyList() const {
    plist::Dict dictionary = properties_;
    // A child list the program could not read is written back as it came, unless the user has
    // since put something into the list.
    if (isList() && (!children_.empty() || !properties_.contains(kChildrenKey))) {
        // An empty list is written with an empty array. If an unreadable child list is still among
        // the properties, the new array replaces it.
        plist::Array children;
        children.reserve(children_.size());
        for (const Ptr& child : children_)
            children.emplace_back(child->toPropertyList());
        dictionary.insert_or_assign(std::string(kChildrenKey), std::move(children));
    }
    return dictionary;
}

const plist::Value* BookmarkNode::objectForKey(std::string_view key) const {
    auto it = properties_.find(key);
    return it == properties_.end() ? nullptr : &it->second;
}

void BookmarkNode::setObjectForKey(std::string_view key, plist::Value value) {
    properties_.insert_or_assign(std::string(key), std::move(value));
}

// Counts the entries toPropertyList would write: a list without a stored child list gets one more
// for the array made from `children_`. A new root has three properties and so counts 4.
std::size_t BookmarkNode::count() const {
    return properties_.size() + (isList() && !properties_.contains(kChildrenKey) ? 1 : 0);
}

// The link upwards is weak: a parent owns its children, and an owning link back would keep both
// alive for good.
void BookmarkNode::setParent(BookmarkNode* parent) {
    if (parent == nullptr)
        parent_.reset();
    else
        parent_ = parent->weak_from_this();
}

// Compares the stored type, so a node whose type is missing or unknown is neither a list nor a
// leaf.
bool BookmarkNode::isList() const {
    return stringForKey(kTypeKey) == kTypeList;
}

bool BookmarkNode::isLeaf() const {
    return stringForKey(kTypeKey) == kTypeLeaf;
}

BookmarkNode::Ptr BookmarkNode::childAtIndex(std::size_t index) const {
    return index < children_.size() ? children_[index] : nullptr;
}

// Compares by identity, not content; two bookmarks with the same title and address are different
// children.
std::optional<std::size_t> BookmarkNode::indexOfChild(const BookmarkNode* child) const {
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == child)
            return i;
    return std::nullopt;
}

void BookmarkNode::addChild(Ptr child) {
    insertChild(std::move(child), children_.size());
}

void BookmarkNode::addChildren(const std::vector<Ptr>& children) {
    insertChildren(children, children_.size());
}

// Does not take the child out of an earlier parent; the caller does that first, as
// BookmarkDrops::insertNodes does. An index beyond the end appends. The parent is set before the
// pointer is moved from.
void BookmarkNode::insertChild(Ptr child, std::size_t index) {
    child->setParent(this);
    children_.insert(children_.begin() + std::ptrdiff_t(std::min(index, children_.size())),
                     std::move(child));
}

// `children` must not be this node's own vector, because a vector cannot insert a range of itself.
void BookmarkNode::insertChildren(const std::vector<Ptr>& children, std::size_t index) {
    index = std::min(index, children_.size());
    for (const Ptr& child : children)
        child->setParent(this);
    children_.insert(children_.begin() + std::ptrdiff_t(index), children.begin(), children.end());
}

void BookmarkNode::removeChild(const BookmarkNode* child) {
    if (auto index = indexOfChild(child)) {
        // This reference keeps the node alive past the erase, so that its parent link can still be
        // cleared.
        Ptr removed = children_[*index];
        children_.erase(children_.begin() + std::ptrdiff_t(*index));
        removed->setParent(nullptr);
    }
}

// Leaves the removed node's parent link alone, unlike removeChild. moveChildFromIndex relies on
// this: when it removes the old entry, the same node is already back in the list under this
// parent.
void BookmarkNode::removeChildAtIndex(std::size_t index) {
    if (index < children_.size())
        children_.erase(children_.begin() + std::ptrdiff_t(index));
}

// `to` is a gap in the list as it stands before the move. In A, B, C, D, moving 0 to 2 inserts A
// before C and then drops the old entry, giving B, A, C, D. Moving 3 to 1 removes D first, since
// inserting first would shift its index, and gives A, D, B, C. With `from` equal to `to` nothing
// changes.
void BookmarkNode::moveChildFromIndex(std::size_t from, std::size_t to) {
    if (from >= children_.size())
        return;
    to = std::min(to, children_.size());
    Ptr child = children_[from];
    if (from > to) {
        removeChildAtIndex(from);
        insertChild(child, to);
    } else {
        insertChild(child, to);
        removeChildAtIndex(from);
    }
}

// Walks up the parent links starting at this node, so a node counts as a descendant of itself. The
// drop checks depend on that. Null gives false.
bool BookmarkNode::isDescendantOfNode(const BookmarkNode* node) const {
    for (const BookmarkNode* n = this; n != nullptr; n = n->parent())
        if (n == node)
            return true;
    return false;
}

bool BookmarkNode::isDescendantOfNodeInArray(const std::vector<Ptr>& nodes) const {
    return std::any_of(nodes.begin(), nodes.end(),
                       [this](const Ptr& node) { return isDescendantOfNode(node.get()); });
}

// A missing key and a value that is not a string both give an empty string; callers that must tell
// them apart need objectForKey.
std::string BookmarkNode::stringForKey(std::string_view key) const {
    const plist::Value* value = objectForKey(key);
    const std::string* s = value ? value->get<std::string>() : nullptr;
    return s ? *s : std::string();
}

// A leaf keeps its title in the URI dictionary, other nodes directly in their properties. If the
// dictionary or the title is missing or of another type, the result is empty.
std::string BookmarkNode::title() const {
    if (!isLeaf())
        return stringForKey(kTitleKey);
    const plist::Value* uri = objectForKey(kURIDictionaryKey);
    const plist::Value* title = uri ? uri->find(kURITitleKey) : nullptr;
    const std::string* s = title ? title->get<std::string>() : nullptr;
    return s ? *s : std::string();
}

void BookmarkNode::setTitle(std::string_view title) {
    if (!isLeaf()) {
        setObjectForKey(kTitleKey, std::string(title));
        return;
    }
    auto it = properties_.find(kURIDictionaryKey);
    // A missing URI dictionary, or a value of another type in its place, is replaced by an empty
    // dictionary; an existing one keeps its other entries. `it` is renewed so that the line below
    // writes into the stored dictionary.
    if (it == properties_.end() || !it->second.is<plist::Dict>())
        it = properties_.insert_or_assign(std::string(kURIDictionaryKey), plist::Dict{}).first;
    it->second.get<plist::Dict>()->insert_or_assign(std::string(kURITitleKey), std::string(title));
}

std::string BookmarkNode::URLString() const {
    return stringForKey(kURLStringKey);
}

void BookmarkNode::setURLString(std::string_view address) {
    setObjectForKey(kURLStringKey, std::string(address));
}

std::string BookmarkNode::UUIDString() const {
    return stringForKey(kUUIDKey);
}

} // namespace snq
