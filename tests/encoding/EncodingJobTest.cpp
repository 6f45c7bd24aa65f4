// SPDX-License-Identifier: GPL-3.0-or-later
// Encoding jobs with the real encoders (flac, oggenc, lame) and taggers on generated recordings.
// Runs under its own session bus: the notifications are observed as the progress window would.
#include "encoding/EncodingJob.h"
#include "encoding/EncoderPool.h"
#include "scripting/PlaylistFile.h"
#include "fixtures/AiffFixture.h"
#include "fixtures/EncodingTestSupport.h"
#include "fixtures/MusicFolderFixture.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

using namespace snq;
using namespace snq::test;
namespace fs = std::filesystem;

namespace {

class EncodingJobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        encodingDefaults();
        defaults_.set("LamePath", plist::Value("/usr/bin/lame"));
        pool_ = std::make_unique<EncoderPool>(
            EncoderPool::Options{"SNQ" + std::to_string(::getpid()), &encodingDefaults()});
    }
    void TearDown() override { pool_.reset(); }

    fs::path recording(const std::string& name, double seconds = 2.0) {
        fs::path p = dir_ / name;
        writeAiff(p, makeStereoSignal(seconds));
        return p;
    }

    // The stages a job went through, in order.
    std::vector<std::string> stagesOf(const std::string& guid) const {
        std::vector<std::string> out;
        for (const auto& n : notes_.forGuid(guid))
            if (n.name == encodingnote::kProgress && !n.isPercent())
                out.push_back(n.progressText());
        return out;
    }

    // The defaults choose their own configuration folder on first use; the music folder is set
    // in the one chosen.
    Defaults& defaultsFirst_ = encodingDefaults();
    ScopedMusicFolder music_; // playlists and library copies go here
    TempDir dir_;
    ScopedDefaults defaults_;
    EncodingNotifications notes_;
    std::unique_ptr<EncoderPool> pool_;
};

TEST(ProgressParser, FirstMatchPerChunkAndOnlyIncreasingValues) {
    EncodingJob::ProgressParser ogg(R"((\d+).\d+%)");
    struct Step {
        const char* chunk;
        std::optional<int> expected;
    };
    const Step steps[] = {
        {"\t[  0.4%] [ 0m01s remaining] \r", std::nullopt}, // 0 is never posted
        {"\t[ 12.3%] [ 0m01s remaining] \r", 12},
        {"\t[ 12.9%] [ 0m01s remaining] \r", std::nullopt},
        {"\t[ 13.0%] [ 0m00s remaining] \r\t[ 40.0%]", 13}, // first match of the chunk only
        {"\t[ 11.0%] \r", std::nullopt},                    // going back is ignored
        {"no progress here", std::nullopt},
        {"\t[100.0%] \r", 100},
    };
    for (const auto& s : steps)
        EXPECT_EQ(ogg.feed(s.chunk), s.expected) << s.chunk;

    EncodingJob::ProgressParser lame(R"((\d+)%)");
    EXPECT_EQ(lame.feed("   380/1140   (33%)|    0:00/    0:00|"), 33);
    EXPECT_EQ(lame.feed("  1140/1140  (100%)|"), 100);
}

TEST(ProgressParser, CommandLinesOfThePathTable) {
    ScopedDefaults d;
    encodingDefaults();
    d.set("VorbisChannels", plist::Value(1));
    d.set("VorbisCompression", plist::Value(3.0));
    d.set("FlacCompression", plist::Value(8));
    d.set("LamePath", plist::Value("/usr/bin/lame"));
    auto ogg = EncodingJob::commandForEncoder(4, "in.aiff", "in.ogg", encodingDefaults());
    ASSERT_TRUE(ogg);
    EXPECT_EQ(ogg->stage, "Ogg Vorbis");
    EXPECT_EQ(ogg->arguments,
              (std::vector<std::string>{"--downmix", "-q", "3", "-o", "in.ogg", "in.aiff"}));
    auto flac = EncodingJob::commandForEncoder(6, "in.aiff", "in.flac", encodingDefaults());
    ASSERT_TRUE(flac);
    EXPECT_EQ(flac->arguments, (std::vector<std::string>{"-f", "-8", "-o", "in.flac", "in.aiff"}));
    auto mp3 = EncodingJob::commandForEncoder(3, "in.aiff", "in.mp3", encodingDefaults());
    ASSERT_TRUE(mp3);
    EXPECT_EQ(mp3->program, "/usr/bin/lame");
    EXPECT_EQ(mp3->stage, "MP3 LAME");
    EXPECT_EQ(mp3->arguments,
              (std::vector<std::string>{"-m", "j", "--vbr-new", "-V", "3", "in.aiff", "in.mp3"}));
    EXPECT_FALSE(EncodingJob::commandForEncoder(2, "in.aiff", "in.aiff", encodingDefaults()));
}

// FLAC, Ogg and LAME from a generated AIFF: a valid file with the tags, the notifications in
// order, and the AIFF deleted (DeleteAIFF is on by default).
TEST_F(EncodingJobTest, CommandLineEncodersProduceTaggedFilesAndReportProgress) {
    struct Case {
        int code;
        const char* extension;
        const char* codec;
        const char* stage;
        bool percentages; // flac reports about once a second: none for a short recording
        bool playlist;
    };
    const Case cases[] = {
        {6, "flac", "flac", "FLAC", false, false},
        {4, "ogg", "vorbis", "Ogg Vorbis", true, true},
        {3, "mp3", "mp3", "MP3 LAME", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        fs::path aiff = recording(std::string("rec-") + c.extension + ".aiff");
        std::string guid = pool_->push(makeJob(aiff, c.code));
        ASSERT_TRUE(notes_.waitForFinish(guid));
        auto notes = notes_.forGuid(guid);
        ASSERT_GE(notes.size(), 3u);
        EXPECT_EQ(notes.front().name, encodingnote::kStart);
        EXPECT_EQ(notes.front().progressText(), "Queue");
        EXPECT_EQ(notes.front().text("INPUT"), aiff.string());
        EXPECT_EQ(notes.front().text("OUTPUT"), aiff.stem().string() + "." + c.extension);
        EXPECT_EQ(notes[1].progressText(), c.stage);
        std::vector<std::string> stages;
        std::int64_t last = 0;
        int percentages = 0;
        for (std::size_t i = 1; i + 1 < notes.size(); ++i) {
            EXPECT_EQ(notes[i].name, encodingnote::kProgress);
            if (notes[i].isPercent()) {
                EXPECT_GT(notes[i].percent(), last);
                last = notes[i].percent();
                ++percentages;
            } else {
                stages.push_back(notes[i].progressText());
            }
        }
        if (c.percentages) {
            EXPECT_GT(percentages, 0);
        }
        std::vector<std::string> expectedStages{c.stage, "Tagging"};
        if (c.playlist)
            expectedStages.push_back("Playlist");
        EXPECT_EQ(stages, expectedStages);
        EXPECT_EQ(notes.back().name, encodingnote::kFinish);
        EXPECT_EQ(notes.back().progressText(), "Okay");
        EXPECT_EQ(notes_.finishes(guid).size(), 1u);

        fs::path output = dir_ / (aiff.stem().string() + "." + c.extension);
        auto info = probe(output);
        EXPECT_EQ(info["CODEC"], c.codec);
        EXPECT_NEAR(std::stod(info["DURATION"].empty() ? "0" : info["DURATION"]), 2.0, 0.1);
        EXPECT_EQ(info["TITLE"], aiff.stem().string());
        EXPECT_EQ(info["ALBUM"], "Radio Test");
        EXPECT_EQ(info["ARTIST"], "DJ Test");
        EXPECT_EQ(info["GENRE"], "Sonquill");
        EXPECT_EQ(info["TRACK"].substr(0, 1), "7");
        EXPECT_FALSE(fs::exists(aiff)) << "DeleteAIFF is on";
    }
}

// flac writes its progress only to a terminal: the job gives it one, so that a long recording
// shows rising percentages like the other encoders.
TEST_F(EncodingJobTest, FlacJobOnALongRecordingPostsRisingPercentages) {
    fs::path aiff = recording("long.aiff", 600.0);
    std::string guid = pool_->push(makeJob(aiff, 6));
    ASSERT_TRUE(notes_.waitForFinish(guid, std::chrono::seconds(120)));
    std::vector<std::int64_t> percentages;
    for (const auto& note : notes_.forGuid(guid))
        if (note.name == encodingnote::kProgress && note.isPercent())
            percentages.push_back(note.percent());
    EXPECT_GE(percentages.size(), 5u);
    EXPECT_EQ(std::adjacent_find(percentages.begin(), percentages.end(), std::greater_equal<>()),
              percentages.end());
    EXPECT_EQ(notes_.finishes(guid).at(0).progressText(), "Okay");
    EXPECT_NEAR(std::stod(probe(dir_ / "long.flac")["DURATION"]), 600.0, 0.1);
}

TEST_F(EncodingJobTest, FlacTagsKeepEqualsSignsAndUnicodeAndCannotInjectFields) {
    fs::path aiff = recording("tags.aiff", 1.0);
    plist::Dict job = makeJob(aiff, 6);
    job[jobkey::kArtistName] = plist::Value("DJ = Ünïcødé ♪");
    job[jobkey::kAlbumName] = plist::Value("Line one\nARTIST=Injected\r\nGENRE=Evil");
    std::string guid = pool_->push(std::move(job));
    ASSERT_TRUE(notes_.waitForFinish(guid));
    ASSERT_EQ(notes_.finishes(guid)[0].progressText(), "Okay");

    auto list = Process::run({"/usr/bin/metaflac", "--list", "--block-type=VORBIS_COMMENT",
                              (dir_ / "tags.flac").string()});
    ASSERT_TRUE(list);
    ASSERT_EQ(list->status.code, 0);
    const std::string& text = list->out;
    EXPECT_NE(text.find("ARTIST=DJ = Ünïcødé ♪"), std::string::npos) << text;
    EXPECT_NE(text.find("ALBUM=Line one ARTIST=Injected  GENRE=Evil"), std::string::npos) << text;
    EXPECT_EQ(text.find("ARTIST=Injected\n"), std::string::npos) << text;
    EXPECT_NE(text.find("comments: 5"), std::string::npos) << text;
}

TEST_F(EncodingJobTest, FailuresEndAsErrorKeepTheRecordingAndLeaveNoPartialResult) {
    // An encoder that writes half its output, says why it gives up and exits 1.
    fs::create_directories(dir_ / "broken");
    const fs::path halfLame = dir_ / "broken" / "lame";
    std::ofstream(halfLame) << "#!/bin/sh\neval out=\\${$#}\nhead -c 5000 /dev/zero > \"$out\"\n"
                               "echo 'Error writing to output' >&2\nexit 1\n";
    fs::permissions(halfLame, fs::perms::owner_all);
    struct Case {
        const char* name;
        int code;
        std::string lamePath;
        bool corrupt;
        const char* expectedOutput;
    };
    const Case cases[] = {
        // No encoder configured: the launch fails.
        {"nolame", 3, "", false, "Failed to launch encoder... nolame.mp3"},
        // An encoder that is not there.
        {"missinglame", 3, "/nonexistent/lame", false,
         "Failed to launch encoder... missinglame.mp3"},
        // An encoder that exits non-zero: its status and last words are the reason.
        {"corrupt", 6, "/usr/bin/lame", true, "flac stopped with status 1 ("},
        {"halfway", 3, halfLame.string(), false,
         "lame stopped with status 1 (Error writing to output)... halfway.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedDefaults d;
        d.set("LamePath", plist::Value(c.lamePath));
        fs::path aiff = dir_ / (std::string(c.name) + ".aiff");
        if (c.corrupt)
            std::ofstream(aiff) << "FORM this is not an AIFF file";
        else
            writeAiff(aiff, makeStereoSignal(0.5));
        std::string guid = pool_->push(makeJob(aiff, c.code));
        ASSERT_TRUE(notes_.waitForFinish(guid));
        auto finish = notes_.finishes(guid);
        ASSERT_EQ(finish.size(), 1u);
        EXPECT_EQ(finish[0].progressText(), "Error");
        EXPECT_EQ(finish[0].text("OUTPUT").substr(0, std::strlen(c.expectedOutput)),
                  c.expectedOutput);
        EXPECT_TRUE(fs::exists(aiff));
        // Nothing under the result's name or any other beside the recording.
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            if (entry.path().stem().string().rfind(c.name, 0) == 0 && entry.path() != aiff)
                beside.push_back(entry.path().filename().string());
        EXPECT_TRUE(beside.empty()) << beside.front();
    }
}

TEST_F(EncodingJobTest, OtherPathsEndAsTheirTableSays) {
    // Real-time FLAC: the file already is the result; tagged, nothing deleted, no playlist.
    fs::path flac = dir_ / "live.flac";
    {
        fs::path aiff = recording("live.aiff", 0.5);
        auto r = Process::run({"/usr/bin/flac", "-s", "-o", flac.string(), aiff.string()});
        ASSERT_TRUE(r && r->status.code == 0);
        fs::remove(aiff);
    }
    plist::Dict live = makeJob(flac, 6);
    live[jobkey::kRealTimeEncoding] = plist::Value(true);
    std::string g1 = pool_->push(std::move(live));

    // AIFF kept as recorded: added to the playlist (not tagged by default), never deleted.
    fs::path kept = recording("kept.aiff", 0.2);
    std::string g2 = pool_->push(makeJob(kept, 2));

    // A recording deleted while its job waited (in a folder of its own: on this file system a
    // new file beside it could be given the freed inode and be taken for it).
    fs::create_directories(dir_ / "gone");
    fs::path gone = recording("gone/gone.aiff", 0.2);
    plist::Dict goneJob = makeJob(gone, 4);
    fs::remove(gone);
    std::string g3 = pool_->push(std::move(goneJob));

    // An unknown code.
    fs::path unknown = recording("unknown.aiff", 0.2);
    std::string g6 = pool_->push(makeJob(unknown, 42));

    // Encoded while recording, but the file is no FLAC file: tagging fails, the file stays.
    fs::path broken = dir_ / "broken.flac";
    std::ofstream(broken) << "not a FLAC stream";
    plist::Dict brokenJob = makeJob(broken, 6);
    brokenJob[jobkey::kRealTimeEncoding] = plist::Value(true);
    std::string g7 = pool_->push(std::move(brokenJob));

    for (const auto& g : {g1, g2, g3, g6, g7})
        ASSERT_TRUE(notes_.waitForFinish(g)) << g;
    EXPECT_EQ(notes_.finishes(g1)[0].progressText(), "Okay");
    EXPECT_EQ(stagesOf(g1), std::vector<std::string>{"Tagging"});
    EXPECT_EQ(probe(flac)["ALBUM"], "Radio Test");

    EXPECT_EQ(notes_.finishes(g2)[0].progressText(), "Okay");
    EXPECT_EQ(stagesOf(g2), std::vector<std::string>{"Playlist"});
    EXPECT_TRUE(fs::exists(kept));

    // Listed as the library's copy (an untagged file has no album); the recording itself stays
    // (iTunesAddToPlaylistAndDelete is off).
    EXPECT_EQ(
        PlaylistFile::entries(music_.playlist()),
        std::vector<std::string>{
            (fs::canonical(music_.path()) / "Sonquill Library/Unknown Album/kept.aiff").string()});

    EXPECT_EQ(notes_.finishes(g3)[0].progressText(), "Error");
    EXPECT_EQ(notes_.finishes(g6)[0].progressText(), "Okay");
    EXPECT_TRUE(fs::exists(unknown));
    EXPECT_EQ(notes_.finishes(g7)[0].progressText(), "Error");
    EXPECT_EQ(notes_.finishes(g7)[0].text("OUTPUT"), "Failed to tag recording... broken.flac");
    EXPECT_TRUE(fs::exists(broken));

    // An AIFF to be tagged is not added to the playlist as a separate step: the library's tag
    // handler lists it. The tags go into the AIFF's ID3 chunk, readable by any player.
    defaults_.set("iTunesTaggingAIFF", plist::Value(true));
    fs::path tagged = recording("tagged.aiff", 0.2);
    std::string g8 = pool_->push(makeJob(tagged, 2));
    ASSERT_TRUE(notes_.waitForFinish(g8));
    EXPECT_EQ(stagesOf(g8), std::vector<std::string>{"Tagging"});
    EXPECT_EQ(notes_.finishes(g8)[0].progressText(), "Okay");
    auto info = probe(tagged);
    EXPECT_EQ(info["TITLE"], "tagged");
    EXPECT_EQ(info["ALBUM"], "Radio Test");
    EXPECT_EQ(info["ARTIST"], "DJ Test");
    EXPECT_EQ(info["COMPOSER"], "The Show");
    EXPECT_EQ(info["GENRE"], "Sonquill");
    EXPECT_EQ(info["CODEC"], "pcm_s16be");
    EXPECT_EQ(PlaylistFile::entries(music_.playlist())->size(), 2u);

    // A tag step that fails ends the job with its reason and keeps the recording.
    fs::path notAiff = dir_ / "notaiff.aiff";
    std::ofstream(notAiff) << "FORM but nothing else";
    std::string g9 = pool_->push(makeJob(notAiff, 2));
    ASSERT_TRUE(notes_.waitForFinish(g9));
    EXPECT_EQ(notes_.finishes(g9)[0].text("OUTPUT"), "Failed to tag recording... notaiff.aiff");
    EXPECT_TRUE(fs::exists(notAiff));
}

// Conversions by the music library (path B): MP3, AAC and Apple Lossless made by ffmpeg beside
// the recording, tagged, and each listed once in the "Sonquill" playlist. The recordings lie
// below the music folder, as they do by default, so the library lists them where they are.
TEST_F(EncodingJobTest, LibraryConversionsAreTaggedAndListedOnce) {
    struct Case {
        int code;
        const char* name;
        const char* extension;
        const char* codec;
        bool tagAfter; // off: the conversion handler lists the file itself, untagged
    };
    const Case cases[] = {
        {1, "mp3", "mp3", "mp3", true},
        {8, "aac", "m4a", "aac", true},
        {7, "alac", "m4a", "alac", true},
        {8, "aac-untagged", "m4a", "aac", false},
    };
    fs::create_directories(music_.path() / "Sonquill");
    const fs::path folder = fs::canonical(music_.path() / "Sonquill");
    std::vector<std::string> expectedEntries;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedDefaults d;
        if (!c.tagAfter)
            d.set("iTunesTaggingMP4", plist::Value(false));
        const fs::path aiff = folder / (std::string(c.name) + ".aiff");
        writeAiff(aiff, makeStereoSignal(1.0));
        std::string guid = pool_->push(makeJob(aiff, c.code));
        ASSERT_TRUE(notes_.waitForFinish(guid));
        EXPECT_EQ(notes_.finishes(guid)[0].progressText(), "Okay")
            << notes_.finishes(guid)[0].text("OUTPUT");
        const std::vector<std::string> stages = c.tagAfter
                                                    ? std::vector<std::string>{"iTunes", "Tagging"}
                                                    : std::vector<std::string>{"iTunes"};
        EXPECT_EQ(stagesOf(guid), stages);

        const fs::path output = folder / (std::string(c.name) + "." + c.extension);
        auto info = probe(output);
        EXPECT_EQ(info["CODEC"], c.codec);
        EXPECT_NEAR(std::stod(info["DURATION"].empty() ? "0" : info["DURATION"]), 1.0, 0.1);
        if (c.tagAfter) {
            EXPECT_EQ(info["TITLE"], c.name);
            EXPECT_EQ(info["ALBUM"], "Radio Test");
            EXPECT_EQ(info["ARTIST"], "DJ Test");
            EXPECT_EQ(info["COMPOSER"], "The Show");
            EXPECT_EQ(info["TRACK"].substr(0, 1), "7");
            EXPECT_EQ(info["DATE"].substr(0, 4), "2026");
        }
        EXPECT_FALSE(fs::exists(aiff)) << "DeleteAIFF is on";
        expectedEntries.push_back(output.string());
    }
    EXPECT_EQ(PlaylistFile::entries(music_.playlist()), expectedEntries);
}

// Cancelling a conversion stops its ffmpeg: the job ends as "Terminated", the recording stays and
// no partial file is left.
TEST_F(EncodingJobTest, CancellingALibraryConversionStopsIt) {
    // Long enough that the conversion still runs when the cancel comes.
    const fs::path aiff = recording("long.aiff", 300.0);
    std::string guid = pool_->push(makeJob(aiff, 1));
    // ffmpeg has begun to write.
    const fs::path partial = dir_ / ".long.mp3.part";
    ASSERT_TRUE(runMainLoopUntil([&] {
        std::error_code ec;
        return fs::file_size(partial, ec) > 0 && !ec;
    }));
    const auto cancelled = std::chrono::steady_clock::now();
    pool_->terminateGuid(guid);
    ASSERT_TRUE(notes_.waitForFinish(guid));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(5));
    EXPECT_EQ(notes_.finishes(guid)[0].progressText(), "Terminated");
    EXPECT_TRUE(fs::exists(aiff));
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path(), aiff) << "left behind";
}

// AAC and 3GPP through the AAC export helper: the helper's own START and percentages, then
// the tag step for MPEG-4 only, and the AIFF deleted by the helper (DeleteAIFF is on).
TEST_F(EncodingJobTest, AacAndThreeGppThroughTheExportHelper) {
    struct Case {
        int code;
        const char* extension;
        bool tagged;
        bool custom; // custom settings chosen, but no "m4a.custom.dat": a standard one is used
    };
    for (const Case c :
         {Case{0, "m4a", true, false}, Case{5, "3gpp", false, false}, Case{0, "m4a", true, true}}) {
        SCOPED_TRACE(std::string(c.extension) + (c.custom ? " custom" : ""));
        fs::path aiff = recording(
            std::string("aac-") + c.extension + (c.custom ? "-custom" : "") + ".aiff", 1.0);
        plist::Dict job = makeJob(aiff, c.code);
        job[jobkey::kIsCustomAACSetting] = plist::Value(c.custom);
        std::string guid = pool_->push(std::move(job));
        ASSERT_TRUE(notes_.waitForFinish(guid));
        auto notes = notes_.forGuid(guid);
        EXPECT_EQ(notes.back().progressText(), "Okay") << notes.back().text("OUTPUT");
        bool tagging = false;
        for (const auto& n : notes)
            tagging = tagging || n.progressText() == "Tagging";
        EXPECT_EQ(tagging, c.tagged);

        fs::path output = dir_ / (aiff.stem().string() + "." + c.extension);
        auto info = probe(output);
        EXPECT_EQ(info["CODEC"], "aac");
        EXPECT_NEAR(std::stod(info["DURATION"].empty() ? "0" : info["DURATION"]), 1.0, 0.1);
        if (c.tagged) {
            EXPECT_EQ(info["TITLE"], aiff.stem().string());
            EXPECT_EQ(info["COMPOSER"], "The Show");
        }
        EXPECT_FALSE(fs::exists(aiff));
    }
}

} // namespace
