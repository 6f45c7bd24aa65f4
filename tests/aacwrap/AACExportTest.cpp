// SPDX-License-Identifier: GPL-3.0-or-later
// Choosing the AAC settings file and building aacwrap's argument vectors, then running the real
// aacwrap with exactly those vectors, as the encoding job, the live encoder and the AAC pane do.
#include "aacwrap/AACExport.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "aacwrap/AACSettingsFile.h"
#include "fixtures/AacwrapFixtures.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace snq;
namespace fs = std::filesystem;

namespace {

// Tests how a settings file is picked and how aacwrap's argument vectors are built, first by
// comparing values and then by running the program with them. Each test gets its own temporary
// data folder through XDG_DATA_HOME, so custom settings files are written and looked up there and
// not in the user's folder. SetUp must redirect the variable before a custom path is asked for,
// and TearDown puts the old value back. The standard settings files come from the real share
// folder.
class AACExportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_DATA_HOME");
        // Copied into a string because setenv may invalidate the pointer from getenv. No value
        // means the variable was unset, so TearDown removes it rather than leaving it empty.
        oldDataHome_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        // writeAtomically does not create missing folders, so this one must exist before a custom
        // file is written.
        fs::create_directories(dir_ / "data" / "sonquill");
    }
    void TearDown() override {
        if (oldDataHome_)
            ::setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    fs::path custom(const std::string& type) {
        return dir_ / "data" / "sonquill" / (type + ".custom.dat");
    }
    // Paths compare by their text, so the same file spelled with ".." in it would count as
    // different without normalising.
    static fs::path share(const std::string& name) {
        return (resources::shareDir() / (name + ".dat")).lexically_normal();
    }

    test::TempDir dir_;
    std::optional<std::string> oldDataHome_;
};

} // namespace

TEST_F(AACExportTest, PathsFollowTheInstallTreeAndTheDataFolder) {
    EXPECT_EQ(AACExport::aacwrapPath(), (resources::libexecDir() / "aacwrap").lexically_normal());
    EXPECT_TRUE(fs::exists(AACExport::aacwrapPath()));
    EXPECT_EQ(AACExport::customSettingsPath("m4a"), custom("m4a"));
    EXPECT_EQ(AACExport::customSettingsPath("3gpp"), custom("3gpp"));
}

TEST_F(AACExportTest, ChoosesTheSettingsFileByCodeCustomFlagAndName) {
    struct Case {
        const char* what;
        int code;
        bool customFlag;
        const char* name;
        bool m4aCustomExists;
        bool gppCustomExists;
        std::optional<fs::path> expected;
    };
    // For code 0 the custom file needs both the flag and its presence; otherwise the name decides,
    // and a name outside the standard set, such as 100.Stereo.Better, gives 128.Stereo.Better. For
    // code 5 the presence of the 3gpp file is enough. Code 3 gives no path even with the flag on
    // and both files there.
    const Case cases[] = {
        {"named standard", 0, false, "192.Mono.Best", true, false, share("192.Mono.Best")},
        {"unknown name", 0, false, "100.Stereo.Better", false, false, share("128.Stereo.Better")},
        {"name leading elsewhere", 0, false, "../../../etc/passwd", false, false,
         share("128.Stereo.Better")},
        {"custom on, file there", 0, true, "64.Mono.Better", true, false, custom("m4a")},
        {"custom on, file missing", 0, true, "64.Mono.Better", false, false,
         share("64.Mono.Better")},
        {"3GPP standard", 5, false, "64.Mono.Better", true, false, share("3gpp.standard")},
        {"3GPP custom, whatever the flag", 5, false, "", false, true, custom("3gpp")},
        {"not an AAC code", 3, true, "128.Stereo.Better", true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one data folder, so files from the row before must go first; removing an
        // absent file is no error.
        fs::remove(custom("m4a"));
        fs::remove(custom("3gpp"));
        if (c.m4aCustomExists) {
            ASSERT_TRUE(AACSettingsFile::writeAtomically(custom("m4a"), {}));
        }
        if (c.gppCustomExists) {
            ASSERT_TRUE(AACSettingsFile::writeAtomically(custom("3gpp"), {}));
        }
        const auto chosen = AACExport::settingsPath(c.code, c.customFlag, c.name);
        EXPECT_EQ(chosen, c.expected);
        if (chosen) {
            EXPECT_TRUE(fs::exists(*chosen));
        }
    }
}

TEST_F(AACExportTest, BuildsTheArgumentVectorsOfTheThreeModes) {
    const std::string helper = AACExport::aacwrapPath().string();
    // The code sets the type after -x (0 gives m4a, 5 gives 3gpp), and the two trailing flags add
    // -d and -b.
    EXPECT_EQ(
        AACExport::fileModeArguments("/r/Show.aiff", "/s/128.Stereo.Better.dat", "SNQ9-17", 0, true,
                                     true),
        (std::vector<std::string>{helper, "-f", "/r/Show.aiff", "-s", "/s/128.Stereo.Better.dat",
                                  "-u", "SNQ9-17", "-x", "m4a", "-d", "-b"}));
    // 3GPP never carries -b.
    EXPECT_EQ(AACExport::fileModeArguments("/r/Show.aiff", "/s/3gpp.standard.dat", "SNQ9-18", 5,
                                           false, true),
              (std::vector<std::string>{helper, "-f", "/r/Show.aiff", "-s", "/s/3gpp.standard.dat",
                                        "-u", "SNQ9-18", "-x", "3gpp"}));
    // Code 6 has no type, so the vector is wholly empty, without even the program path.
    EXPECT_TRUE(
        AACExport::fileModeArguments("/r/a.aiff", "/s/x.dat", "G", 6, false, false).empty());
    // The sample format arguments must agree with the sound data fed in, which the run below makes
    // with bigEndianInt16Stream.
    EXPECT_EQ(AACExport::streamModeArguments("/r/Live.m4a", "/s/x.dat", true),
              (std::vector<std::string>{helper, "-f", "/r/Live.m4a", "-s", "/s/x.dat", "-x", "m4a",
                                        "-r", "-b", "-i", "s16", "-e", "b"}));
    EXPECT_EQ(AACExport::configureArguments(),
              (std::vector<std::string>{helper, "-c", "-x", "m4a"}));
}

// The vectors work with the real aacwrap: an export job, a live recording and a configuration.
TEST_F(AACExportTest, RealAacwrapRunsWithTheVectors) {
    const auto sound = test::makeSignal(2.0);
    const fs::path input = dir_ / "Show.aiff";
    ASSERT_TRUE(test::writeAIFF(input, sound));

    const auto settings = AACExport::settingsPath(0, false, "96.Stereo.Better");
    ASSERT_TRUE(settings);
    auto job =
        Process::run(AACExport::fileModeArguments(input, *settings, "SNQ1-2", 0, true, false));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->status.code, 0);
    EXPECT_FALSE(fs::exists(input)); // -d
    // The output lands beside the input under the extension given by -x: Show.aiff becomes
    // Show.m4a.
    const auto probe = test::probe(dir_ / "Show.m4a");
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->majorBrand, "M4A ");

    const fs::path live = dir_ / "Live.m4a";
    auto stream = Process::run(AACExport::streamModeArguments(live, *settings, false),
                               test::bigEndianInt16Stream(sound));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->status.code, 0);
    const auto decoded = test::decode(live);
    ASSERT_TRUE(decoded);
    // The samples of both channels are counted together, so 2 seconds are about 2 * 2 * 44100 =
    // 176400 values. The tolerance of 0.1 s leaves room for the padding AAC encoding adds.
    EXPECT_NEAR(static_cast<double>(decoded->size()) / (2 * 44100), 2.0, 0.1);

    Process configure;
    Process::Options o;
    o.argv = AACExport::configureArguments("m4a");
    // With this variable set the run has to end by itself with code 0 and leave default settings
    // in the fixture's data folder, where the read below finds them.
    o.env = {{"SNQ_AACWRAP_CONFIGURE_ACCEPT", "1"}};
    ASSERT_TRUE(configure.start(o));
    EXPECT_EQ(configure.wait().code, 0);
    EXPECT_EQ(AACSettingsFile::read(custom("m4a")), AACSettings{});
}
