// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/MRWFFileManagerExtensions.h"
#include "fixtures/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace snq;

namespace {

// Exercises folder creation, removal of a file with its emptied ancestors, file references and the
// lookup of standard folders, on a real file system. Each test builds its tree in its own TempDir,
// calls the functions under test and then inspects the disk or the returned value, so the trees
// never mix. The folder lookups also depend on environment variables, which belong to the whole
// process; ScopedEnv swaps them and puts them back when the test ends.
void touch(const fs::path& p) {
    std::ofstream(p) << "x";
}

// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before setenv runs, since that call may invalidate the pointer
        // from getenv. A variable that was not set leaves old_ without a value, which differs from
        // one set to an empty string.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Objects for the same variable may be nested: the inner one is destroyed first and gives back
    // the outer one's value, then the outer one restores the original.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

// The folder itself is not counted, and a link to a folder counts as one entry because the
// iterator does not follow it by default.
std::size_t entriesBelow(const fs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(folder))
        ++n;
    return n;
}

} // namespace

TEST(CreateDirectories, MakesTheWholeChainWithTheGivenPermissions) {
    test::TempDir dir;
    // With this mask a plain mkdir would turn 0750 into 0700, so the test fails if the requested
    // mode is not applied in full. The mask is put back before the first assertion, because a
    // failing ASSERT leaves the function at once.
    const mode_t oldMask = ::umask(077);
    const bool made = createDirectoriesAtPath(dir / "Sessions/Radio One/2007/", {0750});
    ::umask(oldMask);
    ASSERT_TRUE(made);
    for (const char* p : {"Sessions", "Sessions/Radio One", "Sessions/Radio One/2007"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / p).c_str(), &st), 0) << p;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask drops the file type bits but keeps set-id and sticky, so a stray special bit
        // would fail too.
        EXPECT_EQ(st.st_mode & 07777, 0750u) << p;
    }
}

TEST(CreateDirectories, ExistingFoldersAndLinksToFoldersAnswerYesAndChangeNothing) {
    test::TempDir dir;
    fs::create_directories(dir / "a/b");
    fs::create_directory_symlink(dir / "a", dir / "link");
    EXPECT_TRUE(createDirectoriesAtPath(dir / "a/b"));
    EXPECT_TRUE(createDirectoriesAtPath(dir / "link/b"));
    // The three are a, a/b and link; a folder made by mistake would raise the count.
    EXPECT_EQ(entriesBelow(dir.path()), 3u);
}

TEST(CreateDirectories, AFileOnTheWayAnswersNoAndNothingIsMadeBelowIt) {
    test::TempDir dir;
    touch(dir / "file");
    EXPECT_FALSE(createDirectoriesAtPath(dir / "file"));
    EXPECT_FALSE(createDirectoriesAtPath(dir / "file/below/deeper"));
    EXPECT_TRUE(fs::is_regular_file(dir / "file"));
    EXPECT_EQ(entriesBelow(dir.path()), 1u);

    // A dangling link occupies its name yet leads to no folder, so the chain can neither pass
    // through it nor create a folder in its place.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_FALSE(createDirectoriesAtPath(dir / "dangling/x"));
    EXPECT_FALSE(createDirectoriesAtPath(""));
}

TEST(RemoveFileAndAncestors, RemovesEmptiedFoldersUpToButNotTheStopFolder) {
    test::TempDir dir;
    const fs::path stop = dir / "Music";
    fs::create_directories(stop / "Sessions/Radio One/Show");
    touch(stop / "Sessions/Radio One/Show/001.aiff");
    touch(stop / "keep.mp3");

    // The stop path is compared in its standard form.
    removeFileAndAncestorsFromPath(stop / "Sessions/Radio One/Show/001.aiff",
                                   dir.path().string() + "//Music/./", true);
    // Show, Radio One and Sessions each become empty in turn, so the climb takes all three.
    EXPECT_FALSE(fs::exists(stop / "Sessions"));
    EXPECT_TRUE(fs::is_directory(stop));
    EXPECT_TRUE(fs::exists(stop / "keep.mp3"));

    // Even when the stop folder has become empty it stays.
    fs::create_directories(stop / "a");
    touch(stop / "a/f");
    // Were keep.mp3 still there, it would hold the folder by itself and the checks below could not
    // show that the stop path is what protects it.
    fs::remove(stop / "keep.mp3");
    removeFileAndAncestorsFromPath(stop / "a/f", stop, false);
    EXPECT_TRUE(fs::is_directory(stop));
    EXPECT_TRUE(fs::is_empty(stop));
}

TEST(RemoveFileAndAncestors, AFolderWithAnyEntryIsKeptWhateverTheFlag) {
    // The call changes the tree, so each flag value gets a fresh one.
    for (bool ignoringDSStore : {false, true}) {
        test::TempDir dir;
        fs::create_directories(dir / "a/b");
        touch(dir / "a/b/001.aiff");
        touch(dir / "a/b/.directory"); // the file browser's hidden settings
        removeFileAndAncestorsFromPath(dir / "a/b/001.aiff", dir.path(), ignoringDSStore);
        EXPECT_FALSE(fs::exists(dir / "a/b/001.aiff"));
        EXPECT_TRUE(fs::exists(dir / "a/b/.directory")) << ignoringDSStore;
    }
}

TEST(RemoveFileAndAncestors, NeverClimbsOutOfTheStopFolder) {
    test::TempDir dir;
    // "Sonquill" begins with the letters of "Son" but is not inside it.
    fs::create_directories(dir / "Son");
    fs::create_directories(dir / "Sonquill/x");
    touch(dir / "Sonquill/x/f");
    // A plain comparison of leading letters would take x for a folder inside Son and delete it
    // once empty. The file itself still goes; only the climb is withheld.
    removeFileAndAncestorsFromPath(dir / "Sonquill/x/f", dir / "Son", false);
    EXPECT_FALSE(fs::exists(dir / "Sonquill/x/f"));
    EXPECT_TRUE(fs::is_directory(dir / "Sonquill/x"));

    // A folder is removed with its contents; a missing path removes nothing.
    fs::create_directories(dir / "Son/y/z");
    touch(dir / "Son/y/z/f");
    // z goes together with f, which leaves y empty, so y goes as well.
    removeFileAndAncestorsFromPath(dir / "Son/y/z", dir / "Son", false);
    EXPECT_FALSE(fs::exists(dir / "Son/y"));
    touch(dir / "Son/other");
    fs::create_directories(dir / "Son/w");
    // w is empty, so a climb that started despite the missing file would delete it.
    removeFileAndAncestorsFromPath(dir / "Son/w/missing", dir / "Son", false);
    EXPECT_TRUE(fs::is_directory(dir / "Son/w"));
}

TEST(FileSystemReferences, APathEndingInALinkRefersToTheLinkItself) {
    test::TempDir dir;
    touch(dir / "target.aiff");
    fs::create_symlink("target.aiff", dir / "link.aiff");
    struct stat linkStat {
    }, targetStat{};
    // lstat reads the link's own inode and stat the file's; as the two differ, the checks below
    // tell which one was referenced.
    ASSERT_EQ(::lstat((dir / "link.aiff").c_str(), &linkStat), 0);
    ASSERT_EQ(::stat((dir / "target.aiff").c_str(), &targetStat), 0);

    FileReference ref;
    ASSERT_EQ(getFSRef(&ref, dir / "link.aiff"), noErr);
    EXPECT_EQ(ref.inode(), linkStat.st_ino);
    EXPECT_EQ(ref.lastKnownPath(), dir / "link.aiff");

    FileReference followed;
    // Unlike getFSRef, this call follows the link to its target.
    ASSERT_EQ(getFSSpec(&followed, dir / "link.aiff"), noErr);
    EXPECT_EQ(followed.inode(), targetStat.st_ino);
}

TEST(FileSystemReferences, MissingPathsGiveTheirStatus) {
    test::TempDir dir;
    touch(dir / "file");
    FileReference ref;
    EXPECT_EQ(getFSRef(&ref, dir / "missing"), fnfErr);
    // The system reports a file used as a folder differently from a missing name, but both must
    // give the same status here.
    EXPECT_EQ(getFSRef(&ref, dir / "file/below"), fnfErr);
    EXPECT_EQ(getFSRef(&ref, ""), fnfErr);
    EXPECT_EQ(getFSRef(nullptr, dir / "file"), paramErr);
    EXPECT_EQ(getFSSpec(&ref, dir / "missing"), kFSSpecFailed);
    EXPECT_EQ(getFSSpec(&ref, ""), kFSSpecFailed);
}

TEST(FileSystemReferences, AReferenceStillResolvesAfterItsFileIsRenamed) {
    test::TempDir dir;
    touch(dir / "001.aiff");
    FileReference ref;
    ASSERT_EQ(getFSRef(&ref, dir / "001.aiff"), noErr);
    // A rename keeps the inode while the path stored in the reference goes stale, so resolving has
    // to find the new name.
    fs::rename(dir / "001.aiff", dir / "001 - 09.45AM.aiff");
    EXPECT_EQ(ref.resolve(), dir / "001 - 09.45AM.aiff");
}

TEST(FindSystemFolder, AnswersTheXdgFoldersForTheUserDomain) {
    test::TempDir dir;
    // HOME points into the test's folder, so the fallbacks for unset or unusable variables can be
    // predicted: .cache, .config and Music below it.
    ScopedEnv home("HOME", dir.path().string());
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    ScopedEnv cache("XDG_CACHE_HOME", "relative/is/ignored");
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    // The trailing slash must be gone from the answer, which is compared with the path without it.
    ScopedEnv tmp("TMPDIR", (dir / "tmp/").string());

    EXPECT_EQ(findSystemFolderType(kApplicationSupportFolderType, kUserDomain), dir / "data");
    EXPECT_EQ(findSystemFolderType(kCachedDataFolderType, kUserDomain), dir / ".cache");
    EXPECT_EQ(findSystemFolderType(kPreferencesFolderType, kUserDomain), dir / ".config");
    EXPECT_EQ(findSystemFolderType(kTemporaryFolderType, kUserDomain), dir / "tmp");
    EXPECT_EQ(findSystemFolderType(kMusicDocumentsFolderType, kUserDomain), dir / "Music");
    EXPECT_FALSE(fs::exists(dir / "data")); // asked for, not created

    // An unknown type and a known type in another domain both give no value rather than a
    // fallback.
    EXPECT_FALSE(findSystemFolderType(fourCharCode("what"), kUserDomain).has_value());
    EXPECT_FALSE(findSystemFolderType(kApplicationSupportFolderType, kLocalDomain).has_value());

    ScopedEnv noTmp("TMPDIR", std::nullopt);
    EXPECT_EQ(findSystemFolderType(kTemporaryFolderType, kUserDomain), fs::path("/tmp"));
}

TEST(FindSystemFolder, MusicFolderComesFromUserDirs) {
    test::TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "conf").string());
    fs::create_directories(dir / "conf");
    // The first two cases are accepted: $HOME is expanded, spaces around the name and the equals
    // sign are allowed, an escaped quote is unescaped and the final slash is dropped. A relative
    // path, a missing closing quote and a longer key that merely starts with the right name all
    // fall back to Music below HOME.
    const std::pair<std::string, fs::path> cases[] = {
        {"XDG_MUSIC_DIR=\"$HOME/Musik\"\n", dir / "Musik"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_MUSIC_DIR = \"/srv/m\\\"x/\"\n",
         "/srv/m\"x"},
        {"XDG_MUSIC_DIR=\"relative\"\n", dir / "Music"},
        {"XDG_MUSIC_DIR=\"$HOME/unterminated\n", dir / "Music"},
        {"XDG_MUSIC_DIRX=\"/nope\"\n", dir / "Music"},
    };
    for (const auto& [contents, expected] : cases) {
        // The temporary stream truncates the old file and closes at the end of the statement, so
        // the contents are on disk before the lookup. Later cases pass only if the file is read
        // anew each time.
        std::ofstream(dir / "conf/user-dirs.dirs") << contents;
        EXPECT_EQ(findSystemFolderType(kMusicDocumentsFolderType, kUserDomain), expected)
            << contents;
    }
}
