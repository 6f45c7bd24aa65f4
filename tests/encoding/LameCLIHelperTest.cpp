// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoding/LameCLIHelper.h"
#include "platform/core/Defaults.h"
#include "encoding/Presets.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

using namespace snq;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Settings = LameCLIHelper::Settings;

namespace {

// Checks how LAME settings turn into command-line options, how those settings are read out of
// Defaults, and how the encoder program is found and asked for its banner. The small builders make
// a Settings value for either a numbered preset or a custom encoding, and the tests compare whole
// argument lists, so the order of options counts as well as their presence. The search tests build
// fake programs in a temporary folder and swap PATH while they run. The last test needs a real
// lame on the machine.
Settings preset(std::int64_t p, std::int64_t channels = 0) {
    Settings s;
    s.preset = p;
    s.channels = channels;
    return s;
}

// Leaves preset at its default, so the custom cases hold only while a default Settings selects no
// preset. Quality 3 and bitrate 128 equal the values in the standard presets.
Settings custom(std::int64_t encoding, std::int64_t channels, std::int64_t quality = 3,
                std::int64_t bitrate = 128) {
    Settings s;
    s.encoding = encoding;
    s.channels = channels;
    s.vbrQuality = quality;
    s.bitrate = bitrate;
    return s;
}

// Sets PATH for the life of the object.
class ScopedPath {
  public:
    explicit ScopedPath(const std::string& value) {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer be valid once the variable changes.
        if (const char* old = std::getenv("PATH"))
            old_ = old;
        ::setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

  private:
    std::string old_;
};

// The parent folders come first because ofstream does not create them. The stream is a temporary,
// so the file is written and closed before chmod sets the execute bits.
void executable(const fs::path& file, const std::string& body = "#!/bin/sh\n") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << body;
    ::chmod(file.c_str(), 0755);
}

} // namespace

TEST(LameCLIHelper, FileArgumentsFollowTheSettings) {
    struct Case {
        const char* what;
        Settings settings;
        Args options; // what comes before the two file names
    };
    // With a custom encoding, one channel adds "-a" straight after "-m j", even when the encoding
    // number is unknown. With a nonzero preset the channel setting has no effect: presets 5 and 6
    // add "-a" by themselves, so preset(6, 0) is still mono, while preset(11, 1) yields only "-m
    // j".
    const Case cases[] = {
        {"VBR, quality 3, stereo", custom(0, 0), {"-m", "j", "--vbr-new", "-V", "3"}},
        {"VBR, quality 0, mono", custom(0, 1, 0), {"-m", "j", "-a", "--vbr-new", "-V", "0"}},
        {"CBR 192", custom(1, 0, 3, 192), {"-m", "j", "-b", "192"}},
        {"ABR 160 mono", custom(2, 1, 3, 160), {"-m", "j", "-a", "--abr", "160"}},
        {"unknown encoding 3", custom(3, 0), {"-m", "j"}},
        {"unknown encoding 3, mono", custom(3, 1), {"-m", "j", "-a"}},
        {"unknown encoding -1", custom(-1, 0), {"-m", "j"}},
        {"r3mix", preset(1), {"-m", "j", "--r3mix"}},
        {"r3mix ignores mono", preset(1, 1), {"-m", "j", "--r3mix"}},
        {"standard", preset(2), {"-m", "j", "--preset", "standard"}},
        {"extreme ignores mono", preset(3, 1), {"-m", "j", "--preset", "extreme"}},
        {"insane", preset(4), {"-m", "j", "--preset", "insane"}},
        {"phone is mono", preset(5), {"-m", "j", "-a", "--preset", "phone"}},
        {"voice is mono even in stereo", preset(6, 0), {"-m", "j", "-a", "--preset", "voice"}},
        {"voice, mono asked", preset(6, 1), {"-m", "j", "-a", "--preset", "voice"}},
        {"fm", preset(7), {"-m", "j", "--preset", "fm"}},
        {"hifi", preset(8, 1), {"-m", "j", "--preset", "hifi"}},
        {"cd", preset(9), {"-m", "j", "--preset", "cd"}},
        {"studio", preset(10), {"-m", "j", "--preset", "studio"}},
        {"preset 11 ignores mono", preset(11, 1), {"-m", "j"}},
        {"preset -1 ignores mono", preset(-1, 1), {"-m", "j"}},
    };
    for (const auto& c : cases) {
        Args expected = c.options;
        // Each file name stays one element, blanks included, with no quoting added.
        expected.insert(expected.end(), {"in file.aiff", "out file.mp3"});
        EXPECT_EQ(LameCLIHelper::computeArgsWithSource("in file.aiff", "out file.mp3", c.settings),
                  expected)
            << c.what;
    }
}

TEST(LameCLIHelper, RealTimeArgumentsReadPcmFromStandardInput) {
    // The settings' options lead, then the description of the raw samples, then two dashes for
    // standard input and standard output. Lame takes the rate in kHz, hence 44.1. No byte order is
    // given here; the live encoding task's own command line has "--big-endian" ahead of the
    // dashes.
    EXPECT_EQ(LameCLIHelper::computeRealTimeArgs(preset(5)),
              (Args{"-m", "j", "-a", "--preset", "phone", "-r", "--bitwidth", "16", "-s", "44.1",
                    "--silent", "-", "-"}));
    EXPECT_EQ(LameCLIHelper::computeRealTimeArgs(custom(1, 0, 3, 64)),
              (Args{"-m", "j", "-b", "64", "-r", "--bitwidth", "16", "-s", "44.1", "--silent", "-",
                    "-"}));
}

TEST(LameCLIHelper, OptionsGoInFrontOfTheGivenArrayWhichIsAnswered) {
    Args args{"a", "b", "c"};
    Args& answered = LameCLIHelper::computeArgsWith(args, custom(1, 0, 3, 320));
    // Comparing addresses shows that the caller's own array was changed and handed back, not a
    // copy of it.
    EXPECT_EQ(&answered, &args);
    EXPECT_EQ(args, (Args{"-m", "j", "-b", "320", "a", "b", "c"}));
}

TEST(LameCLIHelper, SettingsAreReadFromTheirDefaultsKeys) {
    test::TempDir dir;
    Defaults defaults(dir / "prefs.plist");
    Presets::Sources sources{{}, dir.path(), dir / "none.plist"};
    defaults.registerDefaults(Presets::standardPresets(sources));
    // The presets alone give the first example: VBR at quality 3, stereo.
    Args none;
    // The array passed in is empty, so the result is the options alone.
    EXPECT_EQ(LameCLIHelper::computeArgsWith(none, Settings::fromDefaults(defaults)),
              (Args{"-m", "j", "--vbr-new", "-V", "3"}));
    // Each number differs from its preset and from the other three, so a key read into the wrong
    // field would show up.
    defaults.setInteger("LameEncoding", 2);
    defaults.setInteger("LameBitrate", 96);
    defaults.setInteger("LameChannels", 1);
    defaults.setInteger("LameVBRQuality", 7);
    Settings s = Settings::fromDefaults(defaults);
    EXPECT_EQ(s.encoding, 2);
    EXPECT_EQ(s.bitrate, 96);
    EXPECT_EQ(s.channels, 1);
    EXPECT_EQ(s.vbrQuality, 7);
    EXPECT_EQ(s.preset, 0);
    // Settings has to be read again after this change; the values already held in s do not follow
    // Defaults.
    defaults.setInteger("LamePreset", 9);
    EXPECT_EQ(Settings::fromDefaults(defaults).preset, 9);
}

TEST(LameCLIHelper, FindLamePrefersTheFixedPlacesOverPath) {
    test::TempDir dir;
    const std::vector<fs::path> candidates{dir / "usr-local" / "lame", dir / "usr" / "lame"};
    executable(dir / "path-folder" / "lame");
    // The first folder on this PATH is never created, so the search has to go past it to reach the
    // second.
    ScopedPath path((dir / "empty").string() + ":" + (dir / "path-folder").string());

    EXPECT_EQ(LameCLIHelper::findLameExecutable(candidates),
              (dir / "path-folder" / "lame").string());
    // Programs are added from the least to the most preferred place, so each new one must win over
    // those already there.
    executable(candidates[1]);
    EXPECT_EQ(LameCLIHelper::findLameExecutable(candidates), candidates[1].string());
    executable(candidates[0]);
    EXPECT_EQ(LameCLIHelper::findLameExecutable(candidates), candidates[0].string());

    // This second object is destroyed before the first, so PATH steps back in the right order. The
    // list below names a place that does not exist, which leaves nothing to find even though the
    // earlier programs are still on disk.
    ScopedPath nothing((dir / "empty").string());
    EXPECT_FALSE(LameCLIHelper::findLameExecutable({dir / "nowhere" / "lame"}).has_value());
}

TEST(LameCLIHelper, TheVersionBannerOfTheRealEncoder) {
    auto lame = LameCLIHelper::findLameExecutable();
    // Stops the test here, since the lines below dereference the result.
    ASSERT_TRUE(lame.has_value()) << "lame is part of the build dependencies";
    auto banner = LameCLIHelper::getLameExecutableVersion(*lame);
    ASSERT_TRUE(banner.has_value());
    // Searching backwards from position 0 can match only at the start, so this means "begins with
    // LAME".
    EXPECT_EQ(banner->rfind("LAME", 0), 0u) << *banner;
    EXPECT_NE(banner->find("version"), std::string::npos) << *banner;

    // Three ways to get no banner: an empty path, a program that runs but is not lame, and a path
    // where there is nothing to start.
    EXPECT_FALSE(LameCLIHelper::getLameExecutableVersion("").has_value());
    EXPECT_FALSE(LameCLIHelper::getLameExecutableVersion("/bin/true").has_value());
    EXPECT_FALSE(LameCLIHelper::getLameExecutableVersion("/nonexistent/lame").has_value());
}
