// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/gui/SonquillApplication.h"

#include "platform/core/Defaults.h"
#include "platform/core/GLibPtr.h"
#include "platform/core/I18n.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Resources.h"
#include "platform/player/NowPlaying.h"
#include "app/AppControllerRemoteTarget.h"
#include "app/DesktopNotices.h"
#include "app/MenuValidation.h"
#include "browser/EmbeddingFolder.h"
#include "browser/HistoryMenuModel.h"
#include "browser/StationList.h"
#include "capture/CaptureLevels.h"
#include "capture/capture_flags.h"
#include "encoding/EncoderPool.h"
#include "platform/core/PreferenceKeys.h"
#include "ui/gui/AIFFRepairPanelController.h"
#include "ui/gui/AboutWindow.h"
#include "ui/gui/BookmarksController.h"
#include "ui/gui/BrowserView.h"
#include "ui/gui/MyDocument.h"
#include "ui/gui/PrefsWindow.h"
#include "ui/gui/ProgressController.h"
#include "ui/gui/SchedulingSheetWindow.h"
#include "remote/MprisService.h"
#include "remote/ScriptingCommands.h"
#include "remote/SNQApplication.h"
#include "scheduling/SchedulerController.h"
#include "browser/FindStationsController.h"
#include "ui/gui/FindStationsWindow.h"
#include "scheduling/SchedulingSheetController.h"
#include "scheduling/SyncICalController.h"
#include "app/UpdateCheckController.h"

#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <gdkmm/general.h>
#include <giomm/appinfo.h>
#include <giomm/file.h>
#include <giomm/networkmonitor.h>
#include <giomm/notification.h>
#include <giomm/themedicon.h>
#include <glib-unix.h>
#include <glibmm/main.h>
#include <gtkmm/builder.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <set>

namespace snq {

namespace {

// Ties the program together as a GTK application: it builds the menus and actions, creates the
// AppController and carries out what that controller asks of the user interface. on_startup() sets
// the order, from menus to controller to the optional parts, and shutdown() takes them down. A
// menu command goes through its action to handlers_, often on to controller_, and ends in
// validateMenus(). Recording state comes back through displayRecordingState() and a timer to the
// windows in documents_. Code that uses controller_ from a handler tests it, because the actions
// exist before it does.
constexpr int kButtonSize = 32;
// drawIcon() derives the rounded square from this size but places the meter's bars with fixed
// coordinates meant for 128, so the two must be changed together.
constexpr int kIconSize = 128;

// Commands whose part of the program is not there yet: shown, but disabled until a handler is
// set (setCommandHandler).
const std::set<std::string_view> kProvidedLater = {
    "showPreferences",
    "checkForNewVersion",
    "newScheduledRecording",
    "refreshScheduledRecordings",
    "syncScheduledRecordings",
    "muteAllScheduledRecordings",
    "unmuteAllScheduledRecordings",
    "showAllBookmarks",
    "addBookmark",
    "addBookmarkFolder",
    "findStations",
};

// Commands with a check mark (boolean state).
const std::set<std::string_view> kChecked = {"recordSession", "pause", "mute", "blockPopUpWindows"};

// Channels run from 0 to 1, as Cairo takes them.
struct Rgb {
    double r, g, b;
};

// Compares only the start of the name, so a pressed form such as "actionbuttonBlueLight" gets the
// same base colour as "actionbuttonBlue". A name that matches none of the three prefixes is red.
Rgb colourOf(const std::string& name) {
    if (name.rfind("actionbuttonLightBlue", 0) == 0)
        return {0.55, 0.76, 0.95};
    if (name.rfind("actionbuttonYellow", 0) == 0)
        return {0.97, 0.78, 0.15};
    if (name.rfind("actionbuttonBlue", 0) == 0)
        return {0.16, 0.42, 0.88};
    return {0.86, 0.13, 0.13}; // actionbuttonRed
}

// Cairo keeps its pixels premultiplied by alpha and a pixbuf does not; this call converts them and
// gives a pixbuf that no longer depends on the surface.
Glib::RefPtr<Gdk::Pixbuf> toPixbuf(const Cairo::RefPtr<Cairo::ImageSurface>& surface) {
    return Gdk::Pixbuf::create(surface, 0, 0, surface->get_width(), surface->get_height());
}

// A round button: the state's colour (lighter for the pressed form) with a darker rim and a
// white recording dot.
Glib::RefPtr<Gdk::Pixbuf> drawButton(const std::string& name) {
    // Only a trailing "Light" means the pressed form: "actionbuttonLightBlue" has the word in the
    // middle and stays as it is. The length test comes first, because the unsigned subtraction
    // would wrap for a name shorter than five characters.
    const bool light = name.size() > 5 && name.compare(name.size() - 5, 5, "Light") == 0;
    Rgb c = colourOf(name);
    // Moves each channel 45% of the way to white, so none can pass 1. For red, 0.86 becomes 0.86 +
    // 0.14 * 0.45 = 0.923, and 0.13 becomes 0.13 + 0.87 * 0.45 = 0.5215.
    if (light)
        c = {c.r + (1 - c.r) * 0.45, c.g + (1 - c.g) * 0.45, c.b + (1 - c.b) * 0.45};
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, kButtonSize, kButtonSize);
    auto cr = Cairo::Context::create(surface);
    const double mid = kButtonSize / 2.0;
    // With a size of 32 the centre is 16 and the radius 14.5. The rim is 2 wide and centred on
    // that circle, so it reaches 15.5 and stays inside the image.
    cr->arc(mid, mid, mid - 1.5, 0, 2 * M_PI);
    cr->set_source_rgb(c.r, c.g, c.b);
    // Keeps the path after filling, so that the stroke below draws the rim on the same circle.
    cr->fill_preserve();
    cr->set_source_rgb(c.r * 0.6, c.g * 0.6, c.b * 0.6);
    cr->set_line_width(2);
    cr->stroke();
    cr->arc(mid, mid, mid * 0.32, 0, 2 * M_PI);
    cr->set_source_rgba(1, 1, 1, 0.9);
    cr->fill();
    return toPixbuf(surface);
}

// Two white bars on a transparent ground. They cover 9 to 14 and 18 to 23 across, which leaves 9
// free on either side, and 7 to 25 down. buttonImage() scales the result to the button's size.
Glib::RefPtr<Gdk::Pixbuf> drawPause() {
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 32, 32);
    auto cr = Cairo::Context::create(surface);
    cr->set_source_rgb(1, 1, 1);
    cr->rectangle(9, 7, 5, 18);
    cr->rectangle(18, 7, 5, 18);
    cr->fill();
    return toPixbuf(surface);
}

// The program's icon: a dark rounded square with the bars of a level meter.
Glib::RefPtr<Gdk::Pixbuf> drawIcon() {
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, kIconSize, kIconSize);
    auto cr = Cairo::Context::create(surface);
    // The square is 120 wide with a margin of 4 on each side, and its corners have a radius of 22.
    const double r = 22, s = kIconSize - 8;
    cr->begin_new_sub_path();
    // Four quarter circles, clockwise from the top right; Cairo joins the end of one to the start
    // of the next with a straight line, which gives the sides. The corner centres lie at 26 and
    // 102.
    cr->arc(4 + s - r, 4 + r, r, -M_PI / 2, 0);
    cr->arc(4 + s - r, 4 + s - r, r, 0, M_PI / 2);
    cr->arc(4 + r, 4 + s - r, r, M_PI / 2, M_PI);
    cr->arc(4 + r, 4 + r, r, M_PI, 3 * M_PI / 2);
    cr->close_path();
    cr->set_source_rgb(0.13, 0.17, 0.28);
    cr->fill();
    const double heights[] = {0.35, 0.6, 0.85, 0.55, 0.3};
    for (int i = 0; i < 5; ++i) {
        // The bars stand on y = 104 and grow upwards, so the top is 104 minus the height. The
        // tallest is 0.85 * 80 = 68 high and starts at y = 36. The bars start at x = 22, 40, 58,
        // 76 and 94, and the last ends at 106.
        const double h = heights[i] * 80;
        cr->rectangle(22 + i * 18, 104 - h, 12, h);
    }
    cr->set_source_rgb(0.55, 0.80, 0.98);
    cr->fill();
    return toPixbuf(surface);
}

// What the action buttons say the recording does.
std::string recordingStateText(const AppController::DisplayState& state) {
    // Tested before the state number, so a paused recording reads "Paused" whichever state it is
    // in. A number outside 1 to 3 reads "Idle".
    if (state.paused)
        return _("Paused");
    switch (state.state) {
    case 1:
        return _("Recording, nothing playing");
    case 2:
        return _("Playing");
    case 3:
        return _("Recording");
    default:
        return _("Idle");
    }
}

// A string attribute of a menu item ("" when it has none).
std::string menuItemText(const Glib::RefPtr<Gio::Menu>& menu, int index, const char* name) {
    // Asking for the string type makes GLib return null for an attribute of another type too, so
    // such an attribute counts as absent.
    GVariant* value = g_menu_model_get_item_attribute_value(G_MENU_MODEL(menu->gobj()), index, name,
                                                            G_VARIANT_TYPE_STRING);
    if (value == nullptr)
        return {};
    // Copied before the unref, since the characters belong to the variant.
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
}

// A style other than warning or critical is shown as plain information.
Gtk::MessageType messageType(AppController::Alert::Style style) {
    switch (style) {
    case AppController::Alert::Style::Warning:
        return Gtk::MESSAGE_WARNING;
    case AppController::Alert::Style::Critical:
        return Gtk::MESSAGE_ERROR;
    default:
        return Gtk::MESSAGE_INFO;
    }
}

} // namespace

// instance is built with a reference to target, so target must stay the first member: members are
// constructed in order of declaration and destroyed in reverse.
struct SonquillApplication::Remote {
    AppControllerRemoteTarget target;
    SNQApplication instance{target};
};

// The RefPtr takes over the reference the new object starts with, so none is added here.
Glib::RefPtr<SonquillApplication> SonquillApplication::create() {
    return Glib::RefPtr<SonquillApplication>(new SonquillApplication());
}

// NON_UNIQUE lets each launch run as an instance of its own instead of handing its work to one
// already running, which is why instances are told apart by their process id further down.
// HANDLES_OPEN sends files and addresses from the command line to on_open().
SonquillApplication::SonquillApplication()
    : Gtk::Application("org.sonquill.Sonquill",
                       Gio::APPLICATION_NON_UNIQUE | Gio::APPLICATION_HANDLES_OPEN) {
    signal_shutdown().connect([this] { shutdown(); });
}

// Defined here, where Remote is a complete type, because destroying the member that holds it needs
// its definition.
SonquillApplication::~SonquillApplication() = default;

// ---- start-up and shutdown ----------------------------------------------------------------------

void SonquillApplication::on_startup() {
    // The base class must run first: GTK is initialised there, and the icon, the builder and the
    // menus below need it.
    Gtk::Application::on_startup();
    Gtk::Window::set_default_icon(namedImage("NSApplicationIcon"));

    auto builder =
        Gtk::Builder::create_from_file((resources::shareDir() / "ui" / "MainMenu.ui").string());
    // A cast gives an empty pointer when the menu file has no object of that name and type. The
    // code that fills the History and Bookmarks menus tests for that.
    menuBar_ = Glib::RefPtr<Gio::MenuModel>::cast_dynamic(builder->get_object("menubar"));
    actionMenu_ = Glib::RefPtr<Gio::MenuModel>::cast_dynamic(builder->get_object("actionMenu"));
    historyMenu_ = Glib::RefPtr<Gio::Menu>::cast_dynamic(builder->get_object("historyMenu"));
    bookmarksCommands_ =
        Glib::RefPtr<Gio::Menu>::cast_dynamic(builder->get_object("bookmarksCommands"));
    bookmarksTreeMenu_ =
        Glib::RefPtr<Gio::Menu>::cast_dynamic(builder->get_object("bookmarksTreeMenu"));
    // The actions come before the controller exists, so their handlers look at controller_ when
    // they run and not when they are made.
    addActions();
    set_menubar(menuBar_);
    applyMenuAccelerators(menuBar_);

    SchedulingSheetWindow::Documents documents;
    // Asked each time the sheet is attached, so the sheet goes over the browser window that is in
    // front at that moment.
    documents.frontWindow = [this]() -> Gtk::Window* {
        MyDocument* front = frontDocument();
        return front != nullptr ? &front->documentWindow() : nullptr;
    };
    documents.closeWindow = [this](Gtk::Window& window) { closeDocumentAfterSchedule(window); };
    schedulingSheet_ = std::make_unique<SchedulingSheetController>(
        std::make_unique<SchedulingSheetWindow>(std::move(documents)));
    AppController::Options options{
        nullptr, &RecordingSessionController::sharedInstance(), this,
        [] { UpdateCheckController::sharedInstance().checkForNewVersion(false); }};
    // The controller gets a plain pointer and schedulingSheet_ keeps the ownership; shutdown()
    // therefore resets the controller before the sheet.
    options.schedulingSheet = schedulingSheet_.get();
    options.scheduler = &SchedulerController::sharedInstance();
    controller_ = std::make_unique<AppController>(*this, std::move(options));
    // Observed before start-up loads it, so the menu shows what was loaded.
    controller_->history().addObserver(
        [this](WebHistory::Notification, const std::vector<WebHistory::ItemPtr>&) {
            rebuildHistoryMenu();
        });
    // A session window accepted without a timed duration starts recording at once.
    RecordingSessionController::sharedInstance().setRecordAction([this] {
        // The shared session controller is never destroyed and so outlives controller_, which
        // shutdown() resets.
        if (controller_)
            controller_->record();
    });
    // The progress window knows an encoding by its guid only; the pool finds the job that belongs
    // to it.
    ProgressController::sharedInstance().setTerminateAction(
        [](const std::string& guid) { EncoderPool::sharedInstance().terminateGuid(guid); });
    ProgressController::sharedInstance().setFileActions(
        [this](const std::filesystem::path& file) { openFile(file); },
        [this](const std::filesystem::path& file) { showInFolder(file); });
    setCommandHandler("showPreferences", [] { PrefsWindow::sharedInstance().showPreferences(); });

    // A polite end on SIGTERM or SIGINT: the recording is closed and the engine stopped.
    auto onSignal = [](gpointer self) -> gboolean {
        // A GLib signal source runs its callback from the main loop and not inside the signal
        // handler, so ordinary GTK calls are allowed here. quitNow() asks no question, as there
        // may be nobody to answer.
        static_cast<SonquillApplication*>(self)->quitNow();
        // Keeps the source installed. A second signal comes here too and finds quitting_ set, so
        // it changes nothing.
        return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGTERM, onSignal, this);
    g_unix_signal_add(SIGINT, onSignal, this);

    setCommandHandler("checkForNewVersion",
                      [] { UpdateCheckController::sharedInstance().checkForNewVersion(true); });
    // Embedding pages of instances that ended without cleaning up (a crash, a kill).
    EmbeddingFolder::removeFoldersOfEndedInstances();
    // When launching is refused, the parts below are never made: no bookmarks, remote instance,
    // MPRIS service or status timer. shutdown() copes with that, as it resets empty pointers and
    // tests finishObserver_ for 0.
    if (!controller_->applicationDidFinishLaunching())
        return;
    setUpBookmarks();
    setUpScheduler();
    setCommandHandler("findStations", [this] { showFindStations(); });
    // Needs controller_, to which the remote target is bound, so it comes after the launch has
    // succeeded.
    publishInstance();
    mpris_ = std::make_unique<MprisService>(
        NowPlaying::shared(), MprisService::Options{nullptr, [this] {
                                                        if (MyDocument* front = frontDocument())
                                                            front->documentWindow().present();
                                                    }});
    // Finished encodings of this instance become desktop notifications.
    finishObserver_ = NotificationCenter::shared().observe(
        encodingnote::kFinish, [this, prefix = SNQApplication::_createIDFromPid(::getpid()) +
                                               "-"](const Notification& note) {
            // A note is dropped when it has no guid, when its guid is not a string, or when the
            // guid lacks this instance's prefix. The "-" at the end of the prefix matters: without
            // it, an id that merely begins with this instance's id would match as well.
            auto guid = note.userInfo.find(encodingnote::kGuid);
            if (!controller_ || guid == note.userInfo.end() ||
                !guid->second.toString().value_or("").starts_with(prefix))
                return;
            if (auto notice = DesktopNotices::encodingFinished(note.userInfo))
                controller_->notify(*notice);
        });
    statusTimer_ = Glib::signal_timeout().connect(
        [this] {
            // Five times a second. Returning true keeps the timer going until shutdown()
            // disconnects it.
            updateStatusBars();
            return true;
        },
        200);
    // Shows missed shows over the first window, once it is there.
    Glib::signal_idle().connect_once([this] {
        if (controller_)
            controller_->showMissedRecordings();
    });
    log::info("Sonquill %s started", resources::bundleVersion().c_str());
}

// Collects what a remote command may ask of the windows, then creates the target and the instance
// that offer it. The callbacks capture this, and shutdown() drops remote_ while the controller and
// the documents still exist.
void SonquillApplication::publishInstance() {
    AppControllerRemoteTarget::Windows windows;
    windows.connectURLAsString = [this](const std::string& url) {
        // "station:<id>": the directory's station, played as its stream address is.
        if (url.rfind("station:", 0) == 0) {
            // The id is what follows the eight characters of "station:", so "station:abc" looks up
            // "abc". The result is handled in a callback.
            findStationsController().lookUpStation(
                url.substr(8), [this](std::optional<DirectoryStation> station,
                                      const std::string& error) {
                    // A failed lookup is only logged; no window is opened for it.
                    if (!station) {
                        log::warning("remote connectToURL: %s", error.c_str());
                        return;
                    }
                    findStationsController().countPlay(*station);
                    // The front window is looked up inside the callback, because windows may have
                    // been opened or closed while the lookup was under way.
                    MyDocument* front = frontDocument();
                    if (front == nullptr)
                        front = &newDocument();
                    front->connectURLAsString(station->streamURL);
                    front->documentWindow().present();
                });
            return;
        }
        // Reuses the browser window in front and opens a new one only when there is none, unlike
        // bookmarks and found stations, which get a window each.
        MyDocument* front = frontDocument();
        if (front == nullptr)
            front = &newDocument();
        front->connectURLAsString(url);
        front->documentWindow().present();
    };
    windows.showPreferences = [] { PrefsWindow::sharedInstance().showPreferences(); };
    windows.arrangeInFront = [this] {
        for (auto& d : documents_)
            d->documentWindow().present();
    };
    windows.terminate = [this] { requestQuit(); };
    // The target is built in place inside Remote, so the reference that instance takes to it stays
    // valid. Remote stays on the heap for its whole life.
    remote_.reset(new Remote{AppControllerRemoteTarget(*controller_, std::move(windows))});
    log::info("instance %s published", remote_->instance.snqID().c_str());
}

// Also the fallback of on_open(). It creates a window only when there is none; otherwise it
// presents the newest one.
void SonquillApplication::on_activate() {
    if (quitting_)
        return;
    if (documents_.empty())
        newDocument();
    documents_.back()->documentWindow().present();
}

void SonquillApplication::on_open(const type_vec_files& files, const Glib::ustring&) {
    if (quitting_)
        return;
    bool opened = false;
    for (const auto& file : files) {
        const std::string uri = file->get_uri();
        // Calendars go to the scheduler and not to a browser window, so opened stays false for
        // them.
        if (file->has_uri_scheme("webcal")) {
            openWebCal(uri, true); // the user opened it from the desktop
            continue;
        }
        std::string address = uri;
        // The path is empty for a file that has no local path, such as a network address; that
        // address is then used as it came.
        if (const std::string path = file->get_path(); !path.empty()) {
            // A station list on disk: its first station plays (the player takes only network
            // addresses); one that holds none is said, and nothing opens.
            const StationList::Imported list = StationList::importFile(path);
            if (list.stations.empty()) {
                AppController::Alert alert;
                alert.style = AppController::Alert::Style::Warning;
                alert.title = _("Cannot Open");
                alert.message = list.error + "\n\n" + path;
                alert.buttons = {_("OK")};
                showAlert(alert);
                // One unusable list does not stop the rest: the loop goes on with the next file.
                continue;
            }
            address = list.stations.front().address;
        }
        MyDocument& document = newDocument();
        document.connectURLAsString(address);
        document.documentWindow().present();
        opened = true;
    }
    // A subscription alone still gets the program a window.
    if (!opened)
        on_activate();
}

// The order matters. The timer and the observer go first, so that neither runs on half-dismantled
// parts. The Find Stations window goes before the controller it was built on, and the remote
// target before controller_, which it refers to. The controller is told of the end before it is
// destroyed, and the scheduling sheet it was given a pointer to goes after it.
void SonquillApplication::shutdown() {
    statusTimer_.disconnect();
    // 0 means that no observer was added, as when start-up ended early.
    if (finishObserver_ != 0)
        NotificationCenter::shared().removeObserver(finishObserver_);
    mpris_.reset();
    findStationsWindow_.reset();
    findStations_.reset();
    remote_.reset();
    UpdateCheckController::stopSharedInstance();
    if (controller_) {
        controller_->applicationWillTerminate();
        controller_.reset();
    }
    documents_.clear();
    schedulingSheet_.reset();
    busyPanel_.reset();
    // The windows are gone, and with them every page that showed an embedding page.
    EmbeddingFolder::removeInstanceFolder();
}

// Gathers one snapshot of the player, the capture levels and the recording, lets the model turn it
// into display values, and gives the same values to every browser window. It is called by the
// timer and, while that timer is connected, by displayRecordingState().
void SonquillApplication::updateStatusBars() {
    StatusBarModel::Snapshot snapshot;
    snapshot.now = std::chrono::steady_clock::now();
    NowPlaying& players = NowPlaying::shared();
    // Without a current player the fields keep the snapshot's initial values.
    if (players.current() != nullptr) {
        const PlayerStatus status = players.status();
        snapshot.playerState = playerStateName(status.state);
        snapshot.stationName = status.stationName;
        snapshot.streamTitle = status.streamTitle;
    }
    // Taken on every tick, so a recording's first reading holds only its own samples.
    snapshot.levels = captureLevels().take();
    if (controller_) {
        if (auto progress = controller_->recordingProgress()) {
            snapshot.recording = true;
            snapshot.paused = gIsPaused.load() != 0;
            snapshot.sessionElapsed = progress->sessionElapsed;
            snapshot.segmentElapsed = progress->segmentElapsed;
            snapshot.file = progress->file;
            std::error_code error;
            // The overload with an error code does not throw, so a file that is missing or cannot
            // be read does not break the tick. -1 then stands for an unknown size, apart from 0
            // for an empty file.
            const auto size = std::filesystem::file_size(progress->file, error);
            snapshot.fileBytes = error ? -1 : std::int64_t(size);
            snapshot.trackTitle = progress->trackTitle;
            snapshot.nextSplitIn = progress->nextSplitIn;
        }
        if (auto stop = controller_->scheduledStopTime())
            snapshot.scheduledLeft = *stop - std::chrono::system_clock::now();
    }
    const StatusBarModel::Display display = statusModel_.update(snapshot);
    bool enginePlays = false;
    for (auto& document : documents_) {
        document->showStatus(display);
        // True if any window's engine plays; the accumulated value is kept, so a silent window
        // later in the list does not clear it.
        enginePlays = enginePlays || document->browser().enginePlaysAudio();
    }
    // Once per recording: the bar says it for as long as it lasts.
    if (!snapshot.recording)
        pageSoundNoticeGiven_ = false;
    else if (enginePlays && gIsPlaying.load() == 0 && !pageSoundNoticeGiven_ && controller_) {
        // Given when a browser engine plays during a recording while gIsPlaying is 0. The flag is
        // set before the call, so later ticks of the same recording stay quiet; it is cleared on a
        // tick without a recording.
        pageSoundNoticeGiven_ = true;
        controller_->notify(DesktopNotices::pageSoundUnrecordable());
    }
}

// The asking way out: the controller may refuse. Without a controller there is nothing to ask, and
// the program ends directly.
void SonquillApplication::requestQuit() {
    if (controller_ && !controller_->applicationShouldTerminate())
        return;
    quitNow();
}

void SonquillApplication::terminate() {
    // Also reached during start-up, before the main loop turns: quit from the loop.
    Glib::signal_idle().connect_once([this] { quitNow(); });
}

// The one way out that asks nothing; the Quit command, the signals and the last window's closing
// all end here. A second call returns at once.
void SonquillApplication::quitNow() {
    if (quitting_)
        return;
    // Set before the windows are hidden, so that on_activate(), on_open() and
    // documentWindowShouldClose() already see that the program is ending.
    quitting_ = true;
    for (auto& document : documents_)
        document->documentWindow().hide();
    quit();
}

// ---- documents
// -----------------------------------------------------------------------------------

MyDocument& SonquillApplication::newDocument(BrowserView* opener) {
    // The menu is shared by all windows; opener is the browser view whose page asked for this
    // window, and is passed on to the document.
    auto document = std::make_unique<MyDocument>(actionMenu_, opener);
    // Stays valid after the unique_ptr is moved into documents_, since only the ownership moves
    // and not the document.
    MyDocument* doc = document.get();
    // A window a page script opens is a browser window like the others.
    doc->browser().signal_create_view().connect([this, doc](const std::string&) -> BrowserView* {
        // Comes back into this function with the asking page's view as opener, so the new window
        // gets the same handlers and can open further ones.
        return &newDocument(&doc->browser()).browser();
    });
    doc->browser().signal_open_webcal().connect(
        sigc::mem_fun(*this, &SonquillApplication::openWebCal));
    Gtk::ApplicationWindow& window = doc->documentWindow();
    // Registering the window is what gives it the menu bar and the key equivalents, and what lets
    // frontDocument() find it in get_windows().
    add_window(window);
    window.set_show_menubar(true);
    // The handler must return true to stop the close, hence the negation. The false at the end
    // connects it before GTK's default handler, which would otherwise act before the question is
    // asked.
    window.signal_delete_event().connect(
        [this, doc](GdkEventAny*) { return !documentWindowShouldClose(doc); }, false);
    // Destroyed from the main loop, never inside the window's own signal; the idle call is
    // dropped if the application goes first.
    window.signal_hide().connect([this, doc] {
        Glib::signal_idle().connect_once(
            sigc::bind(sigc::mem_fun(*this, &SonquillApplication::forgetDocument), doc));
    });
    // A mute switched in one window is thereby shown in the menu and in the other windows.
    doc->signal_muteToggled().connect(sigc::mem_fun(*this, &SonquillApplication::validateMenus));
    documents_.push_back(std::move(document));
    // A window opened in the middle of a recording starts with the last state stored in display_.
    // Before any state has been stored the image name is empty, and the image for state 0 is used.
    // Adding "Light" gives the pressed form.
    doc->updateActionButtonWithImage(
        buttonImage(display_.image.empty() ? AppController::actionButtonImageName(0)
                                           : display_.image,
                    display_.paused),
        buttonImage(
            (display_.image.empty() ? AppController::actionButtonImageName(0) : display_.image) +
                "Light",
            display_.paused));
    doc->setRecordingStateText(recordingStateText(display_));
    window.set_icon(badgedIcon(display_));
    window.show();
    validateMenus();
    return *doc;
}

// Destroys the document, because the list owns it. Reached from the idle call that the window's
// hide signal queues. A pointer no longer in the list removes nothing, as it is only compared and
// not followed.
void SonquillApplication::forgetDocument(MyDocument* document) {
    documents_.remove_if([document](const auto& d) { return d.get() == document; });
    validateMenus();
}

bool SonquillApplication::documentWindowShouldClose(MyDocument* document) {
    (void)document;
    // Closing the last browser window ends the program: ask first, as Quit does.
    if (documents_.size() > 1 || quitting_ || !controller_)
        return true;
    if (!controller_->applicationShouldTerminate())
        return false;
    quitNow();
    return true;
}

// For work that needs some browser window, even while another kind of window has the focus. It
// returns null only when there is no document at all.
MyDocument* SonquillApplication::frontDocument() {
    // The application keeps its windows in focus order, the last focused first.
    for (Gtk::Window* w : get_windows())
        for (auto& d : documents_)
            if (&d->documentWindow() == w)
                return d.get();
    // None of the documents is among the application's windows: the newest one is taken.
    return documents_.empty() ? nullptr : documents_.back().get();
}

// Stricter than frontDocument(): null while a window such as the bookmarks has the focus. Commands
// that act on the visible page use this, so they never change a page behind another window.
MyDocument* SonquillApplication::currentDocument() {
    Gtk::Window* active = get_active_window();
    for (auto& d : documents_)
        if (&d->documentWindow() == active)
            return d.get();
    return nullptr;
}

// Any active window counts here, bookmarks and Find Stations among them, because this is used to
// place dialogs and to close or minimise. The newest browser window is the fallback; null when
// there is none.
Gtk::Window* SonquillApplication::frontWindow() {
    if (Gtk::Window* w = get_active_window())
        return w;
    return documents_.empty() ? nullptr : &documents_.back()->documentWindow();
}

// ---- actions
// -------------------------------------------------------------------------------------

void SonquillApplication::addAction(std::string_view name, std::function<void()> handler) {
    Glib::RefPtr<Gio::SimpleAction> action;
    const std::string key(name);
    // A command with a check mark needs an action that carries a boolean state. The activation
    // below does not flip that state; validateMenus() sets it afterwards from the program's real
    // state.
    if (kChecked.count(name) != 0)
        action = Gio::SimpleAction::create_bool(key, false);
    else
        action = Gio::SimpleAction::create(key);
    // An empty handler is not stored: validateMenus() takes a missing entry as the sign that a
    // command of kProvidedLater must stay off.
    if (handler)
        handlers_[key] = std::move(handler);
    action->signal_activate().connect([this, key](const Glib::VariantBase&) {
        auto it = handlers_.find(key);
        if (it != handlers_.end() && it->second)
            it->second();
        // Run after the handler, so that check marks, titles and enabled commands show what the
        // command has just changed.
        validateMenus();
    });
    add_action(action);
    actions_[key] = action;
}

// Works before or after the action is created. Storing the handler and validating at once is what
// enables a command of kProvidedLater.
void SonquillApplication::setCommandHandler(std::string_view action,
                                            std::function<void()> handler) {
    handlers_[std::string(action)] = std::move(handler);
    validateMenus();
}

// Creates an action for each name that MenuValidation lists, then the ones that take a parameter.
// The names must match the "app." actions of the menu file, or the menu items have nothing to
// activate.
void SonquillApplication::addActions() {
    // Turns a member function of the controller into a handler. controller_ is read on activation,
    // so the handler may be made before the controller exists and does nothing once it is gone.
    auto with = [this](void (AppController::*op)()) {
        return [this, op] {
            if (controller_)
                (controller_.get()->*op)();
        };
    };
    for (std::string_view name : MenuValidation::allActions()) {
        // Left out here because the first needs a parameter and the others start without a
        // handler; both kinds are added after the loop. Adding a name twice would replace the
        // earlier action.
        if (name == "recordSessionForAWhile" || kProvidedLater.count(name) != 0)
            continue;
        std::function<void()> handler;
        if (name == "quit")
            handler = [this] { requestQuit(); };
        else if (name == "newDocument")
            handler = [this] { newDocument(); };
        else if (name == "close")
            handler = [this] {
                // close() sends the window through its delete-event, so a browser window still
                // asks its question when it is the last one.
                if (Gtk::Window* w = frontWindow())
                    w->close();
            };
        else if (name == "minimize")
            handler = [this] {
                if (Gtk::Window* w = frontWindow())
                    w->iconify();
            };
        else if (name == "arrangeInFront")
            handler = [this] {
                for (auto& d : documents_)
                    d->documentWindow().present();
            };
        else if (name == "newKWETask")
            handler = with(&AppController::newKWETask);
        else if (name == "showDownloads")
            handler = with(&AppController::showDownloads);
        else if (name == "repairAIFFRecording")
            handler = with(&AppController::repairAIFFRecording);
        else if (name == "showProgress")
            handler = with(&AppController::showProgress);
        else if (name == "recordSession")
            handler = with(&AppController::recordSession);
        else if (name == "stop")
            handler = with(&AppController::stop);
        else if (name == "cancel")
            handler = with(&AppController::cancel);
        else if (name == "splitNow")
            handler = with(&AppController::splitNow);
        else if (name == "pause")
            handler = with(&AppController::pause);
        else if (name == "mute")
            handler = [this] {
                if (controller_)
                    controller_->mute();
                for (auto& d : documents_)
                    d->syncMuteToggle();
            };
        else if (name == "makeTextBigger")
            handler = [this] {
                // Text size belongs to the page that has the focus; with another kind of window
                // active, nothing happens.
                if (MyDocument* d = currentDocument())
                    d->makeTextBigger();
            };
        else if (name == "makeTextSmaller")
            handler = [this] {
                if (MyDocument* d = currentDocument())
                    d->makeTextSmaller();
            };
        else if (name == "blockPopUpWindows")
            handler = [this] { toggleBlockPopUpWindows(); };
        else if (name == "emptyCache")
            handler = [this] { emptyCache(); };
        else if (name == "clearHistory")
            handler = [this] {
                if (controller_)
                    controller_->history().removeAllItems();
            };
        else if (name == "showAbout")
            handler = [this] {
                // Created on first use and then kept, so reopening shows the same window.
                if (!about_)
                    about_ = std::make_unique<AboutWindow>();
                about_->showOver(frontWindow());
            };
        else if (name == "displayHelp")
            handler = with(&AppController::displayHelp);
        else if (name == "displayWebsite")
            handler = with(&AppController::displayWebsite);
        else if (name == "displayMailingList")
            handler = with(&AppController::displayMailingList);
        else if (name == "displaySonquillCalendars")
            handler = with(&AppController::displaySonquillCalendars);
        else if (name == "displayReleaseNotes")
            handler = with(&AppController::displayReleaseNotes);
        else if (name == "displayLicense")
            handler = with(&AppController::displayLicense);
        else if (name == "displayAcknowledgments")
            handler = with(&AppController::displayAcknowledgments);
        // A listed name that no branch matches is still registered, with an empty handler;
        // activating it only refreshes the menus.
        addAction(name, std::move(handler));
    }
    for (std::string_view name : kProvidedLater)
        addAction(name, nullptr);

    // "Record for a While": the menu item's target is the duration in minutes, 0 for "Other...".
    auto forAWhile = Gio::SimpleAction::create("recordSessionForAWhile", Glib::VARIANT_TYPE_INT32);
    // Not made by addAction(), whose handlers take no parameter. The parameter type declared for
    // the action is what makes the cast valid: an item with target 30 arrives here as 30 minutes.
    forAWhile->signal_activate().connect([this](const Glib::VariantBase& parameter) {
        const int minutes = Glib::VariantBase::cast_dynamic<Glib::Variant<gint32>>(parameter).get();
        if (controller_)
            controller_->recordSessionForAWhile(minutes);
        validateMenus();
    });
    add_action(forAWhile);
    actions_["recordSessionForAWhile"] = forAWhile;

    // A notification's buttons: the target names the notice, whose file this run remembers.
    for (const auto& [name, reveal] :
         {std::pair{"showNoticeFile", true}, {"playNoticeFile", false}}) {
        auto action = Gio::SimpleAction::create(name, Glib::VARIANT_TYPE_STRING);
        action->signal_activate().connect([this, reveal](const Glib::VariantBase& parameter) {
            const std::string id =
                Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(parameter).get();
            auto it = noticeFiles_.find(id);
            // The table lives only as long as this run, while a notification can stay on the
            // desktop longer; an id that is not in it does nothing.
            if (it == noticeFiles_.end())
                return;
            if (reveal)
                showInFolder(it->second);
            else
                openFile(it->second);
        });
        add_action(action);
    }

    // A History menu entry: the target is the item's address.
    auto goTo = Gio::SimpleAction::create("goToHistoryItem", Glib::VARIANT_TYPE_STRING);
    goTo->signal_activate().connect([this](const Glib::VariantBase& parameter) {
        goToHistoryItem(
            Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(parameter).get());
    });
    add_action(goTo);
    actions_["goToHistoryItem"] = goTo;

    // The text-size commands follow the window in front.
    property_active_window().signal_changed().connect([this] { validateMenus(); });
}

// The "accel" attributes of the menu file become the commands' key equivalents.
void SonquillApplication::applyMenuAccelerators(const Glib::RefPtr<Gio::MenuModel>& menu) {
    if (!menu)
        return;
    // Walks the items of this menu and goes down into its sections and submenus, so one call with
    // the menu bar covers the whole tree.
    for (int i = 0; i < menu->get_n_items(); ++i) {
        GVariant* accel =
            g_menu_model_get_item_attribute_value(menu->gobj(), i, "accel", G_VARIANT_TYPE_STRING);
        GVariant* action =
            g_menu_model_get_item_attribute_value(menu->gobj(), i, "action", G_VARIANT_TYPE_STRING);
        // A null type accepts a target of any type, since some commands take a number and others a
        // string.
        GVariant* target =
            g_menu_model_get_item_attribute_value(menu->gobj(), i, "target", nullptr);
        if (accel != nullptr && action != nullptr) {
            // The key has to be bound to the action together with its target. An action
            // "app.recordSessionForAWhile" with the target 30 becomes
            // "app.recordSessionForAWhile(30)", so items sharing one action can have different
            // keys.
            const GCharPtr detailed(
                g_action_print_detailed_name(g_variant_get_string(action, nullptr), target));
            // GTK expects a list ended by null; each item gives one key.
            const char* accels[] = {g_variant_get_string(accel, nullptr), nullptr};
            gtk_application_set_accels_for_action(gobj(), detailed.get(), accels);
        }
        // Each value that was found came with a reference of its own; those that were not found
        // are null.
        for (GVariant* v : {accel, action, target})
            if (v != nullptr)
                g_variant_unref(v);
        for (Gio::MenuLink link : {Gio::MENU_LINK_SECTION, Gio::MENU_LINK_SUBMENU})
            if (auto sub = menu->get_item_link(i, link))
                applyMenuAccelerators(sub);
    }
}

// Brings every command in line with the program's state: enabled or not, check marks, titles and
// the mute toggles of the windows. It is called after each command, when a handler is set, when
// windows come or go, and when the active window changes, so it must stay cheap and must not run a
// command itself.
void SonquillApplication::validateMenus() {
    const bool hasDocument = currentDocument() != nullptr;
    // Asks first whether the shared bookmarks controller exists, because sharedInstance() would
    // otherwise create it and its window just to look at the focus.
    const bool bookmarksKey = BookmarksController::hasSharedInstance() &&
                              BookmarksController::sharedInstance().isWindowKey();
    const auto state = AppController::menuState(hasDocument, bookmarksKey);
    MenuValidation::applyTo(G_ACTION_MAP(gobj()), state);
    // "Show all bookmarks" / "Hide all bookmarks": a menu item's label is replaced with the item.
    for (int i = 0; bookmarksCommands_ && i < bookmarksCommands_->get_n_items(); ++i) {
        const std::string action = menuItemText(bookmarksCommands_, i, "action");
        // Cuts the prefix before the dot: "app.addBookmark" gives "addBookmark". Without a dot,
        // find() returns npos, which wraps to 0 when 1 is added, so the whole text is used.
        const auto title =
            MenuValidation::validate(action.substr(action.find('.') + 1), state).title;
        // Items whose label is already right are left alone, so an open menu is not rebuilt each
        // time the menus are validated.
        if (!title || menuItemText(bookmarksCommands_, i, "label") == *title)
            continue;
        // The copy keeps the item's other attributes, such as its action and key.
        auto item =
            Glib::wrap(g_menu_item_new_from_model(G_MENU_MODEL(bookmarksCommands_->gobj()), i));
        item->set_label(*title);
        // Removed and put back at the same index, so the item count and the loop's index stay
        // right.
        bookmarksCommands_->remove(i);
        bookmarksCommands_->insert_item(i, item);
    }
    // This mark mirrors a stored preference and not the recording's state, so it is read from the
    // defaults here.
    if (auto it = actions_.find("blockPopUpWindows"); it != actions_.end())
        it->second->set_state(Glib::Variant<bool>::create(
            Defaults::shared().boolForKey(prefkey::kBlockPopUpWindows)));
    // Commands whose part of the program is not there yet stay off.
    for (std::string_view name : kProvidedLater)
        if (handlers_.count(name) == 0)
            if (auto it = actions_.find(name); it != actions_.end())
                it->second->set_enabled(false);
    for (auto& d : documents_)
        d->syncMuteToggle();
}

// ---- browser-wide commands ----------------------------------------------------------------------

void SonquillApplication::rebuildHistoryMenu() {
    // The menu is empty when the menu file has none, and the controller is gone after shutdown.
    if (!historyMenu_ || !controller_)
        return;
    // The entries' image, made once per run.
    static const Glib::RefPtr<Gio::Icon> icon = Gio::ThemedIcon::create("user-bookmarks");
    auto built = HistoryMenuModel::toGioMenu(HistoryMenuModel::build(controller_->history()),
                                             "app.clearHistory", "app.goToHistoryItem", icon);
    // The menu bar keeps the History menu it was given: its contents are replaced, section by
    // section (toGioMenu makes nothing but sections).
    historyMenu_->remove_all();
    for (int i = 0; i < built->get_n_items(); ++i)
        if (auto section = built->get_item_link(i, Gio::MENU_LINK_SECTION))
            historyMenu_->append_section(section);
}

// Bookmarks are optional: if their window cannot be made, the error is logged, their commands stay
// without handlers and so disabled, and start-up goes on. Otherwise the window, its menu and its
// commands are connected here.
void SonquillApplication::setUpBookmarks() {
    BookmarksController* bookmarks = nullptr;
    try {
        bookmarks = &BookmarksController::sharedInstance();
    } catch (const std::exception& e) {
        log::error("bookmarks window unavailable: %s", e.what());
        return;
    } catch (const Glib::Error& e) {
        log::error("bookmarks window unavailable: %s", e.what().c_str());
        return;
    }
    // The window follows the application's key equivalents, and its focus the menu's titles.
    add_window(bookmarks->window());
    bookmarks->setVisitAction([this](const std::string& address) {
        // Bookmarks always open in a new window.
        MyDocument& d = newDocument();
        d.connectURLAsString(address);
        d.documentWindow().present();
    });
    // The tree's menu hangs under the fifth entry of the Bookmarks menu; the menu bar keeps the
    // submenu it was given, so its items are replaced.
    auto hang = [this, bookmarks] {
        if (!bookmarksTreeMenu_)
            return;
        auto built = bookmarks->bookmarksMenu();
        bookmarksTreeMenu_->remove_all();
        // The built menu may be null; the tree's menu is then left empty.
        for (int i = 0; built && i < built->get_n_items(); ++i)
            bookmarksTreeMenu_->append_item(
                Glib::wrap(g_menu_item_new_from_model(G_MENU_MODEL(built->gobj()), i)));
    };
    bookmarks->signal_bookmarksMenuChanged().connect(hang);
    // Run once by hand, since the signal reports only later changes.
    hang();
    auto visit = Gio::SimpleAction::create("visitLeaf", Glib::VARIANT_TYPE_STRING);
    // The bookmarks menu's entries carry the leaf's identification as their target; the controller
    // turns it into an address and visits it.
    visit->signal_activate().connect([bookmarks](const Glib::VariantBase& parameter) {
        bookmarks->visitLeaf(
            Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(parameter).get());
    });
    add_action(visit);
    actions_["visitLeaf"] = visit;

    // One command for both directions, matching the title that validateMenus() switches by the
    // same isWindowKey() test.
    setCommandHandler("showAllBookmarks", [bookmarks] {
        if (bookmarks->isWindowKey())
            bookmarks->closeWindow();
        else
            bookmarks->showWindow();
    });
    setCommandHandler("addBookmark", [this, bookmarks] {
        // The browser window the user was in last: the bookmarks window may be in front.
        MyDocument* front = nullptr;
        // The windows come in focus order, so the first one that belongs to a document is the
        // browser window used last. The bookmarks window itself is in this list and is skipped
        // because no document has it.
        for (Gtk::Window* w : get_windows()) {
            for (auto& d : documents_)
                if (&d->documentWindow() == w)
                    front = d.get();
            if (front != nullptr)
                break;
        }
        // An embedding page's window gives its stream's address, not the generated page.
        std::string address;
        // url() is preferred and location() is taken when it is empty. Without a browser window
        // the address stays empty, and the bookmark is added with that.
        if (front != nullptr)
            address = front->url().empty() ? front->location() : front->url();
        bookmarks->showWindow();
        bookmarks->addLeafToOLVWithURLString(address);
    });
    setCommandHandler("addBookmarkFolder", [bookmarks] {
        // The window is shown first, so the new folder appears in a window the user can see.
        bookmarks->showWindow();
        bookmarks->addListToTV();
    });
}

void SonquillApplication::goToHistoryItem(const std::string& address) {
    if (address.empty())
        return;
    WebHistory::ItemPtr item = controller_ ? controller_->history().itemForURL(address) : nullptr;
    // An entry of a menu that was open while the history changed may have no item any more. The
    // action is reachable from outside too (the application's actions are on the session bus):
    // an address the history does not hold is opened only under the rules of connectToURL.
    if (!item && !ScriptingCommands::isAcceptableURL(address)) {
        log::warning("history address not opened: %s", address.c_str());
        return;
    }
    // Stands in for a missing item, with the address as title too and the present time as the
    // visit. It must live to the end of the function, since target may refer to it.
    const WebHistoryItem fallback{address, address, WebHistory::Clock::now()};
    const WebHistoryItem& target = item ? *item : fallback;
    // Goes on in the browser window that has the focus; with none, a new window is opened.
    if (MyDocument* d = currentDocument()) {
        d->goToHistoryItem(target);
        return;
    }
    MyDocument& d = newDocument();
    d.goToHistoryItem(target);
    d.documentWindow().present();
}

// The preference is written first, as applyPopUpPreference() is given no value. The menu's check
// mark follows in validateMenus(), which runs after every command.
void SonquillApplication::toggleBlockPopUpWindows() {
    Defaults& defaults = Defaults::shared();
    defaults.setBool(prefkey::kBlockPopUpWindows,
                     !defaults.boolForKey(prefkey::kBlockPopUpWindows));
    BrowserView::applyPopUpPreference();
}

void SonquillApplication::emptyCache() {
    if (!controller_)
        return;
    const auto texts = BrowserView::emptyCacheTexts();
    // The answer is the index of the pressed button in the list given here, so 0 is the default
    // button and means go ahead.
    const int answer = runAlert({AppController::Alert::Style::Warning,
                                 texts.alertTitle,
                                 texts.alertMessage,
                                 {texts.defaultButton, texts.alternateButton}});
    if (answer != 0)
        return;
    // The panel stays up until the engine and the folder are emptied; the callback owns it, so
    // it goes whenever that happens.
    auto panel = std::make_shared<Gtk::MessageDialog>(texts.panelTitle, false, Gtk::MESSAGE_INFO,
                                                      Gtk::BUTTONS_NONE, false);
    panel->set_title(texts.panelTitle);
    panel->set_secondary_text(texts.panelMessage);
    // A hidden window cannot carry a dialog, so the panel then stands alone. The other dialogs of
    // this class test the same.
    if (Gtk::Window* parent = frontWindow(); parent != nullptr && parent->get_visible())
        panel->set_transient_for(*parent);
    panel->present();
    BrowserView::emptyCache([panel] { panel->hide(); });
}

void SonquillApplication::openWebCal(const std::string& address, bool userAsked) {
    // The address is copied into the closure, because on the asking path it runs long after this
    // call has returned.
    auto subscribe = [this, address] {
        // The calendar library fetches and stores it off the main loop; a failure is said by
        // the Scheduler's alert.
        SchedulerController::sharedInstance().openWebCal(address, [this](bool ok) {
            // The schedule is synchronised only once the subscription has succeeded, so that the
            // new calendar's recordings are found.
            if (ok && controller_)
                controller_->syncScheduledRecordings();
        });
    };
    if (userAsked) {
        subscribe();
        return;
    }
    // A page that goes to a calendar by itself (a script, a redirect) subscribes to nothing
    // until the user agrees. The question does not hold the loop: its response handler acts.
    std::string host = address.substr(address.find("://") == std::string::npos
                                          ? 0
                                          : address.find("://") + 3);
    // The path, query and fragment are cut before the "@" is looked for, so an "@" further back in
    // the address is not mistaken for the end of a user name. "me@host/a.ics" becomes "me@host"
    // and then "host". Without a separator find_first_of() returns npos and the whole text stays.
    host = host.substr(0, host.find_first_of("/?#"));
    if (const auto at = host.rfind('@'); at != std::string::npos)
        host.erase(0, at + 1);
    const std::string title = _("Subscribe to Calendar");
    auto dialog = std::make_shared<Gtk::MessageDialog>(title, false, Gtk::MESSAGE_QUESTION,
                                                       Gtk::BUTTONS_NONE, false);
    dialog->set_title(title);
    char question[1024];
    // A translation must keep both %s in this order: first the address, then the host.
    std::snprintf(question, sizeof question,
                  _("Subscribe to the calendar \u201c%s\u201d from host %s?"), address.c_str(),
                  host.c_str());
    dialog->set_secondary_text(question);
    dialog->add_button(_("Cancel"), Gtk::RESPONSE_CANCEL);
    dialog->add_button(_("Subscribe"), Gtk::RESPONSE_ACCEPT);
    // Enter means Cancel, so a question the page brought up is not accepted by a stray key press.
    dialog->set_default_response(Gtk::RESPONSE_CANCEL);
    if (Gtk::Window* parent = frontWindow(); parent != nullptr && parent->get_visible())
        dialog->set_transient_for(*parent);
    // Allocated before connecting, because the handler captures it while connect() has yet to
    // return the connection that goes into it.
    auto connection = std::make_shared<sigc::connection>();
    *connection =
        dialog->signal_response().connect([dialog, connection, subscribe](int response) mutable {
            dialog->hide();
            if (response == Gtk::RESPONSE_ACCEPT)
                subscribe();
            connection->disconnect(); // drops the handler's own reference to the dialog
        });
    dialog->present();
}

// Made on first use and independent of the window, since a remote "station:" address needs the
// lookup even if Find Stations was never opened.
FindStationsController& SonquillApplication::findStationsController() {
    if (!findStations_)
        findStations_ = std::make_unique<FindStationsController>(FindStationsController::Options{
            StationDirectoryCache::standardFolder(), {}, "Sonquill/" + resources::bundleVersion()});
    return *findStations_;
}

void SonquillApplication::showFindStations() {
    // The window is made once and then only shown. If making it fails, the pointer stays empty and
    // the next call tries again.
    if (!findStationsWindow_) {
        FindStationsWindow::Actions actions;
        // A station plays as a typed stream address does: in a new browser window.
        actions.play = [this](const DirectoryStation& station) {
            MyDocument& d = newDocument();
            d.connectURLAsString(station.streamURL);
            d.documentWindow().present();
        };
        // play is copied into the closure, so it still works after actions has been moved into the
        // window.
        actions.record = [this, play = actions.play](const DirectoryStation& station) {
            play(station);
            // The station plays in any case. A recording already under way is neither restarted
            // nor renamed.
            if (!controller_ || gIsRecording.load() != 0)
                return;
            // Set before record(), so the name is in place when the recording starts.
            RecordingSessionController::sharedInstance().setBroadcasterName(station.name);
            controller_->record();
        };
        actions.schedule = [](const DirectoryStation& station) {
            SchedulerController& scheduler = SchedulerController::sharedInstance();
            // The station's name is filled in before the window is shown with the address.
            scheduler.view().setFieldText(SchedulerController::Field::Station, station.name);
            scheduler.showWindowForURL(station.streamURL);
        };
        actions.openHomePage = [this](const std::string& address) {
            MyDocument& d = newDocument();
            d.connectURLAsString(address);
            d.documentWindow().present();
        };
        actions.collections = [] {
            std::vector<std::string> titles;
            // Only folders among the top-level nodes are listed. With the children leaf, A, leaf,
            // B the titles are A and B.
            for (const auto& node : BookmarksController::sharedInstance().root()->children())
                if (!node->isLeaf())
                    titles.push_back(node->title());
            return titles;
        };
        actions.bookmark = [](const DirectoryStation& station, int index) {
            BookmarksController& bookmarks = BookmarksController::sharedInstance();
            // Must filter exactly as the collections action does, because index counts within that
            // filtered list: with the titles A and B, index 1 is B and not the second child of the
            // root.
            std::vector<BookmarkNode::Ptr> collections;
            for (const auto& node : bookmarks.root()->children())
                if (!node->isLeaf())
                    collections.push_back(node);
            // The tree may have changed since the titles were listed, so an index past the end is
            // refused with false.
            if (index < 0 || std::size_t(index) >= collections.size())
                return false;
            collections[std::size_t(index)]->addChild(
                BookmarkNode::nodeLeafWithTitle(station.name, station.streamURL));
            // The two views are reloaded whether or not saving worked, because the new node is in
            // the tree either way; the caller learns of the saving through the result.
            const bool saved = bookmarks.tree().save();
            bookmarks.reloadTable();
            bookmarks.reloadOutline();
            return saved;
        };
        try {
            findStationsWindow_ =
                std::make_unique<FindStationsWindow>(findStationsController(), std::move(actions));
        } catch (const std::exception& e) {
            log::error("Find Stations window unavailable: %s", e.what());
            return;
        } catch (const Glib::Error& e) {
            log::error("Find Stations window unavailable: %s", e.what().c_str());
            return;
        }
        // Its key equivalents are the application's.
        add_window(findStationsWindow_->window());
    }
    findStationsWindow_->showWindow();
}

// Supplies the handlers for the scheduling commands, which were registered disabled. It runs only
// after a successful launch, so until then the menu offers none of them.
void SonquillApplication::setUpScheduler() {
    setCommandHandler("newScheduledRecording", [this] {
        MyDocument* document = currentDocument();
        // Scheduling starts from the page that has the focus; from another kind of window the
        // command does nothing.
        if (document == nullptr || !controller_)
            return;
        // The page's address, or what the address field holds when there is none.
        std::string url = document->url();
        if (url.empty())
            url = document->location();
        controller_->newScheduledRecording(url);
    });
    auto with = [this](void (AppController::*op)()) {
        return [this, op] {
            if (controller_)
                (controller_.get()->*op)();
        };
    };
    setCommandHandler("refreshScheduledRecordings",
                      with(&AppController::refreshScheduledRecordings));
    setCommandHandler("muteAllScheduledRecordings",
                      with(&AppController::muteAllScheduledRecordings));
    setCommandHandler("unmuteAllScheduledRecordings",
                      with(&AppController::unmuteAllScheduledRecordings));
    // Station Calendars...: the Scheduler's sync shows the calendars window.
    SchedulerController::sharedInstance().setSyncAction(
        [] { SyncICalController::sharedInstance().showWindow(); });
    setCommandHandler("syncScheduledRecordings", with(&AppController::syncScheduledRecordings));
}

void SonquillApplication::closeDocumentAfterSchedule(Gtk::Window& window) {
    MyDocument* document = nullptr;
    for (auto& d : documents_)
        if (&d->documentWindow() == &window)
            document = d.get();
    // The window may already be closed and forgotten when the schedule ends.
    if (document == nullptr)
        return;
    // Hidden rather than closed: closing asks the quit question for the last window, and no
    // one may be there to answer it.
    if (documents_.size() == 1 && !quitAfterEncodings_) {
        // The flag stands for one hold() and one timer. It is tested above, so a second schedule's
        // end does not add another of either.
        quitAfterEncodings_ = true;
        hold(); // the application stays when its last window goes
        log::info("the last browser window closed after its schedule; ending once the "
                  "encodings are done");
        Glib::signal_timeout().connect_seconds(
            [this] {
                quitWhenEncodingsEnd();
                // The check clears the flag when it is finished, and the false returned then ends
                // the timer.
                return quitAfterEncodings_;
            },
            1);
    }
    // Hiding queues the idle call that removes the document from documents_, and the check above
    // relies on that list becoming empty.
    window.hide();
}

// Called each second after the last window closed with its schedule. It has three outcomes: a
// window is there again and the program goes on, work is left and it waits, or nothing is left and
// it quits.
void SonquillApplication::quitWhenEncodingsEnd() {
    if (!quitAfterEncodings_)
        return;
    // A window opened since (by the user or a remote connectToURL for the next schedule) keeps
    // the program running as usual.
    if (!documents_.empty()) {
        quitAfterEncodings_ = false;
        // Each way that clears the flag also calls release(), to match the one hold(); a missing
        // release would keep the program alive without windows.
        release();
        return;
    }
    EncoderPool& pool = EncoderPool::sharedInstance();
    // Waits for queued and running encodings, a recording, a scheduled recording and segments
    // still being finished. Leaving one out could end the program before its file is complete.
    if (pool.count() > 0 || pool.isEncoding() || gIsRecording.load() != 0 ||
        gIsScheduled.load() != 0 || (controller_ && controller_->segmentsFinishing() > 0))
        return;
    quitAfterEncodings_ = false;
    release();
    quitNow();
}

void SonquillApplication::showBusyPanel(const std::string& text) {
    // One panel, up while any of the library's calls for the menu is under way; it says what
    // the last one does.
    ++busyCalls_;
    // Made for the first call and reused by those that overlap it; only the text changes.
    if (!busyPanel_) {
        busyPanel_ = std::make_unique<Gtk::MessageDialog>("Sonquill", false, Gtk::MESSAGE_INFO,
                                                          Gtk::BUTTONS_NONE, false);
        busyPanel_->set_title("Sonquill");
    }
    busyPanel_->set_secondary_text(text);
    if (Gtk::Window* parent = frontWindow(); parent != nullptr && parent->get_visible())
        busyPanel_->set_transient_for(*parent);
    busyPanel_->present();
}

// Takes back one showBusyPanel(). With two calls under way the count goes from 2 to 1 and the
// panel stays; the next one brings it to 0 and removes it. At 0 the count is not lowered, so a
// surplus call cannot make it negative.
void SonquillApplication::hideBusyPanel() {
    if (busyCalls_ > 0 && --busyCalls_ > 0)
        return;
    if (busyPanel_)
        busyPanel_->hide();
    busyPanel_.reset();
}

void SonquillApplication::applyPopUpPreference() {
    BrowserView::applyPopUpPreference();
}

std::string SonquillApplication::applicationNameForUserAgent() {
    return BrowserView::applicationNameForUserAgent();
}

// ---- the user's side of the controller ----------------------------------------------------------

int SonquillApplication::runAlert(const AppController::Alert& alert) {
    Gtk::MessageDialog dialog(alert.title, false, messageType(alert.style), Gtk::BUTTONS_NONE,
                              true);
    dialog.set_secondary_text(alert.message);
    dialog.set_title(alert.title);
    if (Gtk::Window* parent = frontWindow(); parent != nullptr && parent->get_visible())
        dialog.set_transient_for(*parent);
    // The index serves as the response id. GTK's own ids, such as that for closing the window, are
    // negative, so the two cannot be confused.
    for (std::size_t i = 0; i < alert.buttons.size(); ++i)
        dialog.add_button(alert.buttons[i], int(i));
    if (!alert.buttons.empty())
        dialog.set_default_response(0);
    const int response = dialog.run();
    // Zero or more is one of our buttons.
    if (response >= 0)
        return response;
    // Closed with Escape or by the window manager: Cancel where there is one, else the default
    // button (the safe answer of the program's questions, such as "No" to quitting).
    for (std::size_t i = 0; i < alert.buttons.size(); ++i)
        if (alert.buttons[i] == _("Cancel"))
            return int(i);
    return 0;
}

void SonquillApplication::showAlert(const AppController::Alert& alert) {
    // Not modal to the loop: the caller (a remote command among them) goes on at once. The
    // dialog owns itself through its response handler and goes when it is answered.
    auto dialog = std::make_shared<Gtk::MessageDialog>(alert.title, false, messageType(alert.style),
                                                       Gtk::BUTTONS_NONE, false);
    dialog->set_secondary_text(alert.message);
    dialog->set_title(alert.title);
    if (Gtk::Window* parent = frontWindow(); parent != nullptr && parent->get_visible())
        dialog->set_transient_for(*parent);
    for (std::size_t i = 0; i < alert.buttons.size(); ++i)
        dialog->add_button(alert.buttons[i], int(i));
    if (!alert.buttons.empty())
        dialog->set_default_response(0);
    // Allocated first because the handler captures it before connect() has returned. The dialog,
    // its handler and the handler's reference to the dialog form a ring, which the disconnect
    // breaks.
    auto connection = std::make_shared<sigc::connection>();
    *connection = dialog->signal_response().connect([dialog, connection](int) mutable {
        dialog->hide();
        connection->disconnect(); // drops the handler's own reference to the dialog
    });
    dialog->present();
}

void SonquillApplication::showNotice(const std::string& text) {
    ProgressController::sharedInstance().showNotice(text);
}

void SonquillApplication::displayRecordingState(const AppController::DisplayState& state) {
    // Kept for windows opened later, which start from this copy.
    display_ = state;
    // Made once and shared by all windows, as drawing the paused form takes several steps.
    const auto image = buttonImage(state.image, state.paused);
    const auto alternate = buttonImage(state.alternateImage, state.paused);
    for (auto& d : documents_) {
        d->updateActionButtonWithImage(image, alternate);
        d->setRecordingStateText(recordingStateText(state));
    }
    // The window icon stands in for the Dock icon.
    const auto icon = badgedIcon(state);
    for (auto& d : documents_)
        d->documentWindow().set_icon(icon);
    // The status bars and the "● REC" titles follow at once, not at the next tick.
    if (statusTimer_.connected())
        updateStatusBars();
}

void SonquillApplication::showProgressWindow() {
    ProgressController::sharedInstance().showWindow();
}

void SonquillApplication::showRepairPanel() {
    AIFFRepairPanelController::sharedInstance().showWindow();
}

void SonquillApplication::notify(const DesktopNotice& notice) {
    // A notification can be sent only by a registered application, so one that comes earlier is
    // dropped.
    if (!is_registered())
        return;
    auto n = Gio::Notification::create(notice.title);
    n->set_body(notice.body);
    if (notice.urgent)
        g_notification_set_priority(n->gobj(), G_NOTIFICATION_PRIORITY_URGENT);
    if (!notice.file.empty()) {
        // The buttons carry only the notice's id, and the path stays in this table. A later notice
        // with the same id replaces both the entry and the notification on the desktop.
        noticeFiles_[notice.id] = notice.file;
        const Glib::Variant<Glib::ustring> id = Glib::Variant<Glib::ustring>::create(notice.id);
        n->add_button_variant(_("Show in Folder"), "app.showNoticeFile", id);
        n->add_button_variant(_("Play"), "app.playNoticeFile", id);
        // A click on the notification itself does what "Show in Folder" does.
        n->set_default_action_variant("app.showNoticeFile", id);
    }
    // Without a notification service GIO drops it; nothing waits for an answer.
    send_notification(notice.id, n);
}

// Asks the desktop's file manager over D-Bus to show the file selected in its folder. The call
// does not block; if there is no bus or the call fails, the folder is opened instead.
void SonquillApplication::showInFolder(const std::filesystem::path& path) {
    const std::string uri = Gio::File::create_for_path(path.string())->get_uri();
    GDBusConnection* bus = get_dbus_connection() ? get_dbus_connection()->gobj() : nullptr;
    if (bus == nullptr) {
        openFile(path.parent_path());
        return;
    }
    // The "^as" format reads an array ended by null, which is why the list needs its last entry.
    const char* uris[] = {uri.c_str(), nullptr};
    struct Pending {
        Glib::RefPtr<SonquillApplication> app;
        std::filesystem::path folder;
    };
    // Holds what the callback needs once this function has returned. The RefPtr takes over a
    // reference without adding one, so the reference() below supplies it; without that, the
    // callback would give up a reference the program still counts on.
    auto* pending = new Pending{Glib::RefPtr<SonquillApplication>(this), path.parent_path()};
    reference(); // held by the pending call
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes ownership at once, so the data and the application reference are released on
            // every path through the callback.
            std::unique_ptr<Pending> p(static_cast<Pending*>(data));
            GError* raw = nullptr;
            GVariantPtr reply(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
            GErrorPtr error(raw);
            if (!reply) // no file manager on the bus: the folder itself
                p->app->openFile(p->folder);
        },
        pending);
}

// Opens a file or folder with the desktop's default program. Both ways of failing, a false result
// and an exception, end in the same message; the reason in the log is empty for the first.
void SonquillApplication::openFile(const std::filesystem::path& path) {
    const std::string uri = Gio::File::create_for_path(path.string())->get_uri();
    std::string reason;
    try {
        if (Gio::AppInfo::launch_default_for_uri(uri))
            return;
    } catch (const Glib::Error& e) {
        reason = e.what();
    }
    log::warning("could not open %s: %s", path.c_str(), reason.c_str());
    // Said, and where to look instead. Not modal: a remote showDownloads must not wait on it.
    notice_ = std::make_unique<Gtk::MessageDialog>(_("Cannot Open"), false, Gtk::MESSAGE_WARNING,
                                                   Gtk::BUTTONS_OK, false);
    notice_->set_title(_("Cannot Open"));
    notice_->set_secondary_text(std::string(_("No program that shows it is installed. It is:")) +
                                "\n\n" + path.string());
    if (Gtk::Window* parent = frontWindow(); parent != nullptr && parent->get_visible())
        notice_->set_transient_for(*parent);
    // Only hides the dialog: notice_ keeps it until the next failure replaces it, so it is not
    // destroyed inside its own signal.
    notice_->signal_response().connect([this](int) { notice_->hide(); });
    notice_->present();
}

// Shows a local page in a new browser window; the path is turned into a file address, with special
// characters escaped.
void SonquillApplication::showPage(const std::filesystem::path& page) {
    MyDocument& document = newDocument();
    document.connectURLAsString(Gio::File::create_for_path(page.string())->get_uri());
    document.documentWindow().present();
}

bool SonquillApplication::networkAvailable() {
    return Gio::NetworkMonitor::get_default()->get_network_available();
}

// Unlike openFile(), a failure here is only logged and no dialog is shown.
void SonquillApplication::openURL(const std::string& address) {
    try {
        if (!Gio::AppInfo::launch_default_for_uri(address))
            log::warning("no application opens %s", address.c_str());
    } catch (const Glib::Error& e) {
        log::warning("could not open %s: %s", address.c_str(), e.what().c_str());
    }
}

// ---- images
// --------------------------------------------------------------------------------------

Glib::RefPtr<Gdk::Pixbuf> SonquillApplication::namedImage(const std::string& name) {
    static std::map<std::string, Glib::RefPtr<Gdk::Pixbuf>> cache;
    if (auto it = cache.find(name); it != cache.end())
        return it->second;
    Glib::RefPtr<Gdk::Pixbuf> image;
    if (auto file = resources::resource("images/" + name + ".png")) {
        try {
            image = Gdk::Pixbuf::create_from_file(file->string());
        } catch (const Glib::Error& e) {
            // An unreadable file is treated like a missing one: image stays empty and the drawing
            // below takes over.
            log::warning("image %s unreadable: %s", file->c_str(), e.what().c_str());
        }
    }
    if (!image) {
        // Two names have drawings of their own; every other name is drawn as a button in the
        // colour its prefix gives.
        if (name == "pause32x32")
            image = drawPause();
        else if (name == "NSApplicationIcon")
            image = drawIcon();
        else
            image = drawButton(name);
    }
    // Drawn images are stored too, so an image file that could not be read is not tried again in
    // this run.
    cache[name] = image;
    return image;
}

// Gives the plain button or, while paused, the button darkened with a pause sign over it. The
// plain one is the cached image itself, the paused one a new image on each call.
Glib::RefPtr<Gdk::Pixbuf> SonquillApplication::buttonImage(const std::string& name, bool paused) {
    auto base = namedImage(name);
    if (!paused)
        return base;
    const int w = base->get_width(), h = base->get_height();
    // The overlay, built once: black wherever the button is opaque, the pause sign over it.
    static Cairo::RefPtr<Cairo::ImageSurface> overlay;
    // Made again only when the size differs. Buttons of one size therefore share an overlay cut to
    // the outline of the first one used, and must have the same outline.
    if (!overlay || overlay->get_width() != w || overlay->get_height() != h) {
        overlay = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
        auto cr = Cairo::Context::create(overlay);
        cr->set_source_rgb(0, 0, 0);
        cr->paint();
        // DEST_IN keeps what is already painted only as far as the next source is opaque, so the
        // black rectangle is cut to the button's shape and the corners stay transparent.
        cr->set_operator(Cairo::OPERATOR_DEST_IN);
        Gdk::Cairo::set_source_pixbuf(cr, base, 0, 0);
        cr->paint();
        // Back to normal painting; otherwise the pause sign would also cut the black away instead
        // of lying on it.
        cr->set_operator(Cairo::OPERATOR_OVER);
        auto pause = namedImage("pause32x32");
        // Fits the pause sign to the button: with both at 32 the factor is 1.
        cr->scale(double(w) / pause->get_width(), double(h) / pause->get_height());
        Gdk::Cairo::set_source_pixbuf(cr, pause, 0, 0);
        cr->paint();
    }
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
    auto cr = Cairo::Context::create(surface);
    Gdk::Cairo::set_source_pixbuf(cr, base, 0, 0);
    cr->paint();
    cr->set_source(overlay, 0, 0);
    // At 30% the black part leaves 70% of each colour, so a channel of 1.0 becomes 0.7. Under the
    // white bars 0.3 is added to that, which keeps the sign visible.
    cr->paint_with_alpha(0.3);
    return toPixbuf(surface);
}

// Puts the current button in the upper right quarter of the program's icon, for the windows to
// show as their own icon.
Glib::RefPtr<Gdk::Pixbuf>
SonquillApplication::badgedIcon(const AppController::DisplayState& state) {
    // A copy, because the badge is painted into it and the cached icon must stay plain.
    auto icon = namedImage("NSApplicationIcon")->copy();
    // State 0, and a state without an image, leave the icon unbadged.
    if (state.state == 0 || state.image.empty())
        return icon;
    const int w = icon->get_width(), h = icon->get_height();
    auto badge =
        buttonImage(state.image, state.paused)->scale_simple(w / 2, h / 2, Gdk::INTERP_BILINEAR);
    // For an icon of 128 the badge is 64 by 64 and covers x from 64 to 128 and y from 0 to 64. The
    // offset repeats the same corner, so that the badge's own origin lands there; with an offset
    // of 0 the area would be filled from outside the badge.
    badge->composite(icon, w / 2, 0, w / 2, h / 2, w / 2, 0, 1.0, 1.0, Gdk::INTERP_BILINEAR, 255);
    return icon;
}

} // namespace snq
