// SPDX-License-Identifier: GPL-3.0-or-later
// AppController without the capture engine: the on-the-dot timing, the entry point's support
// files, folders and requirement text, the quit question against a real encoder pool with real
// encoders on this test's session bus, and the commands that open folders and pages.
#include "app/AppController.h"

#include "platform/core/Defaults.h"
#include "platform/core/Resources.h"
#include "app/FilenameManager.h"
#include "capture/capture_flags.h"
#include "encoding/EncoderPool.h"
#include "fixtures/AiffFixture.h"
#include "fixtures/AppTestView.h"
#include "fixtures/EncodingTestSupport.h"
#include "fixtures/MainLoop.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

using namespace snq;
using namespace snq::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The fields are read as UTC by timegm, so the machine's time zone cannot shift the cases. tm
// counts years from 1900 and months from 0: December 2026 goes in as 126 and 11. tm holds whole
// seconds only, so the seconds are added afterwards and 30.25 keeps its quarter.
double utc(int year, int month, int day, int hour, int minute, double second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return double(::timegm(&t)) + second;
}

// The delay is what is left of the current period: 10:07:30 is 450 s into its quarter hour, so 900
// - 450 = 450 s remain. Exactly on a boundary the answer is a whole period, not 0, so a split does
// not follow at once.
TEST(OnTheDot, FirstSplitFallsOnTheNextBoundary) {
    struct Case {
        double now;
        std::uint32_t period;
        std::int64_t expectedMs;
    } cases[] = {
        {utc(2026, 12, 17, 10, 7, 30), 15 * 60, 450'000},    // 10:07:30 -> 10:15:00
        {utc(2026, 12, 17, 10, 7, 30.25), 15 * 60, 449'750}, // the fraction is taken off too
        {utc(2026, 12, 17, 10, 15, 0), 15 * 60, 900'000},    // on a boundary: a full period
        {utc(2026, 12, 17, 10, 59, 59), 60 * 60, 1'000},     // hourly
        {978307200.0, 60, 60'000},                           // 1 January 2001 itself
    };
    // Without std::fixed a failure would print these large second counts rounded to six digits,
    // and the cases would look alike.
    for (const auto& c : cases)
        EXPECT_EQ(AppController::onTheDotDelayMilliseconds(c.now, c.period), c.expectedMs)
            << std::fixed << c.now << " period " << c.period;
}

TEST(Display, ImageNameByState) {
    EXPECT_EQ(AppController::actionButtonImageName(0), "actionbuttonLightBlue");
    EXPECT_EQ(AppController::actionButtonImageName(1), "actionbuttonYellow");
    EXPECT_EQ(AppController::actionButtonImageName(2), "actionbuttonBlue");
    EXPECT_EQ(AppController::actionButtonImageName(3), "actionbuttonRed");
}

// The flags say what is missing, not what is present: the first stands for FFmpeg, the second for
// WebKitGTK. Nothing missing gives an empty text, and two gaps are joined by "and" with FFmpeg
// first. The two load calls at the end ask the real machine, so they fail where either library is
// not installed.
TEST(EntryPoint, RequirementsTextNamesWhatIsMissingInOrder) {
    EXPECT_EQ(AppController::requirementsMessage(false, false), "");
    EXPECT_EQ(AppController::requirementsMessage(true, false),
              "Sonquill requires FFmpeg libraries to run.");
    EXPECT_EQ(AppController::requirementsMessage(false, true),
              "Sonquill requires WebKitGTK (webkit2gtk-4.1) to run.");
    EXPECT_EQ(AppController::requirementsMessage(true, true),
              "Sonquill requires FFmpeg libraries and WebKitGTK (webkit2gtk-4.1) to run.");
    // This machine has both.
    EXPECT_TRUE(AppController::mediaLibrariesLoad());
    EXPECT_TRUE(AppController::webEngineLoads());
}

// The resources hold one folder tree and one plain file, since both kinds have to be copied. Their
// text "v2" marks a fresh copy, so a test can write "edited" over an installed file and see
// whether it was replaced.
class SupportFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(resources_ / "SNQiCalHelper.app" / "Contents");
        write(resources_ / "SNQiCalHelper.app" / "Contents" / "launcher", "v2");
        write(resources_ / "SNQCoreLibrary.scpt", "v2");
        fs::create_directories(support_);
    }
    // The temporary stream is closed at the end of the statement, so the text can be read back at
    // once. It replaces what the file held, but creates no parent folders.
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    // A file that cannot be opened reads as an empty string, so a missing copy fails the
    // comparison with "v2" instead of stopping the test.
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string installedCore() const { return read(support_ / "SNQCoreLibrary.scpt"); }

    // Must stay ahead of the two paths: members are initialised in the order of declaration, and
    // both paths are built from this folder.
    TempDir dir_;
    fs::path resources_ = dir_ / "Scripts";
    fs::path support_ = dir_ / "support";
};

// The two numbers are the version that ran last and the present one. What comes back is an alert,
// empty when all went well, which is why success is checked with EXPECT_FALSE.
TEST_F(SupportFilesTest, InstalledWhenOneIsMissingOrTheVersionGrew) {
    // First start: both copied, a folder with its contents.
    EXPECT_FALSE(AppController::installSupportFiles(support_, resources_, 0, 5));
    EXPECT_EQ(read(support_ / "SNQiCalHelper.app" / "Contents" / "launcher"), "v2");
    EXPECT_EQ(installedCore(), "v2");

    // Up to date (all there, same version): nothing is copied.
    write(support_ / "SNQCoreLibrary.scpt", "edited");
    EXPECT_FALSE(AppController::installSupportFiles(support_, resources_, 5, 5));
    EXPECT_EQ(installedCore(), "edited");
    // A newer version than the one that ran last copies both again.
    EXPECT_FALSE(AppController::installSupportFiles(support_, resources_, 5, 6));
    EXPECT_EQ(installedCore(), "v2");
    // So does a missing one.
    write(support_ / "SNQCoreLibrary.scpt", "edited");
    // The versions are equal here, so only the missing folder can cause the copying. The edited
    // script turns back into "v2" as well: one missing item renews both, and local changes to the
    // other are lost.
    fs::remove_all(support_ / "SNQiCalHelper.app");
    EXPECT_FALSE(AppController::installSupportFiles(support_, resources_, 6, 6));
    EXPECT_EQ(installedCore(), "v2");
    EXPECT_TRUE(fs::exists(support_ / "SNQiCalHelper.app" / "Contents" / "launcher"));
}

TEST_F(SupportFilesTest, ACopyThatFailsEndsWithItsAlert) {
    // A resource that is missing fails as its copy would.
    fs::remove(resources_ / "SNQCoreLibrary.scpt");
    // The folder tree is still among the resources, so the script is the only copy that can fail.
    // The alert names just the file, not its path.
    auto missing = AppController::installSupportFiles(support_, resources_, 0, 1);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message, "Could not create file \"SNQCoreLibrary.scpt\"");
    // Put back so that the second half can fail only because of the support path.
    write(resources_ / "SNQCoreLibrary.scpt", "v2");

    // The support "folder" is a plain file: the first copy fails.
    fs::remove_all(support_);
    write(support_, "not a folder");
    auto alert = AppController::installSupportFiles(support_, resources_, 0, 1);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Sonquill");
    // Neither item can be copied now, yet a single alert comes back, and it names the folder tree:
    // that one is copied first and its failure ends the run.
    EXPECT_EQ(alert->message, "Could not create file \"SNQiCalHelper.app\"");
    EXPECT_EQ(alert->buttons, std::vector<std::string>{"Okay"});
    EXPECT_EQ(read(support_), "not a folder");
}

// One call makes all three missing levels: "a", "sonquill" and "Schedules".
TEST(EntryPoint, SchedulesFolderCreatedOrItsAlert) {
    TempDir dir;
    EXPECT_FALSE(AppController::createSchedulesFolder(dir / "a" / "sonquill"));
    EXPECT_TRUE(fs::is_directory(dir / "a" / "sonquill" / "Schedules"));

    // A plain file in the middle of the path makes the creation fail for every user, even root,
    // which taking away permissions would not do.
    std::ofstream(dir / "file") << "not a folder";
    auto alert = AppController::createSchedulesFolder(dir / "file" / "sonquill");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Sonquill");
    // Here the alert carries the full path, unlike the one for support files.
    EXPECT_EQ(alert->message, "Folder \"" + (dir / "file" / "sonquill" / "Schedules").string() +
                                  "\" could not be created");
    EXPECT_EQ(alert->buttons, std::vector<std::string>{"Okay"});
}

// This runs against the real environment, so XDG_DATA_HOME has to be set before the tests start.
// The ASSERT comes first because building a path from a null pointer is undefined.
TEST(EntryPoint, ChecksPassOnThisMachineAndMakeTheSchedulesFolder) {
    EXPECT_FALSE(AppController::entryPointChecks());
    auto data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(fs::is_directory(fs::path(data) / "sonquill" / "Schedules"));
}

class AppControllerTest : public ::testing::Test {
  protected:
    // The pool has to exist first, as the controller is given a plain pointer to it. The second
    // option stays null.
    void SetUp() override {
        pool_ = std::make_unique<EncoderPool>();
        controller_ =
            std::make_unique<AppController>(view_, AppController::Options{pool_.get(), nullptr});
    }
    // The controller goes before the pool it was given a pointer to. The keys go too, because the
    // shared defaults outlive each test and a leftover DownloadPath would reach the next one.
    void TearDown() override {
        controller_.reset();
        pool_.reset();
        for (const auto& key : keys_)
            Defaults::shared().removeObjectForKey(key);
    }
    // Tests should set defaults through this, so that TearDown knows which keys to take out. A key
    // is removed, not put back to an earlier value; one set twice is simply listed twice.
    void set(const std::string& key, plist::Value value) {
        keys_.push_back(key);
        Defaults::shared().setObject(key, std::move(value));
    }

    AppTestView view_;
    TempDir dir_;
    EncodingNotifications notes_;
    std::unique_ptr<EncoderPool> pool_;
    std::unique_ptr<AppController> controller_;
    std::vector<std::string> keys_;
};

// sharedInstance() hands out the controller that SetUp built. The test sets neither of the two
// defaults itself.
TEST_F(AppControllerTest, IsTheSharedInstanceAndRegistersThePresets) {
    EXPECT_EQ(AppController::sharedInstance(), controller_.get());
    EXPECT_EQ(Defaults::shared().integerForKey("StopRecordingNoAudioSeconds"), 60);
    EXPECT_FALSE(Defaults::shared().stringForKey("CFBundleVersion").empty());
}

TEST_F(AppControllerTest, QuitQuestionCountsQueuedAndRunningJobs) {
    // Nothing queued, nothing recording: quit at once.
    EXPECT_TRUE(controller_->applicationShouldTerminate());
    EXPECT_TRUE(view_.alerts.empty());

    // One slow Ogg Vorbis job running and two waiting.
    set("VorbisCompression", 10.0);
    std::vector<std::string> guids;
    // The first recording is 300 times as long as the others, so it is still being encoded while
    // the question is asked and the other two wait behind it.
    for (int i = 0; i < 3; ++i) {
        const fs::path recording = dir_ / ("job" + std::to_string(i) + ".aiff");
        writeAiff(recording, makeStereoSignal(i == 0 ? 300.0 : 1.0));
        guids.push_back(pool_->push(makeJob(recording, 4)));
    }
    // A progress note proves that the first encoder is really at work. Asking earlier could find
    // the job still on its way from the queue, and the counts below would not be certain.
    ASSERT_TRUE(runMainLoopUntil([&] {
        for (const auto& n : notes_.forGuid(guids[0]))
            if (n.name == encodingnote::kProgress)
                return true;
        return false;
    }));
    ASSERT_TRUE(pool_->isEncoding());

    // An answer is the index of a button in {"No", "Yes"}. It is set before the call, because the
    // question is asked and answered inside it.
    view_.answers = {0}; // "No": the program keeps running with its queue
    EXPECT_FALSE(controller_->applicationShouldTerminate());
    ASSERT_EQ(view_.alerts.size(), 1u);
    EXPECT_EQ(view_.alerts[0].title, "Sonquill");
    EXPECT_EQ(view_.alerts[0].message,
              "3 Recordings being processed.\n\nAre you sure you want to quit?");
    EXPECT_EQ(view_.alerts[0].buttons, (std::vector<std::string>{"No", "Yes"}));
    // count() covers the waiting jobs only: 2 here, plus the running one, makes the 3 in the
    // question.
    EXPECT_EQ(pool_->count(), 2u);
    EXPECT_TRUE(pool_->isEncoding());

    view_.answers = {1}; // "Yes": every job stops
    EXPECT_TRUE(controller_->applicationShouldTerminate());
    // The quit call returns before the job's end has been seen here, so the test waits for the
    // finish note, then for the pool to go idle.
    ASSERT_TRUE(notes_.waitForFinish(guids[0], 10s));
    EXPECT_EQ(notes_.finishes(guids[0])[0].progressText(), "Terminated");
    EXPECT_TRUE(runMainLoopUntil([&] { return !pool_->isEncoding(); }, 5s));
    // A job that never started may end without any note. If there is one, it has to say
    // "Terminated".
    EXPECT_TRUE(notes_.finishes(guids[2]).empty() ||
                notes_.finishes(guids[2])[0].progressText() == "Terminated");
    EXPECT_FALSE(fs::exists(dir_ / "job2.ogg"));
}

TEST_F(AppControllerTest, ShowDownloadsOpensTheRecordingFolderElseTheDownloadFolder) {
    set("DownloadPath", dir_.path().string());
    FilenameManager& names = FilenameManager::sharedInstance();
    // The manager is shared and may hold paths from before. The reset comes first because it also
    // drops the sub-folders, so calling it after the next line would undo that line.
    names.resetPaths();
    names.setExtraPathComponents({"Sessions", "Station"});
    controller_->showDownloads(); // the session folder does not exist yet
    fs::create_directories(dir_ / "Sessions" / "Station");
    controller_->showDownloads();
    // The first call falls back to the download folder and the second finds the session folder, so
    // each adds one entry.
    ASSERT_EQ(view_.openedFiles.size(), 2u);
    EXPECT_EQ(fs::path(view_.openedFiles[0]), dir_.path());
    EXPECT_EQ(fs::path(view_.openedFiles[1]), dir_ / "Sessions" / "Station");

    // No folder at all: nothing opens.
    set("DownloadPath", (dir_ / "missing").string());
    // Without this the manager would go on using the old download folder, which still exists, and
    // a third folder would open.
    names.resetPaths();
    controller_->showDownloads();
    EXPECT_EQ(view_.openedFiles.size(), 2u);
}

TEST_F(AppControllerTest, HelpAndSiteCommandsOpenTheirPages) {
    // The user guide and the documents are installed pages the program shows itself.
    controller_->displayHelp();
    controller_->displayReleaseNotes();
    controller_->displayLicense();
    controller_->displayAcknowledgments();
    ASSERT_EQ(view_.shownPages.size(), 4u);
    const char* pages[] = {"index.html", "release-notes.html", "license.html",
                           "acknowledgments.html"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(view_.shownPages[i], resources::shareDir() / "help" / pages[i]);
        // The pages must really be installed under the share folder; a correct path to a missing
        // file fails here.
        EXPECT_TRUE(fs::is_regular_file(view_.shownPages[i])) << view_.shownPages[i];
    }
    EXPECT_TRUE(view_.openedURLs.empty());

    // The web site's pages, with a network.
    controller_->displayWebsite();
    controller_->displayMailingList();
    controller_->displaySonquillCalendars();
    ASSERT_EQ(view_.openedURLs.size(), 3u);
    EXPECT_EQ(view_.openedURLs[0], "https://sonquill.org/index.html");
    EXPECT_EQ(view_.openedURLs[1], "https://sonquill.org/lists");
    EXPECT_EQ(view_.openedURLs[2], "https://sonquill.org/calendars/index.php");
    EXPECT_TRUE(view_.alerts.empty());

    // Without one, each says so (without waiting) and opens nothing; the guide still opens.
    view_.clear();
    view_.network = false;
    controller_->displayWebsite();
    controller_->displayMailingList();
    controller_->displaySonquillCalendars();
    controller_->displayHelp();
    EXPECT_TRUE(view_.openedURLs.empty());
    // One alert for each of the three site commands. The page count of 1 below is the guide alone,
    // as clear() dropped the four pages shown earlier.
    ASSERT_EQ(view_.alerts.size(), 3u);
    EXPECT_EQ(view_.alerts[0].title, "No Network Connection");
    EXPECT_EQ(view_.shownPages.size(), 1u);
    controller_->showProgress();
    controller_->repairAIFFRecording();
    EXPECT_EQ(view_.progressShown, 1);
    EXPECT_EQ(view_.repairPanelShown, 1);
}

// The result is checked before it is dereferenced. No termination may be asked of the view when
// the folder can be made.
TEST_F(AppControllerTest, ApplicationSupportFolderIsCreated) {
    auto folder = controller_->applicationSupportFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, fs::path(std::getenv("XDG_DATA_HOME")) / "sonquill");
    EXPECT_TRUE(fs::is_directory(*folder));
    EXPECT_EQ(view_.terminations, 0);
}

} // namespace

// menuState() takes the recording state from global flags and only the document and bookmarks
// facts as arguments, so no controller is needed. Paused is the one flag left at 0, so mixing it
// up with another would show.
TEST(AppControllerMenuState, ReadsTheCaptureFlags) {
    gIsRecording = 1;
    gIsPaused = 0;
    gIsMute = 1;
    gIsScheduled = 1;
    MenuValidation::State s = AppController::menuState(true, false);
    EXPECT_TRUE(s.isRecording);
    EXPECT_FALSE(s.isPaused);
    EXPECT_TRUE(s.isMute);
    EXPECT_TRUE(s.isScheduled);
    EXPECT_TRUE(s.hasCurrentDocument);
    EXPECT_FALSE(s.bookmarksWindowIsKey);
    // The flags are global and would carry over into later tests; gIsPaused is 0 already.
    gIsRecording = gIsMute = gIsScheduled = 0;
}
