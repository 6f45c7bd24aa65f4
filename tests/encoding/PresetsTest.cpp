// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoding/Presets.h"
#include "platform/core/Defaults.h"
#include "platform/core/Resources.h"
#include "fixtures/PresetSources.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace snq;
namespace fs = std::filesystem;

namespace {

// Pins down the table of standard presets: its keys, their order, and the type and value of each.
// Most values are fixed, but some depend on sources: the download folder on the home folder, the
// web addresses on a resource file, and LamePath on which candidate exists on disk. The fixture
// points these sources into a temporary folder, so the tests can remove or create files and build
// the table again. The helper here makes an empty file along with its parent folders, which is
// enough for a lame candidate to count as found.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "";
}

} // namespace

TEST(Presets, TheTableHoldsEveryKeyInOrderWithItsTypeAndValue) {
    test::TempDir dir;
    const auto s = test::presetSourcesIn(dir);
    const plist::Array wmExt{"wm", "wmv", "asx", "wax", "wmd", "wmp", "wmx", "wma", "wvx"};
    const plist::Array rmExt{"rpm", "ram", "ra", "smil", "smi", "rm", "rp", "rt"};
    const auto list = Presets::standardPresetList(s);
    // Finds a value by its key in the list under test, or gives an empty value if the key is
    // absent. The three web entries below take their expected value from here, so this test
    // settles only their position; the next one looks at their contents.
    auto at = [&](const char* key) {
        for (const auto& [k, v] : list)
            if (k == key)
                return v;
        return plist::Value();
    };
    // Adding, removing or moving a preset means changing this list at the same position. The type
    // matters too: AutoSplitMinutes is the integer 3 here, although it can be read as a real
    // number.
    const std::vector<Presets::Entry> expected{
        {"iTunesAddToPlaylistAndDelete", false},
        {"CancelAndDelete", true},
        {"AACSettings", "128.Stereo.Better"},
        {"BookmarkableMP4AAC", false},
        {"CustomAACSettings", false},
        {"FlacCompression", 5},
        {"VorbisCompression", 3.0},
        {"VorbisChannels", 0},
        {"LamePath", ""},
        {"LameVBRQuality", 3},
        {"LameChannels", 0},
        {"LameEncoding", 0},
        {"LamePreset", 0},
        {"LameBitrate", 128},
        {"HomePage", at("HomePage")},
        {"ShowProgressWindow", true},
        {"ShowDesktopNotifications", true},
        {"AutoVersionCheck", true},
        {"VersionCheckURL", "https://sonquill.org/version.json"},
        {"BlockPopUpWindows", false},
        {"StationDirectoryURL", "radio-browser.info"},
        {"StationDirectoryEnabled", true},
        {"DownloadPath", (dir / "home" / "Music" / "Sonquill").string()},
        {"Encoder", 0},
        {"RealTimeEncoding", false},
        {"DeleteAIFF", true},
        {"StopRecordingNoAudioSeconds", 60},
        {"SplitMethod", 0},
        {"SplitTimeMethod", 1},
        {"AutoSplitMinutes", 3},
        {"SplitOnTheDotMinutes", 15},
        {"TitleSplitSearchSeconds", 6},
        {"TitleSplitMergeSeconds", 20},
        {"TitleSplitPreRollSeconds", 0},
        {"TitleSplitPostRollSeconds", 0},
        {"FilenameUseBroadcaster", false},
        {"FilenameUseShow", false},
        {"FilenameUseDJ", false},
        {"FilenameUseTime", true},
        {"FilenameUseDate", false},
        {"iTunesAddScheduledToPlaylist", true},
        {"iTunesAddSessionToPlaylist", true},
        {"iTunesTaggingAIFF", false},
        {"iTunesTaggingMP3", true},
        {"iTunesTaggingMP4", true},
        {"TaggingFlac", true},
        {"TaggingVorbis", true},
        {"TaggingAppleLossless", true},
        {"ForceEmbeddingMedia", true},
        {"ForceEmbeddingMediaFormat", 0},
        {"ForceEmbeddingWindowsMediaExtensions", wmExt},
        {"ForceEmbeddingWindowsMediaURLMatch", at("ForceEmbeddingWindowsMediaURLMatch")},
        {"ForceEmbeddingRealMediaExtensions", rmExt},
        {"ForceEmbeddingRealMediaURLMatch", at("ForceEmbeddingRealMediaURLMatch")},
        {"ForceEmbeddingQuickTimeExtensions", plist::Array{}},
        {"ForceEmbeddingQuickTimeURLMatch", plist::Array{}},
    };
    // Must stop the test on a mismatch, because the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(list[i].first, expected[i].first) << "position " << i;
        // Value equality includes the type: 3.0 must be a real, 5 an integer, NO a flag.
        EXPECT_EQ(list[i].second, expected[i].second) << list[i].first;
    }
    const auto dict = Presets::standardPresets(s);
    // A dictionary holds a key once, so an equal size also shows that no key occurs twice in the
    // list.
    EXPECT_EQ(dict.size(), expected.size());
    EXPECT_EQ(dict.at("SplitTimeMethod"), plist::Value(1));
}

TEST(Presets, TheWebAddressesComeFromTheResourceFile) {
    test::TempDir dir;
    const auto dict = Presets::standardPresets(test::presetSourcesIn(dir));
    auto home = dict.at("HomePage").toString();
    ASSERT_TRUE(home.has_value());
    // The program's own start page: a first start without a network shows more than an error.
    EXPECT_EQ(*home, "sonquill:start");

    auto wm = dict.at("ForceEmbeddingWindowsMediaURLMatch").toStringArray();
    auto rm = dict.at("ForceEmbeddingRealMediaURLMatch").toStringArray();
    // Both must be arrays of strings before they are dereferenced below.
    ASSERT_TRUE(wm && rm);
    EXPECT_EQ(wm->size(), 15u);
    EXPECT_EQ(rm->size(), 1u);
    // The sizes are checked before this point, since the first list grows here from 15 to 16
    // entries so that one loop can go through both.
    wm->insert(wm->end(), rm->begin(), rm->end());
    for (const auto& prefix : *wm) {
        EXPECT_EQ(prefix.rfind("http://", 0), 0u) << prefix;
        EXPECT_TRUE(prefix.back() == '?' || prefix.back() == '/') << prefix;
    }

    // Without the file the other presets still stand; the web ones start empty.
    auto s = test::presetSourcesIn(dir);
    // Nothing creates this file, so the table is built as if the resource were not there.
    s.webMediaFile = dir / "missing.plist";
    const auto bare = Presets::standardPresets(s);
    // Equal sizes mean the web keys are still present, so a lookup finds an empty value of the
    // usual type: a string for HomePage, an array for the URL matches.
    EXPECT_EQ(bare.size(), dict.size());
    EXPECT_EQ(bare.at("HomePage"), plist::Value(""));
    EXPECT_EQ(bare.at("ForceEmbeddingWindowsMediaURLMatch"), plist::Value(plist::Array{}));
    EXPECT_EQ(bare.at("DeleteAIFF"), plist::Value(true));
}

TEST(Presets, LamePathIsTheFirstCandidateThatExists) {
    // The order is part of the check, because the first existing path wins.
    EXPECT_EQ(Presets::lamePathCandidates(),
              (std::vector<fs::path>{"/usr/local/bin/lame", "/usr/bin/lame", "/opt/local/bin/lame",
                                     "/sw/bin/lame"}));
    test::TempDir dir;
    const auto s = test::presetSourcesIn(dir);
    // Builds the whole table anew on each call, because the disk is examined at that time. A table
    // built earlier would keep its old path.
    auto lamePath = [&] { return Presets::standardPresets(s).at("LamePath").toString().value(); };
    EXPECT_EQ(lamePath(), ""); // none exists
    // Candidates appear from the third to the first, and the earlier ones stay on disk. Each new
    // one must therefore win by its place in the list: index 2 is found alone, then 1 beats 2,
    // then 0 beats both.
    touch(s.lameCandidates[2]);
    EXPECT_EQ(lamePath(), s.lameCandidates[2].string());
    fs::create_directories(s.lameCandidates[1]); // a folder counts as found too
    EXPECT_EQ(lamePath(), s.lameCandidates[1].string());
    touch(s.lameCandidates[0]);
    EXPECT_EQ(lamePath(), s.lameCandidates[0].string());
}
