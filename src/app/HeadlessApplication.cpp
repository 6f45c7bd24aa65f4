// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HeadlessApplication.h"

#include "platform/core/Defaults.h"
#include "platform/core/DesktopNotification.h"
#include "platform/core/I18n.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Resources.h"
#include "platform/player/NowPlaying.h"
#include "platform/player/PlayerModule.h"
#include "app/AppController.h"
#include "app/AppControllerRemoteTarget.h"
#include "app/RecordingSessionController.h"
#include "browser/HTMLMediaHelper.h"
#include "browser/NavigationPolicy.h"
#include "capture/capture_flags.h"
#include "encoding/EncoderPool.h"
#include "remote/MprisService.h"
#include "remote/SNQApplication.h"
#include "scheduling/SchedulingSheetController.h"

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <utility>

namespace snq {

namespace {

// How often an instance with its work done looks again whether the encoder pool is idle.
constexpr guint kWorkCheckSeconds = 1;

// "%1" and "%2" of a translated text replaced by the two texts.
std::string fill(std::string text, const std::string& first, const std::string& second) {
    // Only the first occurrence of each placeholder is replaced, and a text without it passes
    // through unchanged. The npos test matters because replace() at npos would throw
    // std::out_of_range.
    if (auto at = text.find("%1"); at != std::string::npos)
        text.replace(at, 2, first);
    if (auto at = text.find("%2"); at != std::string::npos)
        text.replace(at, 2, second);
    return text;
}

bool isWebAddress(const std::string& address) {
    // rfind() with position 0 can only match at the very start, so this is a prefix test that does
    // not search the rest of the address. It is case-sensitive.
    return address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
}

} // namespace

// Everything one run needs, and at the same time the view that AppController reports to. Members
// are destroyed in reverse order, so the controller goes before the session it was given a pointer
// to.
struct HeadlessApplication::Impl final : AppController::View {
    // The null context means the default main context, the one the timeouts and signal sources
    // below attach to, so their callbacks run inside this loop.
    explicit Impl(Options o) : options(o), loop(g_main_loop_new(nullptr, FALSE)) {}
    ~Impl() override { g_main_loop_unref(loop); }

    // ---- AppController::View: nobody is in front of this instance --------------------------
    int runAlert(const AppController::Alert& alert) override {
        // Only the quit question comes here, and this program never asks it: the default.
        log::warning("%s", alert.message.c_str());
        return 0;
    }
    void showAlert(const AppController::Alert& alert) override {
        log::error("%s", alert.message.c_str());
        // The third field marks the notification urgent, as notify() fills it from the notice.
        sendDesktopNotification({alert.title, alert.message, true}, busConnection(), false);
    }
    void showNotice(const std::string& text) override { log::info("%s", text.c_str()); }
    // The state passed in is ignored: workChanged() reads the global recording flags itself, so
    // this call and validateMenus() serve equally as triggers.
    void displayRecordingState(const AppController::DisplayState&) override { workChanged(); }
    void validateMenus() override { workChanged(); }
    void showProgressWindow() override {}
    void showRepairPanel() override {}
    void openFile(const std::filesystem::path& path) override {
        log::info("without a display nothing opens %s", path.c_str());
    }
    void openURL(const std::string& address) override {
        log::info("without a display nothing opens %s", address.c_str());
    }
    void terminate() override { quitFromLoop(); }
    void notify(const DesktopNotice& notice) override {
        sendDesktopNotification({notice.title, notice.body, notice.urgent}, busConnection(),
                                false);
    }

    // Null until run() has created the remote, and again once it is reset at shutdown, so callers
    // pass on a null connection during those times.
    GDBusConnection* busConnection() const {
        return remote ? remote->instance.connection() : nullptr;
    }

    // ---- the instance's work -------------------------------------------------------------

    bool busy() const {
        // One true condition is enough. Segments still finishing count as work because the last
        // one reaches the pool only after the recording has stopped. The controller is tested
        // first since it does not exist before run() creates it.
        return gIsScheduled.load() != 0 || gIsRecording.load() != 0 ||
               gIsReserved.load() != 0 || (controller && controller->segmentsFinishing() > 0) ||
               pool.count() > 0 || pool.isEncoding();
    }

    // Called whenever the recording state may have changed: an instance started for a schedule
    // ends once what it was given is done.
    void workChanged() {
        // A latch: it is never cleared, so a later call made when the flags are back to 0 still
        // knows that there was work.
        if (gIsScheduled.load() != 0 || gIsRecording.load() != 0 || gIsReserved.load() != 0)
            givenWork = true;
        // A non-zero workCheck means a check is already running, so repeated state changes never
        // start a second one. The check starts as soon as work is seen and then looks once a
        // second through the whole recording.
        if (options.stay || !givenWork || quitting || workCheck != 0)
            return;
        // The last segment is handed to the encoder pool a moment after the stop, on the
        // worker; the check goes on until the pool is idle too.
        workCheck = g_timeout_add_seconds(
            kWorkCheckSeconds,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Impl*>(data);
                if (self->busy())
                    return G_SOURCE_CONTINUE;
                // Returning G_SOURCE_REMOVE destroys this source, so its id is forgotten first;
                // otherwise run() would try to remove a source that is gone.
                self->workCheck = 0;
                log::info("the scheduled work is done; this instance ends");
                self->quitFromLoop();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    // Setting quitting first keeps workChanged() from starting a new check while run() shuts
    // things down. The quit only asks the loop to stop; the cleanup happens in run() after the
    // loop returns.
    void quitFromLoop() {
        quitting = true;
        g_main_loop_quit(loop);
    }

    // A station address without a browser: a stream or a playlist plays in the player; a web
    // page cannot be shown, which the player's failure then says.
    void play(const std::string& address) {
        // Three outcomes: an address the policy embeds with a known kind plays as that kind;
        // another http or https address is still tried, as WindowsMedia; the rest is refused
        // without touching the player.
        const auto decision = NavigationPolicy::standard().decide(
            address, MediaEmbeddingSettings::fromDefaults(Defaults::shared()));
        PlayerKind kind = PlayerKind::WindowsMedia;
        if (decision.effect == NavigationPolicy::Effect::Embed && decision.kind)
            kind = static_cast<PlayerKind>(*decision.kind);
        else if (!isWebAddress(address)) {
            refuse(address, _("it is neither a stream nor a web address"));
            return;
        }
        // The player is made at the first playable address and then reused, so the observer is
        // added just once. If making it fails, the pointer stays null and the next request tries
        // again.
        if (!player) {
            std::string error;
            player = PlayerModule::newPlayer(&error);
            if (!player) {
                refuse(address, error);
                return;
            }
            // The observer reads `requested` when the failure arrives, not when it is registered,
            // so the message names the address asked for last.
            player->addObserver([this](PlayerChange change, const PlayerStatus& status) {
                if (change == PlayerChange::State && status.state == PlayerState::Failed)
                    refuse(requested, status.failureReason);
            });
        }
        // Set before play(), so that a failure reported from within that call already names the
        // new address.
        requested = address;
        log::info("playing %s", address.c_str());
        player->play(address, kind);
    }

    // The common end of each failed request, whether the address was rejected, no player could be
    // made or playback failed. The reason goes both to the log and to an urgent notification.
    void refuse(const std::string& address, const std::string& why) {
        const std::string message =
            fill(_("Sonquill without a display cannot play %1 (%2): only stream and playlist "
                   "addresses play without the browser, not a station's web page."),
                 address, why);
        log::error("%s", message.c_str());
        sendDesktopNotification({_("Station not played"), message, true}, busConnection(),
                                false);
    }

    // The instance is built with a reference to the target, so the target must be declared first:
    // it is then constructed earlier and destroyed later. The pair lives on the heap and is not
    // moved afterwards.
    struct Remote {
        AppControllerRemoteTarget target;
        SNQApplication instance{target};
    };

    // A copy of its own, because the remote terminate command clears `stay` in it.
    Options options;
    GMainLoop* loop;
    EncoderPool& pool = EncoderPool::sharedInstance();
    RecordingSessionController session{
        std::make_unique<RecordingSessionController::NamesOnlyView>()};
    std::unique_ptr<AppController> controller;
    std::unique_ptr<PlayerControl> player;
    std::string requested; // the address the player was asked for last
    std::unique_ptr<Remote> remote;
    std::unique_ptr<MprisService> mpris;
    // Set once work has been seen or termination was asked for; the idle limit then no longer ends
    // the instance, and the work check does.
    bool givenWork = false;
    bool quitting = false;
    // Ids of the two timeouts; 0 means that none is attached.
    guint workCheck = 0;
    guint idleLimit = 0;
};

// Stops at the first unknown word. Repeating a known word does no harm, and `error` may be null
// when the caller does not want the text.
std::optional<HeadlessApplication::Options>
HeadlessApplication::parseArguments(int argc, char* argv[], std::string* error) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--headless")
            continue;
        if (word == "--stay") {
            options.stay = true;
            continue;
        }
        if (error != nullptr)
            *error = "unknown argument \"" + word + "\" (sonquill --headless [--stay])";
        return std::nullopt;
    }
    return options;
}

HeadlessApplication::HeadlessApplication(Options options)
    : impl_(std::make_unique<Impl>(options)) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
HeadlessApplication::~HeadlessApplication() = default;

// Brings up the bus, the controller, the remote instance and MPRIS in that order, as each later
// part uses an earlier one. Returns 1 if launching or registration fails, and 0 after the loop has
// ended normally.
int HeadlessApplication::run() {
    Impl& s = *impl_;
    // The bus comes first: without one the notification centre starts a private bus, and the
    // instance is published on that one.
    NotificationCenter::shared();

    AppController::Options options;
    options.session = &s.session;
    s.controller = std::make_unique<AppController>(s, options);
    if (!s.controller->applicationDidFinishLaunching())
        return 1;

    AppControllerRemoteTarget::Windows windows;
    windows.connectURLAsString = [&s](const std::string& url) { s.play(url); };
    // Does not quit directly. Clearing `stay` and setting givenWork gets workChanged() past its
    // early return even if nothing was ever recorded, so an idle instance ends about a second
    // later and a busy one when its encodings are done.
    windows.terminate = [&s] {
        // A recording under way (scheduled or not) is stopped and kept, then the instance ends
        // once its encodings are done.
        if (gIsScheduled.load() != 0)
            s.controller->schedulingSheet().closeSheetWithReturnCode(
                SchedulingSheetController::kNoAudio);
        else if (gIsRecording.load() != 0)
            s.controller->stop();
        s.options.stay = false;
        s.givenWork = true;
        s.workChanged();
    };
    s.remote.reset(new Impl::Remote{AppControllerRemoteTarget(*s.controller, std::move(windows))});
    if (!s.remote->instance.isRegistered()) {
        log::error("no session bus could be reached or started; an instance nobody can reach "
                   "ends at once");
        // Launching had succeeded by this point, so the controller is told of the end here as well
        // as on the normal path.
        s.controller->applicationWillTerminate();
        return 1;
    }
    s.mpris = std::make_unique<MprisService>(NowPlaying::shared(),
                                             MprisService::Options{s.busConnection(), {}});

    // GLib calls this from the main loop, not in signal context, so ordinary code may run here.
    // Unlike the terminate command it does not wait for encodings. The source stays attached, and
    // a repeated signal merely asks again.
    auto onSignal = [](gpointer data) -> gboolean {
        static_cast<Impl*>(data)->quitFromLoop();
        return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGTERM, onSignal, &s);
    g_unix_signal_add(SIGINT, onSignal, &s);
    // With the default of five minutes this fires once, after 300 seconds. It ends the instance
    // only if no work was seen, nothing is busy and nothing is playing.
    if (!s.options.stay) {
        s.idleLimit = g_timeout_add_seconds(
            guint(s.options.idleLimit.count()),
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Impl*>(data);
                self->idleLimit = 0;
                if (!self->givenWork && !self->busy() && gIsPlaying.load() == 0) {
                    log::info("nothing was handed to this instance; it ends");
                    self->quitFromLoop();
                }
                return G_SOURCE_REMOVE;
            },
            &s);
    }
    log::info("Sonquill %s started without a display as %s%s", resources::bundleVersion().c_str(),
              s.remote->instance.snqID().c_str(), s.options.stay ? " (staying)" : "");

    g_main_loop_run(s.loop);

    // An id is non-zero only while its source is still attached; GLib complains about removing one
    // that no longer exists.
    if (s.workCheck != 0)
        g_source_remove(s.workCheck);
    if (s.idleLimit != 0)
        g_source_remove(s.idleLimit);
    // The order follows the dependencies: MPRIS uses the remote's bus connection, and the remote's
    // target refers to the controller. The controller therefore goes last, after the player has
    // been stopped.
    s.mpris.reset();
    s.remote.reset();
    if (s.player)
        s.player->stop();
    s.controller->applicationWillTerminate();
    s.player.reset();
    s.controller.reset();
    log::info("Sonquill without a display ended");
    return 0;
}

} // namespace snq
