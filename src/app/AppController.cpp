// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppController.h"

#include "platform/core/Defaults.h"
#include "platform/core/FileReference.h"
#include "platform/core/I18n.h"
#include "platform/core/LocalTime.h"
#include "platform/core/Guarded.h"
#include "platform/core/Log.h"
#include "platform/core/MainThread.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "support/MRWFFileManagerExtensions.h"
#include "support/MRWFStringExtensions.h"
#include "platform/player/NowPlaying.h"
#include "platform/player/PlayerModule.h"
#include "app/DeadlineTimer.h"
#include "app/FilenameManager.h"
#include "app/PrefsController.h"
#include "app/RecordingJournal.h"
#include "app/RecordingSegment.h"
#include "app/TitleSplitController.h"
#include "capture/AIFFRecordingFile.h"
#include "capture/AIFFRepair.h"
#include "capture/capture_flags.h"
#include "capture/coreaudio_patch.h"
#include "capture/coreaudio_writer.h"
#include "encoding/EncoderPool.h"
#include "encoding/EncoderTable.h"
#include "platform/core/PreferenceKeys.h"
#include "scheduling/ScheduleRequest.h"
#include "scheduling/MissedRecordings.h"
#include "scheduling/SchedulerController.h"
#include "scheduling/SchedulingSheetController.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <stdio.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
}

namespace fs = std::filesystem;

namespace snq {

namespace {

AppController* gSharedAppController = nullptr; // main thread only

// Seconds from 1 January 1970 to 1 January 2001, both UTC.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

// The product's web site and the maker's; the help, web-site, mailing-list and calendar
// commands open pages below them.
constexpr const char* kProductSite = "https://sonquill.org/";
constexpr const char* kMakerSite = "https://sonquill.org/";

// The calendar launcher's description and its library, which the launcher
// (libexec/sonquill/SNQiCalHelper) runs from the support folder. Times of events are converted
// by the launcher's library itself, so there is no separate time-zone script.
constexpr const char* kSupportFiles[] = {"SNQiCalHelper.app", "SNQCoreLibrary.scpt"};

std::string format(const char* fmt, const std::string& argument) {
    // The localized texts carry one "%s" where the design's texts carry "%@".
    const int size = std::snprintf(nullptr, 0, fmt, argument.c_str());
    std::string out(size > 0 ? std::size_t(size) : 0, '\0');
    std::snprintf(out.data(), out.size() + 1, fmt, argument.c_str());
    return out;
}

std::string format(const char* fmt, int number) {
    const int size = std::snprintf(nullptr, 0, fmt, number);
    std::string out(size > 0 ? std::size_t(size) : 0, '\0');
    std::snprintf(out.data(), out.size() + 1, fmt, number);
    return out;
}

// The preferences an interval split timer is armed from.
std::tuple<std::int64_t, double, std::int64_t> autoSplitSettings() {
    Defaults& defaults = Defaults::shared();
    return {defaults.integerForKey(prefkey::kSplitTimeMethod),
            defaults.doubleForKey(prefkey::kAutoSplitMinutes),
            defaults.integerForKey(prefkey::kSplitOnTheDotMinutes)};
}

int localYear(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local.tm_year + 1900;
}

// Moves a file without ever replacing another one: a move onto an existing name fails, as the
// platform's file manager does, so a hand-over never overwrites an earlier recording.
bool moveWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    log::warning("could not move %s to %s: %s", from.c_str(), to.c_str(), std::strerror(errno));
    return false;
}

std::optional<fs::path> resolveAlias(const plist::Dict& job) {
    auto it = job.find(jobkey::kAlias);
    if (it == job.end())
        return std::nullopt;
    auto ref = FileReference::fromValue(it->second);
    return ref ? ref->resolve() : std::nullopt;
}

// Copies a file or a folder with its contents. The copy is made beside the target under a
// temporary name and only then takes the target's place, so a failed copy leaves the old one.
bool copyRecursively(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const fs::path partial = to.parent_path() / (to.filename().string() + ".partial");
    fs::remove_all(partial, ec);
    ec.clear();
    fs::copy(from, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (!ec) {
        std::error_code ignored;
        fs::remove_all(to, ignored);
        fs::rename(partial, to, ec);
    }
    if (ec) {
        log::error("could not copy %s to %s: %s", from.c_str(), to.c_str(), ec.message().c_str());
        std::error_code ignored;
        fs::remove_all(partial, ignored);
    }
    return !ec;
}

} // namespace

// The capture writer's reports, already posted to the main thread, handed to the controller.
class AppController::WriterObserver final : public CaptureWriterObserver {
  public:
    explicit WriterObserver(AppController& controller) : controller_(controller) {}
    // A report about a segment finished since (the split it asks for has been made, or the
    // recording ended) changes nothing: what the writer put into that segment's standby is
    // dealt with when the segment is finished.
    void splitNow(CaptureSegmentId segment) override {
        if (isCurrent(segment))
            controller_.splitNow();
    }
    void diskFullError(CaptureSegmentId) override { controller_.diskFullError(); }
    void diskError(CaptureSegmentId, OSStatus status) override { controller_.diskError(status); }
    void realTimeEncoderFailed(CaptureSegmentId segment) override {
        controller_.realTimeEncoderFailed(segment);
    }
    void titleSplit(CaptureSegmentId segment, const CaptureTitleSplitResult& result) override {
        if (isCurrent(segment))
            controller_.titleSplitMade(result);
        else
            log::info("title split of a segment already finished; nothing more to do");
    }
    void titleSplitDropped(CaptureSegmentId) override { controller_.titleSplitDropped(); }

  private:
    bool isCurrent(CaptureSegmentId segment) const {
        return controller_.current_ && controller_.current_->id() == segment;
    }
    AppController& controller_;
};

// ---- creation -------------------------------------------------------------------------------

AppController* AppController::sharedInstance() {
    return gSharedAppController;
}

AppController::AppController(View& view) : AppController(view, Options{}) {}

AppController::AppController(View& view, Options options)
    : view_(view), options_(options), alive_(std::make_shared<int>(0)) {
    gSharedAppController = this;
    PrefsController::initialize();
    std::filesystem::path lagFile;
    if (auto folder = findSystemFolderType(kApplicationSupportFolderType, kUserDomain))
        lagFile = *folder / "sonquill" / "TitleLag.plist";
    titles_ = std::make_unique<TitleSplitController>(
        TitleSplitController::Host{[this] { return current_ && current_->isLive(); },
                                   [this] { splitNow(); }, [this] { retitleCurrentSegment(); }},
        std::move(lagFile));
    playerObserver_ = NowPlaying::shared().addObserver([this] { playerChanged(); });
    for (const char* key : {prefkey::kSplitMethod, prefkey::kSplitTimeMethod,
                            prefkey::kAutoSplitMinutes, prefkey::kSplitOnTheDotMinutes})
        splitPreferenceObservers_.push_back(Defaults::shared().observe(
            key, [this](std::string_view) { splitPreferencesChanged(); }));
}

AppController::~AppController() {
    NowPlaying::shared().removeObserver(playerObserver_);
    for (const std::uint64_t id : splitPreferenceObservers_)
        Defaults::shared().removeObserver(id);
    finisher_.drain();
    if (journal_)
        encoderPool().setJobEndedHandler({});
    alive_.reset(); // hand-overs posted by the finisher from now on are dropped
    noAudioTimer_.reset();
    autoSplitTimer_.reset();
    scheduledStartTimer_.reset();
    scheduledStopTimer_.reset();
    if (captureInstalled_)
        capture_clear_device_observer();
    writerObserver_.reset(); // the writer's weak reference expires with it
    if (options_.session != nullptr && options_.session->delegate() == this)
        options_.session->setDelegate(nullptr);
    if (gSharedAppController == this)
        gSharedAppController = nullptr;
    if (WebHistory::optionalSharedHistory() == &history_)
        WebHistory::setOptionalSharedHistory(nullptr);
    if (historySaveSource_ != 0)
        g_source_remove(historySaveSource_);
    if (historyObserver_ != 0)
        history_.removeObserver(historyObserver_);
}

RecordingSessionController& AppController::session() {
    if (options_.session == nullptr) {
        ownSession_ = std::make_unique<RecordingSessionController>(
            std::make_unique<RecordingSessionController::NamesOnlyView>());
        options_.session = ownSession_.get();
    }
    return *options_.session;
}

Clock& AppController::clock() {
    return options_.clock != nullptr ? *options_.clock : Clock::mainLoop();
}

EncoderPool& AppController::encoderPool() {
    return options_.encoderPool != nullptr ? *options_.encoderPool : EncoderPool::sharedInstance();
}

// ---- entry point ------------------------------------------------------------------------------

std::optional<AppController::Alert> AppController::entryPointChecks(bool needsWebEngine) {
    // The preferences of an older version are taken over inside Defaults::shared().
    Defaults& defaults = Defaults::shared();

    auto userSupport = findSystemFolderType(kApplicationSupportFolderType, kUserDomain);
    if (!userSupport)
        return Alert{Alert::Style::Critical,
                     _("Alert"),
                     _("Can't find application support folder"),
                     {_("Quit")}};
    const fs::path supportFolder = *userSupport / "sonquill";
    if (auto alert = createSchedulesFolder(supportFolder))
        return alert;

    // The version that ran last is read before this run stores its own (AppController's
    // creation does that).
    const std::int64_t lastRun =
        std::strtoll(defaults.stringForKey(prefkey::kBundleVersion).c_str(), nullptr, 10);
    const std::int64_t running = std::strtoll(resources::bundleVersion().c_str(), nullptr, 10);
    if (auto alert =
            installSupportFiles(supportFolder, resources::shareDir() / "Scripts", lastRun, running))
        return alert;

    const bool media = mediaLibrariesLoad();
    // The instance without windows never loads the web engine.
    const bool web = !needsWebEngine || webEngineLoads();
    if (!media || !web)
        return Alert{Alert::Style::Informational,
                     _("Sonquill System Requirements"),
                     requirementsMessage(!media, !web),
                     {_("Okay")}};
    return std::nullopt;
}

std::optional<AppController::Alert>
AppController::createSchedulesFolder(const fs::path& supportFolder) {
    const fs::path schedules = supportFolder / "Schedules";
    if (createDirectoriesAtPath(schedules))
        return std::nullopt;
    return Alert{Alert::Style::Informational,
                 "Sonquill",
                 format(_("Folder \"%s\" could not be created"), schedules.string()),
                 {_("Okay")}};
}

std::optional<AppController::Alert>
AppController::installSupportFiles(const fs::path& supportFolder, const fs::path& resourceFolder,
                                   std::int64_t lastRunVersion, std::int64_t runningVersion) {
    bool allPresent = true;
    for (const char* name : kSupportFiles) {
        std::error_code ec;
        allPresent = allPresent && fs::exists(fs::symlink_status(supportFolder / name, ec));
    }
    if (allPresent && lastRunVersion >= runningVersion)
        return std::nullopt;

    // A resource that is not there fails as its copy would: the installation is damaged.
    for (const char* name : kSupportFiles) {
        const fs::path source = resourceFolder / name;
        std::error_code ec;
        if (!fs::exists(source, ec) || !copyRecursively(source, supportFolder / name)) {
            if (!fs::exists(source, ec))
                log::error("support file %s is not among the resources", source.c_str());
            return Alert{Alert::Style::Informational,
                         "Sonquill",
                         format(_("Could not create file \"%s\""), std::string(name)),
                         {_("Okay")}};
        }
    }
    return std::nullopt;
}

std::string AppController::requirementsMessage(bool mediaLibrariesMissing, bool webEngineMissing) {
    if (!mediaLibrariesMissing && !webEngineMissing)
        return {};
    const std::string media = mediaLibrariesMissing ? _("FFmpeg libraries") : "";
    const std::string both = mediaLibrariesMissing && webEngineMissing ? _(" and ") : "";
    const std::string web = webEngineMissing ? _("WebKitGTK (webkit2gtk-4.1)") : "";
    std::string text = _("Sonquill requires %s%s%s to run.");
    // Three "%s" in the translated text, filled in order.
    std::string out;
    const std::string* parts[] = {&media, &both, &web};
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's' && next < 3) {
            out += *parts[next++];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool AppController::webEngineLoads() {
    // Tried once per process, as the program only needs to know whether it can show pages.
    static const bool loads = [] {
        void* handle = ::dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) {
            log::error("web engine not found: %s", ::dlerror());
            return false;
        }
        return true; // kept loaded: the browser windows use it
    }();
    return loads;
}

bool AppController::mediaLibrariesLoad() {
    // The capture engine's libraries are loaded with the program. The player's (FFmpeg's
    // demuxers and decoders, and the many libraries they need) come with the player module on
    // the first play, so here they only have to be there: the module, and the libraries beside
    // the loaded ones (or loaded already).
    static const bool loads = [] {
        const std::string swresample =
            "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR);
        const std::string loaded[] = {
            "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR),
            swresample,
        };
        void* handle = nullptr;
        for (const auto& name : loaded) {
            handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
            if (handle == nullptr)
                handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
            if (handle == nullptr) {
                log::error("media library %s not found: %s", name.c_str(), ::dlerror());
                return false;
            }
        }
        Dl_info where{};
        void* symbol = ::dlsym(handle, "swresample_version");
        const fs::path folder =
            symbol != nullptr && ::dladdr(symbol, &where) != 0 && where.dli_fname != nullptr
                ? fs::path(where.dli_fname).parent_path()
                : fs::path();
        const std::string deferred[] = {
            "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR),
            "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR),
        };
        std::error_code ec;
        for (const auto& name : deferred) {
            if (!(!folder.empty() && fs::exists(folder / name, ec)) &&
                ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD) == nullptr) {
                log::error("media library %s not found beside %s", name.c_str(),
                           swresample.c_str());
                return false;
            }
        }
        if (!fs::exists(PlayerModule::modulePath(), ec)) {
            log::error("the player module %s is missing", PlayerModule::modulePath().c_str());
            return false;
        }
        return true;
    }();
    return loads;
}

// ---- start-up and shutdown --------------------------------------------------------------------

bool AppController::applicationDidFinishLaunching() {
    // A write into a pipe whose reader has gone (an encoder that died) fails with EPIPE instead
    // of ending the program.
    std::signal(SIGPIPE, SIG_IGN);

    // The capture engine, in this order; the program cannot record without any part of it.
    if (capture_install_patches() != 0) {
        log::error("the audio device functions could not be patched");
        view_.terminate();
        return false;
    }
    if (capture_converter_setup() != 0) {
        log::error("the capture converter could not be set up");
        view_.terminate();
        return false;
    }
    if (capture_writer_start() != 0) {
        log::error("the capture writer could not be started");
        capture_converter_dispose();
        view_.terminate();
        return false;
    }
    captureInstalled_ = true;
    // The engine's threads post these; they run here on the main loop, in posting order.
    capture_set_device_observer({[this] { audioDeviceStart(); }, [this] { audioDeviceStop(); }});
    writerObserver_ = std::make_shared<WriterObserver>(*this);
    capture_writer_set_observer(writerObserver_);

    if (auto support = findSystemFolderType(kApplicationSupportFolderType, kUserDomain)) {
        const fs::path journals = *support / "sonquill" / "Recordings in progress";
        journal_ = std::make_unique<RecordingJournal>(journals, ::getpid());
        encoderPool().setJobEndedHandler(
            [this, alive = std::weak_ptr<int>(alive_)](const std::string& guid) {
                postToMainThread([this, guid, alive] {
                    if (!alive.expired())
                        encodingJobEnded(guid);
                });
            });
        recoverInterruptedRecordings(journals);
    }

    registerMediaHandlers();
    applyPopUpPreference();
    loadHistory();
    startUpdateCheck();
    _computeApplicationNameForUserAgent();
    updateDisplay();
    return true;
}

void AppController::registerMediaHandlers() {
    // Nothing to register: every browser view checks a response's MIME type against the media
    // handlers' lists when it decides on the response.
}

void AppController::applyPopUpPreference() {
    if (options_.browser != nullptr)
        options_.browser->applyPopUpPreference();
}

void AppController::loadHistory() {
    // A missing or unreadable file leaves the history empty; nothing is reported.
    if (!history_.loadFromFile(WebHistory::standardFile()))
        log::info("no browser history read from %s", WebHistory::standardFile().c_str());
    historyLoaded_ = true;
    WebHistory::setOptionalSharedHistory(&history_);
    // Every change is written soon after, a burst of them once: a crash loses at most the last
    // seconds, and the file is merged, so instances side by side keep each other's visits.
    historyObserver_ = history_.addObserver([this](WebHistory::Notification, const auto&) {
        if (mergingHistory_ || historySaveSource_ != 0)
            return;
        historySaveSource_ = g_timeout_add_seconds(
            kHistorySaveDelaySeconds,
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<AppController*>(data);
                self->historySaveSource_ = 0;
                self->saveHistory();
                return G_SOURCE_REMOVE;
            },
            this);
    });
}

void AppController::saveHistory() {
    if (historySaveSource_ != 0) {
        g_source_remove(historySaveSource_);
        historySaveSource_ = 0;
    }
    // Errors are ignored; a run that never loaded the history does not overwrite the file.
    if (!historyLoaded_)
        return;
    mergingHistory_ = true; // what the merge takes in is on disk already
    const bool saved = history_.mergeAndSaveToFile(WebHistory::standardFile());
    mergingHistory_ = false;
    if (!saved)
        log::warning("the browser history could not be saved to %s",
                     WebHistory::standardFile().c_str());
}

void AppController::_computeApplicationNameForUserAgent() {
    if (options_.browser != nullptr)
        _applicationNameForUserAgent = options_.browser->applicationNameForUserAgent();
}

void AppController::startUpdateCheck() {
    if (options_.silentUpdateCheck && Defaults::shared().boolForKey(prefkey::kAutoVersionCheck))
        options_.silentUpdateCheck();
}

bool AppController::applicationShouldTerminate() {
    EncoderPool& pool = encoderPool();
    const int n = int(pool.count()) + (pool.isEncoding() ? 1 : 0);
    if (n > 0) {
        const int answer = view_.runAlert(
            {Alert::Style::Informational,
             "Sonquill",
             format(ngettext("%d Recording being processed.\n\nAre you sure you want to quit?",
                             "%d Recordings being processed.\n\nAre you sure you want to quit?", n),
                    n),
             {_("No"), _("Yes")}});
        if (answer != 1)
            return false;
        pool.terminate();
        return true;
    }
    if (gIsRecording.load() != 0 && current_ && current_->job()) {
        const int answer = view_.runAlert(
            {Alert::Style::Informational,
             "Sonquill",
             _("Current recording will be deleted.\n\nAre you sure you want to quit?"),
             {_("No"), _("Yes")}});
        return answer == 1;
    }
    return true;
}

void AppController::applicationWillTerminate() {
    cleanup();
}

void AppController::cleanup() {
    if (gIsRecording.load() != 0) {
        // An unfinished recording is closed and never handed over.
        noAudioTimer_.reset();
        autoSplitTimer_.reset();
        _stopRecording(Finish::Cancel);
    }
    // A pending schedule ends with the program; the launcher starts another instance for the
    // next one.
    scheduledStartTimer_.reset();
    scheduledStopTimer_.reset();
    gIsScheduled.store(0);
    // Encoders finish their files and repairs end before the program does.
    finisher_.drain();
    if (captureInstalled_) {
        capture_clear_device_observer();
        writerObserver_.reset();
        capture_writer_stop();
        capture_converter_dispose();
        captureInstalled_ = false;
    }
    saveHistory();
    view_.displayRecordingState(
        {0, actionButtonImageName(0), actionButtonImageName(0) + "Light", false});
}

std::optional<fs::path> AppController::applicationSupportFolder() {
    auto folder = findSystemFolderType(kApplicationSupportFolderType, kUserDomain);
    if (!folder) {
        view_.runAlert({Alert::Style::Critical,
                        _("Alert"),
                        _("Can't find application support folder"),
                        {_("Quit")}});
        view_.terminate();
        return std::nullopt;
    }
    fs::path path = *folder / "sonquill";
    if (!createDirectoriesAtPath(path))
        log::error("could not create the application support folder %s", path.c_str());
    return path;
}

// ---- commands ----------------------------------------------------------------------------------

void AppController::newKWETask() {
    // Another instance of the program's executable, with no arguments. setsid -f starts it in a
    // session of its own and returns at once, so it outlives this instance and is not its child.
    const fs::path program = resources::prefix() / "bin" / "sonquill";
    auto setsid = resources::findOnPath("setsid");
    if (!setsid) {
        log::error("setsid not found; no further instance started");
        return;
    }
    // Its output goes where this instance's goes; no pipe stays tied to it.
    Process launcher;
    Process::Options options;
    options.argv = {setsid->string(), "-f", program.string()};
    options.in = Process::Stdio::Null;
    std::string error;
    const bool started = launcher.start(options, &error);
    const Process::ExitStatus status = started ? launcher.wait() : Process::ExitStatus{};
    if (!started || !status.exited || status.code != 0)
        log::error("could not start another instance of %s: %s", program.c_str(), error.c_str());
}

void AppController::showDownloads() {
    FilenameManager& names = FilenameManager::sharedInstance();
    std::error_code ec;
    const fs::path recording = names.recordingPath();
    if (!recording.empty() && fs::is_directory(recording, ec)) {
        view_.openFile(recording);
        return;
    }
    names.resetDownloadPath();
    if (!names.downloadPath().empty() && fs::is_directory(names.downloadPath(), ec))
        view_.openFile(names.downloadPath());
}

void AppController::showProgress() {
    view_.showProgressWindow();
}

void AppController::repairAIFFRecording() {
    view_.showRepairPanel();
}

void AppController::openResource(const char* name) {
    if (auto path = resources::resource(std::string("help/") + name))
        view_.showPage(*path);
    else
        log::warning("help page %s is not installed", name);
}

void AppController::openSitePage(const char* path) {
    openSiteAddress(std::string(kProductSite) + path);
}

void AppController::openSiteAddress(const std::string& address) {
    if (!view_.networkAvailable()) {
        Alert alert;
        alert.style = Alert::Style::Informational;
        alert.title = _("No Network Connection");
        alert.message = _("This page is on Sonquill's web site, which needs a network "
                          "connection. The user guide, the release notes and the licence are "
                          "in the Help menu and need none.");
        alert.buttons = {_("OK")};
        view_.showAlert(alert);
        return;
    }
    view_.openURL(address);
}

// The user guide, the release notes, the licence and the credits are installed with the
// program (share/sonquill/help) and shown in its own browser window.
void AppController::displayReleaseNotes() {
    openResource("release-notes.html");
}
void AppController::displayLicense() {
    openResource("license.html");
}
void AppController::displayAcknowledgments() {
    openResource("acknowledgments.html");
}
void AppController::displayHelp() {
    openResource("index.html");
}
void AppController::displayWebsite() {
    openSitePage("index.html");
}
void AppController::displayMailingList() {
    openSiteAddress(std::string(kMakerSite) + "lists");
}
void AppController::displaySonquillCalendars() {
    openSitePage("calendars/index.php");
}

// ---- starting a session ------------------------------------------------------------------------

bool AppController::record() {
    if (gIsRecording.load() != 0) {
        // The writer is using this session's files; one session at a time.
        log::warning("record: a recording is already running");
        return true;
    }
    // Nothing captured before this moment may reach the new file.
    capture_writer_reset_ring();
    diskErrorShown_ = false;
    realTimeFailed_ = false;
    refusedRecordingFolder_.clear();
    removedFileShown_ = false;

    RecordingSessionController& names = session();
    std::vector<std::string> folders;
    if (gIsScheduled.load() != 0) {
        folders = names.recordingPathComponents();
    } else {
        const auto now = std::chrono::system_clock::now();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
            1000;
        char millis[8];
        std::snprintf(millis, sizeof millis, "%03lldms", static_cast<long long>(ms));
        // The last folder is unique to the millisecond.
        folders = {_("Sessions"),
                   names.broadcasterName(),
                   names.showName(),
                   formatLocalTime(now, "%Y"),
                   formatLocalTime(now, "%B"),
                   formatLocalTime(now, "%d %b, %A, %I.%M%p ") + millis};
    }
    FilenameManager& files = FilenameManager::sharedInstance();
    files.resetPaths();
    files.setExtraPathComponents(std::move(folders));
    titles_->sessionStarted();

    const bool started = _startNewRecording();
    if (started && gIsScheduled.load() != 0)
        notify(DesktopNotices::scheduledRecordingStarted(names.broadcasterName()));
    _launchSplitTimer();
    updateDisplay();
    return gIsRecording.load() != 0;
}

void AppController::recordSession() {
    RecordingSessionController& names = session();
    names.setDelegate(nullptr);
    names.setRecordAction([this] { record(); });
    names.showWindow();
}

void AppController::recordSessionForAWhile(int minutes) {
    RecordingSessionController& names = session();
    names.setDuration(minutes);
    names.setDelegate(this);
    if (minutes != 0)
        names.showWindow();
    else
        names.showWindowAndDurationSheet();
}

void AppController::recordSessionForAWhileCallback() {
    RecordingSessionController& names = session();
    if (names.duration() <= 0) {
        log::info("a timed recording of 0 minutes schedules nothing");
        return;
    }
    const auto length = std::chrono::duration_cast<std::chrono::seconds>(
        options_.timedRecordingMinute * names.duration());
    const plist::Dict schedule = ScheduleRequest::timedRecording(
        clock().wallNow(), length, names.broadcasterName(), names.showName(), names.djName());
    // The user is there: a refusal is said, in a panel that does not wait.
    if (auto refused = acceptSchedule(schedule))
        view_.showAlert({Alert::Style::Warning, _("Scheduler Error"), *refused, {_("Okay")}});
}

bool AppController::recordSessionWithDict(const plist::Dict& dict) {
    RecordingSessionController& names = session();
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = dict.find(key);
        return it != dict.end() ? it->second.toString() : std::nullopt;
    };
    if (auto v = text("broadcastername"))
        names.setBroadcasterName(*v);
    if (auto v = text("showname"))
        names.setShowName(*v);
    if (auto v = text("djname"))
        names.setDJName(*v);
    return record();
}

// ---- scheduled recordings -------------------------------------------------------------------

SchedulingSheetController& AppController::schedulingSheet() {
    if (options_.schedulingSheet == nullptr) {
        ownSheet_ = std::make_unique<SchedulingSheetController>(
            std::make_unique<SchedulingSheetController::StateOnlyView>());
        options_.schedulingSheet = ownSheet_.get();
    }
    return *options_.schedulingSheet;
}

bool AppController::scheduleRecordingWithDict(const plist::Dict& schedule) {
    auto refused = acceptSchedule(schedule);
    return !refused;
}

std::optional<std::string> AppController::acceptSchedule(const plist::Dict& schedule) {
    auto refuse = [](std::string reason) {
        log::warning("scheduled recording refused: %s", reason.c_str());
        return std::optional<std::string>(std::move(reason));
    };
    // One schedule per instance; and a recording the user started is not taken over by one.
    if (gIsScheduled.load() != 0)
        return refuse(_("A scheduled recording is already pending or running."));
    if (gIsRecording.load() != 0)
        return refuse(_("A recording is running already."));
    SchedulingSheetController& sheet = schedulingSheet();
    if (!sheet.hasWindowForSheet())
        return refuse(_("No browser window is open to record the schedule in."));
    std::string error;
    auto request = ScheduleRequest::fromDict(schedule, &error);
    if (!request)
        return refuse(error);
    const auto wallNow = clock().wallNow();
    if (auto reason = request->refusal(wallNow))
        return refuse(*reason);

    // The names as the session window keeps them (placeholders for empty ones, no ":" or "/").
    RecordingSessionController& names = session();
    names.setBroadcasterName(request->broadcasterName);
    names.setShowName(request->showName);
    names.setDJName(request->djName);
    const std::string broadcaster = names.broadcasterName();
    const std::string show = names.showName();
    names.setRecordingPathComponents(request->recordingPathComponents(broadcaster, show));

    gIsScheduled.store(1);
    gIsReserved.store(0);
    armAtWallTime(scheduledStartTimer_, request->from, &AppController::_startScheduledRecording);
    sheet.beginSheet([this](int returnCode) { _scheduledRecordingSheetDidEnd(returnCode); });
    sheet.setCancelState(false);
    sheet.setCloseWindowState(request->closeWindow);
    sheet.setStartLabel(ScheduleRequest::sheetTimeLabel(request->from));
    sheet.setStopLabel(ScheduleRequest::sheetTimeLabel(request->to));
    sheet.setNameLabel(ScheduleRequest::nameLabel(broadcaster, show, names.djName()));
    armAtWallTime(scheduledStopTimer_, request->to, &AppController::_stopScheduledRecording);
    scheduledStop_ = request->to;
    log::info("scheduled recording of %s - %s accepted", broadcaster.c_str(), show.c_str());
    updateDisplay();
    return std::nullopt;
}

void AppController::armAtWallTime(std::unique_ptr<DeadlineTimer>& timer,
                                  std::chrono::system_clock::time_point when,
                                  void (AppController::*fire)()) {
    constexpr auto kRecheck = std::chrono::seconds(30);
    const auto remaining =
        std::max(when - clock().wallNow(), std::chrono::system_clock::duration::zero());
    const auto wait = std::min<Clock::TimePoint::duration>(
        std::chrono::duration_cast<Clock::TimePoint::duration>(remaining), kRecheck);
    // A time already past fires from the main loop as soon as it turns, never inside the call
    // that accepted the schedule.
    timer = std::make_unique<DeadlineTimer>(
        clock(), clock().now() + wait, DeadlineTimer::Duration::zero(), [this, &timer, when, fire] {
            // Copied first: re-arming or the handler replaces this timer and its function.
            AppController* self = this;
            std::unique_ptr<DeadlineTimer>& slot = timer;
            const auto at = when;
            const auto handler = fire;
            if (self->clock().wallNow() < at)
                self->armAtWallTime(slot, at, handler);
            else
                (self->*handler)();
        });
}

void AppController::_startScheduledRecording() {
    scheduledStartTimer_.reset();
    // gIsScheduled is set: the recording takes the schedule's folders and its jobs are marked
    // as scheduled.
    record();
}

void AppController::_stopScheduledRecording() {
    // A stop while pending cancels the start: nothing is recorded.
    scheduledStartTimer_.reset();
    scheduledStopTimer_.reset();
    stop();
    // The sheet ends with 0 (its handler then does nothing) and closes its browser window when
    // asked; also when the user closed that window first, the handler is let go of.
    schedulingSheet().endAtScheduledStop();
    gIsScheduled.store(0);
    updateDisplay();
}

void AppController::_scheduledRecordingSheetDidEnd(int returnCode) {
    // 0 comes from the schedule's own stop, which is under way.
    if (returnCode >= 0 || !scheduledStopTimer_)
        return;
    if (returnCode == SchedulingSheetController::kCancelled)
        _isCancelled = true; // the stop discards the recording, as Cancel does
    _stopScheduledRecording();
}

void AppController::showMissedRecordings() {
    const fs::path folder = MissedRecordings::standardFolder();
    if (folder.empty())
        return;
    MissedRecordings missed(folder);
    const std::vector<MissedRecordings::Entry> entries = missed.take();
    if (entries.empty())
        return;
    view_.showAlert({Alert::Style::Warning,
                     MissedRecordings::alertTitle(entries.size()),
                     MissedRecordings::alertText(entries),
                     {_("Okay")}});
}

void AppController::newScheduledRecording(const std::string& url) {
    if (options_.scheduler != nullptr)
        options_.scheduler->showWindowForURL(url);
    else
        log::warning("no Scheduler window in this program");
}

void AppController::refreshScheduledRecordings() {
    if (options_.scheduler == nullptr) {
        log::warning("no scheduler in this program; nothing refreshed");
        return;
    }
    view_.showBusyPanel(_("Refreshing Sonquill calendar in iCal..."));
    options_.scheduler->refresh([this, alive = std::weak_ptr<int>(alive_)](bool) {
        if (!alive.expired())
            view_.hideBusyPanel();
    });
}

void AppController::muteScheduledRecordings(bool mute) {
    if (options_.scheduler == nullptr) {
        log::warning("no scheduler in this program; no event changed");
        return;
    }
    view_.showBusyPanel(_("Updating Sonquill calendar in iCal..."));
    options_.scheduler->muteAllEvents(mute, [this, alive = std::weak_ptr<int>(alive_)](bool) {
        if (!alive.expired())
            view_.hideBusyPanel();
    });
}

void AppController::muteAllScheduledRecordings() {
    muteScheduledRecordings(true);
}

void AppController::unmuteAllScheduledRecordings() {
    muteScheduledRecordings(false);
}

void AppController::syncScheduledRecordings() {
    if (options_.scheduler != nullptr)
        options_.scheduler->sync();
}

// ---- segments ----------------------------------------------------------------------------------

AppController::SegmentKind AppController::wantedSegmentKind() const {
    Defaults& defaults = Defaults::shared();
    const std::int64_t encoder = defaults.integerForKey(prefkey::kEncoder);
    const EncoderInfo* entry = encoderInfo(encoder);
    // After a live encoder failed, the session goes on in AIFF and is encoded afterwards.
    const bool realTime = !realTimeFailed_ && defaults.boolForKey(prefkey::kRealTimeEncoding) &&
                          entry != nullptr && entry->realTime;
    return {realTime, realTime ? encoder : -1};
}

bool AppController::SegmentKind::fits(const RecordingSegment& segment) const {
    return realTime ? segment.isLive() && segment.encoderCode() == encoder : !segment.isLive();
}

std::unique_ptr<RecordingSegment> AppController::makeSegment(SegmentKind kind,
                                                             const std::string& base, bool standby,
                                                             std::string* failure) {
    std::string message;
    std::unique_ptr<RecordingSegment> segment;
    if (kind.realTime) {
        bool encoderFailed = false;
        segment =
            RecordingSegment::live(kind.encoder, standby ? base + ".tmp" : base, &encoderFailed);
        if (!segment)
            message = encoderFailed ? _("Real-time encoder failed to launch")
                                    : format("Could not create file \"%s\"", base + ".tmp");
    } else {
        const fs::path path = base + (standby ? ".tmp" : ".aiff");
        segment = RecordingSegment::aiff(path);
        // A file the recording file cannot initialise is as unusable as one not created.
        if (!segment)
            message = format("Could not create file \"%s\"", path.string());
    }
    if (!segment) {
        if (failure != nullptr)
            *failure = message;
        else
            _runAlertPanelForDiskError(message);
    }
    return segment;
}

std::string AppController::_segmentSuffix(std::chrono::system_clock::time_point start) {
    Defaults& defaults = Defaults::shared();
    RecordingSessionController& names = session();
    if (TitleSplitController::enabled())
        return FilenameManager::suffixFittingLimit(
            {titles_->fileSuffix(names.enteredBroadcasterName())}, 1,
            FilenameManager::sharedInstance().fileNameLimit());
    std::vector<std::string> words;
    if (defaults.boolForKey(prefkey::kFilenameUseBroadcaster))
        words.push_back(names.broadcasterName());
    if (defaults.boolForKey(prefkey::kFilenameUseShow))
        words.push_back(names.showName());
    if (defaults.boolForKey(prefkey::kFilenameUseDJ))
        words.push_back(names.djName());
    // Long names give way so that the number, date, time and extension fit the file system.
    const std::size_t nameWords = words.size();
    if (defaults.boolForKey(prefkey::kFilenameUseDate))
        words.push_back(formatLocalTime(start, "%e %b %y"));
    if (defaults.boolForKey(prefkey::kFilenameUseTime))
        words.push_back(formatLocalTime(start, "%I.%M%p"));
    return FilenameManager::suffixFittingLimit(std::move(words), nameWords,
                                               FilenameManager::sharedInstance().fileNameLimit());
}

void AppController::attachWriter() {
    // One step under the writer's lock: the outputs and the file that takes over. Every live
    // encoder reads the converted stream (44,100 Hz whatever the device's rate), never the
    // device's own samples.
    AIFFRecordingFile* next = nullptr;
    if (current_ && current_->isLive())
        next = current_->fallbackFile();
    else if (standby_ && !standby_->isLive())
        next = standby_->file();
    writerTicket_ = capture_writer_set_outputs(current_ ? current_->file() : nullptr,
                                               current_ ? current_->encoderInput() : nullptr,
                                               next, false, current_ ? current_->id() : 0);
}

bool AppController::_startNewRecording() {
    FilenameManager& files = FilenameManager::sharedInstance();
    files.resetDownloadPath();
    const std::string folder = files.recordingPath();
    if (!createDirectoriesAtPath(folder)) {
        _runAlertPanelForDiskError(format(_("Folder \"%s\" could not be created"), folder));
        return false;
    }
    const auto start = std::chrono::system_clock::now();
    const SegmentKind kind = wantedSegmentKind();
    const std::string base = files.getNextFilenameWithSuffix(_segmentSuffix(start));

    current_ = makeSegment(kind, base, false);
    if (!current_)
        return false;
    standby_ = makeSegment(kind, base, true);
    if (!standby_) {
        _finishLater(std::move(current_), Finish::Discard);
        return false;
    }
    attachWriter();
    gIsRecording.store(1);
    sessionStarted_ = segmentStarted_ = clock().now();
    current_->job() = _makeJob(*current_, fs::path(base).filename().string(), start);
    journalChanged();
    return true;
}

plist::Dict AppController::_makeJob(const RecordingSegment& segment, const std::string& desiredName,
                                    std::chrono::system_clock::time_point start) {
    Defaults& defaults = Defaults::shared();
    RecordingSessionController& names = session();
    plist::Dict job;
    if (auto ref = FileReference::fromPath(segment.targetPath()))
        job[jobkey::kAlias] = ref->toValue();
    job[jobkey::kRealTimeEncoding] = segment.isLive();
    job[jobkey::kIsScheduled] = int(gIsScheduled.load());
    job[jobkey::kIsCustomAACSetting] =
        defaults.objectForKey(prefkey::kCustomAACSettings).value_or(plist::Value(false));
    job[jobkey::kEncoder] = defaults.objectForKey(prefkey::kEncoder).value_or(plist::Value(2));
    job[jobkey::kComposer] = names.showName();
    job[jobkey::kAlbumName] = names.broadcasterName();
    job[jobkey::kArtistName] = names.djName();
    job[jobkey::kComment] = _("Recorded with Sonquill");
    job[jobkey::kTrackNumber] = static_cast<long long>(FilenameManager::sharedInstance().counter());
    job[jobkey::kYear] = localYear(start);
    job[jobkey::kDesiredName] = desiredName;
    if (TitleSplitController::enabled())
        titles_->tagJob(job, names.enteredBroadcasterName());
    return job;
}

void AppController::retitleCurrentSegment() {
    if (!current_ || !current_->job())
        return;
    plist::Dict& job = *current_->job();
    const auto number = job[jobkey::kTrackNumber].toInteger().value_or(0);
    const std::string broadcaster = session().enteredBroadcasterName();
    job[jobkey::kDesiredName] = FilenameManager::sharedInstance().numberedName(
        static_cast<std::uint32_t>(number),
        FilenameManager::suffixFittingLimit({titles_->fileSuffix(broadcaster)}, 1,
                                            FilenameManager::sharedInstance().fileNameLimit()));
    titles_->tagJob(job, broadcaster);
    journalChanged();
}

void AppController::_nameCurrentSegment() {
    // The segment the writer has just moved on to gets the next number; its standby follows.
    titles_->segmentStarted(capture_writer_frames_written());
    FilenameManager& files = FilenameManager::sharedInstance();
    _followDownloadPath();
    const auto start = std::chrono::system_clock::now();
    segmentStarted_ = clock().now();
    const std::string base = files.getNextFilenameWithSuffix(_segmentSuffix(start));
    // A file removed while it was recorded (its folder deleted, say) cannot be found again:
    // what the writer puts into it is lost with it.
    const bool removed = !current_->isLive() && current_->file()->fullPath().empty();
    if (!current_->isLive())
        current_->moveToPath(base + ".aiff");
    // A standby that cannot be made ends the recording after its alert; the segment then has
    // no job yet, so it is neither handed over nor deleted.
    auto standby = makeSegment(wantedSegmentKind(), base, true);
    if (!current_)
        return;
    if (removed) {
        // The recording goes on at once in the standby just made, in the folder made again,
        // which takes the removed segment's number.
        log::error("the recording's file was removed while recording; going on in %s",
                   standby->targetPath().c_str());
        std::unique_ptr<RecordingSegment> lost = std::move(current_);
        current_ = std::move(standby);
        attachWriter();
        _finishLater(std::move(lost), Finish::Discard);
        files.decrementCounter();
        if (!std::exchange(removedFileShown_, true)) {
            const std::string message =
                format(_("The file being recorded was removed, and what it held with it. The "
                         "recording goes on in \"%s\"."),
                       files.recordingPath());
            view_.showAlert({Alert::Style::Warning, _("Disk Error"), message, {_("Okay")}});
            notify(DesktopNotices::diskError(message));
        }
        _nameCurrentSegment();
        return;
    }
    current_->job() = _makeJob(*current_, fs::path(base).filename().string(), start);
    standby_ = std::move(standby);
    attachWriter();
    journalChanged();
}

void AppController::_followDownloadPath() {
    // The preference may name a folder that does not exist yet, or one removed while
    // recording; its chain is made as at the session's start.
    FilenameManager& files = FilenameManager::sharedInstance();
    const std::string previous = files.downloadPath();
    files.resetDownloadPath();
    const std::string folder = files.recordingPath();
    if (createDirectoriesAtPath(folder))
        return;
    // The folder in use cannot be made again: making the segment's file fails and ends the
    // recording with its alert.
    if (files.downloadPath() == previous)
        return;
    // Another folder that cannot be made: the session goes on where it was, and the user is
    // told once, without waiting, as the recording goes on.
    files.setDownloadPath(previous);
    const std::string kept = files.recordingPath();
    createDirectoriesAtPath(kept);
    log::warning("recording folder %s could not be created; recording goes on in %s",
                 folder.c_str(), kept.c_str());
    if (std::exchange(refusedRecordingFolder_, folder) == folder)
        return;
    const std::string message = format(_("Folder \"%s\" could not be created"), folder) + ". " +
                                format(_("The recording goes on in \"%s\"."), kept);
    view_.showAlert({Alert::Style::Warning, _("Disk Error"), message, {_("Okay")}});
    notify(DesktopNotices::diskError(message));
}

// ---- splits
// --------------------------------------------------------------------------------------

void AppController::_splitRecording() {
    if (!current_)
        return;
    // The next segment is the standby when it still fits the preferences; otherwise one of the
    // kind now wanted, made before anything is let go. If that cannot be made, the standby
    // takes over after all: the recording goes on with the earlier settings.
    const SegmentKind kind = wantedSegmentKind();
    std::unique_ptr<RecordingSegment> next;
    if (standby_ && kind.fits(*standby_)) {
        next = std::move(standby_);
    } else {
        const fs::path target = current_->targetPath();
        const std::string base = (target.parent_path() / target.stem()).string() + "-next";
        std::string failure;
        next = makeSegment(kind, base, true, &failure);
        if (!next && standby_) {
            next = std::move(standby_);
            view_.showAlert({Alert::Style::Warning, _("Disk Error"), failure, {_("Okay")}});
        }
    }
    if (!next) {
        stop();
        return;
    }
    // Everything captured up to here goes into the old outputs, everything after into the new
    // ones, which are already open; only then is the old segment let go.
    std::unique_ptr<RecordingSegment> finished = std::move(current_);
    current_ = std::move(next);
    attachWriter();
    // An unfitting standby. It only holds samples when the writer moved into it at the size
    // limit before this split; those are handed over as a part of their own.
    if (standby_)
        _finishLater(std::move(standby_), Finish::Discard);
    _endSegment(std::move(finished), Finish::HandOver);
    _nameCurrentSegment();
    updateDisplay();
}

void AppController::realTimeEncoderFailed(CaptureSegmentId segment) {
    if (!current_ || current_->id() != segment || !current_->isLive()) {
        // About a segment finished since: what the writer put into its fallback file is handed
        // over when that segment is finished, and only that segment's files are touched. The
        // session goes on in AIFF from the next segment.
        log::warning("the live encoder of a finished segment failed");
        if (gIsRecording.load() != 0 && !std::exchange(realTimeFailed_, true))
            view_.showAlert({Alert::Style::Warning,
                             _("Real-time Encoding Error"),
                             _("The real-time encoder stopped working. The recording goes on as "
                               "AIFF, and each part is encoded when it is finished."),
                             {_("Okay")}});
        return;
    }
    std::unique_ptr<RecordingSegment> rest = current_->takeFallback();
    if (!rest)
        return;
    // The writer writes the fallback file now; it becomes the current segment, an AIFF segment
    // encoded in the background, and the session goes on in AIFF.
    realTimeFailed_ = true;
    std::unique_ptr<RecordingSegment> finished = std::move(current_);
    current_ = std::move(rest);
    attachWriter();
    if (standby_)
        _finishLater(std::move(standby_), Finish::Discard);
    _endSegment(std::move(finished), Finish::HandOver);
    _nameCurrentSegment();
    view_.showAlert({Alert::Style::Warning,
                     _("Real-time Encoding Error"),
                     _("The real-time encoder stopped working. The recording goes on as AIFF, and "
                       "each part is encoded when it is finished."),
                     {_("Okay")}});
    updateDisplay();
}

void AppController::_endSegment(std::unique_ptr<RecordingSegment> segment, Finish how) {
    // Emptiness is decided by the samples the writer gave the segment, live or not: an empty
    // segment is deleted and its number is given to the next one. So is one that failed
    // (a full disk) before it held any: there is nothing to repair. The claim keeps the writer
    // from putting anything into it from now on (what it has not written yet goes to the next
    // segment); without it the writer may still be writing, and the worker decides once the
    // writer has let go.
    if ((how == Finish::HandOver || how == Finish::Repair) && segment->claimIfEmpty()) {
        FilenameManager::sharedInstance().decrementCounter();
        if (!segment->isLive()) {
            // Gone before the next segment takes the name; removing an empty file is quick.
            segment->removeClaimedFile();
        }
        how = Finish::Discard;
    }
    _finishLater(std::move(segment), how);
}

void AppController::_keepLeftover(std::unique_ptr<RecordingSegment> rest, Finish how) {
    log::info("the writer went on in %s before its segment ended; kept as a part of its own",
              rest->targetPath().c_str());
    FilenameManager& files = FilenameManager::sharedInstance();
    const auto start = std::chrono::system_clock::now();
    const fs::path path = rest->targetPath();
    std::string base;
    if (path.parent_path() == fs::path(files.recordingPath())) {
        base = files.getNextFilenameWithSuffix(_segmentSuffix(start));
    } else {
        // Another session has begun meanwhile: the part stays in its own session's folder,
        // named after the segment it belongs to.
        std::string name = path.filename().string();
        for (const char* ending : {".tmp", ".aiff", ".mp3", ".ogg", ".flac", ".m4a"})
            if (name.size() > std::strlen(ending) &&
                name.compare(name.size() - std::strlen(ending), std::string::npos, ending) == 0)
                name.resize(name.size() - std::strlen(ending));
        base = (path.parent_path() / (name + " - rest")).string();
    }
    rest->moveToPath(base + ".aiff"); // both are AIFF files
    rest->job() = _makeJob(*rest, fs::path(base).filename().string(), start);
    _endSegment(std::move(rest), how);
    journalChanged();
}

void AppController::_finishLater(std::unique_ptr<RecordingSegment> segment, Finish how,
                                 Finish leftover) {
    // Closing a file, waiting for an encoder and repairing run on the worker, in order, once the
    // writer has carried out the command that let go of the segment; the hand-over comes back to
    // the main thread, so the pool receives the segments in order.
    const bool repair = how == Finish::Repair;
    const RecordingSegment::Ending ending =
        how == Finish::Discard ? RecordingSegment::Ending::Remove : RecordingSegment::Ending::Keep;
    if (how != Finish::Discard)
        leftover = how;
    std::optional<plist::Dict> job = std::move(segment->job());
    std::shared_ptr<RecordingSegment> shared(std::move(segment));
    const CaptureWriterTicket released = writerTicket_;
    // Runs on the worker: waits for the writer, then hands what it left behind to the main
    // thread.
    auto letGo = [this, shared, ending, released, leftover,
                  alive = std::weak_ptr<int>(alive_)]() {
        capture_writer_wait_for(released);
        if (auto rest = shared->takeSamplesLeftBehind(ending)) {
            auto held = std::make_shared<std::unique_ptr<RecordingSegment>>(std::move(rest));
            postToMainThread([this, held, leftover, alive] {
                if (!alive.expired())
                    _keepLeftover(std::move(*held), leftover);
            });
        }
    };
    if (how == Finish::HandOver && job) {
        _handOverAfter(
            [shared, ending, repair, letGo]() mutable {
                letGo();
                // A segment the writer gave nothing after all is deleted, not handed over.
                const bool empty = shared->bytesWritten() == 0;
                shared->finish(empty ? RecordingSegment::Ending::Remove : ending, repair);
                shared.reset();
                return !empty;
            },
            std::move(*job));
        return;
    }
    const bool cancelAndDelete =
        how == Finish::Cancel && job && Defaults::shared().boolForKey(prefkey::kCancelAndDelete);
    const fs::path downloadFolder = FilenameManager::sharedInstance().downloadPath();
    finisher_.post([this, shared, ending, repair, job = std::move(job), cancelAndDelete,
                    downloadFolder, letGo, alive = std::weak_ptr<int>(alive_)]() mutable {
        letGo();
        shared->finish(ending, repair);
        shared.reset();
        if (!cancelAndDelete)
            return;
        auto path = resolveAlias(*job);
        // A cancelled recording goes to the trash, from where a cancel by mistake is undone.
        if (!path || !trashFileAndAncestorsFromPath(*path, downloadFolder))
            return;
        postToMainThread([this, name = path->filename().string(), alive] {
            if (!alive.expired())
                view_.showNotice(format(_("The cancelled recording \"%s\" was moved to the trash."),
                                        name));
        });
    });
}

void AppController::_handOverAfter(std::function<bool()> work, plist::Dict job) {
    const int id = nextHandOver_++;
    handingOver_[id] = job;
    ++segmentsFinishing_;
    finisher_.post([this, work = std::move(work), job = std::move(job), id,
                    alive = std::weak_ptr<int>(alive_)]() mutable {
        const bool handOver = work();
        postToMainThread([this, handOver, job = std::move(job), id, alive]() mutable {
            if (alive.expired())
                return;
            --segmentsFinishing_;
            handingOver_.erase(id);
            if (handOver)
                _convertLastRecording(std::move(job));
            journalChanged();
        });
    });
}

void AppController::journalChanged() {
    if (!journal_)
        return;
    RecordingJournal::State state;
    for (const auto& [id, job] : handingOver_)
        if (auto path = resolveAlias(job))
            state.segments.push_back({*path, job});
    if (current_ && current_->job())
        state.segments.push_back({current_->targetPath(), *current_->job()});
    for (const auto& [guid, job] : encoding_)
        if (auto path = resolveAlias(job))
            state.segments.push_back({*path, job, true});
    for (const RecordingSegment* segment : {current_.get(), standby_.get()}) {
        if (segment == nullptr)
            continue;
        if (segment->fallbackFile() != nullptr)
            state.standbys.push_back(segment->fallbackFile()->fullPath());
        if (segment == standby_.get())
            state.standbys.push_back(segment->targetPath());
    }
    if (gIsRecording.load() != 0)
        state.sessionFolder = FilenameManager::sharedInstance().recordingPath();
    // Every download folder recorded into: recovery acts on nothing outside them.
    if (!state.empty()) {
        const std::string folder =
            stringByStandardizingPath(FilenameManager::sharedInstance().downloadPath());
        if (!folder.empty() && std::find(journalFolders_.begin(), journalFolders_.end(),
                                         folder) == journalFolders_.end())
            journalFolders_.push_back(folder);
        state.downloadFolders.assign(journalFolders_.begin(), journalFolders_.end());
    }
    // journal_ is used on the writer's worker only from here on (made before the first change).
    journalWriter_.post([journal = journal_.get(), state = std::move(state)] {
        guarded("recording journal", [&] { journal->write(state); });
    });
}

void AppController::recoverInterruptedRecordings(const fs::path& journalFolder) {
    std::vector<std::string> recovered;
    FilenameManager& names = FilenameManager::sharedInstance();
    names.resetDownloadPath();
    for (const auto& left : RecordingJournal::takeLeftOver(journalFolder, ::getpid())) {
        // Only what the program made for a recording is repaired, handed over or removed.
        const RecordingJournal::State state = RecordingJournal::ownFiles(left, names.downloadPath());
        for (const auto& standby : state.standbys) {
            std::error_code ec;
            fs::remove(standby, ec);
        }
        for (const auto& segment : state.segments) {
            std::error_code ec;
            if (!fs::exists(segment.path, ec))
                continue; // handed over or removed before the end
            const bool live = [&] {
                auto it = segment.job.find(jobkey::kRealTimeEncoding);
                return it != segment.job.end() && it->second.toBool().value_or(false);
            }();
            // The job goes on with the file checked here, and with nothing the journal said
            // about where its results go.
            plist::Dict job = segment.job;
            auto reference = FileReference::fromPath(segment.path);
            if (!reference)
                continue;
            job[jobkey::kAlias] = reference->toValue();
            job.erase(jobkey::kTagFilePath);
            job.erase(jobkey::kUserInfo);
            job.erase(jobkey::kEncoderExtension);
            recovered.push_back(segment.path.string());
            if (segment.queued) {
                // Repaired and named when it was handed over; its encoding is done again.
                _pushToEncoderPool(std::move(job));
                continue;
            }
            _handOverAfter(
                [path = segment.path, live] {
                    // An AIFF file left unclosed has the sizes of its start in its header.
                    std::error_code ec;
                    const bool empty =
                        live ? fs::file_size(path, ec) == 0 || ec
                             : RecordingSegment::repair(path) == AIFFRepair::kLengthError;
                    if (empty) {
                        std::error_code ignored;
                        fs::remove(path, ignored);
                    }
                    return !empty;
                },
                std::move(job));
        }
    }
    if (recovered.empty())
        return;
    std::string list;
    for (const auto& path : recovered)
        list += "\n" + path;
    log::info("recovering %zu recording(s) left unfinished by an earlier run:%s", recovered.size(),
              list.c_str());
    view_.showNotice(format(_("%d recording(s) left unfinished when Sonquill last ended were "
                              "repaired and queued for encoding."),
                            int(recovered.size())));
    journalChanged();
}

void AppController::_launchSplitTimer() {
    _removeAutoSplitTimer();
    if (gIsRecording.load() == 0)
        return;
    Defaults& defaults = Defaults::shared();
    if (defaults.integerForKey(prefkey::kSplitMethod) == 2)
        _startIntervalSplitTimer();
    _startNoAudioTimer();
}

void AppController::_startIntervalSplitTimer() {
    const std::int64_t method = Defaults::shared().integerForKey(prefkey::kSplitTimeMethod);
    if (method == 1)
        _startAutoSplitTimer();
    else if (method == 0)
        _startOnTheDotTimer();
    else
        _removeAutoSplitTimer();
}

void AppController::_startAutoSplitTimer() {
    _removeAutoSplitTimer();
    autoSplitArmedWith_ = autoSplitSettings();
    const double seconds = Defaults::shared().doubleForKey(prefkey::kAutoSplitMinutes) * 60.0;
    const std::chrono::milliseconds interval(std::llround(seconds * 1000.0));
    if (interval.count() > 0)
        autoSplitTimer_ = std::make_unique<DeadlineTimer>(
            clock(), clock().now() + interval, interval, [this] { _fireAutoSplitTimer(); });
}

std::int64_t AppController::onTheDotDelayMilliseconds(double nowSince1970,
                                                      std::uint32_t periodSeconds) {
    const double since2001 = nowSince1970 - kSecondsFrom1970To2001;
    const double whole = std::floor(since2001);
    const auto t = static_cast<std::uint32_t>(static_cast<std::int64_t>(whole));
    const std::uint32_t seconds = periodSeconds - (t % periodSeconds);
    // The fraction of the current second is taken off too, so the split falls on the boundary
    // itself rather than up to a second after it.
    const double fraction = since2001 - whole;
    return std::llround((double(seconds) - fraction) * 1000.0);
}

void AppController::_startOnTheDotTimer() {
    _removeAutoSplitTimer();
    autoSplitArmedWith_ = autoSplitSettings();
    const std::int64_t minutes = Defaults::shared().integerForKey(prefkey::kSplitOnTheDotMinutes);
    if (minutes <= 0)
        return;
    const auto period = static_cast<std::uint32_t>(minutes * 60);
    const double now = std::chrono::duration<double>(clock().wallNow().time_since_epoch()).count();
    const std::chrono::milliseconds first(onTheDotDelayMilliseconds(now, period));
    autoSplitTimer_ = std::make_unique<DeadlineTimer>(clock(), clock().now() + first,
                                                      std::chrono::seconds(period),
                                                      [this] { _fireAutoSplitTimer(); });
}

void AppController::_fireAutoSplitTimer() {
    if (gIsRecording.load() != 0) {
        // Interval splitting turned off in the preferences while recording: no split now and
        // none after.
        if (Defaults::shared().integerForKey(prefkey::kSplitMethod) != 2) {
            _removeAutoSplitTimer();
            updateDisplay();
            return;
        }
        _splitRecording();
        // Another interval chosen meanwhile counts from this split.
        if (gIsRecording.load() != 0 && autoSplitTimer_ &&
            autoSplitArmedWith_ != autoSplitSettings())
            _startIntervalSplitTimer();
    }
    updateDisplay();
}

void AppController::splitPreferencesChanged() {
    // A session begun with another split method has no interval timer: interval splitting
    // chosen now starts from here. A running timer takes any change at its next firing.
    if (gIsRecording.load() == 0 || autoSplitTimer_ ||
        Defaults::shared().integerForKey(prefkey::kSplitMethod) != 2)
        return;
    _startIntervalSplitTimer();
    updateDisplay();
}

void AppController::_removeAutoSplitTimer() {
    autoSplitTimer_.reset();
}

bool AppController::hasSplitTimer() const {
    return autoSplitTimer_ != nullptr;
}
bool AppController::hasNoAudioTimer() const {
    return noAudioTimer_ != nullptr;
}

// ---- players
// -------------------------------------------------------------------------------------

void AppController::audioDeviceStart() {
    if (gIsRecording.load() != 0)
        _removeNoAudioTimer();
    updateDisplay();
}

void AppController::audioDeviceStop() {
    if (gIsRecording.load() != 0) {
        if (Defaults::shared().integerForKey(prefkey::kSplitMethod) == 0)
            _splitRecording();
        _startNoAudioTimer();
    }
    updateDisplay();
}

void AppController::_startNoAudioTimer() {
    _removeNoAudioTimer();
    if (gIsPlaying.load() == 0 && gIsRecording.load() != 0) {
        const double seconds =
            Defaults::shared().doubleForKey(prefkey::kStopRecordingNoAudioSeconds);
        const std::chrono::milliseconds wait(
            std::max<std::int64_t>(0, std::llround(seconds * 1000.0)));
        noAudioTimer_ = std::make_unique<DeadlineTimer>(clock(), clock().now() + wait,
                                                        DeadlineTimer::Duration::zero(),
                                                        [this] { _fireNoAudioTimer(); });
    }
    updateDisplay();
}

void AppController::_fireNoAudioTimer() {
    if (gIsPlaying.load() == 0 && gIsRecording.load() != 0) {
        notify(DesktopNotices::recordingStoppedNoAudio(
            int(Defaults::shared().integerForKey(prefkey::kStopRecordingNoAudioSeconds))));
        if (gIsScheduled.load() != 0) {
            _closeSchedulingSheet(-2);
        } else {
            _stopRecordingAndConvert();
            updateDisplay();
        }
    }
    _removeNoAudioTimer();
}

void AppController::_removeNoAudioTimer() {
    noAudioTimer_.reset();
}

void AppController::_closeSchedulingSheet(int returnCode) {
    // The sheet's end stops the schedule (_scheduledRecordingSheetDidEnd).
    schedulingSheet().closeSheetWithReturnCode(returnCode);
}

// ---- stop, cancel, pause, mute -----------------------------------------------------------------

void AppController::stop() {
    if (gIsRecording.load() != 0 && gIsScheduled.load() != 0)
        notify(DesktopNotices::scheduledRecordingEnded(session().broadcasterName()));
    _removeAutoSplitTimer();
    _removeNoAudioTimer();
    _stopRecordingAndConvert();
    updateDisplay();
}

void AppController::cancel() {
    _isCancelled = true;
    stop();
}

void AppController::titleSplitMade(const CaptureTitleSplitResult& result) {
    titles_->titleSplitMade(result);
    splitNow();
}

void AppController::titleSplitDropped() {
    titles_->titleSplitDropped();
    updateDisplay();
}

void AppController::splitNow() {
    _launchSplitTimer();
    // A split reported by the writer at the size limit can arrive after the recording ended.
    if (gIsRecording.load() != 0)
        _splitRecording();
}

void AppController::pause() {
    gIsPaused.store(gIsPaused.load() != 0 ? 0 : 1);
    updateDisplay();
}

void AppController::mute() {
    gIsMute.store(gIsMute.load() != 0 ? 0 : 1);
    view_.validateMenus();
}

void AppController::_stopRecordingAndConvert() {
    if (gIsRecording.load() == 0) {
        // Stopped already (a second stop, or a report arriving after the end): the last segment
        // was dealt with then and must not be handed over twice.
        _isCancelled = false;
        return;
    }
    // After a writer failure the file stays as it is: repaired, neither handed over nor
    // deleted.
    Finish how = Finish::HandOver;
    if (gWriterError.load() != 0)
        how = Finish::Repair;
    else if (_isCancelled)
        how = Finish::Cancel;
    _isCancelled = false;
    _stopRecording(how);
}

void AppController::_stopRecording(Finish how) {
    gIsRecording.store(0);
    gIsPaused.store(0);
    // The writer drains the last bytes into the segment and lets go of it. It may have moved on
    // already, or may yet, its report still on the way: into the standby at the size limit or at
    // a title change, or into the fallback file when the live encoder failed. What it wrote
    // there is the recording's last part, not a standby to discard; the worker finds it once the
    // writer has let go (_finishLater).
    writerTicket_ = capture_writer_set_outputs(nullptr, nullptr, nullptr, false);
    // The standby goes first, so that a cancelled segment's folders are empty when it goes.
    if (standby_)
        _finishLater(std::move(standby_), Finish::Discard, how);
    if (current_)
        _endSegment(std::move(current_), how);
    journalChanged();
}

// ---- hand-over
// -------------------------------------------------------------------------------------

const std::optional<plist::Dict>& AppController::currentJob() const {
    static const std::optional<plist::Dict> none;
    return current_ ? current_->job() : none;
}

AIFFRecordingFile* AppController::currentRecordingFile() const {
    return current_ ? current_->file() : nullptr;
}

std::optional<AppController::RecordingProgress> AppController::recordingProgress() {
    if (gIsRecording.load() == 0 || !current_)
        return std::nullopt;
    const auto now = clock().now();
    RecordingProgress progress;
    progress.sessionElapsed = now - sessionStarted_;
    progress.segmentElapsed = now - segmentStarted_;
    progress.file = current_->targetPath();
    if (TitleSplitController::enabled()) {
        progress.trackTitle = titles_->currentTitle().text;
        if (const auto due = titles_->pendingSplitDueFrame()) {
            // The writer cuts once it has written that far, which it does as the audio plays.
            const std::int64_t frames =
                std::max<std::int64_t>(0, *due - capture_writer_frames_written());
            progress.nextSplitIn = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(double(frames) / kAIFFSampleFormat.mSampleRate));
        }
    }
    return progress;
}

void AppController::_convertLastRecording(plist::Dict job) {
    auto path = resolveAlias(job);
    if (!path) {
        log::error("the finished recording cannot be found any more; not handed over");
        return;
    }
    const std::string extension = path->extension().string();
    // The name wanted is a file name in the recording's folder, never a path elsewhere.
    std::string desired = job[jobkey::kDesiredName].toString().value_or(path->stem().string());
    if (desired.empty() || desired == "." || desired == ".." ||
        desired.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        log::warning("the name \"%s\" wanted for %s is no file name; the file keeps its own",
                     desired.c_str(), path->c_str());
        desired = path->stem().string();
    }
    const fs::path wanted = path->parent_path() / (desired + extension);
    if (wanted != *path && moveWithoutReplacing(*path, wanted)) {
        path = wanted;
        if (auto ref = FileReference::fromPath(wanted))
            job[jobkey::kAlias] = ref->toValue();
    }

    Defaults& defaults = Defaults::shared();
    // A name made from the stream's title is the song's, with nothing appended.
    const bool namedByTitle = job[jobkey::kNamedByStreamTitle].toBool().value_or(false);
    if (defaults.boolForKey(prefkey::kFilenameUseTime) && !namedByTitle) {
        const fs::path stamped =
            path->parent_path() /
            (path->stem().string() + formatLocalTime(std::chrono::system_clock::now(), "-%I.%M%p") +
             extension);
        if (moveWithoutReplacing(*path, stamped)) {
            if (auto ref = FileReference::fromPath(stamped))
                job[jobkey::kAlias] = ref->toValue();
        }
    }

    const auto final = resolveAlias(job);
    job[jobkey::kSongName] = (final ? *final : *path).stem().string();
    if (auto song = job[jobkey::kStreamSongName].toString(); song && !song->empty())
        job[jobkey::kSongName] = *song;

    if (defaults.boolForKey(prefkey::kShowProgressWindow))
        showProgress();
    const EncoderInfo* encoder = encoderInfo(job[jobkey::kEncoder].toInteger().value_or(-1));
    if (encoder && encoder->bookmarkableAAC)
        job[jobkey::kBookmarkableAAC] =
            defaults.objectForKey(prefkey::kBookmarkableMP4AAC).value_or(plist::Value(false));
    _pushToEncoderPool(std::move(job));
}

void AppController::_pushToEncoderPool(plist::Dict job) {
    // Kept in the journal until the pool says the job has ended, so that an encoding cut off
    // by a crash or a kill is done again at the next start.
    plist::Dict kept = job;
    const std::string guid = encoderPool().push(std::move(job));
    encoding_[guid] = std::move(kept);
    journalChanged();
}

void AppController::encodingJobEnded(const std::string& guid) {
    if (encoding_.erase(guid) != 0)
        journalChanged();
}

// ---- failures
// -----------------------------------------------------------------------------------------

bool AppController::writerFailureAlreadyReported() {
    // The drain that detaches a failed file can fail again and report once more; the user has
    // been told about this recording already.
    if (gIsRecording.load() != 0 || !diskErrorShown_)
        return false;
    log::info("capture writer failure %d after the recording ended; already reported",
              int(gWriterError.load()));
    gWriterError.store(0);
    return true;
}

void AppController::diskFullError() {
    if (writerFailureAlreadyReported())
        return;
    FilenameManager& files = FilenameManager::sharedInstance();
    _runAlertPanelForDiskError(format(_("Download path \"%s\" is full."), files.downloadPath()));
}

void AppController::diskError(std::int32_t status) {
    if (writerFailureAlreadyReported())
        return;
    _runAlertPanelForDiskError(format(_("Error code = %d"), int(status)));
}

void AppController::_runAlertPanelForDiskError(const std::string& message) {
    diskErrorShown_ = true;
    cancel();
    // Capture may work again from here on.
    gWriterError.store(0);
    // Shown without waiting: a remote command that met the failure answers at once.
    view_.showAlert({Alert::Style::Warning, _("Disk Error"), message, {_("Okay")}});
    notify(DesktopNotices::diskError(message));
}

void AppController::notify(const DesktopNotice& notice) {
    if (Defaults::shared().boolForKey(prefkey::kShowDesktopNotifications))
        view_.notify(notice);
}

void AppController::playerChanged() {
    const PlayerStatus status = NowPlaying::shared().status();
    const std::string state = playerStateName(status.state);
    const std::string before = std::exchange(playerState_, state);
    if (gIsRecording.load() == 0 || before == state)
        return;
    // Lost: a playing station that drops out (reconnecting) or gives up (failed). Back: one
    // that plays again after a drop-out.
    const bool wasPlaying = before == "playing" || before == "buffering";
    if (wasPlaying && (state == "reconnecting" || state == "failed"))
        notify(DesktopNotices::stationLost(status.stationName));
    else if (before == "reconnecting" && state == "playing")
        notify(DesktopNotices::stationReconnected(status.stationName));
}

// ---- display
// ----------------------------------------------------------------------------------------

MenuValidation::State AppController::menuState(bool hasCurrentDocument, bool bookmarksWindowIsKey) {
    MenuValidation::State state;
    state.isRecording = gIsRecording.load(std::memory_order_relaxed) != 0;
    state.isPaused = gIsPaused.load(std::memory_order_relaxed) != 0;
    state.isMute = gIsMute.load(std::memory_order_relaxed) != 0;
    state.isScheduled = gIsScheduled.load(std::memory_order_relaxed) != 0;
    state.hasCurrentDocument = hasCurrentDocument;
    state.bookmarksWindowIsKey = bookmarksWindowIsKey;
    return state;
}

std::string AppController::actionButtonImageName(int state) {
    static const char* const names[] = {"actionbuttonLightBlue", "actionbuttonYellow",
                                        "actionbuttonBlue", "actionbuttonRed"};
    return names[state & 3];
}

void AppController::updateDisplay() {
    const int state = 2 * (gIsPlaying.load() != 0 ? 1 : 0) + (gIsRecording.load() != 0 ? 1 : 0);
    DisplayState display;
    display.state = state;
    display.image = actionButtonImageName(state);
    display.alternateImage = display.image + "Light";
    display.paused = gIsPaused.load() != 0;
    view_.displayRecordingState(display);
    view_.validateMenus();
}

} // namespace snq
