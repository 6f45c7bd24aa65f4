// SPDX-License-Identifier: GPL-3.0-or-later
// The library's playlist files: the extended M3U form, no duplicates, bad playlists left alone,
// and adds from several threads at once that lose nothing.
#include "scripting/PlaylistFile.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

using namespace snq;
using namespace snq::test;
namespace fs = std::filesystem;

namespace {

// Reads the bytes as they are, so the comparisons below also see carriage returns; a file that
// can't be opened gives an empty string.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PlaylistFile, WritesExtendedM3UOncePerFile) {
    TempDir dir;
    const fs::path playlist = dir / "Sonquill.m3u8";
    PlaylistFile::Entry first{"/music/Radio Ünï/a.mp3", 182, "DJ Test", "Title, with comma"};
    // Without artist and title the line shows the file name without its extension, here "b"; -1 is
    // the usual M3U length for "unknown".
    PlaylistFile::Entry second{"/music/b.m4a", -1, "", ""};
    EXPECT_EQ(PlaylistFile::add(playlist, first), PlaylistFile::Outcome::Added);
    EXPECT_EQ(PlaylistFile::add(playlist, second), PlaylistFile::Outcome::Added);
    // The same file again, also under a spelling that names the same path.
    EXPECT_EQ(PlaylistFile::add(playlist, first), PlaylistFile::Outcome::AlreadyListed);
    EXPECT_EQ(PlaylistFile::add(playlist, {"/music//./b.m4a"}),
              PlaylistFile::Outcome::AlreadyListed);
    // The two refused adds leave no trace, and the entries stand in the order they were added.
    EXPECT_EQ(readAll(playlist), "#EXTM3U\n"
                                 "#EXTINF:182,DJ Test - Title, with comma\n"
                                 "/music/Radio Ünï/a.mp3\n"
                                 "#EXTINF:-1,b\n"
                                 "/music/b.m4a\n");

    // A playlist written by someone else (byte-order mark, CRLF, no header) keeps its entries.
    const fs::path foreign = dir / "Foreign.m3u8";
    // The byte-order mark sits directly before the first path and a carriage return directly after
    // it; both must be ignored for the next add to recognize /music/a.mp3.
    std::ofstream(foreign, std::ios::binary) << "\xEF\xBB\xBF/music/a.mp3\r\n/music/c.mp3";
    EXPECT_EQ(PlaylistFile::add(foreign, {"/music/a.mp3"}), PlaylistFile::Outcome::AlreadyListed);
    // Line breaks in artist and title become spaces; otherwise the rest of the #EXTINF line would
    // stand on a line of its own and read as a path.
    EXPECT_EQ(PlaylistFile::add(foreign, {"/music/d.mp3", 5, "A\nB", "T\rU"}),
              PlaylistFile::Outcome::Added);
    // The add puts the header first, drops the byte-order mark and ends the unfinished last line,
    // so that the new entry doesn't run into c.mp3. The old CRLF stays.
    EXPECT_EQ(readAll(foreign),
              "#EXTM3U\n/music/a.mp3\r\n/music/c.mp3\n#EXTINF:5,A B - T U\n/music/d.mp3\n");
    EXPECT_EQ(PlaylistFile::entries(foreign),
              (std::vector<std::string>{"/music/a.mp3", "/music/c.mp3", "/music/d.mp3"}));
}

TEST(PlaylistFile, BadPlaylistsAndEntriesFailAndChangeNothing) {
    TempDir dir;
    const fs::path latin1 = dir / "Latin1.m3u8";
    // The byte E9 is "é" in Latin-1, but followed by a dot it is no valid UTF-8 sequence.
    const std::string latin1Text = "#EXTM3U\n/music/caf\xE9.mp3\n";
    std::ofstream(latin1, std::ios::binary) << latin1Text;
    fs::create_directory(dir / "Folder.m3u8");
    const fs::path good = dir / "Good.m3u8";

    struct Case {
        const char* name;
        fs::path playlist;
        fs::path file;
        const char* error;
    };
    // Each case has one thing wrong, and error is the part of the message that names it. A path
    // with a line feed would bring further lines into the playlist, here a second entry.
    const Case cases[] = {
        {"not UTF-8", latin1, "/music/x.mp3", "is not UTF-8 text"},
        {"a folder", dir / "Folder.m3u8", "/music/x.mp3", "is a folder"},
        {"relative path", good, "music/x.mp3", "absolute paths only"},
        {"line break", good, "/music/x\n#EXTINF:1,evil\n/etc/passwd", "line break"},
        {"path not UTF-8", good, "/music/caf\xE9.mp3", "is not UTF-8 text"},
        {"folder missing", dir / "missing" / "P.m3u8", "/music/x.mp3", "cannot open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(PlaylistFile::add(c.playlist, {c.file}, &error), PlaylistFile::Outcome::Failed);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    EXPECT_EQ(readAll(latin1), latin1Text);
    // Three cases name this playlist with an unusable path, so the entry has to be refused before
    // the file is created.
    EXPECT_FALSE(fs::exists(good));
    // Nothing but the playlists is left in the folder (no temporary files).
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path()))
        ++files;
    // The two are Latin1.m3u8 and Folder.m3u8; the folder "missing" must not have been created
    // either.
    EXPECT_EQ(files, 2u);
}

TEST(PlaylistFile, AddsFromSeveralThreadsAreAllKept) {
    TempDir dir;
    const fs::path playlist = dir / "Sonquill.m3u8";
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while the threads run; the playlist path
    // is shared by reference and outlives them thanks to the joins.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Every thread also adds the shared file: it must be listed once.
                PlaylistFile::add(playlist, {"/music/shared.mp3"});
                PlaylistFile::add(
                    playlist, {"/music/" + std::to_string(t) + "-" + std::to_string(i) + ".mp3"});
            }
        });
    // Joining comes before reading, so that all adds are finished, and a thread destroyed while
    // still joinable would end the program.
    for (auto& thread : threads)
        thread.join();
    auto entries = PlaylistFile::entries(playlist);
    ASSERT_TRUE(entries);
    // 4 threads with 25 files of their own make 100, such as /music/2-17.mp3, and the shared file
    // adds 1. An add overwritten by another thread would lower the count.
    EXPECT_EQ(entries->size(), 101u);
    EXPECT_EQ(std::count(entries->begin(), entries->end(), "/music/shared.mp3"), 1);
}

} // namespace
