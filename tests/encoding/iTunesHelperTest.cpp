// SPDX-License-Identifier: GPL-3.0-or-later
// Tagging of finished files with TagLib, the ID3v2 writer, vorbiscomment and metaflac.
#include "encoding/iTunesHelper.h"
#include "encoding/EncoderPool.h"
#include "scripting/PlaylistFile.h"
#include "fixtures/AiffFixture.h"
#include "fixtures/EncodingTestSupport.h"
#include "fixtures/MusicFolderFixture.h"
#include "fixtures/TempDir.h"
#include "support/ID3v2Helper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace snq;
using namespace snq::test;
namespace fs = std::filesystem;

namespace {

// Runs the tagging helper on short files made by the real encoders, then checks the result by
// probing the tags or comparing bytes. encoded() makes the file and job() the dictionary for
// tagJob(); the caller has to pass a job code that fits the file, such as 3 for an MP3. gtest
// builds a new fixture for each test, so the files in dir_ are shared only within one test, while
// PATH belongs to the whole process and is put back by the test that changes it.
class iTunesHelperTest : public ::testing::Test {
  protected:
    void SetUp() override { encodingDefaults(); }

    // A short file of that kind made by the real encoders from a generated recording.
    fs::path encoded(const std::string& name) {
        fs::path aiff = dir_ / "source.aiff";
        // Written on the first call and reused by later ones, so a loop over formats encodes the
        // same sound.
        if (!fs::exists(aiff))
            writeAiff(aiff, makeStereoSignal(0.5));
        fs::path out = dir_ / name;
        std::vector<std::string> argv;
        std::string ext = out.extension().string();
        if (ext == ".m4a")
            argv = {"/usr/bin/ffmpeg", "-v",   "error", "-y",        "-i",
                    aiff.string(),     "-c:a", "aac",   out.string()};
        else if (ext == ".mp3")
            argv = {"/usr/bin/lame", "--silent", aiff.string(), out.string()};
        else if (ext == ".ogg")
            argv = {"/usr/bin/oggenc", "-Q", "-o", out.string(), aiff.string()};
        else
            argv = {"/usr/bin/flac", "-s", "-o", out.string(), aiff.string()};
        // An empty r and a non-zero exit both count as failures. ASSERT cannot be used in a
        // function that returns a value, so the failure is recorded and the caller still gets the
        // path.
        auto r = Process::run(argv);
        EXPECT_TRUE(r && r->status.code == 0) << name;
        return out;
    }

    plist::Dict job(const fs::path& file, int code) {
        plist::Dict j = makeJob(file, code);
        j[jobkey::kTagFilePath] = plist::Value(file.string());
        j[jobkey::kSongName] = plist::Value("Title ünïcødé");
        return j;
    }

    TempDir dir_;
    ScopedDefaults defaults_;
};

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(iTunesHelperTest, EachFormatGetsTheJobsTags) {
    struct Case {
        const char* file;
        int code;
        bool hasComposerAndComment;
    };
    const Case cases[] = {
        {"a.m4a", 0, true},
        {"a.mp3", 3, false},
        {"a.ogg", 4, false},
        {"a.flac", 6, false},
    };
    iTunesHelper helper(encodingDefaults());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::path file = encoded(c.file);
        ASSERT_EQ(helper.tagJob(job(file, c.code)), 0);
        auto tags = probe(file);
        EXPECT_EQ(tags["TITLE"], "Title ünïcødé");
        EXPECT_EQ(tags["ALBUM"], "Radio Test");
        EXPECT_EQ(tags["ARTIST"], "DJ Test");
        EXPECT_EQ(tags["GENRE"], "Sonquill");
        // Comparing one character accepts a bare 7 as well as a form with a total, such as 7/12.
        EXPECT_EQ(tags["TRACK"].substr(0, 1), "7");
        if (c.hasComposerAndComment) {
            EXPECT_EQ(tags["COMPOSER"], "The Show");
            EXPECT_EQ(tags["COMMENT"], "Recorded with Sonquill");
            EXPECT_EQ(tags["DATE"], "2026");
            EXPECT_EQ(tags["CODEC"], "aac"); // still a playable file
        }
    }
}

TEST_F(iTunesHelperTest, Id3TagGoesInFrontOfTheUnchangedAudio) {
    fs::path file = encoded("front.mp3");
    std::string before = readAll(file);
    plist::Dict j = job(file, 3);
    ASSERT_EQ(iTunesHelper(encodingDefaults()).tagJob(j), 0);
    auto tag = ID3v2Helper::createTagForDictionary({{"TIT2", "Title ünïcødé"},
                                                    {"TALB", "Radio Test"},
                                                    {"TPE1", "DJ Test"},
                                                    {"TRCK", "7"},
                                                    {"TCON", "Sonquill"}});
    std::string after = readAll(file);
    // Has to hold before the next checks: with fewer bytes than the tag, std::equal would read
    // past the end and substr() would throw.
    ASSERT_EQ(after.size(), before.size() + tag.size());
    // char may be signed, so a byte 0xC3 could be -61 on one side and 195 on the other; the cast
    // makes both 195.
    EXPECT_TRUE(std::equal(tag.begin(), tag.end(), after.begin(), [](std::uint8_t a, char b) {
        return a == static_cast<std::uint8_t>(b);
    }));
    EXPECT_EQ(after.substr(tag.size()), before);
}

TEST_F(iTunesHelperTest, NonMp4FileIsRefusedWithTheAbortLine) {
    fs::path file = encoded("not-really.mp3");
    fs::path fake = dir_ / "fake.m4a";
    // The name and job code 0 now say MP4 while the bytes are MP3, so the refusal has to come from
    // the content.
    fs::rename(file, fake);
    std::string before = readAll(fake);
    testing::internal::CaptureStderr();
    int status = iTunesHelper(encodingDefaults()).tagJob(job(fake, 0));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("Could not open '" + fake.string() + "'... aborting\n"), std::string::npos)
        << err;
    EXPECT_EQ(readAll(fake), before);
}

TEST_F(iTunesHelperTest, TagTextFoldsLineBreaksAndKeepsEqualsAndUnicode) {
    EXPECT_EQ(iTunesHelper::vorbisCommentText("A=B", "Ünï", "t", 3),
              "ALBUM=A=B\nARTIST=Ünï\nTITLE=t\nTRACKNUMBER=3\nGENRE=Sonquill\n");
    // Each line is one field, so a break inside a value would start another one. CR and LF each
    // become a space, which is why the artist comes out with two. An empty title and track 0 still
    // get their lines.
    EXPECT_EQ(iTunesHelper::vorbisCommentText("x\nARTIST=evil", "a\r\nb", "", 0),
              "ALBUM=x ARTIST=evil\nARTIST=a  b\nTITLE=\nTRACKNUMBER=0\nGENRE=Sonquill\n");
}

TEST_F(iTunesHelperTest, OggTagsReplaceTheOldOnesAndCannotBeInjected) {
    fs::path file = encoded("inject.ogg");
    plist::Dict j = job(file, 4);
    ASSERT_EQ(iTunesHelper(encodingDefaults()).tagJob(j), 0);
    j[jobkey::kArtistName] = plist::Value("New = Ärtist\nTITLE=Injected");
    ASSERT_EQ(iTunesHelper(encodingDefaults()).tagJob(j), 0);
    // -R lists the comments as raw UTF-8, so the comparison does not depend on the locale's
    // character set.
    auto r = Process::run({"/usr/bin/vorbiscomment", "-l", "-R", file.string()});
    ASSERT_TRUE(r);
    // The whole list is compared: a second pass that appended would give ten lines, and an
    // unfolded break would add a second TITLE.
    EXPECT_EQ(r->out, "ALBUM=Radio Test\nARTIST=New = Ärtist TITLE=Injected\nTITLE=Title ünïcødé\n"
                      "TRACKNUMBER=7\nGENRE=Sonquill\n");
}

TEST_F(iTunesHelperTest, MissingTaggingToolLeavesTheFileUntaggedAndSucceeds) {
    fs::path file = encoded("untagged.flac");
    std::string before = readAll(file);
    std::string path = std::getenv("PATH");
    // encoded() has already run its encoder by absolute path, so the emptied PATH affects only the
    // helper's search for its tool.
    TempDir emptyBin;
    ::setenv("PATH", emptyBin.path().c_str(), 1);
    int status = iTunesHelper(encodingDefaults()).tagJob(job(file, 6));
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readAll(file), before);
}

// iTunesAddToPlaylistAndDelete: the program's file goes only once the library holds a copy of
// its own; a file the library lists where it is (below the music folder) is the only copy.
TEST_F(iTunesHelperTest, LibraryStepsDeleteOnlyWhatTheLibraryCopied) {
    ScopedMusicFolder music;
    defaults_.set("iTunesAddToPlaylistAndDelete", plist::Value(true));
    fs::create_directories(music.path() / "Sonquill");
    const fs::path inside = music.path() / "Sonquill" / "inside.aiff";
    const fs::path outside = dir_ / "outside.aiff";
    const fs::path untouched = dir_ / "untouched.aiff";
    for (const fs::path& file : {inside, outside, untouched})
        writeAiff(file, makeStereoSignal(0.1));
    // This one helper is used before and after the defaults change below, so the checks hold only
    // if it looks the settings up at each step, not once when built.
    iTunesHelper helper(encodingDefaults());

    // Tagging through the library with the playlist decision on.
    EXPECT_EQ(helper.tagJob(job(inside, 2)), 0);
    EXPECT_TRUE(fs::exists(inside));
    EXPECT_EQ(helper.tagJob(job(outside, 2)), 0);
    EXPECT_FALSE(fs::exists(outside));
    // The copy's path is the resolved music folder, a fixed library folder, the album and the file
    // name.
    const fs::path copy = fs::canonical(music.path()) / "Sonquill Library/Radio Test/outside.aiff";
    EXPECT_EQ(probe(copy)["TITLE"], "Title ünïcødé");
    EXPECT_EQ(PlaylistFile::entries(music.playlist()),
              (std::vector<std::string>{fs::canonical(inside).string(), copy.string()}));

    // With the playlist decision off nothing is listed and nothing deleted.
    defaults_.set("iTunesAddSessionToPlaylist", plist::Value(false));
    EXPECT_EQ(helper.tagJob(job(untouched, 2)), 0);
    EXPECT_TRUE(fs::exists(untouched));
    EXPECT_EQ(PlaylistFile::entries(music.playlist())->size(), 2u);

    // The playlist step alone.
    EXPECT_EQ(helper.addToPlaylist(job(untouched, 2)), 0);
    // The playlist default is still off here, so addToPlaylist() called directly lists and deletes
    // without regard to it.
    EXPECT_FALSE(fs::exists(untouched));
    EXPECT_EQ(PlaylistFile::entries(music.playlist())->size(), 3u);

    // A failing step deletes nothing.
    const fs::path broken = dir_ / "broken.aiff";
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the helper opens the file.
    std::ofstream(broken) << "not an AIFF file";
    EXPECT_NE(helper.addToPlaylist(job(dir_ / "missing.aiff", 2)), 0);
    EXPECT_NE(helper.tagJob(job(broken, 2)), 0);
    EXPECT_TRUE(fs::exists(broken));
}

} // namespace
