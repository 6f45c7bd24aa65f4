// SPDX-License-Identifier: GPL-3.0-or-later
// Tags written with TagLib into files made by the real encoders, read back by ffprobe.
#include "scripting/MusicFileTags.h"
#include "platform/core/Process.h"
#include "fixtures/AiffFixture.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

using namespace snq;
using namespace snq::test;
namespace fs = std::filesystem;

namespace {

// ffprobe's format and stream tags, keys in upper case.
std::map<std::string, std::string> probeTags(const fs::path& file) {
    std::map<std::string, std::string> tags;
    auto r =
        Process::run({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags",
                      "-of", "default=noprint_wrappers=1", file.string()});
    // No tags at all come back when ffprobe can't be started or exits with an error, so the caller
    // sees empty values and its comparisons fail there.
    if (!r || r->status.code != 0)
        return tags;
    std::size_t start = 0;
    while (start < r->out.size()) {
        std::size_t end = r->out.find('\n', start);
        // When the last line has no line feed, end is npos and the count is far too large; substr
        // then stops at the end of the text.
        std::string line = r->out.substr(start, end - start);
        start = end == std::string::npos ? r->out.size() : end + 1;
        auto eq = line.find('=');
        if (line.rfind("TAG:", 0) != 0 || eq == std::string::npos)
            continue;
        // The first '=' splits the line, so a value may hold more of them. In "TAG:title=A=B" eq
        // is 9: the key is the 5 characters from 4, "title", and the value is "A=B".
        std::string key = line.substr(4, eq - 4);
        for (auto& c : key)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // emplace keeps the value already there, so when a key is printed twice in different
        // places or cases, the first one counts.
        tags.emplace(key, line.substr(eq + 1));
    }
    return tags;
}

TEST(MusicFileTags, EveryFormatTakesAllTagsAndKeepsPlaying) {
    TempDir dir;
    const fs::path aiff = dir / "source.aiff";
    writeAiff(aiff, makeStereoSignal(1.0));
    // The name must be the file that argv writes in dir, because the loop opens dir / name after
    // running the command.
    struct Case {
        const char* name;
        std::vector<std::string> argv; // makes the file from the AIFF
    };
    const std::string in = aiff.string();
    // The .m4a container comes twice, with AAC and with ALAC sound. The AIFF case is a copy, so
    // that tagging it leaves the common source as it was.
    const Case cases[] = {
        {"a.mp3", {"/usr/bin/lame", "--silent", in, (dir / "a.mp3").string()}},
        {"a.m4a",
         {"/usr/bin/ffmpeg", "-v", "error", "-i", in, "-c:a", "aac", (dir / "a.m4a").string()}},
        {"b.m4a",
         {"/usr/bin/ffmpeg", "-v", "error", "-i", in, "-c:a", "alac", (dir / "b.m4a").string()}},
        {"a.ogg", {"/usr/bin/oggenc", "-Q", "-o", (dir / "a.ogg").string(), in}},
        {"a.flac", {"/usr/bin/flac", "-s", "-o", (dir / "a.flac").string(), in}},
        {"a.aiff", {"/bin/cp", in, (dir / "a.aiff").string()}},
    };
    MusicTags tags;
    tags.title = "Title ünïcødé";
    tags.album = "Radio Test";
    tags.artist = "DJ Test";
    tags.composer = "The Show";
    tags.comment = "Recorded with Sonquill";
    tags.genre = "Sonquill";
    tags.track = 7;
    tags.year = 2026;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = Process::run(c.argv);
        // A failed ASSERT leaves the whole test, so the formats after this one are not tried.
        ASSERT_TRUE(made && made->status.code == 0);
        const fs::path file = dir / c.name;
        std::string error;
        ASSERT_TRUE(MusicFileTags::write(file, tags, &error)) << error;

        auto probed = probeTags(file);
        EXPECT_EQ(probed["TITLE"], tags.title);
        EXPECT_EQ(probed["ALBUM"], tags.album);
        EXPECT_EQ(probed["ARTIST"], tags.artist);
        EXPECT_EQ(probed["COMPOSER"], tags.composer);
        EXPECT_EQ(probed["GENRE"], tags.genre);
        // The track number may come under either key, and the missing one reads as "". A value
        // such as "7/12" passes too, but both keys together would give "77" and fail.
        EXPECT_EQ(probed["TRACK"].substr(0, 1) + probed["TRACKNUMBER"].substr(0, 1), "7");
        // Only the year is compared, so a full date such as 2026-01-01 passes as well.
        EXPECT_EQ((probed["DATE"] + probed["YEAR"]).substr(0, 4), "2026");

        auto read = MusicFileTags::read(file, &error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(read->tags.title, tags.title);
        EXPECT_EQ(read->tags.comment, tags.comment);
        EXPECT_EQ(read->tags.track, 7);
        EXPECT_EQ(read->tags.year, 2026);
        EXPECT_EQ(read->seconds, 1);

        // Empty fields are removed; the others stay.
        MusicTags fewer = tags;
        // The file already carries both values from the first write, so finding them empty below
        // shows that they were removed, not merely never set.
        fewer.composer.clear();
        fewer.track = 0;
        ASSERT_TRUE(MusicFileTags::write(file, fewer, &error)) << error;
        read = MusicFileTags::read(file);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->tags.composer, "");
        EXPECT_EQ(read->tags.track, 0);
        EXPECT_EQ(read->tags.album, "Radio Test");
    }
}

TEST(MusicFileTags, FilesThatAreNoMusicAreRefusedUntouched) {
    TempDir dir;
    const fs::path fake = dir / "fake.mp3";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the file is tried.
    std::ofstream(fake) << "this is not an MP3 file at all";
    const fs::path unknown = dir / "notes.txt";
    std::ofstream(unknown) << "text";
    // Four kinds of refusal: wrong content under a known extension, a text file, a path that does
    // not exist, and a folder.
    for (const fs::path& file : {fake, unknown, dir / "missing.flac", dir.path()}) {
        SCOPED_TRACE(file.string());
        std::string error;
        EXPECT_FALSE(MusicFileTags::write(file, MusicTags{"t", {}, {}, {}, {}, {}}, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(MusicFileTags::read(file));
    }
    // The failed write must not have changed a byte of the file with the music extension.
    std::ifstream in(fake);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "this is not an MP3 file at all");
}

} // namespace
