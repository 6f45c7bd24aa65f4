// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/BookmarkTree.h"

#include "support/MRWFFileManagerExtensions.h"
#include "platform/core/I18n.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace snq {
namespace {

// `pattern` must hold exactly one %s and no other conversion, since the variadic call takes
// whatever the translated text asks for. The C string from GLib is copied into `result` before
// g_free() releases it.
std::string format(const char* pattern, const std::string& a) {
    gchar* text = g_strdup_printf(pattern, a.c_str());
    std::string result(text);
    g_free(text);
    return result;
}

// Why the file cannot be used; "" when it can, with the dictionary in `out`.
std::string readTree(const fs::path& file, plist::Dict& out) {
    std::error_code ec;
    // Tested before opening, so that a folder gets its own reason rather than a general read
    // error. The error_code overload returns false on failure instead of throwing.
    if (fs::is_directory(file, ec))
        return _("it is a folder");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return format(_("it cannot be read (%s)"), std::strerror(errno));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        return format(_("it cannot be read (%s)"), std::strerror(errno));
    auto value = plist::parse(bytes.str());
    if (!value)
        return _("it is not a property list");
    // get() gives null when the top value is of another type, so the null test has to come before
    // isBookmarkRoot() dereferences it.
    const auto* dict = value->get<plist::Dict>();
    if (dict == nullptr || !BookmarkTree::isBookmarkRoot(*dict))
        return _("it does not hold a bookmark list");
    // Copied because `dict` points into `value`, which ends with this function. On each earlier
    // return `out` is left untouched.
    out = *dict;
    return {};
}

} // namespace

fs::path BookmarkTree::standardFile() {
    // With no support folder found, the path is relative to the working directory:
    // ./sonquill/bookmarks.plist.
    auto support = findSystemFolderType(kApplicationSupportFolderType, kUserDomain);
    return (support ? *support : fs::path(".")) / "sonquill" / "bookmarks.plist";
}

BookmarkTree::Ptr BookmarkTree::initialTree() {
    Ptr root = BookmarkNode::nodeRoot();
    root->addChild(BookmarkNode::nodeListWithTitle("Sonquill"));
    return root;
}

// The type must be present, be a string and name a list. A dictionary whose type is
// "WebBookmarkTypeLeaf" is refused, as is one whose type is a number.
bool BookmarkTree::isBookmarkRoot(const plist::Dict& dictionary) {
    auto type = dictionary.find(BookmarkNode::kTypeKey);
    if (type == dictionary.end())
        return false;
    const std::string* s = type->second.get<std::string>();
    return s != nullptr && *s == BookmarkNode::kTypeList;
}

// The disk is not touched here. The initial tree is there so that root() is never null before
// load().
BookmarkTree::BookmarkTree(fs::path file) : file_(std::move(file)), root_(initialTree()) {}

void BookmarkTree::load() {
    std::error_code ec;
    // symlink_status() does not follow links, so a link whose target is gone counts as present. It
    // then fails to open in readTree() and is moved aside instead of being taken for a first run.
    const bool present = fs::symlink_status(file_, ec).type() != fs::file_type::not_found;
    plist::Dict dictionary;
    const std::string why = present ? readTree(file_, dictionary) : std::string();
    if (present && why.empty()) {
        // This replaces the whole tree. A node pointer taken before load() belongs to the old
        // tree, and edits to it no longer reach the file.
        root_ = BookmarkNode::fromPropertyList(dictionary);
    } else {
        root_ = initialTree();
        if (present) {
            // Never written over: the user may want it back, or mend it by hand.
            const fs::path aside = plist::moveDamagedFileAside(file_);
            const std::string what =
                format(_("Your bookmarks file could not be used: %s."), why) + "\n\n";
            if (!aside.empty()) {
                keptAside_ = aside;
                problem_ = what + format(_("It has been kept as \"%s\"; Sonquill starts with new "
                                           "bookmarks."),
                                         aside.filename().string());
            } else {
                // Nothing here clears this flag again, so save() keeps its hands off the unusable
                // file as long as this object lives.
                savingBlocked_ = true;
                problem_ = what + _("It could not be moved aside either, so changes to bookmarks "
                                    "will not be saved during this session.");
            }
        }
    }
    notify();
}

bool BookmarkTree::save() {
    // Observers come first, so the menu follows the change in memory even when writing is blocked
    // or fails.
    notify();
    if (savingBlocked_)
        return false;
    if (plist::writeFileAtomically(file_, plist::Value(root_->toPropertyList())))
        return true;
    // Only the first failure sets a text. Later ones just return false, so the user is not told
    // again at each edit.
    if (!saveFailureReported_) {
        saveFailureReported_ = true;
        problem_ = format(_("Your bookmarks could not be saved to \"%s\"."), file_.string()) +
                   "\n\n" + _("Changes stay in this session only until saving works again.");
    }
    return false;
}

std::string BookmarkTree::takeProblem() {
    std::string problem;
    // The swap leaves problem_ empty, so a second call returns "" until something new goes wrong.
    problem.swap(problem_);
    return problem;
}

// There is no way to take an observer out, so whatever it captures must stay valid for as long as
// load() or save() may be called.
void BookmarkTree::addObserver(std::function<void()> observer) {
    observers_.push_back(std::move(observer));
}

void BookmarkTree::notify() {
    // An observer must not call addObserver() from here: push_back() may reallocate the vector
    // being walked.
    for (const auto& observer : observers_)
        observer();
}

BookmarkTree::Ptr BookmarkTree::addListToRoot() {
    return addListTo(*root_);
}

BookmarkTree::Ptr BookmarkTree::addListTo(BookmarkNode& collection) {
    Ptr list = BookmarkNode::nodeListWithTitle(_("Untitled folder"));
    collection.addChild(list);
    return list;
}

BookmarkTree::Ptr BookmarkTree::addLeafTo(BookmarkNode& collection, std::string_view URLString) {
    Ptr leaf = BookmarkNode::nodeLeafWithTitle(_("Untitled bookmark"), URLString);
    collection.addChild(leaf);
    return leaf;
}

// With "News" remembered, an edit to "" stores "News". With null remembered, "" is stored as it
// is.
std::string BookmarkTree::valueToStore(const std::string* remembered, const std::string& edited) {
    if (remembered != nullptr && edited.empty())
        return *remembered;
    return edited;
}

bool BookmarkTree::storeEdit(BookmarkNode& node, Field field, const std::string* remembered,
                             const std::string& edited) {
    if (field == Field::Address && !node.isLeaf())
        return false;
    const std::string value = valueToStore(remembered, edited);
    if (field == Field::Name)
        node.setTitle(value);
    else
        node.setURLString(value);
    // Nothing is written when the text ends up as it was: "Jazz" remembered and cleared gives
    // "Jazz" again. A null `remembered` skips this test, which is how a newly added node reaches
    // the file when it is named.
    if (remembered != nullptr && *remembered == value)
        return false;
    save();
    return true;
}

void BookmarkTree::deleteNodes(const std::vector<Ptr>& nodes) {
    // The cover holds shared pointers, so each node outlives its removal from the parent. A node
    // without a parent, such as the root, is passed over, and one save() serves the whole batch.
    for (const Ptr& node : BookmarkNode::minimumNodeCoverFromNodesInArray(nodes))
        if (BookmarkNode* parent = node->parent())
            parent->removeChild(node.get());
    save();
}

} // namespace snq
