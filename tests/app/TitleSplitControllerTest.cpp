// SPDX-License-Identifier: GPL-3.0-or-later
// Tracks by song without a station: what a title makes of a file name and the tags, and the
// learned lags kept per station.
#include "app/TitleSplitController.h"
#include "app/StationLagStore.h"

#include "platform/core/Defaults.h"
#include "platform/player/StreamPlayer.h"
#include "capture/capture_flags.h"
#include "capture/coreaudio_writer.h"
#include "encoding/EncoderPool.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace snq;

namespace {

// A title as the players tell it; the controller only remembers it while nothing records.
void hear(TitleSplitController& titles, const std::string& raw) {
    StreamTitleEvent event;
    event.title = raw;
    event.stationName = "Radio \"Ünïcode\"";
    event.address = "http://127.0.0.1/radio";
    titles.titlePlayed(event);
    titles.sessionStarted(); // the next recording begins with it
}

TEST(TitleSplitControllerTest, TitlesMakeSafeFileNamesAndTags) {
    TitleSplitController titles({}, {});
    struct Case {
        std::string raw;
        std::string suffix;
        std::string song;
        std::string artist;
    };
    const Case cases[] = {
        {"Miles Davis - So What", "Miles Davis - So What", "So What", "Miles Davis"},
        {"AC/DC - Back in Black", "ACDC - Back in Black", "Back in Black", "AC/DC"},
        {"News: 9 o'clock", "News 9 o'clock", "News: 9 o'clock", ""},
        {"Artist - ..", "Artist - ", "..", "Artist"},
        {"../../etc - passwd", "....etc - passwd", "passwd", "../../etc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        hear(titles, c.raw);
        const std::string suffix = titles.fileSuffix("");
        EXPECT_EQ(suffix, c.suffix);
        EXPECT_EQ(suffix.find('/'), std::string::npos);
        plist::Dict job;
        titles.tagJob(job, "");
        EXPECT_EQ(job[jobkey::kStreamSongName].toString(), c.song);
        EXPECT_EQ(job[jobkey::kArtistName].toString(), c.artist);
        EXPECT_EQ(job[jobkey::kAlbumName].toString(), "Radio \"Ünïcode\"");
    }
}

TEST(TitleSplitControllerTest, BeforeTheFirstTitleTheStationNamesTheSegment) {
    TitleSplitController titles({}, {});
    titles.sessionStarted();
    EXPECT_EQ(titles.fileSuffix("Radio One/Two"), "Radio OneTwo");
    hear(titles, ""); // an empty title names nothing
    EXPECT_TRUE(titles.currentTitle().empty());
    EXPECT_EQ(titles.fileSuffix(""), "Radio \"Ünïcode\"");
}

// A title change while recording asks the writer for a cut, due once the searched window and
// the post-roll margin have been written; a margin is 0 to 30 seconds.
TEST(TitleSplitControllerTest, ACutIsDueAfterTheWindowAndThePostRoll) {
    Defaults& defaults = Defaults::shared();
    defaults.setInteger("SplitMethod", TitleSplitController::kSplitMethod);
    defaults.setDouble("TitleSplitSearchSeconds", 1.0);
    defaults.setDouble("TitleSplitMergeSeconds", 0.0);
    gIsRecording.store(1);
    struct Case {
        double postRoll;
        std::int64_t due; // the change is heard at frame 0: the window ends at 44,100
    };
    for (const Case& c : {Case{0, 44'100}, Case{2.5, 44'100 + 110'250},
                          Case{99, 44'100 + 30 * 44'100}, Case{-5, 44'100}}) {
        SCOPED_TRACE(c.postRoll);
        defaults.setDouble("TitleSplitPostRollSeconds", c.postRoll);
        TitleSplitController titles({}, {});
        titles.sessionStarted();
        EXPECT_EQ(titles.pendingSplitDueFrame(), std::nullopt);
        StreamTitleEvent event;
        event.title = "Artist - Song";
        event.address = "http://127.0.0.1/radio";
        titles.titlePlayed(event);
        EXPECT_EQ(titles.pendingSplitDueFrame(), c.due);
    }
    capture_writer_cancel_title_split();
    gIsRecording.store(0);
    for (const char* key : {"SplitMethod", "TitleSplitSearchSeconds", "TitleSplitMergeSeconds",
                            "TitleSplitPostRollSeconds"})
        defaults.removeObjectForKey(key);
}

// A cut the writer could not make is forgotten: the changes heard meanwhile, and later ones,
// still get theirs.
TEST(TitleSplitControllerTest, ADroppedCutHoldsBackNoLaterChange) {
    Defaults& defaults = Defaults::shared();
    defaults.setInteger("SplitMethod", TitleSplitController::kSplitMethod);
    defaults.setDouble("TitleSplitMergeSeconds", 0.0);
    gIsRecording.store(1);
    TitleSplitController titles({}, {});
    titles.sessionStarted();
    auto play = [&](const char* title) {
        StreamTitleEvent event;
        event.title = title;
        event.address = "http://127.0.0.1/radio";
        titles.titlePlayed(event);
    };
    play("A - One");
    ASSERT_TRUE(titles.pendingSplitDueFrame());
    titles.titleSplitDropped();
    EXPECT_EQ(titles.pendingSplitDueFrame(), std::nullopt);
    EXPECT_TRUE(titles.currentTitle().empty()); // the segment keeps its name
    play("B - Two");
    ASSERT_TRUE(titles.pendingSplitDueFrame());
    play("C - Three"); // waits for B's cut
    titles.titleSplitDropped();
    EXPECT_TRUE(titles.pendingSplitDueFrame()); // C asked for its own
    capture_writer_cancel_title_split();
    gIsRecording.store(0);
    for (const char* key : {"SplitMethod", "TitleSplitMergeSeconds"})
        defaults.removeObjectForKey(key);
}

TEST(StationLagStoreTest, TheMedianOfTheLastTwentyIsKeptPerStation) {
    snq::test::TempDir dir;
    const auto file = dir / "TitleLag.plist";
    {
        StationLagStore lags(file);
        EXPECT_FALSE(lags.lag("a").has_value());
        lags.addSample("a", 3.0);
        EXPECT_EQ(lags.lag("a"), 3.0);
        lags.addSample("a", -1.0);
        EXPECT_EQ(lags.lag("a"), 1.0);
        // Twenty more: the first two are forgotten.
        for (int i = 0; i < 20; ++i)
            lags.addSample("a", i < 11 ? -1.5 : 2.0);
        lags.addSample("b", 0.25);
    }
    StationLagStore again(file); // read back from the file
    EXPECT_EQ(again.lag("a"), -1.5);
    EXPECT_EQ(again.lag("b"), 0.25);

    // A damaged file is kept aside; the lags are learned again.
    std::ofstream(file) << "not a property list";
    StationLagStore damaged(file);
    EXPECT_FALSE(damaged.lag("a").has_value());
    damaged.addSample("a", 1.0);
    EXPECT_EQ(StationLagStore(file).lag("a"), 1.0);

    // Lags edited into the file by hand are kept within the widest search.
    ASSERT_TRUE(plist::writeFileAtomically(
        file, plist::Value(plist::Dict{{"far", plist::Array{1e300}}, {"early", plist::Array{-1e9}}})));
    StationLagStore edited(file);
    EXPECT_EQ(edited.lag("far"), StationLagStore::kMaxLagSeconds);
    EXPECT_EQ(edited.lag("early"), -StationLagStore::kMaxLagSeconds);
}

} // namespace
