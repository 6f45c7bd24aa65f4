// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/Defaults.h"
#include "platform/core/DefaultsMigration.h"
#include "fixtures/MainLoop.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace snq;
namespace fs = std::filesystem;

namespace {

// Checks the settings store against real files in temporary folders: what a setter leaves on disk,
// what a getter answers when a key is missing or has the wrong type, and which observers are
// called. A value is looked up in the stored settings first, then in the registered presets, then
// as a zero value. The tests often open a second Defaults on the same path, to prove that a value
// came from the file and not from memory. Damage is made by writing raw bytes over the file, and
// the copies kept beside it are compared byte for byte.
void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Reads in binary so that NUL and control bytes survive the comparison. A file that cannot be
// opened gives an empty string.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One preset for each kind of value: integer, string, boolean, floating point and array. The
// fallback values expected in the tests come from here.
const plist::Dict kPresets{
    {"LamePreset", 0},
    {"LamePath", "/usr/bin/lame"},
    {"DeleteAIFF", true},
    {"VorbisCompression", 3.0},
    {"ForceEmbeddingWindowsMediaExtensions", plist::Array{"wm", "wmv"}},
};

class DefaultsTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    // Initialized from dir, so it has to stay declared after it. Neither the folder nor the file
    // exists when a test begins.
    fs::path file = dir / "sonquill" / "org.sonquill.Sonquill.plist";
};

} // namespace

TEST_F(DefaultsTest, RoundTripKeepsForeignKeysAndNeverWritesPresets) {
    // One nested value under a key the tests never set, and one ordinary setting; both have to
    // survive the writes made below.
    plist::Dict foreign{{"SomeoneElsesKey", plist::Dict{{"deep", plist::Array{1, "two"}}}},
                        {"LameBitrate", 192}};
    ASSERT_TRUE(plist::writeFileAtomically(file, plist::Value(foreign)));
    {
        // The scope ends this instance before the file is read back, so the checks after it rest
        // on the disk alone.
        Defaults d(file);
        d.registerDefaults(kPresets);
        EXPECT_EQ(d.integerForKey("LameBitrate"), 192);
        EXPECT_EQ(d.stringForKey("LamePath"), "/usr/bin/lame");
        EXPECT_TRUE(d.boolForKey("DeleteAIFF"));
        EXPECT_DOUBLE_EQ(d.doubleForKey("VorbisCompression"), 3.0);
        EXPECT_EQ(d.stringArrayForKey("ForceEmbeddingWindowsMediaExtensions"),
                  (std::vector<std::string>{"wm", "wmv"}));
        // The values set here differ from the presets (0, true and 3.0), so reading them back
        // cannot be confused with falling back.
        d.setInteger("LamePreset", -1);
        d.setStringArray("Urls", {"http://127.0.0.1/a?", "http://127.0.0.1/b/"});
        d.setBool("DeleteAIFF", false);
        d.setDouble("VorbisCompression", 4.5);
    }
    auto onDisk = plist::readFile(file);
    ASSERT_TRUE(onDisk.has_value());
    const auto& dict = *onDisk->get<plist::Dict>();
    EXPECT_EQ(dict.at("SomeoneElsesKey"), foreign.at("SomeoneElsesKey"));
    // The path was read through its preset but never set, so it must not have reached the file.
    EXPECT_FALSE(dict.contains("LamePath"));
    EXPECT_FALSE(dict.contains("ForceEmbeddingWindowsMediaExtensions"));

    Defaults again(file);
    again.registerDefaults(kPresets);
    EXPECT_EQ(again.integerForKey("LamePreset"), -1);
    EXPECT_EQ(again.integerForKey("LameBitrate"), 192);
    EXPECT_FALSE(again.boolForKey("DeleteAIFF"));
    EXPECT_DOUBLE_EQ(again.doubleForKey("VorbisCompression"), 4.5);
    EXPECT_EQ(again.stringArrayForKey("Urls"),
              (std::vector<std::string>{"http://127.0.0.1/a?", "http://127.0.0.1/b/"}));

    // Removing drops the stored -1 and uncovers the preset 0; the key leaves the file as well.
    again.removeObjectForKey("LamePreset");
    EXPECT_EQ(again.integerForKey("LamePreset"), 0);
    EXPECT_FALSE(plist::readFile(file)->find("LamePreset"));
}

TEST_F(DefaultsTest, MissingKeysAnswerPresetsThenZeroValues) {
    Defaults d(file);
    // Nothing is stored and no preset is registered yet, so the untyped getter can say "absent"
    // while the typed ones answer 0, an empty string or an empty list.
    EXPECT_FALSE(d.objectForKey("LamePreset").has_value());
    EXPECT_EQ(d.integerForKey("LamePreset"), 0);
    EXPECT_EQ(d.stringForKey("LamePath"), "");
    EXPECT_TRUE(d.stringArrayForKey("Nothing").empty());
    d.registerDefaults(kPresets);
    EXPECT_EQ(d.objectForKey("LamePath"), plist::Value("/usr/bin/lame"));
    EXPECT_FALSE(fs::exists(file)); // registering writes nothing
}

namespace {

// The damaged copies kept beside the preferences file, oldest first.
std::vector<std::string> damagedCopies(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("org.sonquill.Sonquill.plist.damaged-"))
            found.push_back(entry.path());
    // Shorter names come first and equal lengths go by text, so a name ending in 9 sorts before
    // one ending in 10; text order alone would put 10 first.
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        return a.string().size() != b.string().size() ? a.string().size() < b.string().size()
                                                      : a < b;
    });
    // Returns the contents and not the names, so a test can show which damage was kept and in what
    // order.
    std::vector<std::string> contents;
    for (const auto& f : found)
        contents.push_back(slurp(f));
    return contents;
}

} // namespace

TEST_F(DefaultsTest, ADamagedFileIsMovedAsideByTheFirstWriteAndThePresetsServe) {
    using namespace std::string_literals;
    // Held as std::string because one case has a NUL inside: its s suffix keeps the bytes after
    // it, where a C string would end.
    const std::string cases[] = {
        "this is not a property list",
        // A property list, but not a dictionary of settings.
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>",
        // A NUL byte inside a value: libplist used to abort the program at every start.
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>LamePath</key>"
        "<string>/usr/bin/la\0me</string></dict></plist>"s,
        "", // cut off to nothing
    };
    for (const auto& broken : cases) {
        SCOPED_TRACE(broken);
        // A folder for each case, so the copies found belong to this damage only.
        test::TempDir here;
        auto f = here / "org.sonquill.Sonquill.plist";
        writeText(f, broken);
        Defaults d(f);
        d.registerDefaults(kPresets);
        EXPECT_EQ(d.stringForKey("LamePath"), "/usr/bin/lame");
        // Reading moves nothing.
        EXPECT_EQ(slurp(f), broken);
        EXPECT_TRUE(damagedCopies(here.path()).empty());

        d.setInteger("LameBitrate", 256); // a fresh file; the damaged one is kept aside
        EXPECT_EQ(plist::readFile(f)->find("LameBitrate")->toInteger(), 256);
        // Exactly one copy with the same bytes, also for the empty file, which counts as damaged
        // too.
        EXPECT_EQ(damagedCopies(here.path()), std::vector<std::string>{broken});
    }
}

TEST_F(DefaultsTest, AfterTheFileIsDamagedTheSettingsOfItsLastGoodCopyServeAndAreWrittenOn) {
    test::TempDir here;
    auto f = here / "org.sonquill.Sonquill.plist";
    {
        // The first instance leaves a good file with two settings that differ from the presets.
        Defaults d(f);
        d.registerDefaults(kPresets);
        d.setInteger("LameBitrate", 256);
        d.setString("LamePath", "/opt/lame");
    }
    // Cut off after a key, so the file no longer holds either setting.
    writeText(f, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>LameBitrate</key>");
    Defaults d(f);
    d.registerDefaults(kPresets);
    // This object never saw the settings being made and the file is unreadable, so 256 has to come
    // from a copy kept apart from it; the preset table has no bitrate at all.
    EXPECT_EQ(d.integerForKey("LameBitrate"), 256);
    EXPECT_EQ(d.stringForKey("LamePath"), "/opt/lame");
    EXPECT_TRUE(damagedCopies(here.path()).empty());
    // A write keeps every other setting.
    d.setBool("DeleteAIFF", false);
    // Only one key was set since the damage, but the new file has to hold all three, and the
    // broken one is now kept aside.
    auto back = plist::readFile(f);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->find("LameBitrate")->toInteger(), 256);
    EXPECT_EQ(back->find("LamePath")->toString(), "/opt/lame");
    EXPECT_EQ(back->find("DeleteAIFF")->toBool(), false);
    EXPECT_EQ(damagedCopies(here.path()).size(), 1u);
}

TEST_F(DefaultsTest, ReloadingADamagedFileKeepsTheSettingsHeld) {
    test::TempDir here;
    auto f = here / "org.sonquill.Sonquill.plist";
    Defaults d(f);
    d.registerDefaults(kPresets);
    d.setInteger("LameBitrate", 256);
    d.setString("LamePath", "/opt/lame");
    // Counts calls to the observer; the bitrate stays 256 throughout, so it must end at 0.
    int told = 0;
    d.observe("LameBitrate", [&](std::string_view) { ++told; });

    // Damaged twice (another program writing it badly): each copy is kept, none overwritten.
    for (const char* broken : {"garbage", "garbage again"}) {
        writeText(f, broken);
        // Unlike opening a damaged file, reloading one writes at once: the settings in memory go
        // back to the file, and the second round then damages that restored file.
        d.reload();
        EXPECT_EQ(d.integerForKey("LameBitrate"), 256);
        EXPECT_EQ(d.stringForKey("LamePath"), "/opt/lame");
        // The file holds the settings again.
        auto back = plist::readFile(f);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->find("LameBitrate")->toInteger(), 256);
    }
    EXPECT_EQ(told, 0);
    // The list is oldest first, so this also shows that the second copy did not take the name of
    // the first.
    EXPECT_EQ(damagedCopies(here.path()), (std::vector<std::string>{"garbage", "garbage again"}));
}

TEST_F(DefaultsTest, AWrongTypedValueReadsAsThePresetAndIsKept) {
    plist::Dict stored{{"LamePreset", "five"},
                       {"DeleteAIFF", 1},
                       {"LamePath", 12},
                       {"ForceEmbeddingWindowsMediaExtensions", plist::Array{"wm", 3}},
                       {"VorbisCompression", 5}}; // an integer is a fine number
    ASSERT_TRUE(plist::writeFileAtomically(file, plist::Value(stored)));
    Defaults d(file);
    d.registerDefaults(kPresets);
    // A string is not parsed as a number; the preset 0 answers instead.
    EXPECT_EQ(d.integerForKey("LamePreset"), 0);
    EXPECT_TRUE(d.boolForKey("DeleteAIFF"));
    EXPECT_EQ(d.stringForKey("LamePath"), "/usr/bin/lame");
    // One element that is not a string disqualifies the whole array: the answer is the preset, not
    // a list with just "wm" in it.
    EXPECT_EQ(d.stringArrayForKey("ForceEmbeddingWindowsMediaExtensions"),
              (std::vector<std::string>{"wm", "wmv"}));
    EXPECT_DOUBLE_EQ(d.doubleForKey("VorbisCompression"), 5.0);
    d.setInteger("LameBitrate", 64);
    // Writing another key must not tidy up the value that could not be used; it is still the
    // string that was stored.
    EXPECT_EQ(plist::readFile(file)->find("LamePreset")->toString(), "five");
}

TEST_F(DefaultsTest, ObserversHearEffectiveChangesOfTheirKeyOnly) {
    Defaults d(file);
    d.registerDefaults(kPresets);
    std::vector<std::string> heard;
    // The id is kept because only this observer is removed later; the one for the bitrate stays.
    auto id = d.observe("LamePreset", [&](std::string_view key) { heard.emplace_back(key); });
    d.observe("LameBitrate", [&](std::string_view key) { heard.emplace_back(key); });

    d.setInteger("LamePreset", 5);
    d.setInteger("LamePreset", 5);      // unchanged: silent
    d.setInteger("LameChannels", 1);    // nobody listens
    d.removeObjectForKey("LamePreset"); // back to the preset 0
    d.setInteger("LamePreset", 0);      // stored now, but the value is still 0: silent
    plist::Dict presets = kPresets;
    presets["LameBitrate"] = 320; // a new preset for an unset key is a change
    presets["LamePreset"] = 7;    // a stored key hides its preset: no change
    d.registerDefaults(presets);
    // The first entry is the change from 0 to 5, the second the removal from 5 back to 0, the
    // third the bitrate going from 0 to its new preset 320.
    EXPECT_EQ(heard, (std::vector<std::string>{"LamePreset", "LamePreset", "LameBitrate"}));

    heard.clear();
    d.removeObserver(id);
    // The stored 0 becomes 9, which would have been heard before the observer was removed.
    d.setInteger("LamePreset", 9);
    EXPECT_TRUE(heard.empty());
}

TEST_F(DefaultsTest, ChangesFromAnotherInstanceAreKeptAndSeenOnReload) {
    // Both are opened before anything is written, so each starts without knowing what the other
    // will set.
    Defaults a(file), b(file);
    a.setInteger("LameBitrate", 96);
    b.setString("LamePath", "/opt/lame"); // b had not seen a's change: it must survive
    Defaults fresh(file);
    EXPECT_EQ(fresh.integerForKey("LameBitrate"), 96);
    EXPECT_EQ(fresh.stringForKey("LamePath"), "/opt/lame");

    std::vector<std::string> heard;
    a.observe("LamePath", [&](std::string_view key) { heard.emplace_back(key); });
    // The reload compares the file with what this instance held: the path goes from empty to a
    // value and is heard.
    a.reload();
    EXPECT_EQ(a.stringForKey("LamePath"), "/opt/lame");
    EXPECT_EQ(heard, std::vector<std::string>{"LamePath"});
}

// The running program follows the file: a replacement by another writer, an edit in place, a
// garbage file (kept aside; the settings stay and are written back) and a removal.
TEST_F(DefaultsTest, AFileChangedOnDiskIsReadAgainAndItsChangesAreHeard) {
    using namespace std::chrono_literals;
    Defaults d(file);
    d.registerDefaults(kPresets);
    // Stored before the watch begins, so there is a file to follow and a value for the other
    // writer to change.
    d.setInteger("LameBitrate", 128);
    d.watchFile();
    std::vector<std::string> heard;
    for (const char* key : {"LameBitrate", "LamePath", "LamePreset"})
        d.observe(key, [&](std::string_view k) { heard.emplace_back(k); });

    Defaults other(file);
    other.setInteger("LameBitrate", 320);
    // The change is picked up while the main loop runs, so the test has to run the loop and not
    // just sleep.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !heard.empty(); }, 5s));
    EXPECT_EQ(d.integerForKey("LameBitrate"), 320);
    EXPECT_EQ(heard, std::vector<std::string>{"LameBitrate"});

    heard.clear();
    // The bitrate is written again with the same 320, so only the path may be heard.
    writeText(file, plist::toXml(plist::Value(
                        plist::Dict{{"LameBitrate", 320}, {"LamePath", "/opt/bin/lame"}})));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !heard.empty(); }, 5s));
    EXPECT_EQ(d.stringForKey("LamePath"), "/opt/bin/lame");
    EXPECT_EQ(heard, std::vector<std::string>{"LamePath"});

    heard.clear();
    writeText(file, "\x01\x02 not settings");
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            // Waits for both halves of the recovery: the copy kept aside and the settings written
            // back. The check on back covers moments when the file is missing or still unreadable.
            auto back = plist::readFile(file);
            return !damagedCopies(file.parent_path()).empty() && back &&
                   back->find("LamePath") != nullptr;
        },
        5s));
    // Lets the loop run on, so that a reaction to the program's own write would show up as a
    // second copy or a call to an observer.
    test::spinMainLoop(200ms);
    EXPECT_EQ(damagedCopies(file.parent_path()), std::vector<std::string>{"\x01\x02 not settings"});
    EXPECT_EQ(d.stringForKey("LamePath"), "/opt/bin/lame");
    EXPECT_EQ(plist::readFile(file)->find("LameBitrate")->toInteger(), 320);
    EXPECT_TRUE(heard.empty());

    fs::remove(file);
    // Two calls, not three: the bitrate falls from 320 to 0 and the path returns to its preset,
    // while the preset number was never stored and stays 0.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return heard.size() == 2; }, 5s));
    EXPECT_EQ(d.stringForKey("LamePath"), "/usr/bin/lame");
    EXPECT_EQ(d.integerForKey("LameBitrate"), 0);
}

TEST_F(DefaultsTest, TheStandardFileFollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied before the variable is changed, since the pointer from getenv may not stay valid
    // after setenv.
    std::string restore = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(Defaults::standardFile(), file);
    EXPECT_EQ(olderPreferencesFile(), dir / "sonquill" / "sonquill.plist");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    // With a relative value only the name and the absoluteness are checked, as the folder then
    // depends on the machine.
    EXPECT_EQ(Defaults::standardFile().filename(), "org.sonquill.Sonquill.plist");
    EXPECT_TRUE(Defaults::standardFile().is_absolute());
    // A variable that was unset is unset again, not left empty, so later tests see the environment
    // as it was.
    if (saved)
        ::setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(DefaultsTest, OlderPreferencesAreCopiedOnlyWhenThereAreNoCurrentOnes) {
    auto older = dir / "sonquill" / "sonquill.plist";
    ASSERT_TRUE(plist::writeFileAtomically(older, plist::Value(plist::Dict{{"LameBitrate", 160}})));
    // Kept to show that migrating copies the older file and leaves its bytes alone.
    const std::string olderBytes = slurp(older);

    EXPECT_TRUE(migrateOlderPreferences(older, file));
    EXPECT_EQ(Defaults(file).integerForKey("LameBitrate"), 160);
    EXPECT_EQ(slurp(older), olderBytes);

    // With both files present the current one is left as it is.
    Defaults(file).setInteger("LameBitrate", 320);
    EXPECT_FALSE(migrateOlderPreferences(older, file));
    EXPECT_EQ(Defaults(file).integerForKey("LameBitrate"), 320);

    // A broken older file is not carried over, and not touched.
    fs::remove(file);
    writeText(older, "broken");
    EXPECT_FALSE(migrateOlderPreferences(older, file));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(slurp(older), "broken");
    // Nothing older at all.
    EXPECT_FALSE(migrateOlderPreferences(dir / "none.plist", file));
}

TEST_F(DefaultsTest, OtherThreadsReadWhileTheMainThreadWrites) {
    Defaults d(file);
    d.registerDefaults(kPresets);
    // Shared with the reader thread and therefore atomic: one flag ends its loop, the other
    // carries its verdict back to the main thread.
    std::atomic<bool> done{false};
    std::atomic<bool> ordered{true};
    // A worker (the encoder pool, say) reads settings while the preferences are being edited.
    std::thread reader([&] {
        // Matches the first possible answer: the bitrate has no preset and reads 0 until the first
        // write.
        std::int64_t last = 0;
        while (!done.load()) {
            std::int64_t now = d.integerForKey("LameBitrate");
            // The writer only counts up from 1 to 50, so the reader may skip values or see one
            // twice, but 7 followed by 6 would mean it was given an outdated value.
            if (now < last)
                ordered = false;
            last = now;
            (void)d.stringForKey("LamePath");
        }
    });
    for (int i = 1; i <= 50; ++i)
        d.setInteger("LameBitrate", i);
    // The flag must be set before the join, or the reader would never leave its loop; the join
    // comes before the locals it uses go away.
    done = true;
    reader.join();
    EXPECT_TRUE(ordered.load());
    // A new instance reads the file, so the last of the fifty writes must have reached the disk.
    EXPECT_EQ(Defaults(file).integerForKey("LameBitrate"), 50);
}
