// SPDX-License-Identifier: GPL-3.0-or-later
// The application controller: start-up and shutdown of the program and the recording state
// machine (start, segments prepared one step ahead, splits, pause, mute, the no-audio timer,
// stop, cancel, hand-over to the encoder pool). Free of GUI code: everything the user sees goes
// through AppController::View, which the GTK shell implements. Main thread only; the capture
// engine reaches it through operations posted to the main loop.
#pragma once

#include "platform/core/PropertyList.h"
#include "platform/core/WorkQueue.h"
#include "app/DesktopNotices.h"
#include "app/MenuValidation.h"
#include "app/RecordingSessionController.h"
#include "browser/WebHistory.h"
#include "capture/coreaudio_writer.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

class AIFFRecordingFile;

namespace snq {

class Clock;
class DeadlineTimer;
class EncoderPool;
class RecordingJournal;
class RecordingSegment;
class SchedulerController;
class SchedulingSheetController;
class TitleSplitController;

class AppController final : public RecordingSessionController::Delegate {
  public:
    struct Alert {
        enum class Style { Informational, Warning, Critical };
        Style style = Style::Informational;
        std::string title;
        std::string message;
        std::vector<std::string> buttons; // the first is the default button
    };

    // What updateDisplay shows: 0 idle, 1 recording with nothing playing, 2 playing, 3 playing
    // and recording (2 × playing + recording), the image names for the action button and its
    // pressed form, and whether the pause overlay goes over both.
    struct DisplayState {
        int state = 0;
        std::string image;
        std::string alternateImage;
        bool paused = false;
    };

    // The user's side of the controller. The GTK shell implements it with its windows; a test
    // implements it by answering the alerts itself.
    class View {
      public:
        virtual ~View() = default;
        // Shows the alert modally and answers the index of the button pressed. Only for
        // questions the user asked for (quitting); never inside a remote command.
        virtual int runAlert(const Alert& alert) = 0;
        // Shows the alert and returns at once, without a main loop of its own; the alert goes
        // away when the user presses its button.
        virtual void showAlert(const Alert& alert) { runAlert(alert); }
        // A notice in the encoding progress window (what start-up recovered, for one).
        virtual void showNotice(const std::string& text) { (void)text; }
        // Every browser window's action button, and the window icon badged with the state.
        virtual void displayRecordingState(const DisplayState& state) = 0;
        // The flags behind the menus changed: enable, check and retitle the commands again.
        virtual void validateMenus() {}
        virtual void showProgressWindow() = 0;
        virtual void showRepairPanel() = 0;
        // Opens a file or folder with its default application (a folder in the file manager).
        virtual void openFile(const std::filesystem::path& path) = 0;
        virtual void openURL(const std::string& address) = 0;
        // Shows one of the program's own pages (the user guide, the release notes, the
        // licence) in a browser window of the program; needs no network.
        virtual void showPage(const std::filesystem::path& page) { openFile(page); }
        // Whether the machine has a network route: the Help items that open the web site say
        // so instead of opening a page that cannot load.
        virtual bool networkAvailable() { return true; }
        // Quits the application through its normal path (the quit question is not asked).
        virtual void terminate() = 0;
        // An informational panel titled "Sonquill" with `text`, in front until hidden; shown
        // while the calendar library works for a menu command. Never waits.
        virtual void showBusyPanel(const std::string& text) { (void)text; }
        virtual void hideBusyPanel() {}
        // Sends a desktop notification; without a notification service it goes nowhere.
        virtual void notify(const DesktopNotice& notice) { (void)notice; }
    };

    // The web engine's process-wide settings, which start-up applies. The GTK shell provides
    // them; without one (a controller with no browser windows) those steps do nothing.
    class Browser {
      public:
        virtual ~Browser() = default;
        // Sets the engine's "scripts may open windows" setting from BlockPopUpWindows.
        virtual void applyPopUpPreference() = 0;
        // The name the engine appends to its user-agent text ("Safari/<version>").
        virtual std::string applicationNameForUserAgent() = 0;
    };

    struct Options {
        EncoderPool* encoderPool = nullptr; // null: EncoderPool::sharedInstance()
        // The recording session window's controller (not owned); null: one of its own, without
        // a window.
        RecordingSessionController* session = nullptr;
        Browser* browser = nullptr; // not owned; must outlive the controller
        // Starts the silent update check of start-up, which shows only a newer version; run when
        // AutoVersionCheck is on. Empty: there is no update check.
        std::function<void()> silentUpdateCheck;
        // The timers' clock (not owned); null: the main loop's.
        Clock* clock = nullptr;
        // The scheduling sheet (not owned); null: one of its own, without a window.
        SchedulingSheetController* schedulingSheet = nullptr;
        // The Scheduler window's controller for the Scheduler menu (not owned); null: those
        // commands only log.
        SchedulerController* scheduler = nullptr;
        // How long one minute of "Record for a While" lasts; tests shorten it.
        std::chrono::milliseconds timedRecordingMinute = std::chrono::minutes(1);
    };

    // The controller made last and still alive (the program makes one); nullptr before.
    static AppController* sharedInstance();

    // Registers the standard presets (PrefsController::initialize) and becomes the shared
    // instance. The view must outlive the controller.
    explicit AppController(View& view);
    AppController(View& view, Options options);
    ~AppController() override;
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // ---- entry point, before the application object exists --------------------------------

    // Creates the "Schedules" folder, installs the support files when needed and checks the
    // requirements (the web engine only for a program with browser windows). An alert to show
    // before ending the program when any of them fails.
    static std::optional<Alert> entryPointChecks(bool needsWebEngine = true);
    static std::optional<Alert> createSchedulesFolder(const std::filesystem::path& supportFolder);
    static std::optional<Alert> installSupportFiles(const std::filesystem::path& supportFolder,
                                                    const std::filesystem::path& resourceFolder,
                                                    std::int64_t lastRunVersion,
                                                    std::int64_t runningVersion);
    // The composed "Sonquill requires %@%@%@ to run." text; empty when nothing is missing.
    static std::string requirementsMessage(bool mediaLibrariesMissing, bool webEngineMissing);
    static bool webEngineLoads();
    static bool mediaLibrariesLoad();

    // ---- start-up and shutdown --------------------------------------------------------------

    // Installs the capture engine; false (and the view told to quit) when it cannot.
    bool applicationDidFinishLaunching();
    // The quit question: true to quit now.
    bool applicationShouldTerminate();
    void applicationWillTerminate();
    void cleanup();
    // The application support folder, created when missing; nullopt (after the alert and the
    // quit) when there is none.
    std::optional<std::filesystem::path> applicationSupportFolder();

    // ---- browser ----------------------------------------------------------------------------

    // The browser history of the run: every browser window records its visits here once
    // start-up has loaded it from "history.plist" (it is then the shared store); saved back at
    // shutdown. Observers added before start-up see it load.
    WebHistory& history() { return history_; }
    // Computed once at the end of start-up; "" before.
    const std::string& applicationNameForUserAgent() const { return _applicationNameForUserAgent; }

    // ---- commands ---------------------------------------------------------------------------

    void newKWETask();
    void showDownloads();
    void showProgress();
    void repairAIFFRecording();
    void displayReleaseNotes();
    void displayLicense();
    void displayAcknowledgments();
    void displayHelp();
    void displayWebsite();
    void displayMailingList();
    void displaySonquillCalendars();

    // ---- recording --------------------------------------------------------------------------

    // Starts a session; false when its first file could not be made (the alert says why).
    // With a recording already running nothing changes and the answer is true.
    bool record();
    void recordSession();
    void recordSessionForAWhile(int minutes);
    void recordSessionForAWhileCallback() override;
    bool recordSessionWithDict(const plist::Dict& dict);
    void stop();
    void cancel();
    void splitNow();
    void pause();
    void mute();
    void updateDisplay();
    // A desktop notification, unless ShowDesktopNotifications is off.
    void notify(const DesktopNotice& notice);

    // Posted by the capture engine.
    void audioDeviceStart();
    void audioDeviceStop();
    void diskFullError();
    void diskError(std::int32_t status);
    // The writer gave up the live encoder of `segment` (the current one, or one finished since).
    void realTimeEncoderFailed(CaptureSegmentId segment);
    // The writer cut at a title change (SplitMethod 3) and went on in the standby file.
    void titleSplitMade(const CaptureTitleSplitResult& result);
    // The writer could not make the cut asked for; the segment goes on.
    void titleSplitDropped();

    // ---- scheduled recordings ---------------------------------------------------------------

    // Accepts a schedule dictionary: arms the start and stop at its absolute times and shows the
    // scheduling sheet. False, with the reason logged, when it is refused: a schedule pending or
    // a recording running already, no browser window, no dates, a stop not after the start, or
    // a span wholly in the past. Never waits on the user.
    bool scheduleRecordingWithDict(const plist::Dict& schedule);
    // The reason scheduleRecordingWithDict would give for refusing it; nullopt when accepted.
    std::optional<std::string> acceptSchedule(const plist::Dict& schedule);
    // Shows in one alert the scheduled recordings that alarms could not hand to any instance
    // since the list was last shown, and takes them off the list. Never waits on the user.
    void showMissedRecordings();
    // The Scheduler menu. `url`: the front browser window's address, else its address field.
    void newScheduledRecording(const std::string& url);
    void refreshScheduledRecordings();
    void muteAllScheduledRecordings();
    void unmuteAllScheduledRecordings();
    void syncScheduledRecordings();
    SchedulingSheetController& schedulingSheet();
    bool hasScheduledStartTimer() const { return scheduledStartTimer_ != nullptr; }
    bool hasScheduledStopTimer() const { return scheduledStopTimer_ != nullptr; }

    // The first firing of the on-the-dot split timer, in milliseconds from `nowSince1970`
    // (seconds since 1970, fractions allowed), for a period of `periodSeconds` (> 0): the next
    // multiple of the period counted from 1 January 2001 00:00:00 UTC, a full period away when
    // `now` stands exactly on one.
    static std::int64_t onTheDotDelayMilliseconds(double nowSince1970, std::uint32_t periodSeconds);

    // The image names of a display state (0..3): "actionbuttonLightBlue", "actionbuttonYellow",
    // "actionbuttonBlue", "actionbuttonRed".
    static std::string actionButtonImageName(int state);

    // The menus' view of the recording state, from the process-wide capture flags; the two
    // window facts come from the caller.
    static MenuValidation::State menuState(bool hasCurrentDocument, bool bookmarksWindowIsKey);

    // For tests and the shell: the job of the segment being recorded, if any, and its file
    // (null when encoding in real time or not recording).
    const std::optional<plist::Dict>& currentJob() const;
    AIFFRecordingFile* currentRecordingFile() const;
    // What the status bar shows of a running recording: how long the session and the current
    // segment have run (on the controller's clock) and where the segment goes. Nothing while
    // idle.
    // Splitting on title changes adds the segment's title (empty before the first one) and,
    // while a cut at a title change waits for the writer, how long until it is made.
    struct RecordingProgress {
        std::chrono::steady_clock::duration sessionElapsed{};
        std::chrono::steady_clock::duration segmentElapsed{};
        std::filesystem::path file;
        std::string trackTitle;
        std::optional<std::chrono::steady_clock::duration> nextSplitIn;
    };
    std::optional<RecordingProgress> recordingProgress();
    // When the scheduled recording now pending or running stops; nothing when none is.
    std::optional<std::chrono::system_clock::time_point> scheduledStopTime() const {
        return scheduledStopTimer_ ? scheduledStop_ : std::nullopt;
    }

    // Segments still closing or waiting for their encoder before their hand-over.
    int segmentsFinishing() const { return segmentsFinishing_; }
    bool hasSplitTimer() const;
    bool hasNoAudioTimer() const;
    // Tracks by song: the titles followed, the learned lags.
    TitleSplitController& titleSplits() { return *titles_; }

  private:
    class WriterObserver;

    RecordingSessionController& session();
    Clock& clock();
    EncoderPool& encoderPool();

    // What the next segment is: AIFF, or live with an encoder code.
    struct SegmentKind {
        bool realTime = false;
        std::int64_t encoder = -1;
        bool fits(const RecordingSegment& segment) const;
    };
    // How a segment that the writer has let go of ends.
    enum class Finish {
        HandOver, // to the encoder pool (deleted instead when it received no sample)
        Repair,   // after a writer failure: repaired and kept, not handed over
        Cancel,   // kept, or deleted with its emptied folders under CancelAndDelete
        Keep,     // closed and kept
        Discard,  // an unused standby: deleted
    };

    SegmentKind wantedSegmentKind() const;
    // A segment for `base`: its final file, or with `standby` its ".tmp" file(s). nullptr on
    // failure, after the disk-error alert, or with the message in *failure when given.
    std::unique_ptr<RecordingSegment> makeSegment(SegmentKind kind, const std::string& base,
                                                  bool standby, std::string* failure = nullptr);
    std::string _segmentSuffix(std::chrono::system_clock::time_point start);
    plist::Dict _makeJob(const RecordingSegment& segment, const std::string& desiredName,
                         std::chrono::system_clock::time_point start);
    // Points the capture writer at the current segment, with the file that takes over.
    void attachWriter();
    void _nameCurrentSegment();
    // Reads the download folder again for the segment about to be named and makes its folder
    // chain; keeps the earlier folder, with an alert, when the new chain cannot be made.
    void _followDownloadPath();
    // The split preferences changed: interval splitting chosen while recording starts at once.
    void splitPreferencesChanged();
    // The current segment's title changed: its name and tags follow.
    void retitleCurrentSegment();
    void _endSegment(std::unique_ptr<RecordingSegment> segment, Finish how);
    // Finishes the segment on the worker once the writer has let go of it. Samples the writer
    // put into its standby or fallback file before it let go come back to the main thread as a
    // part of their own, ended as `leftover` (as `how`, unless that is Discard).
    void _finishLater(std::unique_ptr<RecordingSegment> segment, Finish how,
                      Finish leftover = Finish::HandOver);
    // Names such a part as the next segment and ends it.
    void _keepLeftover(std::unique_ptr<RecordingSegment> rest, Finish how);
    // Rewrites the journal of recordings in progress from the segments held now.
    void journalChanged();
    // Hands a finished recording's job to the encoder pool and journals it until it has ended.
    void _pushToEncoderPool(plist::Dict job);
    // The pool has ended that job (done, failed or cancelled): it leaves the journal.
    void encodingJobEnded(const std::string& guid);
    // Repairs and hands over what an earlier run left in its journal (a crash, a kill).
    void recoverInterruptedRecordings(const std::filesystem::path& journalFolder);
    // Hands the job over on the main thread once `work` has run on the worker (and answered
    // true); the job stays in the journal until then.
    void _handOverAfter(std::function<bool()> work, plist::Dict job);
    bool _startNewRecording();
    void _launchSplitTimer();
    // The interval timer the preferences ask for: every so many minutes, or on the dot.
    void _startIntervalSplitTimer();
    void _startAutoSplitTimer();
    void _startOnTheDotTimer();
    void _removeAutoSplitTimer();
    void _fireAutoSplitTimer();
    void _startNoAudioTimer();
    void _fireNoAudioTimer();
    void _removeNoAudioTimer();
    void _splitRecording();
    void _stopRecordingAndConvert();
    void _stopRecording(Finish how);
    void _convertLastRecording(plist::Dict job);
    void _runAlertPanelForDiskError(const std::string& message);
    bool writerFailureAlreadyReported();
    void _closeSchedulingSheet(int returnCode);
    // A one-shot timer at an absolute wall-clock time: re-checked against the wall clock at
    // least every half minute, so that a suspend or a clock change does not move the
    // recording.
    void armAtWallTime(std::unique_ptr<DeadlineTimer>& timer,
                       std::chrono::system_clock::time_point when, void (AppController::*fire)());
    void _startScheduledRecording();
    void _stopScheduledRecording();
    void _scheduledRecordingSheetDidEnd(int returnCode);
    void muteScheduledRecordings(bool mute);
    void playerChanged();
    // Start-up steps that the browser and the update check fill in.
    void registerMediaHandlers();
    void applyPopUpPreference();
    void loadHistory();
    void saveHistory();
    void startUpdateCheck();
    void _computeApplicationNameForUserAgent();
    void openResource(const char* name);
    void openSitePage(const char* path);
    void openSiteAddress(const std::string& address);

    View& view_;
    Options options_;
    std::unique_ptr<RecordingSessionController> ownSession_;
    bool captureInstalled_ = false;
    std::shared_ptr<WriterObserver> writerObserver_; // the capture writer holds it weakly
    // The last command sent to the capture writer: a segment let go of before it may be closed
    // only once the writer has carried it out (waited for on the worker, never here).
    CaptureWriterTicket writerTicket_ = 0;
    std::unique_ptr<TitleSplitController> titles_;

    // Owned by the main thread. The capture writer refers to the current segment (and to the
    // standby's file, which takes over at the size limit) until attachWriter points it
    // elsewhere; a segment is let go of only after that.
    std::unique_ptr<DeadlineTimer> noAudioTimer_;
    std::unique_ptr<DeadlineTimer> autoSplitTimer_;
    // The split preferences autoSplitTimer_ was armed with (time method, minutes, minutes on the
    // dot): a change while recording takes effect at its next firing.
    std::tuple<std::int64_t, double, std::int64_t> autoSplitArmedWith_{};
    std::vector<std::uint64_t> splitPreferenceObservers_; // Defaults observer ids
    std::unique_ptr<DeadlineTimer> scheduledStartTimer_;
    std::unique_ptr<DeadlineTimer> scheduledStopTimer_;
    std::unique_ptr<SchedulingSheetController> ownSheet_;
    std::unique_ptr<RecordingSegment> current_;
    std::unique_ptr<RecordingSegment> standby_;
    bool realTimeFailed_ = false; // a live encoder failed in this session: AIFF from then on
    int segmentsFinishing_ = 0;
    std::unique_ptr<RecordingJournal> journal_; // null until start-up found the support folder
    std::vector<std::string> journalFolders_;   // download folders recorded into, for the journal
    std::map<std::string, plist::Dict> encoding_; // handed to the pool, by GUID, until it ends
    // Writes the journal (files and folders synced) off the main thread, in order; joined before
    // journal_ goes, so the last state is on disk when the journal closes.
    WorkQueue journalWriter_{"snq-journal"};
    std::map<int, plist::Dict> handingOver_;    // finishing on the worker, not yet handed over
    int nextHandOver_ = 0;
    bool _isCancelled = false;
    bool diskErrorShown_ = false;        // a disk-error alert was shown since the session started
    std::string refusedRecordingFolder_; // said once in this session: could not be made
    bool removedFileShown_ = false; // said once in this session: a file being recorded was removed
    // When the session and the current segment began, on the controller's clock.
    std::chrono::steady_clock::time_point sessionStarted_{};
    std::chrono::steady_clock::time_point segmentStarted_{};
    std::optional<std::chrono::system_clock::time_point> scheduledStop_; // with its stop timer

    WebHistory history_;
    bool historyLoaded_ = false; // only a loaded history is written back
    static constexpr unsigned kHistorySaveDelaySeconds = 2;
    WebHistory::ObserverId historyObserver_ = 0;
    unsigned historySaveSource_ = 0; // the pending save of a change; 0: none
    bool mergingHistory_ = false;    // changes told during a save need no save of their own
    std::string _applicationNameForUserAgent;

    // The current stream player, watched for a station lost or back during a recording.
    std::uint64_t playerObserver_ = 0;
    std::string playerState_; // its state's name when last seen

    std::shared_ptr<int> alive_; // expires with the controller; posted hand-overs check it
    WorkQueue finisher_{"snq-finisher"}; // last: its work may still post back until it is joined
};

} // namespace snq
