// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FilenameManager.h"

#include "support/MRWFStringExtensions.h"
#include "platform/core/Defaults.h"
#include "fixtures/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

using snq::FilenameManager;
namespace fs = std::filesystem;

namespace {

// The tests share one defaults store and one process-wide counter, so each sets the paths it
// depends on and does not rely on what an earlier test left.
class FilenameManagerTest : public ::testing::Test {
  protected:
    // The defaults store lives in a folder of the test's own, set before its first use.
    static void SetUpTestSuite() {
        configHome_ = std::make_unique<snq::test::TempDir>();
        ::setenv("XDG_CONFIG_HOME", configHome_->path().c_str(), 1);
    }
    // The folder is given up with the suite and not at program exit. The environment variable
    // keeps its value.
    static void TearDownTestSuite() { configHome_.reset(); }

    // HOME must be set: a std::string built from a null pointer is undefined. The tests use it to
    // spell out what "~" becomes.
    static std::string home() { return std::getenv("HOME"); }

    static std::unique_ptr<snq::test::TempDir> configHome_;
};

std::unique_ptr<snq::test::TempDir> FilenameManagerTest::configHome_;

} // namespace

// Numbers are padded to three digits and an empty suffix leaves out the " - " as well. Every name
// asked for uses up a number, whether or not a file is made.
TEST_F(FilenameManagerTest, NumbersFilesFrom001WithAnOptionalSuffix) {
    FilenameManager names;
    names.setDownloadPath("/music/Sonquill");
    EXPECT_EQ(names.counter(), 0u);
    EXPECT_EQ(names.getNextFilename(), "/music/Sonquill/001");
    EXPECT_EQ(names.getNextFilenameWithSuffix(""), "/music/Sonquill/002");
    EXPECT_EQ(names.getNextFilenameWithSuffix("Radio One - 09.45AM"),
              "/music/Sonquill/003 - Radio One - 09.45AM");
    EXPECT_EQ(names.currentFilename(), "/music/Sonquill/003 - Radio One - 09.45AM");
    EXPECT_EQ(names.counter(), 3u);

    // Three numbers are taken, so this loop takes 4 to 999. The next name shows that three digits
    // are a minimum width: the count goes on to 1000 and does not wrap.
    for (int i = 4; i < 1000; ++i)
        names.getNextFilename();
    EXPECT_EQ(names.getNextFilename(), "/music/Sonquill/1000");
}

// After five names the counter is 5; giving one back makes it 4, so the next name is 005 again.
TEST_F(FilenameManagerTest, DecrementGivesADiscardedNumberBack) {
    FilenameManager names;
    names.setDownloadPath("/m");
    for (int i = 0; i < 5; ++i)
        names.getNextFilename();
    EXPECT_EQ(names.currentFilename(), "/m/005");
    names.decrementCounter();
    EXPECT_EQ(names.getNextFilename(), "/m/005");
    names.resetCounter();
    EXPECT_EQ(names.getNextFilename(), "/m/001");
}

// A folder recorded into before keeps its files: the count goes on after the numbers there.
TEST_F(FilenameManagerTest, TheFirstNameInAFolderComesAfterTheNumbersAlreadyThere) {
    snq::test::TempDir folder;
    fs::create_directory(folder.path() / "a");
    fs::create_directory(folder.path() / "b");
    // The highest number that counts here is 4, from "004-2.m4a", so the next is 005. The gap at
    // 003 is not filled, and "12 - x.mp3" is passed over because its number has fewer than three
    // digits.
    for (const char* name : {"001.aiff", "002 - Song.mp3", "004-2.m4a", "12 - x.mp3", "notes.txt"})
        std::ofstream(folder.path() / "a" / name) << "recorded";
    // Longer numbers count by value: 0010 is 10, and the next name is 011, back at three digits.
    std::ofstream(folder.path() / "b" / "0010.mp3") << "recorded";
    FilenameManager names;
    const std::string a = (folder.path() / "a").string() + "/";
    const std::string b = (folder.path() / "b").string() + "/";
    names.setDownloadPath(a);
    EXPECT_EQ(names.getNextFilename(), a + "005");
    EXPECT_EQ(names.getNextFilenameWithSuffix("Radio"), a + "006 - Radio");
    names.decrementCounter(); // given back while its file is still there: used again
    EXPECT_EQ(names.getNextFilename(), a + "006");
    // A change of folder makes the manager look at the numbers there instead of going on from 006.
    names.setDownloadPath(b);
    EXPECT_EQ(names.getNextFilename(), b + "011");
    names.resetCounter();
    names.setDownloadPath(a);
    // This is 005 once more, since the manager only hands out names and no file 005 or 006 was
    // ever written.
    EXPECT_EQ(names.getNextFilename(), a + "005");
}

TEST_F(FilenameManagerTest, ExtraPathRoundTripsAndTheResetOneDisappears) {
    FilenameManager names;
    names.setExtraPath("a/b/c");
    EXPECT_EQ(names.extraPathComponents(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(names.extraPath(), "a/b/c");
    names.setDownloadPath("/m");
    EXPECT_EQ(names.recordingPath(), "/m/a/b/c");

    // The reset leaves a single "." in the list, which disappears from the finished path. The "~",
    // the double slash and the trailing slash are tidied away too.
    names.resetExtraPath();
    EXPECT_EQ(names.extraPathComponents(), std::vector<std::string>{"."});
    names.setDownloadPath("~/Music//Sonquill/");
    EXPECT_EQ(names.recordingPath(), home() + "/Music/Sonquill");
}

// The sub-folders follow the download folder in the given order. The number goes up even though
// the suffix differs, and the ending is added by the caller.
TEST_F(FilenameManagerTest, TheSecondSegmentOfASessionWithTheTimeInItsName) {
    FilenameManager names;
    names.setDownloadPath("~/Music/Sonquill");
    names.setExtraPathComponents({"Sessions", "Radio One", "Morning Show", "2007", "March",
                                  "05 Mar, Monday, 09.15AM 120ms"});
    names.getNextFilenameWithSuffix("09.15AM");
    EXPECT_EQ(names.getNextFilenameWithSuffix("09.45AM") + ".aiff",
              home() + "/Music/Sonquill/Sessions/Radio One/Morning Show/2007/March/"
                       "05 Mar, Monday, 09.15AM 120ms/002 - 09.45AM.aiff");
}

TEST_F(FilenameManagerTest, SubFoldersNeverLeadOutOfTheDownloadFolder) {
    FilenameManager names;
    names.setDownloadPath("/m/Sonquill");
    // Parts made of ".." are dropped, and "/etc" loses its slash and becomes an ordinary
    // sub-folder instead of restarting the path at the root.
    names.setExtraPathComponents({"Sessions", "..", "../..", "/etc", "Show"});
    EXPECT_EQ(names.recordingPath(), "/m/Sonquill/Sessions/etc/Show");
}

// With no name given out yet, the first call takes number 1. The second returns the same name and
// leaves the counter alone.
TEST_F(FilenameManagerTest, CurrentFilenameOnAFreshInstanceNamesAFile) {
    FilenameManager names;
    names.setDownloadPath("/m");
    EXPECT_EQ(names.currentFilename(), "/m/001");
    EXPECT_EQ(names.currentFilename(), "/m/001");
    EXPECT_EQ(names.counter(), 1u);
}

TEST_F(FilenameManagerTest, TheCounterBelongsToTheProcess) {
    FilenameManager& shared = FilenameManager::sharedInstance();
    EXPECT_EQ(&shared, &FilenameManager::sharedInstance());
    // Earlier tests in the same process may have moved the count, so it starts from 0 here. The
    // name is then taken through another instance, and this one sees it.
    shared.resetCounter();
    FilenameManager other;
    other.setDownloadPath("/m");
    other.getNextFilename();
    EXPECT_EQ(shared.counter(), 1u);
}

TEST_F(FilenameManagerTest, ResetPathsReadsTheDownloadFolderFromTheDefaults) {
    snq::test::TempDir music;
    auto& defaults = snq::Defaults::shared();
    defaults.setString("DownloadPath", music.path().string());

    FilenameManager names;
    names.setExtraPath("x/y");
    names.getNextFilename();
    // Three things are reset together: the counter, the download folder and the sub-folders. That
    // is why "x/y" is missing from the recording path below.
    names.resetPaths();
    EXPECT_EQ(names.counter(), 0u);
    EXPECT_EQ(names.downloadPath(), music.path().string());
    EXPECT_EQ(names.recordingPath(), music.path().string());

    // A changed preference takes effect at the next reset of the download folder.
    defaults.setString("DownloadPath", "~/Elsewhere");
    names.resetDownloadPath();
    EXPECT_EQ(names.recordingPath(), home() + "/Elsewhere");

    // Without a download folder, recordings are named relative to the current folder.
    defaults.removeObjectForKey("DownloadPath");
    names.resetDownloadPath();
    EXPECT_EQ(names.recordingPath(), ".");
    EXPECT_EQ(names.getNextFilename(), "./001");
}

// No delimiter (nullopt) joins the parts directly, and an empty list gives an empty string.
TEST(FilenameManagerNames, ComponentsJoinedByTheDelimiterOrByNothing) {
    EXPECT_EQ(FilenameManager::createNameFromComponents({"001", "Jazz FM"}, " - "),
              "001 - Jazz FM");
    EXPECT_EQ(FilenameManager::createNameFromComponents({"a", "b", "c"}, std::nullopt), "abc");
    EXPECT_EQ(FilenameManager::createNameFromComponents({}, " - "), "");
}

TEST_F(FilenameManagerTest, LongNamesAreShortenedToTheFileSystemsLimit) {
    snq::test::TempDir music;
    FilenameManager names;
    names.setDownloadPath(music.path().string());
    const std::size_t limit = names.fileNameLimit();
    ASSERT_GE(limit, 64u);

    std::string station, show;
    // The euro sign takes three bytes in UTF-8, so a cut made by bytes can fall inside a
    // character.
    for (int i = 0; i < 100; ++i)
        station += "\xE2\x82\xAC"; // 300 bytes
    show = std::string(300, 's');
    // The last two names differ only in their 301st byte, so plain cutting would turn them into
    // the same folder.
    names.setExtraPathComponents({"Sessions", station, show, show + "x"});
    const std::string folder = names.recordingPath();
    auto parts = snq::pathComponents(folder.substr(music.path().string().size()));
    ASSERT_EQ(parts.size(), 5u); // "/" and the four sub-folders
    for (const auto& part : parts)
        EXPECT_LE(part.size(), limit) << part;
    EXPECT_NE(parts[3], parts[4]); // alike up to the cut, still apart

    // The 3 divides the list: parts before that index may be shortened, while the date and time
    // from there on are kept. The date begins with a space, hence the two spaces after the dash
    // below.
    const std::string suffix = FilenameManager::suffixFittingLimit(
        {station, "Breakfast", show, " 5 Mar 07", "09.45AM"}, 3, limit);
    // The date and time stay whole, the short show name too; the long names give way.
    EXPECT_TRUE(suffix.ends_with(" -  5 Mar 07 - 09.45AM")) << suffix;
    EXPECT_NE(suffix.find(" - Breakfast - "), std::string::npos) << suffix;
    const std::string file = names.getNextFilenameWithSuffix(suffix);
    const std::string name = file.substr(file.rfind('/') + 1);
    EXPECT_TRUE(name.starts_with("001 - ")) << name;
    // The name has to stay below the limit by kRoomForEndings, to leave space for what is appended
    // later, such as ".aiff".
    EXPECT_LE(name.size() + FilenameManager::kRoomForEndings, limit) << name;
    // A euro sign cut in two would turn up as U+FFFD in the conversion.
    EXPECT_EQ(snq::utf16FromUtf8(name).find(u'\uFFFD'), std::u16string::npos) << name;

    // The folders and an AIFF file really can be made with these names.
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    std::ofstream(file + ".aiff") << "x";
    EXPECT_TRUE(std::filesystem::exists(file + ".aiff"));

    // A caller's own long suffix is cut too, keeping the number.
    const std::string other = names.getNextFilenameWithSuffix(std::string(1000, 'z'));
    EXPECT_LE(other.substr(other.rfind('/') + 1).size() + FilenameManager::kRoomForEndings, limit);
    EXPECT_TRUE(other.substr(other.rfind('/') + 1).starts_with("002 - zzz"));
}
