// SPDX-License-Identifier: GPL-3.0-or-later
// Tracks by song end to end: a real Icecast MP3 station plays three tones with short pauses
// between them and announces each title late, through Icecast's admin metadata call, as a
// late station does. The real stream player plays it, the real capture engine records it with
// AppController splitting on title changes, and the encoder pool tags the AIFF results. Each
// file must hold one tone only, carry its title in its name and tags, the files must follow
// each other without a sample lost or doubled, and the station's learned lag must be the
// simulated one.
//
// The tones are shorter than a station's songs (5 s each, 0.4 s pauses) so that the test takes
// seconds; the search window and the merge time are shortened to match (3 s each).
#include "platform/core/Defaults.h"
#include "platform/core/Process.h"
#include "platform/player/StreamPlayer.h"
#include "app/AppController.h"
#include "app/FilenameManager.h"
#include "app/RecordingSessionController.h"
#include "app/TitleSplitController.h"
#include "capture/capture_flags.h"
#include "capture/coreaudio_writer.h"
#include "encoding/EncoderPool.h"
#include "fixtures/AppTestView.h"
#include "fixtures/IcecastServer.h"
#include "fixtures/MainLoop.h"
#include "fixtures/TempDir.h"
#include "fixtures/ToneChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

using namespace snq;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Steady = std::chrono::steady_clock;

// Stream seconds: 440 Hz until 6.0, a pause, 660 Hz from 6.4 to 11.4, a pause, 880 Hz from
// 11.8 on. Each title is set 1.5 s after its pause begins.
constexpr double kPause1 = 6.0;
constexpr double kPause2 = 11.4;
constexpr double kPauseLength = 0.4;
constexpr double kTitleDelay = 1.5;
const char* const kSource =
    "aevalsrc=exprs='0.5*(lt(t,6)*sin(2*PI*440*t)+between(t,6.4,11.4)*sin(2*PI*660*t)"
    "+gte(t,11.8)*sin(2*PI*880*t))':s=44100";

} // namespace

TEST(TitleSplitTest, ALateStationsSongsBecomeOneFileEachCutInThePauses) {
    test::TempDir download;
    Defaults& defaults = Defaults::shared();
    defaults.setObject("DownloadPath", download.path().string());
    defaults.setObject("Encoder", 2); // the AIFF files are the results, tagged
    defaults.setObject("iTunesTaggingAIFF", true);
    defaults.setObject("iTunesAddSessionToPlaylist", false);
    defaults.setObject("RealTimeEncoding", false);
    defaults.setObject("SplitMethod", TitleSplitController::kSplitMethod);
    defaults.setObject("TitleSplitSearchSeconds", 3.0);
    defaults.setObject("TitleSplitMergeSeconds", 3.0);
    defaults.setObject("FilenameUseTime", true); // a title's name gets no time appended
    defaults.setObject("ShowProgressWindow", false);

    test::AppTestView view;
    RecordingSessionController session{
        std::make_unique<RecordingSessionController::NamesOnlyView>()};
    session.setBroadcasterName("");
    EncoderPool pool;
    AppController controller(view, AppController::Options{&pool, &session});
    ASSERT_TRUE(controller.applicationDidFinishLaunching());

    test::IcecastServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    test::IcecastServer::Source source;
    source.lavfi = kSource;
    source.mount = test::IcecastServer::kFineMetadataMount;
    const auto launched = Steady::now();
    ASSERT_TRUE(server.startSource(source, &error)) << error;
    // The stream's second 0: between the launch and the moment listeners can connect, which
    // is about 0.1 s after the feeder starts sending.
    const auto streamStart = std::max(launched, Steady::now() - 100ms);
    auto at = [&](double seconds) {
        return streamStart +
               std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
    };
    ASSERT_TRUE(server.setStreamTitle(source.mount, "Tone A - 440"));

    StreamPlayer player;
    const std::string address = server.url(source.mount);
    player.play(address);
    ASSERT_TRUE(
        test::runMainLoopUntil([&] { return player.state() == StreamPlayer::State::Playing; }, 15s))
        << player.status().failureReason;
    ASSERT_TRUE(controller.record());

    // The late station: each title 1.5 s after its pause began.
    ASSERT_TRUE(
        test::runMainLoopUntil([&] { return Steady::now() >= at(kPause1 + kTitleDelay); }, 20s));
    ASSERT_TRUE(server.setStreamTitle(source.mount, "Tone B - 660"));
    ASSERT_TRUE(
        test::runMainLoopUntil([&] { return Steady::now() >= at(kPause2 + kTitleDelay); }, 20s));
    ASSERT_TRUE(server.setStreamTitle(source.mount, "Tone C - 880"));
    // Both cuts made: the third segment is being written.
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            return FilenameManager::sharedInstance().counter() == 3 &&
                   !controller.titleSplits().splitPending();
        },
        20s));
    test::spinMainLoop(1s);
    controller.stop();
    player.stop();
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            return pool.count() == 0 && !pool.isEncoding() && controller.segmentsFinishing() == 0;
        },
        30s));
    // The writer carries the stop out a moment after it is asked for: what it wrote is counted
    // once the last segment is finished.
    const std::int64_t recorded = capture_writer_frames_written();

    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(download.path()))
        if (entry.path().extension() == ".aiff")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 3u);

    struct Expected {
        const char* name;
        const char* artist;
        const char* title;
        double tone;
    };
    const Expected expected[] = {{"001 - Tone A - 440.aiff", "Tone A", "440", 440},
                                 {"002 - Tone B - 660.aiff", "Tone B", "660", 660},
                                 {"003 - Tone C - 880.aiff", "Tone C", "880", 880}};
    std::vector<std::vector<float>> sound;
    std::int64_t frames = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(files[i].filename(), expected[i].name);
        sound.push_back(test::leftChannel(files[i]));
        frames += std::int64_t(sound.back().size());
        // One tone only: in every stretch of 50 ms that holds sound, the file's tone is ten
        // times stronger than its neighbours' together (a stretch of a neighbouring tone would
        // turn that around).
        std::vector<double> others;
        for (const Expected& e : expected)
            if (e.tone != expected[i].tone)
                others.push_back(e.tone);
        std::size_t audible = 0;
        EXPECT_EQ(test::stretchesNotOf(sound.back(), expected[i].tone, others, &audible),
                  std::vector<std::size_t>{});
        EXPECT_GT(audible, i < 2 ? 60u : 10u); // the first two hold most of their 5 s

        const auto tags = test::tagsOf(files[i]);
        EXPECT_EQ(tags.count("title") ? tags.at("title") : "", expected[i].title);
        EXPECT_EQ(tags.count("artist") ? tags.at("artist") : "", expected[i].artist);
        EXPECT_EQ(tags.count("album") ? tags.at("album") : "", source.name);
        EXPECT_EQ(tags.count("track") ? tags.at("track") : "", std::to_string(i + 1));
    }
    // Sample-continuous: the three files hold every frame recorded, and each pause, split
    // between two files, is as long as the station's.
    EXPECT_EQ(frames, recorded);
    for (std::size_t i = 0; i + 1 < 3; ++i) {
        const double pause =
            double(test::silentRun(sound[i], true) + test::silentRun(sound[i + 1], false)) /
            44100.0;
        EXPECT_NEAR(pause, kPauseLength, 0.06) << "between files " << i + 1 << " and " << i + 2;
        EXPECT_GT(test::silentRun(sound[i], true), 0u);
        EXPECT_GT(test::silentRun(sound[i + 1], false), 0u);
    }
    // The cut falls in the pause, which begins 1.5 s before the title: the lag learned is
    // about that of the pause's middle.
    const auto lag = controller.titleSplits().learnedLag(address);
    ASSERT_TRUE(lag.has_value());
    EXPECT_NEAR(*lag, kPauseLength / 2 - kTitleDelay, 0.5);

    controller.applicationWillTerminate();
    for (const char* key :
         {"DownloadPath", "Encoder", "iTunesTaggingAIFF", "iTunesAddSessionToPlaylist",
          "RealTimeEncoding", "SplitMethod", "TitleSplitSearchSeconds", "TitleSplitMergeSeconds",
          "FilenameUseTime", "ShowProgressWindow"})
        defaults.removeObjectForKey(key);
}
