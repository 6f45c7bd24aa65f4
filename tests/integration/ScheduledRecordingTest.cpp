// SPDX-License-Identifier: GPL-3.0-or-later
// Scheduled recordings through AppController's acceptance, with the real capture engine, the
// test player playing a counter signal on the null device, real main-loop timers and the real
// encoder pool on this test's session bus; the scheduling sheet is the windowless one. Spans are
// seconds where a user's would be minutes: a schedule started 10 minutes ago runs 3 s, and one
// minute of "Record for a While" lasts 3 s (the controller's timedRecordingMinute).
#include "platform/core/Defaults.h"
#include "app/AppController.h"
#include "app/RecordingSessionController.h"
#include "capture/AIFFRecordingFile.h"
#include "capture/capture_flags.h"
#include "encoding/EncoderPool.h"
#include "scheduling/SchedulingSheetController.h"
#include "fixtures/AppTestView.h"
#include "fixtures/EncodingTestSupport.h"
#include "fixtures/MainLoop.h"
#include "fixtures/RecordingChecks.h"
#include "fixtures/TempDir.h"
#include "fixtures/test_player.h"

#include <gtest/gtest.h>

using namespace snq;
using namespace snq::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Drives one long-lived controller through scheduled and timed recordings, then checks the global
// recording flags, the sheet's state and the files on disk. The environment builds the program
// once, and the fixture borrows it through gProgram, so each test first waits for the encoder pool
// to empty and resets the view, sheet and preferences. Tests wait by running the main loop, which
// lets the controller's timers fire. A finished recording is recognised by its queue notification,
// whose input path leads to the AIFF that gets measured.
constexpr auto kMinute = 3s; // one minute of a timed recording, in this test

// The controller is given plain pointers to the session, sheet and pool and works on this same
// view, so all four are declared ahead of it and outlive it when members are destroyed in reverse
// order.
struct Program {
    AppTestView view;
    RecordingSessionController session{
        std::make_unique<RecordingSessionController::NamesOnlyView>()};
    // Not owned: the sheet controller takes the view over, and this pointer is good only while
    // sheet lives.
    SchedulingSheetController::StateOnlyView* sheetView = nullptr;
    std::unique_ptr<SchedulingSheetController> sheet;
    std::unique_ptr<EncoderPool> pool;
    std::unique_ptr<AppController> controller;
    TestPlayer player;
};

Program* gProgram = nullptr;

class ProgramEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        gProgram = new Program;
        auto sheetView = std::make_unique<SchedulingSheetController::StateOnlyView>();
        // The pointer has to be taken before the move on the next line, which leaves the local
        // sheetView empty.
        gProgram->sheetView = sheetView.get();
        gProgram->sheet = std::make_unique<SchedulingSheetController>(std::move(sheetView));
        gProgram->pool = std::make_unique<EncoderPool>();
        AppController::Options options;
        options.encoderPool = gProgram->pool.get();
        options.session = &gProgram->session;
        options.schedulingSheet = gProgram->sheet.get();
        options.timedRecordingMinute = kMinute;
        gProgram->controller = std::make_unique<AppController>(gProgram->view, options);
        // A fatal failure here or below makes gtest skip the tests, so none runs against a
        // half-started program.
        ASSERT_TRUE(gProgram->controller->applicationDidFinishLaunching());
        ASSERT_EQ(gProgram->player.open(), kAudioHardwareNoError);
        ASSERT_EQ(gProgram->player.start(), kAudioHardwareNoError);
    }
    // Takes things down in dependency order: the player goes quiet, the controller is told to
    // terminate and is destroyed, and only then the pool it points to.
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

// The variable exists so that registration happens during static initialisation, before the tests
// are run. gtest takes ownership of the environment and deletes it.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);

double secondsSince1970(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

class ScheduledRecordingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A recording handed over by the previous test may still be encoding, and its work must
        // not run on under the new preferences.
        ASSERT_TRUE(
            runMainLoopUntil([&] { return pool().count() == 0 && !pool().isEncoding(); }, 30s));
        ASSERT_EQ(gIsRecording.load(), 0);
        ASSERT_EQ(gIsScheduled.load(), 0);
        gProgram->view.clear();
        // Assigns into the existing view instead of replacing it, because the sheet controller
        // owns that object and sheetView points at it.
        sheet() = SchedulingSheetController::StateOnlyView{};
        set("DownloadPath", download_.path().string());
        set("Encoder", 2);
        set("RealTimeEncoding", false);
        set("SplitMethod", 1);
        set("StopRecordingNoAudioSeconds", 30);
        set("FilenameUseTime", false);
        set("CancelAndDelete", true);
        set("ShowProgressWindow", false);
        // A test that stops the player and then leaves through a failed ASSERT would otherwise
        // hand silence to the next one.
        if (gIsPlaying.load() == 0) {
            ASSERT_EQ(gProgram->player.start(), kAudioHardwareNoError);
        }
        spinMainLoop(100ms);
    }
    void TearDown() override {
        // Reached with the flag still set when an ASSERT ended a test in the middle of a
        // recording.
        if (gIsRecording.load() != 0)
            controller().stop();
        for (const auto& key : keys_)
            Defaults::shared().removeObjectForKey(key);
    }
    // Remembers the key so that TearDown can remove it again. A key set twice, as in the silence
    // test, is listed twice, and its later value counts during the test.
    void set(const std::string& key, plist::Value value) {
        keys_.push_back(key);
        Defaults::shared().setObject(key, std::move(value));
    }
    static AppController& controller() { return *gProgram->controller; }
    static EncoderPool& pool() { return *gProgram->pool; }
    static SchedulingSheetController::StateOnlyView& sheet() { return *gProgram->sheetView; }

    // A schedule from now + `from` to now + `to`.
    static plist::Dict schedule(std::chrono::milliseconds from, std::chrono::milliseconds to,
                                bool closeWindow = false) {
        // Both ends derive from one reading of the clock, so the span is exactly to minus from:
        // -10min and 3s give 603 s, of which only the last 3 lie ahead.
        const auto now = std::chrono::system_clock::now();
        plist::Dict d;
        d["fromDate"] = plist::Date{secondsSince1970(now + from)};
        d["toDate"] = plist::Date{secondsSince1970(now + to)};
        d["closewindow"] = closeWindow;
        // The colon is there to be dropped: the sheet's name and the folder both come out as
        // "Radio Test".
        d["broadcastername"] = "Radio: Test";
        d["showname"] = "Counter Show";
        d["djname"] = "";
        return d;
    }
    // Lists the AIFF paths queued for encoding since this test began, as notes_ is created anew
    // for each test. Start notes with other progress text are passed over, so a size of 1 means
    // one recording was queued.
    std::vector<fs::path> handedOver() const {
        std::vector<fs::path> out;
        for (const auto& n : notes_.all())
            if (n.name == encodingnote::kStart && n.progressText() == "Queue")
                out.push_back(n.text("INPUT"));
        return out;
    }
    static double secondsOf(const fs::path& aiff) {
        // Counts four bytes a frame at 44100 frames a second, so 529200 bytes after the header
        // make 3.0 s.
        return double(fs::file_size(aiff) - kAIFFHeaderBytes) / 4.0 / 44100.0;
    }

    TempDir download_;
    EncodingNotifications notes_;
    std::vector<std::string> keys_;
};

TEST_F(ScheduledRecordingTest, AStartTenMinutesAgoRecordsAtOnceUntilTheStopAndClosesTheWindow) {
    // Taken before the call, so the limits below include the time the acceptance itself needs.
    const auto accepted = std::chrono::steady_clock::now();
    ASSERT_TRUE(controller().scheduleRecordingWithDict(schedule(-10min, 3s, true)));
    EXPECT_EQ(gIsScheduled.load(), 1);
    EXPECT_TRUE(sheet().attached);
    EXPECT_FALSE(sheet().cancelEnabled);
    EXPECT_TRUE(sheet().closeWindow);
    EXPECT_EQ(sheet().name, "Radio Test - Counter Show - Unknown DJ");
    ASSERT_TRUE(runMainLoopUntil([] { return gIsRecording.load() != 0; }, 2s));
    // The start lies in the past, so recording has to begin without waiting for any part of the
    // span.
    EXPECT_LT(std::chrono::steady_clock::now() - accepted, 1s);

    ASSERT_TRUE(runMainLoopUntil([] { return gIsScheduled.load() == 0; }, 6s));
    const auto elapsed = std::chrono::steady_clock::now() - accepted;
    // The stop is due 3 s after acceptance; the limits leave 0.2 s for an early finish and 0.8 s
    // for a late one.
    EXPECT_GT(elapsed, 2800ms);
    EXPECT_LT(elapsed, 3800ms);
    EXPECT_EQ(gIsRecording.load(), 0);
    EXPECT_FALSE(sheet().attached);
    EXPECT_TRUE(sheet().windowClosed);
    EXPECT_FALSE(controller().hasScheduledStartTimer());
    EXPECT_FALSE(controller().hasScheduledStopTimer());

    // The hand-over is awaited separately, since the schedule's flag may drop before the queue
    // notification arrives.
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 1; }, 10s));
    const fs::path file = handedOver()[0];
    const auto relative = fs::relative(file.parent_path(), download_.path());
    // Iterating a path yields its components, so this splits the folders between the download
    // folder and the file into separate names.
    const std::vector<std::string> folders(relative.begin(), relative.end());
    ASSERT_EQ(folders.size(), 6u) << relative;
    EXPECT_EQ(folders[0], "Scheduled");
    EXPECT_EQ(folders[1], "Radio Test");
    EXPECT_EQ(folders[2], "Counter Show");
    // "M-" matches both AM and PM, so the check holds at whatever time of day the test runs.
    EXPECT_NE(folders[5].find("M-"), std::string::npos) << folders[5]; // "...09.50PM-10.00PM"
    // The file holds only what was captured, about 3 s, although the schedule's nominal span is
    // over ten minutes.
    EXPECT_NEAR(secondsOf(file), 3.0, 0.6);
}

TEST_F(ScheduledRecordingTest, TheSheetsCancelDiscardsTheRecording) {
    ASSERT_TRUE(controller().scheduleRecordingWithDict(schedule(0ms, 30s)));
    ASSERT_TRUE(runMainLoopUntil([] { return gIsRecording.load() != 0; }, 2s));
    spinMainLoop(700ms);
    // Proves that a file was there to delete; without this the empty folder at the end would show
    // nothing.
    ASSERT_FALSE(filesBelow(download_.path(), ".aiff").empty());

    sheet().cancel = true; // the user ticks the box, then presses Cancel
    // Setting the view's field is not enough: the sheet controller reads the box here and enables
    // Cancel from it.
    gProgram->sheet->updateCancelRecording();
    ASSERT_TRUE(sheet().cancelEnabled);
    gProgram->sheet->cancelSheet();
    EXPECT_EQ(gIsRecording.load(), 0);
    EXPECT_EQ(gIsScheduled.load(), 0);
    EXPECT_FALSE(controller().hasScheduledStopTimer());
    EXPECT_FALSE(sheet().windowClosed);
    // Leaves time for a late hand-over or a late file to show up before the checks that there is
    // none.
    spinMainLoop(500ms);
    EXPECT_TRUE(handedOver().empty());
    // Stricter than looking for AIFF files: the folders made for the recording must be gone too.
    EXPECT_TRUE(fs::is_empty(download_.path())) << "the cancelled recording was kept";
}

TEST_F(ScheduledRecordingTest, RecordForAWhileOfOneMinuteRecordsOneMinute) {
    gProgram->session.setBroadcasterName("Radio Test");
    gProgram->session.setDuration(0);
    controller().recordSessionForAWhileCallback(); // 0 minutes: nothing
    EXPECT_EQ(gIsScheduled.load(), 0);

    // One minute times the 3 s of timedRecordingMinute gives the 3 s expected below.
    gProgram->session.setDuration(1);
    const auto accepted = std::chrono::steady_clock::now();
    controller().recordSessionForAWhileCallback();
    EXPECT_EQ(gIsScheduled.load(), 1);
    EXPECT_FALSE(sheet().closeWindow);
    ASSERT_TRUE(runMainLoopUntil([] { return gIsScheduled.load() == 0; }, 6s));
    EXPECT_NEAR(std::chrono::duration<double>(std::chrono::steady_clock::now() - accepted).count(),
                3.0, 0.5);
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 1; }, 10s));
    EXPECT_NEAR(secondsOf(handedOver()[0]), 3.0, 0.5);
    // The view was cleared in SetUp, so this covers the call with 0 minutes as well: it is ignored
    // without a message.
    EXPECT_TRUE(gProgram->view.alerts.empty());
}

TEST_F(ScheduledRecordingTest, SilenceEndsTheScheduleAndKeepsTheRecording) {
    set("StopRecordingNoAudioSeconds", 1);
    // The stop is 30 s away, far beyond the 4 s waited below, so only the silence can end this
    // schedule in time.
    ASSERT_TRUE(controller().scheduleRecordingWithDict(schedule(0ms, 30s)));
    ASSERT_TRUE(runMainLoopUntil([] { return gIsRecording.load() != 0; }, 2s));
    spinMainLoop(800ms);
    gProgram->player.stop(); // the station goes quiet
    ASSERT_TRUE(runMainLoopUntil([] { return gIsScheduled.load() == 0; }, 4s));
    EXPECT_EQ(gIsRecording.load(), 0);
    EXPECT_FALSE(sheet().attached);
    EXPECT_FALSE(controller().hasScheduledStopTimer());
    // Restarted before the remaining checks, so that the signal is back for the tests that follow.
    ASSERT_EQ(gProgram->player.start(), kAudioHardwareNoError);
    ASSERT_TRUE(runMainLoopUntil([&] { return handedOver().size() == 1; }, 10s));
    // The upper limit is 1.2 s, while 0.8 s of signal plus the full second of silence would be 1.8
    // s: the silent tail must not stay in the file.
    EXPECT_NEAR(secondsOf(handedOver()[0]), 0.8, 0.4);
}

TEST_F(ScheduledRecordingTest, RefusedSchedulesChangeNothing) {
    // Wholly past, stopping before starting, without dates, without a browser window.
    plist::Dict noDates = schedule(1s, 2s);
    noDates.erase("toDate");
    EXPECT_FALSE(controller().scheduleRecordingWithDict(schedule(-20min, -10min)));
    EXPECT_FALSE(controller().scheduleRecordingWithDict(schedule(20min, 10min)));
    EXPECT_FALSE(controller().scheduleRecordingWithDict(noDates));
    sheet().hasWindow = false;
    // These dates are acceptable, which leaves the missing window as the only reason to refuse.
    EXPECT_FALSE(controller().scheduleRecordingWithDict(schedule(1min, 2min)));
    sheet().hasWindow = true;
    EXPECT_EQ(gIsScheduled.load(), 0);
    EXPECT_FALSE(sheet().attached);
    EXPECT_FALSE(controller().hasScheduledStartTimer());

    // A second schedule while one is pending is ignored; the first keeps its times.
    gIsReserved.store(1);
    // The start is 20 minutes off, so the schedule stays pending for the whole test. Accepting it
    // also clears the reserved flag set above.
    ASSERT_TRUE(controller().scheduleRecordingWithDict(schedule(20min, 30min)));
    EXPECT_EQ(gIsReserved.load(), 0);
    const std::string stop = sheet().stop;
    // Valid taken alone; it is refused only because another schedule is pending.
    EXPECT_FALSE(controller().scheduleRecordingWithDict(schedule(1s, 2s)));
    EXPECT_EQ(sheet().stop, stop);
    // So is a timed recording, which says why.
    gProgram->session.setDuration(5);
    controller().recordSessionForAWhileCallback();
    // Exactly one alert, so the schedules refused earlier in this test raised none.
    ASSERT_EQ(gProgram->view.alerts.size(), 1u);
    EXPECT_EQ(gProgram->view.alerts[0].message,
              "A scheduled recording is already pending or running.");

    // A stop while pending (the sheet's Cancel) cancels the start: nothing is recorded.
    sheet().cancel = true;
    gProgram->sheet->cancelSheet();
    EXPECT_EQ(gIsScheduled.load(), 0);
    EXPECT_FALSE(controller().hasScheduledStartTimer());
    spinMainLoop(200ms);
    EXPECT_EQ(gIsRecording.load(), 0);
    EXPECT_TRUE(filesBelow(download_.path()).empty());
}

} // namespace
