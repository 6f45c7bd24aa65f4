// SPDX-License-Identifier: GPL-3.0-or-later
// The recording lifecycle end to end, through AppController's own operations: the real capture
// engine (patched device functions, converter, writer thread), the test player playing a counter
// signal through the patched functions on the null device, real main-loop timers with short
// periods, the real encoder pool on this test's session bus, and the user played by a test view.
#include "platform/core/Defaults.h"
#include "platform/core/Process.h"
#include "platform/audio/AudioDeviceTesting.h"
#include "app/AppController.h"
#include "app/FilenameManager.h"
#include "app/RecordingSessionController.h"
#include "capture/AIFFRecordingFile.h"
#include "capture/capture_flags.h"
#include "encoding/EncoderPool.h"
#include "encoding/PresetValueParser.h"
#include "fixtures/AppTestView.h"
#include "fixtures/EncodingTestSupport.h"
#include "fixtures/MainLoop.h"
#include "fixtures/RecordingChecks.h"
#include "fixtures/TempDir.h"
#include "fixtures/test_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <csignal>
#include <sys/mount.h>
#include <thread>

using namespace snq;
using namespace snq::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// One capture engine, one controller and one encoder pool for the whole program, as in the
// application.
struct Program {
    AppTestView view;
    RecordingSessionController session{
        std::make_unique<RecordingSessionController::NamesOnlyView>()};
    std::unique_ptr<EncoderPool> pool;
    std::unique_ptr<AppController> controller;
    TestPlayer player;
};

Program* gProgram = nullptr;

class ProgramEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        gProgram = new Program;
        gProgram->pool = std::make_unique<EncoderPool>();
        gProgram->controller = std::make_unique<AppController>(
            gProgram->view, AppController::Options{gProgram->pool.get(), &gProgram->session});
        ASSERT_TRUE(gProgram->controller->applicationDidFinishLaunching());
        ASSERT_EQ(gProgram->player.open(), kAudioHardwareNoError);
        // The interval tests split every second or so, where the preferences allow a minute
        // at least: that one bound is lifted for them, every other range stays.
        auto ranges = PresetValueParser::ranges();
        std::erase_if(ranges, [](const auto& r) { return r.key == "AutoSplitMinutes"; });
        ranges.push_back({"AutoSplitMinutes", 0.005, 1440});
        Defaults::shared().registerRanges(std::move(ranges));
    }
    void TearDown() override {
        gProgram->player.stop();
        gProgram->player.close();
        gProgram->controller->applicationWillTerminate();
        gProgram->controller.reset();
        gProgram->pool.reset();
        delete gProgram;
        gProgram = nullptr;
    }
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);

class RecordingLifecycleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Program& p = *gProgram;
        // Whatever an earlier test queued is done before this one counts.
        ASSERT_TRUE(
            runMainLoopUntil([&] { return p.pool->count() == 0 && !p.pool->isEncoding(); }, 30s));
        ASSERT_EQ(gIsRecording.load(), 0);
        p.view.clear();
        set("DownloadPath", download_.path().string());
        set("Encoder", 2);
        set("RealTimeEncoding", false);
        set("SplitMethod", 1);
        set("StopRecordingNoAudioSeconds", 30);
        set("FilenameUseTime", true);
        set("CancelAndDelete", true);
        set("ShowProgressWindow", false);
        p.session.setBroadcasterName("Radio Test");
        p.session.setShowName("Counter Show");
        p.session.setDJName("DJ Frame");
        if (gIsPlaying.load() == 0) {
            ASSERT_EQ(p.player.start(), kAudioHardwareNoError);
        }
        spinMainLoop(100ms); // the device start reaches the controller
    }
    void TearDown() override {
        if (gIsRecording.load() != 0)
            controller().stop();
        for (const auto& key : keys_)
            Defaults::shared().removeObjectForKey(key);
    }

    void set(const std::string& key, plist::Value value) {
        keys_.push_back(key);
        Defaults::shared().setObject(key, std::move(value));
    }
    // Live MP3 encoding into download_/music through an encoder that takes a second of audio and
    // then goes away, as a crashing one would.
    void useDyingLiveEncoder() {
        const fs::path script = download_ / "dying-lame";
        std::ofstream(script) << "#!/bin/sh\nhead -c 176400 | /usr/bin/lame \"$@\"\n";
        fs::permissions(script, fs::perms::owner_all);
        set("RealTimeEncoding", true);
        set("Encoder", 3);
        set("LamePath", script.string());
        set("DownloadPath", (download_ / "music").string());
    }
    // Live MP3 encoding through a stand-in encoder that copies what it reads, unchanged, into a
    // file of its own ("<pid>.raw" in download_/<name>/encoders), so that every frame an encoder
    // took can be counted; recordings go below download_/<name>/music. With kEachStalls, each
    // takes one second and then stops reading while its process stays, as a hung encoder would;
    // with kEachDies, each takes half a second and then ends, as a crashing one would (at a known
    // point: one killed at any moment may take what it had read but not yet written with it).
    // Files given to it (the pool's encoding of the AIFF parts) go to lame.
    enum Encoders { kEachCopies, kEachStalls, kEachDies };
    fs::path useCopyingLiveEncoder(const std::string& name, Encoders kind) {
        const fs::path dir = download_ / name / "encoders";
        fs::create_directories(dir);
        const fs::path script = dir / "copying-encoder";
        {
            std::ofstream out(script);
            out << "#!/bin/sh\n"
                   "case \"$*\" in *' - -') ;; *) exec /usr/bin/lame \"$@\" ;; esac\n"
                   "cd \"$(dirname \"$0\")\"\n";
            if (kind == kEachStalls)
                out << "dd bs=176400 count=1 iflag=fullblock of=$$.raw 2>/dev/null\n"
                       "[ \"$(stat -c %s $$.raw)\" = 176400 ] && exec sleep 600\n";
            else if (kind == kEachDies)
                out << "exec dd bs=88200 count=1 iflag=fullblock of=$$.raw 2>/dev/null\n";
            else
                out << "exec cat > $$.raw\n";
        }
        fs::permissions(script, fs::perms::owner_all);
        set("RealTimeEncoding", true);
        set("Encoder", 3);
        set("DeleteAIFF", false);
        set("LamePath", script.string());
        set("DownloadPath", (download_ / name / "music").string());
        return dir;
    }
    // The counter frames of what the stand-in encoders of `name` took and of its AIFF files.
    std::vector<std::vector<std::int64_t>> recordedFrames(const std::string& name) const {
        std::vector<std::vector<std::int64_t>> parts;
        for (const auto& raw : filesBelow(download_ / name / "encoders", ".raw"))
            parts.push_back(framesOf(readAll(raw)));
        for (const auto& aiff : filesBelow(download_ / name / "music", ".aiff"))
            parts.push_back(framesOf(readAll(aiff), 4096));
        return parts;
    }
    void waitForThePool() {
        ASSERT_TRUE(runMainLoopUntil(
            [&] { return gProgram->pool->count() == 0 && !gProgram->pool->isEncoding(); }, 60s));
    }
    AppController& controller() { return *gProgram->controller; }
    TestPlayer& player() { return gProgram->player; }
    AppTestView& view() { return gProgram->view; }

    // The recordings handed to the encoder pool, in order.
    std::vector<fs::path> handedOver() const {
        std::vector<fs::path> out;
        for (const auto& n : notes_.all())
            if (n.name == encodingnote::kStart && n.progressText() == "Queue")
                out.push_back(n.text("INPUT"));
        return out;
    }

    TempDir download_;
    EncodingNotifications notes_;
    std::vector<std::string> keys_;
};

// A file name ending "<start> - ... 09.45AM-10.15AM" with the two times of the segment.
const std::regex kHandedOverName(R"(\d{3} - \d\d\.\d\d[AP]M-\d\d\.\d\d[AP]M\.aiff)");

TEST_F(RecordingLifecycleTest, IntervalSplitsLoseNoSampleAndHandEverySegmentOver) {
    set("SplitMethod", 2);
    set("SplitTimeMethod", 1);
    set("AutoSplitMinutes", 0.02); // 1.2 s
    controller().record();
    ASSERT_EQ(gIsRecording.load(), 1);
    EXPECT_TRUE(controller().hasSplitTimer());
    EXPECT_FALSE(controller().hasNoAudioTimer()); // a player is playing
    // Mute on and off in between: heard, not recorded.
    spinMainLoop(1800ms);
    controller().mute();
    EXPECT_EQ(gIsMute.load(), 1);
    spinMainLoop(800ms);
    controller().mute();
    EXPECT_EQ(gIsMute.load(), 0);
    spinMainLoop(1600ms); // 4.2 s: splits at 1.2, 2.4 and 3.6 s
    controller().stop();
    EXPECT_EQ(gIsRecording.load(), 0);
    EXPECT_FALSE(controller().hasSplitTimer());
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 4; }, 5s))
        << handedOver().size();

    const auto files = filesBelow(download_.path());
    ASSERT_EQ(files.size(), 4u); // no standby left behind
    std::vector<std::vector<std::int64_t>> segments;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string name = files[i].filename().string();
        EXPECT_EQ(name.substr(0, 3), "00" + std::to_string(i + 1)) << name;
        EXPECT_TRUE(std::regex_match(name, kHandedOverName)) << name;
        EXPECT_EQ(handedOver()[i], files[i]);
        const std::string bytes = readAll(files[i]);
        ASSERT_GT(bytes.size(), 4096u);
        EXPECT_EQ(bigEndian32(bytes, 22), (bytes.size() - 4096) / 4)
            << "frames in the header of " << name;
        segments.push_back(framesOf(bytes, 4096));
    }
    expectContinuous(segments);
    // About 1.2 s each, the last one about 0.6 s (timers on a busy machine run a little late).
    EXPECT_NEAR(double(segments[0].size()) / 44100.0, 1.2, 0.4);
    EXPECT_NEAR(double(segments[3].size()) / 44100.0, 0.6, 0.4);

    // Sessions / broadcaster / show / year / month / the session's own folder.
    const fs::path relative = fs::relative(files[0].parent_path(), download_.path());
    std::vector<std::string> parts(relative.begin(), relative.end());
    ASSERT_EQ(parts.size(), 6u) << relative;
    EXPECT_EQ(parts[0], "Sessions");
    EXPECT_EQ(parts[1], "Radio Test");
    EXPECT_EQ(parts[2], "Counter Show");
    EXPECT_TRUE(std::regex_match(parts[5], std::regex(R"(\d\d \w+, \w+, \d\d\.\d\d[AP]M \d{3}ms)")))
        << parts[5];

    // The action button went red (playing and recording) and back to blue.
    ASSERT_FALSE(view().displays.empty());
    EXPECT_TRUE(std::any_of(view().displays.begin(), view().displays.end(), [](const auto& d) {
        return d.state == 3 && d.image == "actionbuttonRed" &&
               d.alternateImage == "actionbuttonRedLight";
    }));
    EXPECT_EQ(view().displays.back().image, "actionbuttonBlue");
    EXPECT_TRUE(view().alerts.empty());
}

// The interval changed while recording counts from the next interval split; interval
// splitting turned off makes no further split.
TEST_F(RecordingLifecycleTest, IntervalPreferencesChangedWhileRecordingTakeEffectAtTheNextSplit) {
    set("SplitMethod", 2);
    set("SplitTimeMethod", 1);
    set("AutoSplitMinutes", 0.01); // 0.6 s
    controller().record();
    spinMainLoop(800ms); // split at 0.6 s
    set("AutoSplitMinutes", 0.02);
    spinMainLoop(1800ms); // split at 1.2 s, the next one 1.2 s later, at 2.4 s
    set("SplitMethod", 1);
    spinMainLoop(1400ms); // nothing at 3.6 s
    EXPECT_FALSE(controller().hasSplitTimer());
    controller().stop();
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() >= 4; }, 5s))
        << handedOver().size();
    spinMainLoop(100ms);
    ASSERT_EQ(handedOver().size(), 4u);
    std::vector<std::vector<std::int64_t>> segments;
    for (const auto& file : handedOver())
        segments.push_back(framesOf(readAll(file), 4096));
    expectContinuous(segments);
    const double expected[] = {0.6, 0.6, 1.2, 1.6};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(double(segments[i].size()) / 44100.0, expected[i], 0.4) << i;
}

TEST_F(RecordingLifecycleTest, IntervalSplittingChosenWhileRecordingStartsSplitting) {
    controller().record(); // SplitMethod 1: no interval timer
    EXPECT_FALSE(controller().hasSplitTimer());
    spinMainLoop(300ms);
    set("SplitTimeMethod", 1);
    set("AutoSplitMinutes", 0.01); // 0.6 s
    set("SplitMethod", 2);
    EXPECT_TRUE(controller().hasSplitTimer());
    spinMainLoop(1000ms); // a split 0.6 s after the change
    controller().stop();
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 2; }, 5s))
        << handedOver().size();
    std::vector<std::vector<std::int64_t>> segments;
    for (const auto& file : handedOver())
        segments.push_back(framesOf(readAll(file), 4096));
    expectContinuous(segments);
    EXPECT_NEAR(double(segments[0].size()) / 44100.0, 0.9, 0.3);
}

TEST_F(RecordingLifecycleTest, AFullFileContinuesInTheStandbyAndIsHandedOver) {
    // The current file is made to look nearly full (half a second of room; the file becomes
    // sparse), so the writer reaches the size limit at its first drain and asks for a split.
    // The music library would copy all 4 GiB of it, holes written out: not what this is about.
    set("iTunesAddSessionToPlaylist", false);
    controller().record();
    ASSERT_NE(controller().currentRecordingFile(), nullptr);
    constexpr std::int64_t kFullBytes = 4'294'963'196;
    constexpr std::int64_t kRoom = 44100 / 2 * 4;
    controller().currentRecordingFile()->setBytesWrittenForTesting(kFullBytes - kRoom);
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 1; }, 8s));
    EXPECT_EQ(gIsRecording.load(), 1);
    spinMainLoop(500ms);
    controller().stop();
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 2; }, 3s));

    const auto files = filesBelow(download_.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(fs::file_size(files[0]), 4096u + std::uint64_t(kFullBytes));
    std::ifstream full(files[0], std::ios::binary);
    std::string header(4096, '\0');
    full.read(header.data(), 4096);
    EXPECT_EQ(bigEndian32(header, 22), std::uint32_t(kFullBytes / 4)); // 1,073,740,799 frames
    std::string tail(std::size_t(kRoom), '\0');
    full.seekg(4096 + kFullBytes - kRoom);
    full.read(tail.data(), kRoom);
    expectContinuous({framesOf(tail), framesOf(readAll(files[1]), 4096)});
    std::error_code ec;
    fs::remove(files[0], ec);
}

// The writer moves on at the size limit and reports it; a stop that comes before the report is
// handled keeps what was written after the limit as the recording's last part.
TEST_F(RecordingLifecycleTest, AStopBeforeTheSizeLimitSplitIsHandledKeepsWhatFollowedTheLimit) {
    set("iTunesAddSessionToPlaylist", false);
    controller().record();
    ASSERT_NE(controller().currentRecordingFile(), nullptr);
    constexpr std::int64_t kFullBytes = 4'294'963'196;
    constexpr std::int64_t kRoom = 44100 / 2 * 4;
    controller().currentRecordingFile()->setBytesWrittenForTesting(kFullBytes - kRoom);
    // The main loop does not turn: the writer fills the file, goes on in the standby, and its
    // report waits behind the stop.
    std::this_thread::sleep_for(1500ms);
    controller().stop();
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 2; }, 5s))
        << handedOver().size();
    spinMainLoop(200ms); // the late report changes nothing
    EXPECT_EQ(handedOver().size(), 2u);
    EXPECT_TRUE(filesBelow(download_.path(), ".tmp").empty());
    const auto files = filesBelow(download_.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].filename().string().substr(0, 3), "002");
    std::ifstream full(files[0], std::ios::binary);
    std::string tail(std::size_t(kRoom), '\0');
    full.seekg(4096 + kFullBytes - kRoom);
    full.read(tail.data(), kRoom);
    const auto after = framesOf(readAll(files[1]), 4096);
    EXPECT_GT(after.size(), 44100u / 4);
    expectContinuous({framesOf(tail), after});
    std::error_code ec;
    fs::remove(files[0], ec);
}

TEST_F(RecordingLifecycleTest, PauseLeavesOneGapAndTheRecordingGoesOn) {
    controller().record();
    spinMainLoop(600ms);
    controller().pause();
    EXPECT_EQ(gIsPaused.load(), 1);
    EXPECT_TRUE(view().displays.back().paused);
    spinMainLoop(700ms);
    controller().pause();
    EXPECT_EQ(gIsPaused.load(), 0);
    spinMainLoop(600ms);
    controller().stop();
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 1; }, 3s));
    const auto frames = framesOf(readAll(handedOver()[0]), 4096);
    ASSERT_FALSE(frames.empty());
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        ASSERT_GE(frames[i], 0);
        if (frames[i] != frames[i - 1] + 1)
            gaps.push_back(frames[i] - frames[i - 1] - 1);
    }
    // Nothing was captured while paused; everything else was.
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_NEAR(double(gaps[0]) / 44100.0, 0.7, 0.3);
}

TEST_F(RecordingLifecycleTest, PlayerStopSplitsAndALongSilenceEndsTheRecording) {
    set("SplitMethod", 0);
    set("StopRecordingNoAudioSeconds", 2);
    controller().record();
    spinMainLoop(800ms);
    player().stop();
    // A stop shorter than the no-audio period: split at the stop, the recording goes on.
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 1; }, 3s));
    EXPECT_TRUE(controller().hasNoAudioTimer());
    spinMainLoop(600ms);
    EXPECT_EQ(gIsRecording.load(), 1);
    ASSERT_EQ(player().start(), kAudioHardwareNoError);
    spinMainLoop(800ms);
    EXPECT_FALSE(controller().hasNoAudioTimer());
    EXPECT_EQ(gIsRecording.load(), 1);
    // A stop longer than the period ends the recording and hands the last segment over.
    player().stop();
    const auto stoppedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(runMainLoopUntil([] { return gIsRecording.load() == 0; }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - stoppedAt, 1900ms);
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 2; }, 3s));
    spinMainLoop(200ms);
    EXPECT_EQ(handedOver().size(), 2u); // the segment begun at the second stop was empty

    const auto files = filesBelow(download_.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].filename().string().substr(0, 3), "001");
    EXPECT_EQ(files[1].filename().string().substr(0, 3), "002");
    // The player's counter does not move while it is stopped: the two segments join exactly.
    expectContinuous({framesOf(readAll(files[0]), 4096), framesOf(readAll(files[1]), 4096)});
    ASSERT_EQ(player().start(), kAudioHardwareNoError);
}

TEST_F(RecordingLifecycleTest, AnEmptySegmentIsDeletedAndItsNumberUsedAgain) {
    controller().record();
    spinMainLoop(600ms);
    player().stop();
    spinMainLoop(200ms);
    controller().splitNow(); // 001 holds the audio
    controller().splitNow(); // 002 received nothing: deleted, its number given back
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 1; }, 3s));
    ASSERT_EQ(player().start(), kAudioHardwareNoError);
    spinMainLoop(600ms);
    controller().stop();
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 2; }, 3s));
    const auto files = filesBelow(download_.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].filename().string().substr(0, 3), "001");
    EXPECT_EQ(files[1].filename().string().substr(0, 3), "002");
    EXPECT_EQ(handedOver()[1], files[1]);
    expectContinuous({framesOf(readAll(files[0]), 4096), framesOf(readAll(files[1]), 4096)});
}

// Two scheduled sessions of one show on one day record into the same folder and both count from
// 001: the second never replaces the first's files.
TEST_F(RecordingLifecycleTest, ASecondSessionInTheSameFolderKeepsTheFirstsFiles) {
    set("FilenameUseTime", false);
    gIsScheduled = 1;
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session);
        controller().record();
        spinMainLoop(400ms);
        controller().stop();
        ASSERT_TRUE(
            runMainLoopUntil([&] { return handedOver().size() == std::size_t(session + 1); }, 3s))
            << handedOver().size()
            << " handed over; files: " << filesBelow(download_.path()).size();
    }
    gIsScheduled = 0;
    const auto files = filesBelow(download_.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].parent_path(), files[1].parent_path());
    EXPECT_NE(handedOver()[0], handedOver()[1]);
    for (const auto& file : files)
        EXPECT_GT(fs::file_size(file), 44100u * 4 / 10);
}

TEST_F(RecordingLifecycleTest, CancelTrashesTheFileAndRemovesItsEmptiedFoldersButNeverTheDownloadFolder) {
    // A download folder on the home's file system: the trash is the home's own.
    const fs::path music = fs::path(std::getenv("HOME")) / "Cancelled Music";
    const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash" / "files";
    fs::remove_all(music);
    fs::remove_all(trash);
    fs::create_directories(music);
    set("DownloadPath", music.string());
    controller().record();
    spinMainLoop(500ms);
    ASSERT_EQ(filesBelow(music).size(), 2u); // the segment and its standby
    controller().cancel();
    EXPECT_EQ(gIsRecording.load(), 0);
    ASSERT_TRUE(runMainLoopUntil([&] { return !view().notices.empty(); }, 10s));
    EXPECT_NE(view().notices[0].find("trash"), std::string::npos) << view().notices[0];
    EXPECT_TRUE(handedOver().empty());
    ASSERT_TRUE(fs::is_directory(music));
    EXPECT_TRUE(fs::is_empty(music)) << "session folders left behind";
    // The recording can be restored, samples and all.
    const auto trashed = filesBelow(trash, ".aiff");
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_GT(fs::file_size(trashed[0]), 4096u);
    set("DownloadPath", download_.path().string());

    // Without CancelAndDelete the file stays where it is, and is not queued either.
    set("CancelAndDelete", false);
    controller().record();
    spinMainLoop(500ms);
    controller().cancel();
    spinMainLoop(300ms);
    EXPECT_TRUE(handedOver().empty());
    const auto kept = filesBelow(download_.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].extension(), ".aiff");
}

TEST_F(RecordingLifecycleTest, RealTimeFlacWritesNoAiffAndSplitsWithoutLoss) {
    set("RealTimeEncoding", true);
    set("Encoder", 6);
    controller().record();
    ASSERT_EQ(gIsRecording.load(), 1);
    spinMainLoop(900ms);
    controller().splitNow(); // the standby encoder, already running, takes over
    spinMainLoop(900ms);
    controller().stop();
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 2; }, 10s));

    EXPECT_TRUE(filesBelow(download_.path(), ".aiff").empty());
    EXPECT_TRUE(filesBelow(download_.path(), ".tmp").empty());
    const auto files = filesBelow(download_.path());
    ASSERT_EQ(files.size(), 2u);
    std::vector<std::vector<std::int64_t>> segments;
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].extension(), ".flac");
        EXPECT_EQ(files[i].filename().string().substr(0, 3), "00" + std::to_string(i + 1));
        EXPECT_EQ(handedOver()[i], files[i]);
        auto decoded = Process::run({"/usr/bin/flac", "-d", "-s", "-c", "--force-raw-format",
                                     "--endian=big", "--sign=signed", files[i].string()});
        ASSERT_TRUE(decoded && decoded->status.code == 0) << files[i];
        segments.push_back(framesOf(decoded->out));
    }
    expectContinuous(segments);
}

TEST_F(RecordingLifecycleTest, OverlongNamesAndControlCharactersStillRecord) {
    set("FilenameUseBroadcaster", true);
    set("FilenameUseShow", true);
    set("FilenameUseDJ", true);
    std::string euros;
    for (int i = 0; i < 100; ++i)
        euros += "\xE2\x82\xAC"; // 300 bytes
    const plist::Dict names{{"broadcastername", "Radio\nOne\tFM"},
                            {"showname", std::string(300, 's')},
                            {"djname", euros}};
    ASSERT_TRUE(controller().recordSessionWithDict(names));
    ASSERT_EQ(gIsRecording.load(), 1);
    spinMainLoop(500ms);
    controller().stop();
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 1; }, 3s));
    EXPECT_TRUE(view().alerts.empty());
    const auto files = filesBelow(download_.path());
    ASSERT_EQ(files.size(), 1u);
    // Every folder and the file exist with names that fit, without control characters.
    EXPECT_TRUE(fs::is_directory(download_ / "Sessions" / "Radio One FM"));
    for (fs::path p = files[0]; p != download_.path(); p = p.parent_path()) {
        const std::string name = p.filename().string();
        EXPECT_LE(name.size(), 255u) << name;
        for (char c : name)
            EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << name;
    }
    const std::string file = files[0].filename().string();
    EXPECT_TRUE(file.starts_with("001 - Radio One FM - sss")) << file;
    EXPECT_TRUE(std::regex_search(file, std::regex(R"(\d\d\.\d\d[AP]M-\d\d\.\d\d[AP]M\.aiff$)")))
        << file;
}

// The decoded frames of a handed-over segment: AIFF as written, FLAC through the decoder.
std::vector<std::int64_t> framesOfSegment(const fs::path& file) {
    if (file.extension() == ".aiff")
        return framesOf(readAll(file), 4096);
    auto decoded = Process::run({"/usr/bin/flac", "-d", "-s", "-c", "--force-raw-format",
                                 "--endian=big", "--sign=signed", file.string()});
    EXPECT_TRUE(decoded && decoded->status.code == 0) << file;
    return decoded ? framesOf(decoded->out) : std::vector<std::int64_t>{};
}

// Also run under ThreadSanitizer: the writer must never touch a segment that is let go of.
TEST_F(RecordingLifecycleTest, ChangingTheEncoderBetweenSplitsLosesNothing) {
    controller().record();
    const std::vector<std::pair<bool, int>> settings = {{true, 6}, {false, 2}, {true, 6}};
    for (const auto& [realTime, encoder] : settings) {
        spinMainLoop(700ms);
        set("RealTimeEncoding", realTime);
        set("Encoder", encoder);
        controller().splitNow(); // the standby no longer fits: one of the new kind takes over
    }
    spinMainLoop(700ms);
    controller().stop();
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 4; }, 15s))
        << handedOver().size();
    EXPECT_TRUE(filesBelow(download_.path(), ".tmp").empty());
    const std::vector<std::string> kinds = {".aiff", ".flac", ".aiff", ".flac"};
    std::vector<std::vector<std::int64_t>> segments;
    for (std::size_t i = 0; i < 4; ++i) {
        const fs::path file = handedOver()[i];
        EXPECT_EQ(file.extension(), kinds[i]) << file;
        EXPECT_EQ(file.filename().string().substr(0, 3), "00" + std::to_string(i + 1));
        segments.push_back(framesOfSegment(file));
    }
    expectContinuous(segments);
    EXPECT_TRUE(view().alerts.empty());
}

TEST_F(RecordingLifecycleTest, AnEmptyRealTimeSegmentIsDeletedAndItsNumberUsedAgain) {
    set("RealTimeEncoding", true);
    set("Encoder", 6);
    set("SplitMethod", 0);
    controller().record();
    spinMainLoop(600ms);
    player().stop(); // split: 001 holds the audio, 002 receives nothing
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 1; }, 5s));
    controller().splitNow(); // 002 is empty: deleted, its number given back
    ASSERT_EQ(player().start(), kAudioHardwareNoError);
    spinMainLoop(600ms);
    player().stop(); // 002 is handed over; the one after it stays empty
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 2; }, 5s));
    controller().stop();
    spinMainLoop(1000ms);
    ASSERT_EQ(player().start(), kAudioHardwareNoError);
    ASSERT_EQ(handedOver().size(), 2u); // no empty file is tagged and reported
    const auto files = filesBelow(download_.path());
    ASSERT_EQ(files.size(), 2u); // and none is left behind
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].extension(), ".flac");
        EXPECT_EQ(files[i].filename().string().substr(0, 3), "00" + std::to_string(i + 1));
    }
    expectContinuous({framesOfSegment(files[0]), framesOfSegment(files[1])});
}

// A live FLAC recording as players see it once it is handed over: its length from the stream
// information (filled in by flac at its final name), a seek table, an MD5 that matches, and
// every frame the player rendered while it was recorded.
TEST_F(RecordingLifecycleTest, ALiveFlacRecordingHasItsLengthASeekTableAndEveryFrame) {
    set("RealTimeEncoding", true);
    set("Encoder", 6);
    controller().record();
    spinMainLoop(5s);
    controller().stop();
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 1; }, 10s));
    ASSERT_TRUE(runMainLoopUntil(
        [&] { return gProgram->pool->count() == 0 && !gProgram->pool->isEncoding(); }, 30s));
    const auto files = filesBelow(download_.path());
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0].extension(), ".flac");
    const auto frames = framesOfSegment(files[0]); // flac checks the MD5 as it decodes
    expectContinuous({frames});
    EXPECT_NEAR(double(frames.size()) / 44100.0, 5.0, 0.5);

    auto duration = Process::run({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                  "format=duration", "-of", "csv=p=0", files[0].string()});
    ASSERT_TRUE(duration && duration->status.code == 0);
    EXPECT_NEAR(std::stod(duration->out), double(frames.size()) / 44100.0, 0.1);
    auto info = Process::run(
        {"/usr/bin/metaflac", "--list", "--block-type=STREAMINFO,SEEKTABLE", files[0].string()});
    ASSERT_TRUE(info && info->status.code == 0);
    EXPECT_NE(info->out.find("total samples: " + std::to_string(frames.size()) + "\n"),
              std::string::npos)
        << info->out;
    EXPECT_NE(info->out.find("type: 3 (SEEKTABLE)"), std::string::npos) << info->out;
    EXPECT_NE(info->out.find("point 0: sample_number=0"), std::string::npos) << info->out;
}

// The frequency of the tone in a file: ffmpeg decodes it to 44,100 Hz mono, and the rising zero
// crossings (placed between samples) of all but its first and last half second are counted.
double toneFrequency(const fs::path& file) {
    auto r = Process::run({"/usr/bin/ffmpeg", "-v", "error", "-i", file.string(), "-f", "f32le",
                           "-ac", "1", "-ar", "44100", "-"});
    if (!r || r->status.code != 0)
        return 0;
    std::vector<float> x(r->out.size() / sizeof(float));
    std::memcpy(x.data(), r->out.data(), x.size() * sizeof(float));
    double first = -1, last = -1;
    int rises = 0;
    for (std::size_t i = 22050; i + 22050 < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double at = double(i - 1) + double(x[i - 1]) / double(x[i - 1] - x[i]);
            if (first < 0)
                first = at;
            last = at;
            ++rises;
        }
    }
    return rises > 1 ? (rises - 1) / ((last - first) / 44100.0) : 0;
}

// A device that does not run at 44,100 Hz: the live AAC encoder is fed the converted stream the
// AIFF recording is written from, so the recording keeps the length and pitch of what played.
TEST_F(RecordingLifecycleTest, LiveAacFromA48kHzDeviceKeepsItsLengthAndPitch) {
    // The counter player makes way for a 1 kHz tone on a null device at 48,000 Hz; everything
    // is put back however the test ends.
    ASSERT_EQ(player().stop(), kAudioHardwareNoError);
    ASSERT_EQ(player().close(), kAudioHardwareNoError);
    struct Restore {
        ~Restore() {
            gProgram->player.stop();
            gProgram->player.close();
            gProgram->player.playTone(0, 0);
            EXPECT_EQ(SNQAudioConfigureNullDevice(nullptr), kAudioHardwareNoError);
            EXPECT_EQ(gProgram->player.open(), kAudioHardwareNoError);
            EXPECT_EQ(gProgram->player.start(), kAudioHardwareNoError);
        }
    } restore;
    SNQNullDeviceConfig config{};
    SNQAudioGetDefaultNullDeviceConfig(&config);
    config.format.mSampleRate = 48000;
    ASSERT_EQ(SNQAudioConfigureNullDevice(&config), kAudioHardwareNoError);
    player().playTone(1000, 48000);
    ASSERT_EQ(player().open(), kAudioHardwareNoError);
    ASSERT_EQ(player().start(), kAudioHardwareNoError);
    spinMainLoop(200ms);

    set("RealTimeEncoding", true);
    set("Encoder", 0);
    // The device plays in whole periods (4,096 frames, 85 ms here), and the recording holds
    // whole periods too: it lies between what played while it surely ran (from record's return
    // to the stop) and what played from just before record to just after stop.
    const std::uint64_t beforeRecord = player().framesRendered();
    controller().record();
    const std::uint64_t recording = player().framesRendered();
    spinMainLoop(5s);
    const std::uint64_t stopping = player().framesRendered();
    controller().stop();
    const std::uint64_t stopped = player().framesRendered();
    const double inner = double(stopping - recording) / 48000.0;
    const double outer = double(stopped - beforeRecord) / 48000.0;
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 1; }, 10s));
    const fs::path file = handedOver()[0];
    ASSERT_EQ(file.extension(), ".m4a");
    const auto info = probe(file);
    ASSERT_TRUE(info.count("DURATION")) << file;
    // 1% either way, and the encoder's last frame (1,024 samples) may be padded out.
    const double duration = std::stod(info.at("DURATION"));
    EXPECT_GE(duration, inner * 0.99);
    EXPECT_LE(duration, outer * 1.01 + 1024.0 / 44100.0);
    EXPECT_NEAR(toneFrequency(file), 1000.0, 1.0);
    EXPECT_TRUE(view().alerts.empty());
}

TEST_F(RecordingLifecycleTest, AFailingLiveEncoderFallsBackToAiffAndKeepsTheRecording) {
    useDyingLiveEncoder();
    controller().record();
    spinMainLoop(2500ms);
    EXPECT_EQ(gIsRecording.load(), 1);
    ASSERT_EQ(view().alerts.size(), 1u);
    EXPECT_EQ(view().alerts[0].title, "Real-time Encoding Error");
    controller().stop();
    Defaults::shared().removeObjectForKey("LamePath");
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 2; }, 10s));
    // The live part is tagged as it is; the rest went on as AIFF and is encoded in the pool.
    EXPECT_EQ(handedOver()[0].extension(), ".mp3");
    EXPECT_EQ(handedOver()[0].filename().string().substr(0, 3), "001");
    EXPECT_EQ(handedOver()[1].extension(), ".aiff");
    EXPECT_EQ(handedOver()[1].filename().string().substr(0, 3), "002");
    const auto rest = framesOf(readAll(handedOver()[1]), 4096);
    EXPECT_GT(rest.size(), 44100u); // more than a second after the encoder went
    expectContinuous({rest});
    EXPECT_TRUE(filesBelow(download_.path(), ".tmp").empty());
    ASSERT_TRUE(
        runMainLoopUntil([&] { return filesBelow(download_.path(), ".mp3").size() == 2; }, 30s));
    const auto mp3s = filesBelow(download_.path(), ".mp3");
    for (const auto& mp3 : mp3s) {
        auto probe = Process::run({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                   "format=duration", "-of", "csv=p=0", mp3.string()});
        ASSERT_TRUE(probe && probe->status.code == 0) << mp3;
        EXPECT_GT(std::stod(probe->out), 0.5) << mp3;
    }
}

TEST_F(RecordingLifecycleTest, AStopBeforeTheLiveEncodersFailureIsHandledKeepsTheRest) {
    useDyingLiveEncoder();
    controller().record();
    ASSERT_EQ(gIsRecording.load(), 1);
    // The main loop does not turn: the encoder goes, the writer goes on in the fallback file,
    // and its report waits behind the stop.
    std::this_thread::sleep_for(2500ms);
    controller().stop();
    Defaults::shared().removeObjectForKey("LamePath");
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 2; }, 10s))
        << handedOver().size();
    EXPECT_EQ(handedOver()[0].extension(), ".mp3");
    EXPECT_EQ(handedOver()[1].extension(), ".aiff");
    EXPECT_EQ(handedOver()[1].filename().string().substr(0, 3), "002");
    const auto rest = framesOf(readAll(handedOver()[1]), 4096);
    EXPECT_GT(rest.size(), 44100u); // more than a second after the encoder went
    expectContinuous({rest});
    EXPECT_TRUE(filesBelow(download_.path(), ".tmp").empty());
}

// Every frame of the counter is in exactly one of the parts, none missing from the first to the
// last.
void expectEveryFrameOnce(const std::vector<std::vector<std::int64_t>>& parts) {
    std::vector<std::int64_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    std::sort(all.begin(), all.end());
    ASSERT_FALSE(all.empty());
    ASSERT_GE(all.front(), 0) << "a frame is not the player's";
    for (std::size_t i = 1; i < all.size(); ++i)
        ASSERT_EQ(all[i], all[i - 1] + 1)
            << (all[i] == all[i - 1] ? "twice: " : "missing after ") << all[i - 1];
}

// A process that has ended (a zombie not yet reaped by its parent, or gone).
bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The live encoder dies just before a split, session after session: the writer learns of it
// only when it next writes, or when it lets go of the encoder, by which time recording control
// has moved on. What the dead encoder did not take goes on in that segment's own fallback file,
// and nothing of the next segment is touched.
TEST_F(RecordingLifecycleTest, AnEncoderKilledJustBeforeASplitLosesNoFrame) {
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        const std::string name = "round" + std::to_string(round);
        const fs::path encoders = useCopyingLiveEncoder(name, kEachDies);
        controller().record();
        ASSERT_EQ(gIsRecording.load(), 1);
        // The main loop does not turn until the split, so the writer's report cannot come first.
        pid_t dead = 0;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (dead == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
            for (const auto& raw : filesBelow(encoders, ".raw")) {
                std::error_code ec;
                const pid_t pid = std::stoi(raw.stem().string());
                if (fs::file_size(raw, ec) == 88200 && !ec && processEnded(pid))
                    dead = pid;
            }
        }
        if (dead == 0) {
            for (const auto& raw : filesBelow(encoders, ".raw")) {
                std::error_code ec;
                ADD_FAILURE() << raw << " holds " << fs::file_size(raw, ec) << " bytes, ended "
                              << processEnded(std::stoi(raw.stem().string()));
            }
        }
        ASSERT_GT(dead, 0) << "round " << round;
        // Vary the moment: at once, or after the writer's next drain.
        if (round % 2 == 1)
            std::this_thread::sleep_for(150ms);
        controller().splitNow();
        spinMainLoop(500ms);
        controller().stop();
        ASSERT_TRUE(runMainLoopUntil([] { return gIsRecording.load() == 0; }, 5s));
    }
    Defaults::shared().removeObjectForKey("LamePath");
    waitForThePool();
    spinMainLoop(200ms);
    EXPECT_TRUE(filesBelow(download_.path(), ".tmp").empty());
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        expectEveryFrameOnce(recordedFrames("round" + std::to_string(round)));
    }
}

// A live encoder that stops reading (its process stays): the main loop goes on answering at once
// all the while, splits included; the writer gives the encoder up after its bounded wait and goes
// on in the fallback file, and no frame is lost across the encoder, the fallback and the
// segments that follow.
TEST_F(RecordingLifecycleTest, AStalledEncoderNeverHoldsUpTheMainLoopAndLosesNoFrame) {
    useCopyingLiveEncoder("stalled", kEachStalls);
    using Clock = std::chrono::steady_clock;
    struct Heartbeat {
        Clock::time_point last = Clock::now();
        Clock::duration longest{};
    } beat;
    const guint heartbeat = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            auto* b = static_cast<Heartbeat*>(data);
            const auto now = Clock::now();
            b->longest = std::max(b->longest, now - b->last);
            b->last = now;
            return G_SOURCE_CONTINUE;
        },
        &beat);
    controller().record();
    ASSERT_EQ(gIsRecording.load(), 1);
    const auto start = Clock::now();
    int splits = 0;
    // The encoder stops reading after a second; at 2 s the writer is waiting on it. Splits and
    // the status tick's questions come while it waits, and later.
    while (Clock::now() - start < 20s) {
        spinMainLoop(200ms);
        (void)controller().recordingProgress();
        const auto t = Clock::now() - start;
        if ((splits == 0 && t > 2s) || (splits == 1 && t > 9s) || (splits == 2 && t > 15s)) {
            const auto before = Clock::now();
            controller().splitNow();
            EXPECT_LT(Clock::now() - before, 1s) << "split " << splits;
            ++splits;
        }
    }
    const auto before = Clock::now();
    controller().stop();
    EXPECT_LT(Clock::now() - before, 1s) << "stop";
    spinMainLoop(100ms);
    g_source_remove(heartbeat);
    EXPECT_LT(beat.longest, 1s) << std::chrono::duration<double>(beat.longest).count() << " s";
    ASSERT_FALSE(view().alerts.empty());
    EXPECT_EQ(view().alerts[0].title, "Real-time Encoding Error");
    Defaults::shared().removeObjectForKey("LamePath");
    waitForThePool();
    EXPECT_TRUE(filesBelow(download_.path(), ".tmp").empty());
    EXPECT_FALSE(filesBelow(download_ / "stalled" / "music", ".aiff").empty());
    expectEveryFrameOnce(recordedFrames("stalled"));
}

TEST_F(RecordingLifecycleTest, ASegmentThatCannotStartShowsItsAlertAndRecordsNothing) {
    std::ofstream(download_ / "plain-file") << "not a folder";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, plist::Value>> settings;
        std::string message;
    } cases[] = {
        {"download folder below a file",
         {{"DownloadPath", (download_ / "plain-file" / "music").string()}},
         // The session's whole folder chain is named.
         "Folder \"" + (download_ / "plain-file" / "music" / "Sessions" / "Radio Test").string()},
        {"live MP3 encoder missing",
         {{"RealTimeEncoding", true}, {"Encoder", 3}, {"LamePath", "/nonexistent/lame"}},
         "Real-time encoder failed to launch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        view().clear();
        for (const auto& [key, value] : c.settings)
            set(key, value);
        EXPECT_FALSE(controller().record()); // what a remote startRecording answers
        ASSERT_EQ(view().alerts.size(), 1u);
        EXPECT_EQ(view().alerts[0].title, "Disk Error");
        EXPECT_EQ(view().alerts[0].message.rfind(c.message, 0), 0u) << view().alerts[0].message;
        EXPECT_TRUE(view().alerts[0].message.ends_with("could not be created") ||
                    view().alerts[0].message == c.message);
        EXPECT_EQ(gIsRecording.load(), 0);
        EXPECT_EQ(gWriterError.load(), 0);
        EXPECT_FALSE(controller().hasSplitTimer());
        EXPECT_FALSE(controller().hasNoAudioTimer());
        Defaults::shared().removeObjectForKey("LamePath");
        set("DownloadPath", download_.path().string());
        set("RealTimeEncoding", false);
    }
    spinMainLoop(200ms);
    EXPECT_TRUE(handedOver().empty());
    EXPECT_TRUE(filesBelow(download_.path(), ".mp3").empty());
    EXPECT_TRUE(filesBelow(download_.path(), ".aiff").empty());
}

// The download folder changed in the preferences while recording: the next segment goes there,
// the folder made when needed. One that cannot be made is said once, and the recording goes on
// where it was; nothing recorded before or after the change is lost.
TEST_F(RecordingLifecycleTest, ADownloadFolderChangedWhileRecordingTakesTheNextSegment) {
    std::ofstream(download_ / "plain-file") << "not a folder";
    struct Case {
        const char* what;
        fs::path folder;
        bool usable;
    } cases[] = {
        {"a folder that does not exist yet", download_ / "new" / "music", true},
        {"a folder that cannot be made", download_ / "plain-file" / "music", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        view().clear();
        const std::size_t before = handedOver().size();
        set("DownloadPath", (download_ / "first").string());
        controller().record();
        ASSERT_EQ(gIsRecording.load(), 1);
        spinMainLoop(500ms);
        set("DownloadPath", c.folder.string());
        controller().splitNow(); // the change takes the segment after this one
        spinMainLoop(500ms);
        EXPECT_EQ(gIsRecording.load(), 1);
        controller().splitNow(); // a second split does not say it again
        spinMainLoop(500ms);
        EXPECT_EQ(gIsRecording.load(), 1);
        controller().stop();
        ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == before + 3; }, 5s))
            << handedOver().size() - before;
        std::vector<std::vector<std::int64_t>> segments;
        for (std::size_t i = before; i < before + 3; ++i) {
            const fs::path file = handedOver()[i];
            const fs::path where = i == before || !c.usable ? download_ / "first" : c.folder;
            EXPECT_EQ(file.lexically_relative(where).native().rfind("Sessions/", 0), 0u) << file;
            EXPECT_EQ(file.filename().string().substr(0, 3), "00" + std::to_string(i - before + 1));
            segments.push_back(framesOf(readAll(file), 4096));
        }
        expectContinuous(segments);
        EXPECT_TRUE(filesBelow(download_.path(), ".tmp").empty());
        if (c.usable) {
            EXPECT_TRUE(view().alerts.empty());
        } else {
            ASSERT_EQ(view().alerts.size(), 1u);
            EXPECT_EQ(view().alerts[0].message.rfind("Folder \"" + c.folder.string(), 0), 0u)
                << view().alerts[0].message;
        }
    }
}

// The session's folder removed while recording: what was in it is gone, but the recording goes
// on from the next split in the folder made again, and the user is told.
TEST_F(RecordingLifecycleTest, ARecordingWhoseFolderIsRemovedGoesOnFromTheNextSplit) {
    set("DownloadPath", (download_ / "music").string());
    controller().record();
    spinMainLoop(400ms);
    fs::remove_all(download_ / "music");
    spinMainLoop(300ms);
    controller().splitNow();
    spinMainLoop(600ms);
    EXPECT_EQ(gIsRecording.load(), 1);
    controller().splitNow(); // a second split is not said again
    spinMainLoop(600ms);
    controller().stop();
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 2; }, 5s))
        << handedOver().size();
    std::vector<std::vector<std::int64_t>> segments;
    for (const auto& file : handedOver()) {
        EXPECT_EQ(file.lexically_relative(download_ / "music").native().rfind("Sessions/", 0), 0u)
            << file;
        segments.push_back(framesOf(readAll(file), 4096));
    }
    expectContinuous(segments);
    EXPECT_NEAR(double(segments[0].size()) / 44100.0, 0.6, 0.3);
    EXPECT_EQ(handedOver()[0].filename().string().substr(0, 3), "002");
    EXPECT_EQ(handedOver()[1].filename().string().substr(0, 3), "003");
    EXPECT_TRUE(filesBelow(download_.path(), ".tmp").empty());
    ASSERT_EQ(view().alerts.size(), 1u);
    EXPECT_EQ(view().alerts[0].title, "Disk Error");
}

TEST_F(RecordingLifecycleTest, QuitDuringARecordingAsksFirst) {
    controller().record();
    spinMainLoop(300ms);
    view().answers = {0}; // "No"
    EXPECT_FALSE(controller().applicationShouldTerminate());
    ASSERT_EQ(view().alerts.size(), 1u);
    EXPECT_EQ(view().alerts[0].title, "Sonquill");
    EXPECT_EQ(view().alerts[0].message,
              "Current recording will be deleted.\n\nAre you sure you want to quit?");
    EXPECT_EQ(view().alerts[0].buttons, (std::vector<std::string>{"No", "Yes"}));
    EXPECT_EQ(gIsRecording.load(), 1);
    view().answers = {1}; // "Yes"
    EXPECT_TRUE(controller().applicationShouldTerminate());
    controller().stop();
}

// A download folder on a small file system of its own that fills up during the recording.
class SmallVolume {
  public:
    explicit SmallVolume(const fs::path& where) : path_(where) {
        fs::create_directories(path_);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=600k") == 0;
    }
    ~SmallVolume() {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

  private:
    fs::path path_;
    bool mounted_ = false;
};

TEST_F(RecordingLifecycleTest,
       AFullDiskStopsRepairsAndHandsNothingOverThenTheNextRecordingIsNormal) {
    SmallVolume volume(download_.path() / "small");
    if (!volume.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const fs::path small = download_.path() / "small";
    set("DownloadPath", small.string());
    controller().record();
    ASSERT_TRUE(runMainLoopUntil([&] { return !view().alerts.empty(); }, 10s));
    ASSERT_EQ(view().alerts.size(), 1u);
    EXPECT_EQ(view().alerts[0].title, "Disk Error");
    EXPECT_EQ(view().alerts[0].message, "Download path \"" + small.string() + "\" is full.");
    EXPECT_EQ(view().alerts[0].buttons, std::vector<std::string>{"Okay"});
    EXPECT_EQ(gIsRecording.load(), 0);
    EXPECT_EQ(gWriterError.load(), 0);
    spinMainLoop(300ms);
    EXPECT_TRUE(handedOver().empty());
    // The file keeps what was written, with a header that says so.
    const auto files = filesBelow(small, ".aiff");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(filesBelow(small, ".tmp").empty());
    const std::string bytes = readAll(files[0]);
    ASSERT_GT(bytes.size(), 100'000u);
    EXPECT_EQ(bytes.size() % 4, 0u);
    EXPECT_EQ(bigEndian32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(bigEndian32(bytes, 22), (bytes.size() - 4096) / 4);
    EXPECT_EQ(bigEndian32(bytes, 4084), bytes.size() - 4088);
    expectContinuous({framesOf(bytes, 4096)});

    // The next recording, where there is room, is handed over as usual.
    view().clear();
    set("DownloadPath", download_.path().string());
    controller().record();
    spinMainLoop(500ms);
    controller().stop();
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 1; }, 3s));
    EXPECT_TRUE(view().alerts.empty());
    EXPECT_TRUE(fs::exists(handedOver()[0]));
}

TEST_F(RecordingLifecycleTest, AFullDiskDuringLiveEncodingLeavesNoEmptyOrStandbyFiles) {
    SmallVolume volume(download_.path() / "small");
    if (!volume.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const fs::path small = download_.path() / "small";
    set("DownloadPath", small.string());
    set("RealTimeEncoding", true);
    set("Encoder", 3);
    // Nearly full from the start: the encoder's file and the standbys meet a full disk at once.
    std::ofstream(small / "filler", std::ios::binary) << std::string(590 * 1024, 'x');
    controller().record();
    spinMainLoop(3s);
    if (gIsRecording.load() != 0)
        controller().stop();
    ASSERT_TRUE(runMainLoopUntil([&] { return controller().segmentsFinishing() == 0; }, 20s));
    spinMainLoop(500ms);
    // What is left holds sound: no standby, no partial file, no AIFF file that is only a header.
    EXPECT_TRUE(filesBelow(small, ".tmp").empty());
    for (const auto& file : filesBelow(small)) {
        EXPECT_GT(fs::file_size(file), 0u) << file;
        if (file.extension() == ".aiff")
            EXPECT_GT(fs::file_size(file), 4096u) << file;
    }
}

} // namespace

namespace {

// Last in this file: it shuts the capture engine down, as quitting does.
TEST_F(RecordingLifecycleTest, QuitDuringARecordingDeletesItAndQueuesNothing) {
    plist::Dict names{{"broadcastername", "Quit FM"}, {"showname", "Late"}, {"djname", "Nobody"}};
    controller().recordSessionWithDict(names);
    ASSERT_EQ(gIsRecording.load(), 1);
    EXPECT_TRUE(fs::is_directory(download_ / "Sessions" / "Quit FM" / "Late"));
    spinMainLoop(500ms);
    controller().applicationWillTerminate();
    EXPECT_EQ(gIsRecording.load(), 0);
    spinMainLoop(300ms);
    EXPECT_TRUE(handedOver().empty());
    ASSERT_TRUE(fs::is_directory(download_.path()));
    EXPECT_TRUE(fs::is_empty(download_.path()));
}

} // namespace
