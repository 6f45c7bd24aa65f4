// SPDX-License-Identifier: GPL-3.0-or-later
// The bookmark tree and its file: the first run, a file read back as it was written, damaged
// files kept aside and never overwritten, failed saves, and the window's edits.
#include "browser/BookmarkTree.h"

#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace snq {
namespace {

namespace fs = std::filesystem;
using Ptr = BookmarkNode::Ptr;

// Reads the bytes unchanged. A file that cannot be opened also gives an empty string, so comparing
// with "" does not prove that the file exists.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates or truncates the file; the folder above it must exist. The stream is a temporary that
// closes at the end of the statement, so the text is written out before the caller goes on.
void spill(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Looks at the names of direct entries only, so a folder that was set aside is found as well as a
// file. The folder must exist, or the iterator throws.
std::vector<fs::path> asideFiles(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("bookmarks.plist.damaged-"))
            found.push_back(entry.path());
    return found;
}

class BookmarkTreeTest : public testing::Test {
  protected:
    test::TempDir dir_;
    // Built from dir_, which must therefore be declared first. The sonquill folder is only named
    // here and not made, so saving has to create it.
    fs::path file_ = dir_ / "sonquill" / "bookmarks.plist";
};

TEST_F(BookmarkTreeTest, FirstRunHasOneEmptyCollectionAndWritesNothing) {
    BookmarkTree tree(file_);
    int told = 0;
    // Registered before load(), so the count of one below is the notification that loading itself
    // sends.
    tree.addObserver([&] { ++told; });
    tree.load();
    EXPECT_EQ(told, 1);
    ASSERT_EQ(tree.root()->children().size(), 1u);
    EXPECT_EQ(tree.root()->childAtIndex(0)->title(), "Sonquill");
    EXPECT_TRUE(tree.root()->childAtIndex(0)->children().empty());
    // Loading alone leaves no file behind; the default collection exists in memory until something
    // is saved.
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(tree.takeProblem(), "");
    EXPECT_TRUE(BookmarkTree::standardFile().string().ends_with("sonquill/bookmarks.plist"));
}

TEST_F(BookmarkTreeTest, SavedTreeReadsBackTheSame) {
    BookmarkTree tree(file_);
    tree.load();
    Ptr collection = tree.root()->childAtIndex(0);
    Ptr leaf = tree.addLeafTo(*collection, "http://station.example/listen.pls");
    Ptr folder = tree.addListTo(*collection);
    tree.addLeafTo(*folder, "http://inner.example/");
    // Set on the node itself and not through the tree, so save() is called afterwards to bring the
    // key into the file.
    collection->setObjectForKey("ForeignKey", plist::Dict{{"kept", true}});
    ASSERT_TRUE(tree.save());
    const std::string written = slurp(file_);
    EXPECT_NE(written.find("<?xml"), std::string::npos);
    EXPECT_NE(written.find("<key>WebBookmarkFileVersion</key>"), std::string::npos);

    BookmarkTree again(file_);
    again.load();
    EXPECT_EQ(again.root()->toPropertyList(), tree.root()->toPropertyList());
    EXPECT_EQ(again.root()->childAtIndex(0)->childAtIndex(0)->UUIDString(), leaf->UUIDString());
    // Parent links are not part of the property list, so loading has to set them again at each
    // depth.
    EXPECT_EQ(again.root()->childAtIndex(0)->childAtIndex(1)->childAtIndex(0)->parent(),
              again.root()->childAtIndex(0)->childAtIndex(1).get());
    EXPECT_EQ(again.takeProblem(), "");
}

TEST_F(BookmarkTreeTest, UnusableFilesAreKeptAsideNeverOverwritten) {
    // The first two cases do not parse, the next two parse but have the wrong shape, and the last
    // cannot be read as a file at all. All of them must end the same way.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"not a property list", [](const fs::path& f) { spill(f, "<plist><dict><key>"); }},
        {"empty", [](const fs::path& f) { spill(f, ""); }},
        {"an array",
         [](const fs::path& f) {
             spill(f, plist::toXml(plist::Value(plist::Array{plist::Value("x")})));
         }},
        {"a dictionary of something else",
         [](const fs::path& f) {
             spill(f, plist::toXml(plist::Value(plist::Dict{{"WebHistoryFileVersion", 1}})));
         }},
        {"a folder",
         [](const fs::path& f) {
             fs::create_directories(f);
             spill(f / "inside", "keep me");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the folder, since the checks below expect exactly one entry set
        // aside.
        fs::remove_all(dir_.path() / "sonquill");
        fs::create_directories(file_.parent_path());
        c.make(file_);
        // A folder has no bytes to compare, so its case is checked through the file inside it.
        const std::string before = fs::is_directory(file_) ? "" : slurp(file_);

        BookmarkTree tree(file_);
        tree.load();
        // After setting the file aside the tree starts as on a first run, with one collection.
        EXPECT_EQ(tree.root()->children().size(), 1u);
        auto aside = asideFiles(file_.parent_path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0], tree.keptAside());
        if (fs::is_directory(aside[0]))
            EXPECT_EQ(slurp(aside[0] / "inside"), "keep me");
        else
            EXPECT_EQ(slurp(aside[0]), before);
        const std::string problem = tree.takeProblem();
        // The message must name the entry that was set aside, so the user can find it.
        EXPECT_NE(problem.find(aside[0].filename().string()), std::string::npos) << problem;
        EXPECT_EQ(tree.takeProblem(), ""); // said once

        // With the bad entry moved away its path is free, so saving works again, even where a
        // folder stood. It must not set a second entry aside.
        ASSERT_TRUE(tree.save());
        EXPECT_TRUE(fs::is_regular_file(file_));
        EXPECT_EQ(asideFiles(file_.parent_path()).size(), 1u);
    }
}

TEST_F(BookmarkTreeTest, UnmovableBadFileBlocksSaving) {
    // Root may rename inside a read-only folder, so the move would succeed and the test would
    // check nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    fs::create_directories(file_.parent_path());
    // Written while the folder still accepts files. Once it is read-only the bad file cannot be
    // renamed, because renaming needs write permission on the folder and not on the file.
    spill(file_, "damaged");
    ::chmod(file_.parent_path().c_str(), 0555);
    BookmarkTree tree(file_);
    tree.load();
    // The block is kept by the tree and is not worked out anew for each save. It holds even after
    // the folder becomes writable again, which the second save below checks.
    EXPECT_TRUE(tree.savingBlocked());
    EXPECT_NE(tree.takeProblem(), "");
    EXPECT_FALSE(tree.save());
    ::chmod(file_.parent_path().c_str(), 0755);
    EXPECT_FALSE(tree.save()); // still not: the user's file is there
    EXPECT_EQ(slurp(file_), "damaged");
}

TEST_F(BookmarkTreeTest, FailedSaveIsReportedOnceAndKeepsTheTree) {
    // The folder cannot take the file: it is not a folder (this binds root too).
    const fs::path file = dir_ / "blocked" / "bookmarks.plist";
    spill(dir_ / "blocked", "a file where the folder should be");
    BookmarkTree tree(file);
    tree.load();
    tree.addLeafTo(*tree.root()->childAtIndex(0), "http://new.example/");
    EXPECT_FALSE(tree.save());
    const std::string problem = tree.takeProblem();
    EXPECT_NE(problem.find(file.string()), std::string::npos) << problem;
    // A second failure for the same reason still returns false but leaves no new message, so
    // repeated edits do not repeat the warning.
    EXPECT_FALSE(tree.save());
    EXPECT_EQ(tree.takeProblem(), ""); // said once
    EXPECT_EQ(tree.root()->childAtIndex(0)->children().size(), 1u);
    EXPECT_EQ(slurp(dir_ / "blocked"), "a file where the folder should be");
    fs::remove(dir_ / "blocked");
    // Unlike a bad file that could not be moved, a failed save sets no lasting block. Once the
    // obstacle is gone the same tree saves, including the leaf added while saving was failing.
    EXPECT_TRUE(tree.save());
    BookmarkTree again(file);
    again.load();
    EXPECT_EQ(again.root()->childAtIndex(0)->children().size(), 1u);
}

TEST_F(BookmarkTreeTest, EditsRestoreClearedValuesAndSaveOnlyChanges) {
    BookmarkTree tree(file_);
    tree.load();
    Ptr collection = tree.root()->childAtIndex(0);
    Ptr leaf = tree.addLeafTo(*collection, "http://a.example/");
    Ptr folder = tree.addListTo(*collection);
    int saves = 0;
    // Added after the leaf and the folder, so those additions are not counted.
    tree.addObserver([&] { ++saves; });
    const std::string fresh, old = "Old name";
    using F = BookmarkTree::Field;
    // The remembered value has three states: a text to restore or compare with, an empty text for
    // a new entry, and null for nothing remembered. The rows run in order on the same nodes. In
    // the third row the leaf holds "New", but typing "Old name" equals the remembered text, so it
    // is stored without a save: the comparison is with what was remembered, not with the node.
    // With null there is nothing to compare, so even an empty name counts as a change.
    struct Case {
        BookmarkNode* node;
        F field;
        const std::string* remembered;
        std::string edited, stored;
        bool saved;
    } cases[] = {
        {leaf.get(), F::Name, &old, "", "Old name", false}, // cleared: restored
        {leaf.get(), F::Name, &old, "New", "New", true},    // changed
        {leaf.get(), F::Name, &old, "Old name", "Old name", false},
        {leaf.get(), F::Name, &fresh, "", "", false},          // new entry left empty
        {leaf.get(), F::Name, &fresh, "Typed", "Typed", true}, // new entry named
        {leaf.get(), F::Name, nullptr, "", "", true},          // nothing remembered
        {leaf.get(), F::Address, &old, "http://b.example/", "http://b.example/", true},
        {folder.get(), F::Name, &old, "Folder", "Folder", true},
    };
    for (const Case& c : cases) {
        saves = 0;
        EXPECT_EQ(tree.storeEdit(*c.node, c.field, c.remembered, c.edited), c.saved);
        EXPECT_EQ(c.field == F::Name ? c.node->title() : c.node->URLString(), c.stored);
        EXPECT_EQ(saves, c.saved ? 1 : 0);
    }
    // A folder's address cannot be edited.
    EXPECT_FALSE(tree.storeEdit(*folder, F::Address, &old, "http://x/"));
    // The refused edit must not leave an address key behind on the folder either.
    EXPECT_EQ(folder->objectForKey("URLString"), nullptr);
    // The address edit above changed URLString; the address given at creation stays in the
    // dictionary.
    EXPECT_EQ(*leaf->objectForKey("URIDictionary")->find(""), plist::Value("http://a.example/"));
}

TEST_F(BookmarkTreeTest, DeletingAFolderWithItsContentsRemovesTheFolderOnly) {
    BookmarkTree tree(file_);
    tree.load();
    Ptr collection = tree.root()->childAtIndex(0);
    Ptr folder = tree.addListTo(*collection);
    Ptr inner = tree.addLeafTo(*folder, "http://in/");
    Ptr keep = tree.addLeafTo(*collection, "http://keep/");
    // The selection holds a folder and a node inside it. The folder alone is taken out, so inner
    // is not detached from it, and the order of the two in the list does not matter.
    tree.deleteNodes({inner, folder});
    ASSERT_EQ(collection->children().size(), 1u);
    EXPECT_EQ(collection->childAtIndex(0), keep);
    EXPECT_EQ(inner->parent(), folder.get()); // it went with its folder
    // save() is never called in this test, so the second tree sees the result only because
    // deleting writes the file itself.
    BookmarkTree again(file_);
    again.load();
    EXPECT_EQ(again.root()->childAtIndex(0)->children().size(), 1u);
}

} // namespace
} // namespace snq
