// SPDX-License-Identifier: GPL-3.0-or-later
#include "aacwrap/AACSettingsFile.h"
#include "platform/core/Resources.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace snq;
using Quality = AACSettings::Quality;

namespace {

// Tests the text format of AAC settings, its reading and writing on disk, the limits applied to
// bit rates, and the standard names with the resource files behind them. Most tests work on
// strings or values alone; those that need files make a temporary folder, fill it with spit() and
// look at the result through read() or slurp(). Both helpers use binary mode, so bytes are
// compared exactly as stored. The last test reads the built resources and so depends on the build
// having put them in place.
std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read at once. Old contents are replaced.
void spit(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

} // namespace

TEST(AACSettingsFile, FormatThenParseGivesTheSameSettings) {
    // parse fills in Better and 44100 when those keys are absent, so the second value, with Best
    // and 22050, would come back changed if format left either out.
    for (const AACSettings s : {AACSettings{}, AACSettings{32, 1, Quality::Best, 22050},
                                AACSettings{320, 2, Quality::Better, 48000}}) {
        SCOPED_TRACE(AACSettingsFile::format(s));
        EXPECT_EQ(AACSettingsFile::parse(AACSettingsFile::format(s)), s);
    }
}

TEST(AACSettingsFile, ParsesWhatItAccepts) {
    struct Case {
        const char* text;
        AACSettings expected;
    };
    // The second row mixes leading spaces, a tab, CRLF line ends and an upper-case value; the
    // third has its keys in another order and no newline at the end.
    const Case cases[] = {
        // Quality and sample rate have defaults; comments, blanks and unknown keys are skipped.
        {"bitrate 96\nchannels 1\n", {96, 1, Quality::Better, 44100}},
        {"# c\n\n  bitrate\t192 \r\nchannels 2\r\nvbr on\nfuture-key x y z\nquality BEST\n",
         {192, 2, Quality::Best, 44100}},
        {"samplerate 48000\nchannels 2\nbitrate 64", {64, 2, Quality::Better, 48000}},
        // A later line for the same key wins.
        {"bitrate 64\nbitrate 128\nchannels 2\n", {128, 2, Quality::Better, 44100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto parsed = AACSettingsFile::parse(c.text, &error);
        ASSERT_TRUE(parsed.has_value()) << error;
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(AACSettingsFile, RefusesMalformedFilesWithAReason) {
    const char* cases[] = {
        "",                                            // nothing at all
        "channels 2\n",                                // no bit rate
        "bitrate 128\n",                               // no channels
        "bitrate 128k\nchannels 2\n",                  // not a number
        "bitrate\nchannels 2\n",                       // no value
        "bitrate 128\nchannels 3\n",                   // more than stereo
        "bitrate 4\nchannels 2\n",                     // below range
        "bitrate 9999\nchannels 2\n",                  // above range
        "bitrate 128\nchannels 2\nquality good\n",     // unknown quality
        "bitrate 128\nchannels 2\nsamplerate 44000\n", // no AAC rate
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // Fresh for each row, so a reason left by the row before cannot satisfy the check below.
        std::string error;
        EXPECT_FALSE(AACSettingsFile::parse(text, &error).has_value());
        EXPECT_FALSE(error.empty());
    }
    // Binary data, even after valid lines, is refused.
    EXPECT_FALSE(AACSettingsFile::parse(std::string("bitrate 128\nchannels 2\n\0\x01", 26)));
    // A settings atom container of another program (binary) is refused too.
    const std::string binary("\0\0\0\x0c"
                             "sean\0\0\0\x01",
                             12);
    EXPECT_FALSE(AACSettingsFile::parse(binary).has_value());
}

TEST(AACSettingsFile, ReadReportsMissingUnreadableAndHugeFiles) {
    test::TempDir dir;
    std::string error;
    EXPECT_FALSE(AACSettingsFile::read(dir / "absent.dat", &error).has_value());
    EXPECT_FALSE(error.empty());
    // A folder is not a settings file.
    EXPECT_FALSE(AACSettingsFile::read(dir.path(), &error).has_value());

    // The start is valid and the run of # is a comment line, so only the size is left as a ground
    // for refusal.
    spit(dir / "huge.dat", "bitrate 128\nchannels 2\n" + std::string(100000, '#'));
    EXPECT_FALSE(AACSettingsFile::read(dir / "huge.dat").has_value());

    if (::geteuid() != 0) { // root reads anything
        spit(dir / "locked.dat", AACSettingsFile::format({}));
        ::chmod((dir / "locked.dat").c_str(), 0);
        EXPECT_FALSE(AACSettingsFile::read(dir / "locked.dat").has_value());
    }
}

TEST(AACSettingsFile, WriteReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    const auto file = dir / "m4a.custom.dat";
    spit(file, "old contents");
    const AACSettings s{256, 1, Quality::Best, 32000};
    ASSERT_TRUE(AACSettingsFile::writeAtomically(file, s));
    EXPECT_EQ(AACSettingsFile::read(file), s);
    // Counts the folder's entries: a temporary file left beside m4a.custom.dat would make it 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // An invalid setting is never written; the file stays as it was.
    const std::string before = slurp(file);
    // Six channels is invalid, and the refusal has to come before the old file is touched.
    EXPECT_FALSE(AACSettingsFile::writeAtomically(file, AACSettings{128, 6}));
    EXPECT_EQ(slurp(file), before);
    // Nor is anything written into a folder that does not exist.
    EXPECT_FALSE(AACSettingsFile::writeAtomically(dir / "no" / "such.dat", s));
}

TEST(AACSettingsFile, EffectiveSettingsStayWithinWhatAACCarries) {
    // AAC allows 6144 bits per channel for each 1024 samples. One channel at 44100 Hz thus gets
    // 6144 * 44100 / 1024 = 264600 bit/s, so 320 drops to 264 while 256 fits. Two channels have
    // twice the room, and at 22050 Hz the mono limit halves to 132.
    EXPECT_EQ(AACSettingsFile::effective({320, 1}).bitRate, 264);
    EXPECT_EQ(AACSettingsFile::effective({256, 1}).bitRate, 256);
    EXPECT_EQ(AACSettingsFile::effective({320, 2}).bitRate, 320);
    EXPECT_EQ(AACSettingsFile::effective({192, 1, Quality::Best, 22050}).bitRate, 132);
}

TEST(AACSettingsFile, StandardNamesRoundTripAndRefuseOtherNames) {
    // A name carries bit rate, channels and quality but no sample rate, so the round trip holds
    // only for the default rate left in place here.
    const AACSettings s{160, 1, Quality::Best};
    EXPECT_EQ(AACSettingsFile::standardName(s), "160.Mono.Best");
    EXPECT_EQ(AACSettingsFile::fromStandardName("160.Mono.Best"), s);
    // Matching is exact, including case. 064 and +64 are refused although they read as the number
    // 64, so one setting has one name, and text with path parts or an added extension never passes
    // as a name.
    for (const char* name : {"", "128", "128.Stereo", "100.Stereo.Better", "128.stereo.Better",
                             "128.Stereo.Good", "128.Stereo.Better.dat", "../128.Stereo.Better",
                             "128.Stereo./etc/passwd", "064.Stereo.Better", "+64.Stereo.Better"})
        EXPECT_FALSE(AACSettingsFile::fromStandardName(name).has_value()) << name;
}

// The build puts a settings file among the resources for every combination the AAC pane can
// name, each holding what its name says.
TEST(AACSettingsFile, EveryStandardResourceExistsAndMatchesItsName) {
    int count = 0;
    for (const int rate : AACSettingsFile::kStandardBitRates)
        for (const char* channels : {"Stereo", "Mono"})
            for (const char* quality : {"Better", "Best"}) {
                const std::string name = std::to_string(rate) + "." + channels + "." + quality;
                const auto file = resources::resource(name + ".dat");
                ASSERT_TRUE(file.has_value()) << name;
                std::string error;
                const auto settings = AACSettingsFile::read(*file, &error);
                ASSERT_TRUE(settings.has_value()) << name << ": " << error;
                // A mono name can ask for more than one channel carries. Its file holds the
                // reduced rate, 264 for a name with 320, so the name's settings go through
                // effective() before comparing.
                EXPECT_EQ(*settings,
                          AACSettingsFile::effective(*AACSettingsFile::fromStandardName(name)));
                EXPECT_EQ(settings->sampleRate, 44100);
                ++count;
            }
    // Two channel words times two qualities make 4 files per bit rate, so 36 stands for nine
    // rates; a change to kStandardBitRates that alters their count needs this number changed too.
    EXPECT_EQ(count, 36);
    const auto threeGPP = resources::resource("3gpp.standard.dat");
    ASSERT_TRUE(threeGPP.has_value());
    EXPECT_EQ(AACSettingsFile::read(*threeGPP), AACSettingsFile::standard3GPP());
}
