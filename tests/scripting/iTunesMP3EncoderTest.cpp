// SPDX-License-Identifier: GPL-3.0-or-later
// The music library's handlers, called as a user's script calls them: through sonquill-script.
// Playlists in a music folder of the test's own, files taken into the library, tags, and every
// kind of bad input answered with a clear status and nothing lost.
#include "platform/core/NotificationCenter.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "scripting/MusicFileTags.h"
#include "scripting/PlaylistFile.h"
#include "scripting/ScriptLibrary.h"
#include "fixtures/AiffFixture.h"
#include "fixtures/MainLoop.h"
#include "fixtures/MusicFolderFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace snq;
using namespace snq::test;
namespace fs = std::filesystem;

namespace {

// The exit code stays -1 when the tool could not be started or did not end by exiting, a value
// that none of the tests expects.
struct ToolRun {
    int exit = -1;
    std::string out;
    std::string err;
};

// The list is taken by value because the tool's path is put in front of it. What follows are the
// library, the handler and then the arguments, each written as a type, a colon and a value.
ToolRun script(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), (resources::prefix() / "bin" / "sonquill-script").string());
    auto r = Process::run(arguments);
    if (!r)
        return {};
    return {r->status.exited ? r->status.code : -1, r->out, r->err};
}

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened reads
// as an empty string.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// googletest builds a new fixture object for each test, so the music folder and the scratch
// directory start fresh and no test sees another's playlist.
class iTunesMP3EncoderTest : public ::testing::Test {
  protected:
    // A short MP3 with an album tag, made by lame.
    fs::path mp3(const fs::path& file, const std::string& album = "Radio Test",
                 double seconds = 1.0) {
        fs::create_directories(file.parent_path());
        const fs::path aiff = dir_ / "source.aiff";
        // The source is written again on each call, so a different length takes effect: 2.0
        // seconds gives an MP3 whose bytes differ from the 1-second one.
        writeAiff(aiff, makeStereoSignal(seconds));
        auto r = Process::run({"/usr/bin/lame", "--silent", aiff.string(), file.string()});
        // A fatal assertion can only be used in a function returning void, so a failure here is
        // recorded and the path is still returned.
        EXPECT_TRUE(r && r->status.code == 0);
        MusicTags tags;
        tags.album = album;
        // The title comes from the file name: "Radio Test 001.mp3" is tagged "Radio Test 001", the
        // text that later shows up in the playlist's EXTINF line.
        tags.title = file.stem().string();
        tags.artist = "DJ Test";
        EXPECT_TRUE(MusicFileTags::write(file, tags));
        return file;
    }

    // A playlist whose entries cannot be had counts as an empty list, so comparisons with the
    // expected paths fail instead of crashing.
    std::vector<std::string> listed() {
        return PlaylistFile::entries(music_.playlist()).value_or(std::vector<std::string>{});
    }

    ScopedMusicFolder music_;
    TempDir dir_;
};

TEST_F(iTunesMP3EncoderTest, AddToUserPlaylistListsAFileOnce) {
    // Below the music folder: listed where it is.
    const fs::path inside = mp3(music_.path() / "Sonquill" / "Radio Test 001.mp3");
    // The second round must succeed and print the same path as the first, without adding a second
    // entry.
    for (int call = 0; call < 2; ++call) {
        ToolRun run = script(
            {"iTunesMP3Encoder", "addtouserplaylist", "utxt:" + inside.string(), "TEXT:Sonquill"});
        ASSERT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(run.out, inside.string() + "\n");
    }
    EXPECT_EQ(listed(), std::vector<std::string>{inside.string()});
    // The whole file is compared: the header, then one EXTINF line with the length in seconds,
    // artist and title, then the path.
    EXPECT_EQ(readAll(music_.playlist()),
              "#EXTM3U\n#EXTINF:1,DJ Test - Radio Test 001\n" + inside.string() + "\n");

    // Anywhere else: copied into the library's folder for its album, the copy listed, the
    // original kept. The same file again reuses the copy; another file of that name gets one
    // of its own.
    const fs::path outside = mp3(dir_ / "elsewhere" / "Show.mp3", "Ünï: Radio/FM");
    // The album becomes a folder name, so the characters that do not suit a path are dropped:
    // "Ünï: Radio/FM" turns into "Ünï RadioFM".
    const fs::path copy = music_.path() / "Sonquill Library" / "Ünï RadioFM" / "Show.mp3";
    for (int call = 0; call < 2; ++call) {
        ToolRun run = script(
            {"iTunesMP3Encoder", "addtouserplaylist", "utxt:" + outside.string(), "TEXT:Sonquill"});
        ASSERT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(run.out, copy.string() + "\n");
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(readAll(copy), readAll(outside));
    // Same file name and same album but twice the length, so it aims at the folder and name
    // already taken with different contents.
    const fs::path other = mp3(dir_ / "other" / "Show.mp3", "Ünï: Radio/FM", 2.0);
    ToolRun run = script(
        {"iTunesMP3Encoder", "addtouserplaylist", "utxt:" + other.string(), "TEXT:Sonquill"});
    ASSERT_EQ(run.exit, 0) << run.err;
    const fs::path secondCopy = copy.parent_path() / "Show 2.mp3";
    EXPECT_EQ(run.out, secondCopy.string() + "\n");
    // Five calls leave three entries, in the order they were first added.
    EXPECT_EQ(listed(),
              (std::vector<std::string>{inside.string(), copy.string(), secondCopy.string()}));
}

TEST_F(iTunesMP3EncoderTest, TagMusicFileWritesTagsAndTakesItIntoThePlaylist) {
    const fs::path file = mp3(music_.path() / "Sonquill" / "tagged.mp3");
    // The values go by position: file, playlist, a number, title, album, artist, composer,
    // comment, track, year and a last text. An empty text still has to be passed to keep the later
    // ones in place.
    ToolRun run = script({"iTunesMP3Encoder", "tagmusicfile", "utxt:" + file.string(),
                          "TEXT:Sonquill", "shor:0", "utxt:Title ünï", "utxt:Album", "utxt:Artist",
                          "utxt:Composer", "utxt:", "shor:7", "shor:2026", "utxt:Sonquill"});
    ASSERT_EQ(run.exit, 0) << run.err;
    auto contents = MusicFileTags::read(file);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->tags.title, "Title ünï");
    EXPECT_EQ(contents->tags.composer, "Composer");
    EXPECT_EQ(contents->tags.comment, "");
    EXPECT_EQ(contents->tags.track, 7);
    EXPECT_EQ(contents->tags.year, 2026);
    EXPECT_EQ(listed(), std::vector<std::string>{file.string()});

    // Without a playlist name: tagged only.
    const fs::path quiet = mp3(music_.path() / "Sonquill" / "quiet.mp3");
    run = script({"iTunesMP3Encoder", "tagmusicfile", "utxt:" + quiet.string(), "TEXT:", "shor:0",
                  "utxt:Quiet", "utxt:", "utxt:", "utxt:", "utxt:", "shor:0", "shor:0",
                  "utxt:Sonquill"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(MusicFileTags::read(quiet)->tags.title, "Quiet");
    // The one entry is the file from the first half; the quiet one was not added.
    EXPECT_EQ(listed().size(), 1u);
}

TEST_F(iTunesMP3EncoderTest, BadInputGetsAClearStatusAndLosesNothing) {
    const fs::path file = mp3(music_.path() / "Sonquill" / "kept.mp3");
    const std::string before = readAll(file);
    fs::create_directories(music_.path() / "Playlists");
    fs::create_directory(music_.playlist("Folder"));
    // A lone E9 byte is é in Latin-1 but in UTF-8 it opens a three-byte sequence, which the
    // following dot breaks. That makes the playlist invalid as UTF-8.
    const std::string latin1 = "#EXTM3U\n/music/caf\xE9.mp3\n";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // tool runs.
    std::ofstream(music_.playlist("Latin1"), std::ios::binary) << latin1;
    const fs::path newline = music_.path() / "Sonquill" / "two\nlines.mp3";
    // This is a real MP3 whose only oddity is its name. A playlist holds one path per line, so a
    // path with a line break would read back as two.
    fs::copy_file(file, newline);
    const std::string add = "addtouserplaylist";

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exit;
        const char* message;
    };
    // Exit code 1 means that the call was understood but the library or handler refused it, 2 that
    // the command line itself was wrong. 40000 belongs to the second group because "shor" ends at
    // 32767. Status -1708 is errAEEventNotHandled.
    const Case cases[] = {
        {"missing file",
         {"iTunesMP3Encoder", add, "utxt:/nonexistent/x.mp3", "TEXT:Sonquill"},
         1,
         "is not a file"},
        {"relative path",
         {"iTunesMP3Encoder", add, "utxt:x.mp3", "TEXT:Sonquill"},
         1,
         "is not an absolute path"},
        {"path with a line break",
         {"iTunesMP3Encoder", add, "utxt:" + newline.string(), "TEXT:Sonquill"},
         1,
         "line break"},
        {"playlist not UTF-8",
         {"iTunesMP3Encoder", add, "utxt:" + file.string(), "TEXT:Latin1"},
         1,
         "is not UTF-8 text"},
        {"playlist is a folder",
         {"iTunesMP3Encoder", add, "utxt:" + file.string(), "TEXT:Folder"},
         1,
         "is a folder"},
        {"playlist name climbing out",
         {"iTunesMP3Encoder", add, "utxt:" + file.string(), "TEXT:../.."},
         1,
         "cannot name a playlist"},
        {"too few arguments",
         {"iTunesMP3Encoder", add, "utxt:" + file.string()},
         1,
         "\"addtouserplaylist\" takes 2 arguments (utxt, TEXT), not 1"},
        {"wrong type",
         {"iTunesMP3Encoder", add, "shor:1", "TEXT:Sonquill"},
         1,
         "argument 1 of \"addtouserplaylist\" must be utxt, not shor"},
        {"unknown encoder",
         {"iTunesMP3Encoder", "itunesencoder", "utxt:" + file.string(), "shor:0", "TEXT:", "shor:0",
          "utxt:Opus Encoder", "shor:0"},
         1,
         "unknown encoder \"Opus Encoder\""},
        {"no such handler", {"iTunesMP3Encoder", "nosuchhandler"}, 1, "status -1708"},
        {"no such library", {"NoSuchLibrary", "noop"}, 1, "cannot read the script library"},
        {"untyped argument", {"iTunesMP3Encoder", add, file.string()}, 2, "malformed"},
        {"unknown type", {"iTunesMP3Encoder", add, "long:1"}, 2, "malformed"},
        {"number too large", {"iTunesMP3Encoder", add, "shor:40000"}, 2, "malformed"},
        {"number not a number", {"iTunesMP3Encoder", add, "shor:7a"}, 2, "malformed"},
        {"no handler", {"iTunesMP3Encoder"}, 2, "usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run = script(c.arguments);
        EXPECT_EQ(run.exit, c.exit);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Failures write to the error stream only, so a caller reading the output never takes a
        // message for a path.
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(readAll(music_.playlist("Latin1")), latin1);
    // Several cases name the default playlist, but each is refused before the file is created.
    EXPECT_FALSE(fs::exists(music_.playlist()));
    EXPECT_EQ(readAll(file), before);

    // A music folder that cannot be written: the step fails, the file stays where it was.
    const fs::path outside = mp3(dir_ / "outside.mp3");
    fs::permissions(music_.path(), fs::perms::owner_write, fs::perm_options::remove);
    // Root may write despite the missing permission, so the step below could not fail as intended
    // and is skipped.
    if (::access(music_.path().c_str(), W_OK) == 0)
        GTEST_SKIP() << "running with rights that ignore file permissions";
    ToolRun run = script({"iTunesMP3Encoder", add, "utxt:" + outside.string(), "TEXT:Sonquill"});
    EXPECT_EQ(run.exit, 1);
    // The failure comes at making the album's folder, before there is anything to copy into.
    EXPECT_NE(run.err.find("cannot create the folder"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(outside));
}

TEST_F(iTunesMP3EncoderTest, ShowConvertingSongsAsksThisInstance) {
    std::string object;
    auto id = NotificationCenter::shared().observe(
        "SNQShowConvertingSongs", [&](const Notification& n) { object = n.object; });
    std::string message;
    // Called inside this process and not through the tool, because the observer lives here and the
    // expected object carries this process's id.
    EXPECT_EQ(ScriptLibrary::call("iTunesMP3Encoder", SubroutineEvent("showconvertingsongs"),
                                  nullptr, &message),
              kScriptNoErr)
        << message;
    // The notification is awaited by running the main loop, since it need not have arrived when
    // the call returns.
    EXPECT_TRUE(runMainLoopUntil([&] { return !object.empty(); }));
    EXPECT_EQ(object, "SNQ" + std::to_string(::getpid()));
    // The observer writes to a local string, so it has to be removed before that string goes out
    // of scope.
    NotificationCenter::shared().removeObserver(id);
}

} // namespace
