// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoding/PresetValueParser.h"

#include "encoding/Presets.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

using namespace snq;

namespace {

// Checks how words given for a preset key become a typed plist value or a refusal with a message.
// The preset table is built once, on first use, and shared by the tests; the value it holds for a
// key is handed to the parser along with the words, and so sets the type expected. A result
// carries either a value or an error that names the key. The last test takes the other way in,
// where numbers already stored in a file are read through Defaults and pulled into range instead
// of being refused.
const plist::Dict& presets() {
    static const plist::Dict dict = Presets::standardPresets();
    return dict;
}

// The lookup throws for a key that is not in the table, so a misspelt key fails the test instead
// of passing as a refusal.
PresetValueParser::Result parse(const std::string& key, std::vector<std::string> words) {
    return PresetValueParser::parse(key, presets().at(key), words);
}

} // namespace

TEST(PresetValueParser, ValuesTakeThePresetsTypeAndTheKeysRange) {
    struct Case {
        const char* key;
        std::vector<std::string> words;
        std::optional<plist::Value> value; // nullopt: refused
    };
    const Case cases[] = {
        {"Encoder", {"4"}, plist::Value(4)},
        {"Encoder", {"9"}, std::nullopt},
        {"Encoder", {"mp3"}, std::nullopt},
        {"Encoder", {"3.5"}, std::nullopt},
        {"Encoder", {"3", "4"}, std::nullopt},
        {"Encoder", {}, std::nullopt},
        {"DeleteAIFF", {"false"}, plist::Value(false)},
        {"DeleteAIFF", {"YES"}, plist::Value(true)},
        {"DeleteAIFF", {"1"}, plist::Value(true)},
        {"DeleteAIFF", {"maybe"}, std::nullopt},
        {"VorbisCompression", {"4"}, plist::Value(4.0)},
        {"VorbisCompression", {"2.5"}, plist::Value(2.5)},
        {"VorbisCompression", {"11"}, std::nullopt},
        {"VorbisCompression", {"nan"}, std::nullopt},
        {"FlacCompression", {"8"}, plist::Value(8)},
        {"FlacCompression", {"-1"}, std::nullopt},
        {"StopRecordingNoAudioSeconds", {"120"}, plist::Value(120)},
        {"LamePreset", {"10"}, plist::Value(10)},
        {"LamePreset", {"11"}, std::nullopt},
        {"HomePage", {"http://127.0.0.1/"}, plist::Value("http://127.0.0.1/")},
        {"HomePage", {""}, plist::Value("")},
        {"AACSettings", {"192.Mono.Best"}, plist::Value("192.Mono.Best")},
        {"AACSettings", {"192.mono.best"}, std::nullopt},
        {"AACSettings", {"fast"}, std::nullopt},
        // Values of the right type that cannot work.
        {"LameBitrate", {"128"}, plist::Value(128)},
        {"LameBitrate", {"100"}, std::nullopt},
        {"LamePath", {""}, std::nullopt},
        {"LamePath", {"/usr/bin/lame"}, plist::Value("/usr/bin/lame")},
        {"AACSettings", {"100.Stereo.Better"}, std::nullopt},
        {"AACSettings", {"99999999999.Stereo.Better"}, std::nullopt},
        {"VersionCheckURL", {"https://sonquill.example/version.json"},
         plist::Value("https://sonquill.example/version.json")},
        {"VersionCheckURL", {"http://127.0.0.1:8080/v.json"},
         plist::Value("http://127.0.0.1:8080/v.json")},
        {"VersionCheckURL", {"http://sonquill.example/version.json"}, std::nullopt},
        {"VersionCheckURL", {"http://localhost.example.org/v.json"}, std::nullopt},
        {"VersionCheckURL", {"file:///etc/passwd"}, std::nullopt},
        {"HomePage", {"sonquill:start"}, plist::Value("sonquill:start")},
        {"HomePage", {"file:///etc/passwd"}, std::nullopt},
        {"HomePage", {"javascript:alert(1)"}, std::nullopt},
        {"ForceEmbeddingQuickTimeExtensions",
         {"mov", "qt"},
         plist::Value(plist::Array{"mov", "qt"})},
        {"ForceEmbeddingQuickTimeExtensions", {}, plist::Value(plist::Array{})},
    };
    for (const auto& c : cases) {
        // An empty word list has no first element to read, so it gets a label of its own.
        SCOPED_TRACE(std::string(c.key) + " " + (c.words.empty() ? "(none)" : c.words[0]));
        auto result = parse(c.key, c.words);
        // Comparing the optionals covers both outcomes at once: the right value, or no value where
        // none is expected.
        EXPECT_EQ(result.value, c.value) << result.error;
        if (!c.value) {
            EXPECT_NE(result.error.find(c.key), std::string::npos) << result.error;
        }
    }
}

TEST(PresetValueParser, RefusalsNameTheExpectedType) {
    // The ending in brackets depends on the cause. A word that is no number gets none, a number
    // out of range is repeated as "outside", and an empty list says that no value was given.
    EXPECT_EQ(parse("Encoder", {"mp3"}).error, "Encoder expects an integer from 0 to 8");
    EXPECT_EQ(parse("DeleteAIFF", {"maybe"}).error, "DeleteAIFF expects a flag (true or false)");
    EXPECT_EQ(parse("VorbisCompression", {"11"}).error,
              "VorbisCompression expects a number from -1 to 10 (11 is outside)");
    EXPECT_EQ(parse("LameBitrate", {}).error,
              "LameBitrate expects an integer from 8 to 320 (no value given)");
}

TEST(PresetValueParser, TheDownloadFolderMustTakeRecordings) {
    test::TempDir dir;
    // Neither folder exists yet, so the parser must accept a path that can still be created. The
    // added slash is gone from the value it returns.
    auto ok = parse("DownloadPath", {(dir / "Radio" / "New").string() + "/"});
    ASSERT_TRUE(ok.value) << ok.error;
    EXPECT_EQ(ok.value->toString(), (dir / "Radio" / "New").string()); // made later, standardized

    // An existing plain file has its own message, unlike a folder that cannot be made.
    auto file = parse("DownloadPath", {"/etc/passwd"});
    EXPECT_FALSE(file.value);
    EXPECT_NE(file.error.find("is not a folder"), std::string::npos) << file.error;
    // Folders cannot be made under /proc, even by root, so this refusal does not depend on which
    // user runs the tests.
    auto readOnly = parse("DownloadPath", {"/proc/sonquill"});
    EXPECT_FALSE(readOnly.value);
    EXPECT_NE(readOnly.error.find("DownloadPath expects the full path of a folder"),
              std::string::npos)
        << readOnly.error;
}

TEST(PresetValueParser, ValuesEditedIntoTheFileAreReadWithinTheirRange) {
    test::TempDir dir;
    const auto file = dir / "org.sonquill.Sonquill.plist";
    // The file must exist before Defaults is constructed on it below. Four of the numbers lie
    // outside their key's range and the fifth, 5, lies inside.
    ASSERT_TRUE(plist::writeFileAtomically(
        file, plist::Value(plist::Dict{{"SplitOnTheDotMinutes", 1073741824LL},
                                       {"AutoSplitMinutes", 0.0005},
                                       {"StopRecordingNoAudioSeconds", -5LL},
                                       {"VorbisCompression", 1e300},
                                       {"FlacCompression", 5LL}})));
    Defaults defaults(file);
    defaults.registerDefaults(presets());
    defaults.registerRanges(PresetValueParser::ranges());
    // A number out of range becomes the nearest limit, not the preset: -5 seconds reads as 1
    // although the preset is 60, and 1e300 reads as 10.0 although the preset is 3.0. The 5 comes
    // back unchanged.
    EXPECT_EQ(defaults.integerForKey("SplitOnTheDotMinutes"), 1440);
    EXPECT_EQ(defaults.doubleForKey("AutoSplitMinutes"), 1.0);
    EXPECT_EQ(defaults.integerForKey("StopRecordingNoAudioSeconds"), 1);
    EXPECT_EQ(defaults.doubleForKey("VorbisCompression"), 10.0);
    EXPECT_EQ(defaults.integerForKey("FlacCompression"), 5);
}
