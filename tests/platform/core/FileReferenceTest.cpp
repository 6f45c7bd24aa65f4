// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/FileReference.h"
#include "fixtures/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using snq::FileReference;
namespace plist = snq::plist;

namespace {

void touch(const fs::path& p, const char* text = "x") {
    std::ofstream(p) << text;
}

} // namespace

TEST(FileReference, NothingAtThePathGivesNoReference) {
    snq::test::TempDir dir;
    EXPECT_FALSE(FileReference::fromPath(dir / "missing").has_value());
    EXPECT_FALSE(FileReference::fromPath("").has_value());
}

TEST(FileReference, ResolvesAfterRenameWithinItsFolder) {
    snq::test::TempDir dir;
    touch(dir / "001.aiff");
    touch(dir / "other");
    auto ref = FileReference::fromPath(dir / "001.aiff");
    ASSERT_TRUE(ref.has_value());
    EXPECT_EQ(ref->resolve(), dir / "001.aiff");

    fs::rename(dir / "001.aiff", dir / "001 - Radio One.aiff");
    EXPECT_EQ(ref->resolve(), dir / "001 - Radio One.aiff");

    // A new file at the old path does not capture the reference while the original exists.
    touch(dir / "001.aiff");
    EXPECT_EQ(ref->resolve(), dir / "001 - Radio One.aiff");
}

TEST(FileReference, GoneFileResolvesToNothingAndAReplacedOneToItsPath) {
    snq::test::TempDir dir;
    fs::create_directory(dir / "sub");
    touch(dir / "a");
    auto ref = FileReference::fromPath(dir / "a");
    ASSERT_TRUE(ref.has_value());

    fs::rename(dir / "a", dir / "sub" / "a"); // out of its folder: not searched for
    EXPECT_FALSE(ref->resolve().has_value());

    touch(dir / "a.tmp", "new");
    fs::rename(dir / "a.tmp", dir / "a"); // written anew and renamed into place
    EXPECT_EQ(ref->resolve(), dir / "a");
}

TEST(FileReference, SymbolicLinkIsReferredToAsTheLinkItself) {
    snq::test::TempDir dir;
    touch(dir / "target");
    fs::create_symlink(dir / "target", dir / "link");
    auto ref = FileReference::fromPath(dir / "link");
    ASSERT_TRUE(ref.has_value());
    struct stat linkStat {};
    ASSERT_EQ(::lstat((dir / "link").c_str(), &linkStat), 0);
    EXPECT_EQ(ref->inode(), linkStat.st_ino);
    EXPECT_EQ(ref->resolve(), dir / "link");

    // A dangling link is still an object of its own.
    fs::remove(dir / "target");
    EXPECT_EQ(ref->resolve(), dir / "link");
}

TEST(FileReference, RelativePathsAndTrailingSeparatorsAreMadeAbsolute) {
    snq::test::TempDir dir;
    fs::create_directory(dir / "folder");
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    auto ref = FileReference::fromPath("folder/");
    fs::current_path(cwd);
    ASSERT_TRUE(ref.has_value());
    EXPECT_EQ(ref->lastKnownPath(), dir / "folder");
    EXPECT_EQ(ref->resolve(), dir / "folder");
}

TEST(FileReference, StoredFormRoundTrips) {
    snq::test::TempDir dir;
    touch(dir / "f");
    auto ref = FileReference::fromPath(dir / "f");
    ASSERT_TRUE(ref.has_value());
    auto back = FileReference::fromValue(ref->toValue());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, *ref);
    EXPECT_EQ(back->resolve(), dir / "f");
}

TEST(FileReference, StoredFormsOfTheWrongShapeAreRefused) {
    const plist::Value cases[] = {
        plist::Value(),
        plist::Value("/tmp/f"),
        plist::Value(plist::Dict{{"path", "/tmp/f"}, {"device", 1}}),
        plist::Value(plist::Dict{{"path", 3}, {"device", 1}, {"inode", 2}}),
        plist::Value(plist::Dict{{"path", ""}, {"device", 1}, {"inode", 2}}),
        plist::Value(plist::Dict{{"path", "/tmp/f"}, {"device", "1"}, {"inode", 2}}),
    };
    for (const auto& value : cases)
        EXPECT_FALSE(FileReference::fromValue(value).has_value());
}

// Inode numbers come back into use once a file is deleted. A reference to a deleted recording
// must not find a newer file that happens to get its inode.
TEST(FileReference, ANewcomerWithTheSameInodeIsNotTheReferencedFile) {
    snq::test::TempDir dir;
    touch(dir / "newcomer");
    auto newcomer = FileReference::fromPath(dir / "newcomer");
    ASSERT_TRUE(newcomer.has_value());
    plist::Value stored = newcomer->toValue();
    plist::Dict dict = *stored.get<plist::Dict>();
    if (dict.find("birth") == dict.end())
        GTEST_SKIP() << "this file system keeps no creation times";
    // The same device and inode, as the deleted file had them, but an earlier creation.
    dict["path"] = (dir / "deleted.aiff").string();
    dict["birth"] = plist::Value(static_cast<long long>(*dict["birth"].get<std::int64_t>() - 1));
    auto deleted = FileReference::fromValue(plist::Value(dict));
    ASSERT_TRUE(deleted.has_value());
    EXPECT_FALSE(deleted->resolve().has_value());
}
