// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/gui/BrowserView.h"

#include "support/MRWFFileManagerExtensions.h"
#include "support/MRWFStringExtensions.h"
#include "platform/core/Defaults.h"
#include "platform/core/GLibPtr.h"
#include "platform/core/Guarded.h"
#include "platform/core/I18n.h"
#include "platform/core/Log.h"
#include "platform/core/MainThread.h"
#include "platform/core/Resources.h"
#include "platform/core/WorkQueue.h"
#include "platform/player/PlayerModule.h"
#include "browser/HTMLMediaHelper.h"
#include "browser/MyBasicMIMEHandler.h"
#include "browser/NavigationPolicy.h"
#include "platform/core/PreferenceKeys.h"

#include <giomm/appinfo.h>
#include <glibmm/main.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace snq {
namespace {

// Fetches of QuickTime link files, which block; joined when the program ends.
WorkQueue& linkFetches() {
    static WorkQueue queue("snq-link-fetch");
    return queue;
}

// The script world of the player panels and of the program's own page scripts: page scripts
// cannot see what runs there, nor the message handler registered for it.
constexpr const char* kWorld = "snq";
constexpr const char* kPlayerHandler = "snqplayer";
// The version named after "Safari/" in the user-agent text: the engine's own WebKit version, so
// that sites which sniff it see a current engine.
constexpr const char* kSafariVersion = "605.1.15";
// The scheme of the program's own pages.
constexpr const char* kOwnScheme = "sonquill";
constexpr std::size_t kRecentStreams = 10;
constexpr double kTextZoomStep = 1.2;
constexpr double kMinTextZoom = 0.5;
constexpr double kMaxTextZoom = 3.0;
// Status watches a view holds at most (one per stream of its page is the panels' use).
constexpr std::size_t kMaxWatches = 64;
// Players a page's media elements may have at once (a station page has one or two).
constexpr std::size_t kMaxMediaPlayers = 8;
// The longest element key and stream address a page's message may carry.
constexpr std::size_t kMaxElementKeyLength = 64;
constexpr std::size_t kMaxAddressLength = 8192;
// Stream manifests a page's loads are remembered for (a master playlist and its variants).
constexpr std::size_t kMaxManifests = 16;
// Where the web process starts giving memory back (a third of it) and tries hard (half).
constexpr guint kWebMemoryLimitMiB = 256;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The engine objects every view shares: one web context with the program's cache and data
// folders, one settings object (the engine's "standard preferences") and the player panel
// script. Made on first use on the main thread; they live until the process ends.
struct Engine {
    GObjectPtr<WebKitWebsiteDataManager> dataManager;
    GObjectPtr<WebKitWebContext> context;
    GObjectPtr<WebKitSettings> settings;
    // The same preferences for embedding pages: they show a small panel, which composites in
    // software at a fraction of the cost. The same object as settings when that already is so.
    GObjectPtr<WebKitSettings> embeddingSettings;
    // The user scripts every view's content manager gets: the player panels of embedding pages
    // and the two halves of the media element takeover. Kept (one reference each) until the
    // process ends.
    std::vector<WebKitUserScript*> scripts;
    // Pages may start their players by themselves, as a station's "Listen live" pop-up does:
    // a media element the program takes over is silent, and is started by script once its
    // (empty) source is attached, which the engine's default rule would refuse without a click.
    GObjectPtr<WebKitWebsitePolicies> policies;
};

gboolean onPlayerMessage(WebKitUserContentManager*, JSCValue* message,
                         WebKitScriptMessageReply* reply, gpointer);
void onOwnPage(WebKitURISchemeRequest* request, gpointer);

// Whether OpenGL here is drawn by the CPU: software rendering is asked for, or there is no GPU
// render node this process may use (Mesa then falls back to llvmpipe), or only a virtual one.
bool softwareGLRenderer() {
    for (const char* name : {"LIBGL_ALWAYS_SOFTWARE", "WEBKIT_SOFTWARE_GL"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0' && std::string_view(value) != "0")
            return true;
    }
    if (const char* driver = std::getenv("GALLIUM_DRIVER");
        driver != nullptr &&
        (std::string_view(driver) == "llvmpipe" || std::string_view(driver) == "softpipe" ||
         std::string_view(driver) == "swrast"))
        return true;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/dev/dri", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("renderD", 0) != 0 || access(entry.path().c_str(), R_OK | W_OK) != 0)
            continue;
        const fs::path driver =
            fs::read_symlink(fs::path("/sys/class/drm") / name / "device" / "driver", ec);
        const std::string driverName = ec ? std::string() : driver.filename().string();
        if (driverName != "vgem" && driverName != "vkms")
            return false;
    }
    return true;
}

Engine& engine() {
    static Engine* const shared = [] {
        auto e = std::make_unique<Engine>();
        fs::path cache = BrowserView::cacheFolder();
        auto support = findSystemFolderType(kApplicationSupportFolderType, kUserDomain);
        fs::path data = (support ? *support : fs::path(".")) / "sonquill" / "WebKit";
        e->dataManager.reset(WEBKIT_WEBSITE_DATA_MANAGER(
            g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-cache-directory", cache.c_str(),
                         "base-data-directory", data.c_str(), nullptr)));
        // The web process gives memory back early and never needs much: the pages of a radio
        // station, and embedding pages of one small panel. The cache model of a viewer keeps no
        // pages or resources in memory for later.
        WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMiB);
        webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
        webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
        webkit_memory_pressure_settings_set_poll_interval(pressure, 10.0);
        // One web process for every window (each new view is related to one that exists, and
        // a navigation to another site stays in its process).
        e->context.reset(WEBKIT_WEB_CONTEXT(
            g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", e->dataManager.get(),
                         "memory-pressure-settings", pressure,
                         "process-swap-on-cross-site-navigation-enabled", FALSE, nullptr)));
        webkit_memory_pressure_settings_free(pressure);
        webkit_web_context_set_cache_model(e->context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

        auto standardPreferences = [](bool composite) {
            WebKitSettings* s = webkit_settings_new();
            webkit_settings_set_enable_javascript(s, TRUE);
            // Pages left are never kept alive, so a player stops when its page is left.
            g_object_set(s, "enable-page-cache", FALSE, nullptr);
            webkit_settings_set_zoom_text_only(s, TRUE);
            webkit_settings_set_user_agent_with_application_details(s, "Safari", kSafariVersion);
            webkit_settings_set_javascript_can_open_windows_automatically(
                s, !Defaults::shared().boolForKey(prefkey::kBlockPopUpWindows));
            if (!composite)
                webkit_settings_set_hardware_acceleration_policy(
                    s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
            return s;
        };
        // Compositing in "hardware" on a software GL renderer keeps several rendering threads
        // busy for every repaint.
        const bool composite = !softwareGLRenderer();
        e->settings.reset(standardPreferences(composite));
        e->embeddingSettings.reset(composite ? standardPreferences(false)
                                             : WEBKIT_SETTINGS(g_object_ref(e->settings.get())));

        // The panels once the embedding page is there; the takeover before any script of the
        // page runs, in every frame. The page-world half runs in the page's own world (it has
        // no handler to reach), the rest in the program's.
        const struct {
            const char* file;
            WebKitUserScriptInjectionTime when;
            const char* world; // null: the page's own
        } scripts[] = {
            {"embedding/player-panel.js", WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kWorld},
            {"embedding/media-page.js", WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr},
            {"embedding/media-takeover.js", WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld},
        };
        for (const auto& s : scripts) {
            auto file = resources::resource(s.file);
            if (!file) {
                log::error("%s is missing: station pages do not play through Sonquill", s.file);
                continue;
            }
            const std::string text = readText(*file);
            e->scripts.push_back(
                s.world ? webkit_user_script_new_for_world(text.c_str(),
                                                           WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                           s.when, s.world, nullptr, nullptr)
                        : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                 s.when, nullptr, nullptr));
        }
        e->policies.reset(
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
        // The program's own pages ("sonquill:start"), made when asked for.
        webkit_web_context_register_uri_scheme(e->context.get(), kOwnScheme, onOwnPage, nullptr,
                                               nullptr);

        // The settings object exists from here on; the preference follows the stored value.
        Defaults::shared().observe(prefkey::kBlockPopUpWindows,
                                   [](std::string_view) { BrowserView::applyPopUpPreference(); });
        // Lives until the process ends, like the engine it configures.
        return e.release();
    }();
    return *shared;
}

bool isEmbeddingPage(std::string_view url) {
    return HTMLMediaHelper::isEmbeddingPageURL(url);
}

// The views of open windows, oldest first (main thread only).
std::vector<WebKitWebView*>& liveViews() {
    static std::vector<WebKitWebView*> views;
    return views;
}

// Every view from its making to its end, oldest first (main thread only): the media takeover's
// messages are routed to one of them.
std::vector<BrowserView::Impl*>& openViews() {
    static std::vector<BrowserView::Impl*> views;
    return views;
}

// The view that wrote each embedding page, by the key its panels send with every message: a
// main-frame page's address, or the token in the fragment of a sub-frame's data: address.
// Main thread only; a view removes its keys when it closes.
std::map<std::string, BrowserView::Impl*>& pageOwners() {
    static std::map<std::string, BrowserView::Impl*> owners;
    return owners;
}

// A page template of share/sonquill/pages with its {{field}}s replaced by the given HTML.
std::string fillPage(const char* name, std::string fallback,
                     const std::vector<std::pair<std::string, std::string>>& fields) {
    auto file = resources::resource(std::string("pages/") + name);
    std::string html = file ? readText(*file) : std::move(fallback);
    for (const auto& [field, value] : fields)
        for (std::size_t at = html.find(field); at != std::string::npos;
             at = html.find(field, at + value.size()))
            html.replace(at, field.size(), value);
    return html;
}

// The start page: the guide and the stream addresses played last (a played stream is recorded
// in the history with its address as its title).
std::string startPage() {
    std::string recent;
    std::size_t listed = 0;
    if (WebHistory* h = WebHistory::optionalSharedHistory()) {
        const auto days = h->orderedLastVisitedDays();
        for (auto day = days.rbegin(); day != days.rend() && listed < kRecentStreams; ++day)
            for (const auto& item : h->orderedItemsLastVisitedOnDay(*day)) {
                if (listed == kRecentStreams)
                    break;
                if (item->title != item->URLString)
                    continue;
                const std::string a = HTMLMediaHelper::escapeHTML(item->URLString);
                recent += "    <li><a href=\"" + a + "\">" + a + "</a></li>\n";
                ++listed;
            }
    }
    if (recent.empty())
        recent = "    <li class=\"none\">" +
                 HTMLMediaHelper::escapeHTML(_("None yet: the streams you play appear here.")) +
                 "</li>\n";
    return fillPage("start.html", "<h1>Sonquill</h1><ul id='recent'>{{recent}}</ul>",
                    {{"{{recent}}", recent}});
}

void onOwnPage(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path == nullptr || std::string_view(path) != "start") {
        GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s",
                                    _("There is no such page of Sonquill's")));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    const std::string html = startPage();
    GBytes* bytes = g_bytes_new(html.data(), html.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(html.size()),
                                     "text/html");
}

} // namespace

// A panel's request to hear of the next change of its stream's status: the reply is held (one
// reference of ours) until the status changes, so the player pushes and no page polls. Nothing of
// JavaScriptCore is kept with it: the context a message's values live in belongs to the web
// engine, which lets it go when the page has been quiet for a while, and the last reference to a
// context ends its virtual machine wherever that reference is dropped (a crash when it is ours).
// So a held watch is answered with a plain notice, and the panel asks again: that answer's status
// is made in the context of its own message, while the engine holds it.
struct StatusWatch {
    struct Unref {
        void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
    };
    std::string src;
    std::unique_ptr<WebKitScriptMessageReply, Unref> reply;
};

// The notice a held watch is answered with; the panel script knows it.
constexpr const char* kStatusChangedNotice = "status changed";

// Answers a panel's message, in the handler's call, with a status object (JSON text made by
// statusJSON); the value lives in the message's own context.
void replyWithStatus(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& json) {
    GObjectPtr<JSCValue> value(jsc_value_new_from_json(jsc_value_get_context(message), json.c_str()));
    if (value)
        webkit_script_message_reply_return_value(reply, value.get());
    else
        webkit_script_message_reply_return_error_message(reply, "status unavailable");
}

struct BrowserView::Impl {
    Impl(BrowserView& o, Options opts) : owner(o), options(std::move(opts)) {}
    ~Impl() {
        endWatches();
        forgetView();
        std::erase(openViews(), this);
    }
    // The view is gone or going: no new window shares its web process through it.
    void forgetView() { std::erase(liveViews(), view.get()); }
    // The preferences for what the view is about to show (see Engine::embeddingSettings).
    void useSettingsFor(const std::string& uri) {
        WebKitSettings* wanted =
            isEmbeddingPage(uri) ? engine().embeddingSettings.get() : engine().settings.get();
        if (!widgetGone && webkit_web_view_get_settings(view.get()) != wanted)
            webkit_web_view_set_settings(view.get(), wanted);
    }

    BrowserView& owner;
    Options options;
    GObjectPtr<WebKitWebView> view; // our reference; the window's container holds another
    // The view's own scripts and player message handler: a message is from a page of this view.
    GObjectPtr<WebKitUserContentManager> content;
    GObjectPtr<GCancellable> cancellable;
    Gtk::Widget* widget = nullptr; // the view's C++ wrapper, owned by the view
    // Callbacks that outlive a call (script results, link fetches) hold this weakly.
    std::shared_ptr<Impl*> self;
    bool closed = false;     // prepareToClose ran: no more signals
    bool widgetGone = false; // the widget was destroyed with its window

    std::string docTitle;
    std::optional<std::string> frameStatus;
    std::string url;
    int resourceCount = 0;
    bool loading = false;
    bool failedThisLoad = false;
    // The address last asked for (typed, remote, history): shown when its load fails before
    // the engine has an address for it.
    std::string requested;
    // The failed address whose error page is on its way, and whether it is what the view shows.
    std::string errorPageFor;
    bool showingErrorPage = false;
    // The address a main-frame load started with, and, when the engine ended that load on an
    // empty page without reporting a failure (it does so for a port it refuses), that address:
    // the load then fails when it finishes.
    std::string startedAddress;
    std::string refusedAddress;

    // Main-frame embedding pages written by this view: their address and the stream's.
    std::map<std::string, std::string> embeddingPages;
    // A main-frame resource a media handler replaced: its interrupted load is not an error.
    std::string replacedResource;
    bool swallowNextFinish = false;
    // The stream addresses the current page may play: those this view embedded into it.
    std::set<std::string> allowedSources;
    // Keys of pageOwners() that name this view.
    std::vector<std::string> ownedPages;
    // Streams a page asked for without embedding them, logged once per page.
    std::set<std::string> refusalsLogged;
    // Made by the player module, loaded on the first play.
    std::map<std::string, std::unique_ptr<PlayerControl>> players;
    // Held status watches of the current page, and for each stream the serial of its last
    // change (serials only grow, over every page this view shows).
    std::vector<StatusWatch> watches;
    std::map<std::string, std::uint64_t> changeSerial;
    std::uint64_t lastSerial = 0;
    // Players of the page's own media elements, by the key the takeover script gave the element
    // (random per frame); each plays the one stream its element names.
    struct MediaPlayer {
        std::string src;
        std::unique_ptr<PlayerControl> player;
    };
    std::map<std::string, MediaPlayer> mediaPlayers;
    // HLS and DASH manifests the current page loaded, first first: what a MediaSource player
    // of the page (hls.js, dash.js) plays, for the program's player to play instead.
    std::vector<std::string> manifests;
    int nextMark = 1;

    sigc::signal<void(const std::string&)> windowTitleSignal, locationSignal;
    sigc::signal<void(const std::string&, bool)> webcalSignal;
    sigc::signal<void(bool, double)> progressSignal;
    sigc::signal<void(bool)> loadingSignal;
    sigc::signal<void(bool, bool)> backForwardSignal;
    sigc::signal<BrowserView*(const std::string&)> createSignal;
    sigc::signal<void()> showSignal, closeSignal;

    void create(WebKitWebView* opener);
    void disconnect();

    WebHistory* history() const {
        return options.history ? options.history : WebHistory::optionalSharedHistory();
    }

    void setURL(std::string u) { url = std::move(u); }
    void updateWindow();
    void emitLocation(const std::string& address) {
        if (!closed)
            locationSignal.emit(address);
    }

    // Engine callbacks.
    bool decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void loadChanged(WebKitLoadEvent event);
    bool loadFailed(WebKitLoadEvent event, const char* failingUri, GError* error);
    void titleChanged();
    void progressChanged();
    void uriChanged();
    GtkWidget* createView(WebKitNavigationAction* action);
    void showErrorPage(const std::string& address, const GError* error);
    // The end of a main-frame load as the window shows it: status, progress bar, buttons.
    void finishLoad();

    // Embedding.
    void embedNavigation(const std::string& address, MediaKind kind, const std::string& frameName);
    void embedResource(const std::string& address, MediaKind kind, bool mainFrame);
    void finishResource(const std::string& address, MediaKind kind, bool mainFrame,
                        const std::optional<std::string>& linkText);
    void embedInMainFrame(const std::string& address, const std::string& html);
    void embedInSubFrame(const std::string& address, const std::string& html,
                         const std::string& mark);
    void findFrame(const std::string& address, const std::string& frameName,
                   std::function<void(bool found, const std::string& mark)> done);
    void evaluate(const std::string& script, std::function<void(JSCValue*)> done);

    // Players.
    void ownPage(const std::string& key) {
        pageOwners()[key] = this;
        ownedPages.push_back(key);
    }
    // The status to answer with, or a refusal; neither when the reply is held (a watch).
    static std::string routePlayerMessage(JSCValue* message, WebKitScriptMessageReply* reply,
                                          std::string& refusal);
    std::string handlePlayerMessage(JSCValue* message, WebKitScriptMessageReply* reply,
                                    std::string& refusal);
    std::string statusJSON(const std::string& src) const;
    // The commands of the media element takeover ("media-play", ...), from any page of the view.
    std::string handleMediaMessage(JSCValue* message, WebKitScriptMessageReply* reply,
                                   std::string& refusal);
    // The status of a player (null: none yet) under a watch key, as statusJSON.
    std::string playerJSON(const PlayerControl* player, const std::string& key) const;
    std::optional<std::string> holdWatch(const std::string& key, int seen,
                                         WebKitScriptMessageReply* reply, std::string& refusal);
    // A stream's status changed: every watch of it is told so.
    void statusChanged(const std::string& src);
    // The page is left or the view closes: the held watches are released unanswered-for.
    void endWatches();
    void stopPlayers();
};

// ---- C callbacks: each turns into a member call and keeps exceptions out of the engine ----

namespace {

BrowserView::Impl* implOf(gpointer data) {
    return static_cast<BrowserView::Impl*>(data);
}

// The web view's signal handlers: each body runs through guarded(), so no exception reaches
// the engine.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
    return guardedOr("Browser: policy decision", FALSE, [&]() -> gboolean {
        return implOf(data)->decidePolicy(decision, type) ? TRUE : FALSE;
    });
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    guarded("Browser: load event", [&] { implOf(data)->loadChanged(event); });
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                      gpointer data) {
    return guardedOr("Browser: load failure", TRUE, [&]() -> gboolean {
        return implOf(data)->loadFailed(event, uri, error) ? TRUE : FALSE;
    });
}

void onTitle(GObject*, GParamSpec*, gpointer data) {
    guarded("Browser: title", [&] { implOf(data)->titleChanged(); });
}
void onProgress(GObject*, GParamSpec*, gpointer data) {
    guarded("Browser: progress", [&] { implOf(data)->progressChanged(); });
}
void onURI(GObject*, GParamSpec*, gpointer data) {
    guarded("Browser: address", [&] { implOf(data)->uriChanged(); });
}

// Whether a loaded address is an HLS or DASH manifest (by its path's extension).
bool isStreamManifest(std::string_view uri) {
    if (!uri.starts_with("http://") && !uri.starts_with("https://"))
        return false;
    const std::string_view path = uri.substr(0, uri.find_first_of("?#"));
    auto endsWith = [&](std::string_view ext) {
        return path.size() >= ext.size() &&
               g_ascii_strncasecmp(path.data() + path.size() - ext.size(), ext.data(),
                                   ext.size()) == 0;
    };
    return endsWith(".m3u8") || endsWith(".mpd");
}

void onResourceLoadStarted(WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request,
                           gpointer data) {
    BrowserView::Impl* d = implOf(data);
    // Each new request takes the next identifier.
    ++d->resourceCount;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri && isStreamManifest(uri) && d->manifests.size() < kMaxManifests &&
        std::find(d->manifests.begin(), d->manifests.end(), uri) == d->manifests.end())
        d->manifests.emplace_back(uri);
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    return guardedOr("Browser: opening a window", static_cast<GtkWidget*>(nullptr),
                     [&] { return implOf(data)->createView(action); });
}

void onReadyToShow(WebKitWebView*, gpointer data) {
    guarded("Browser: showing a window", [&] {
        if (!implOf(data)->closed)
            implOf(data)->showSignal.emit();
    });
}

void onClose(WebKitWebView*, gpointer data) {
    guarded("Browser: closing a window", [&] {
        if (!implOf(data)->closed)
            implOf(data)->closeSignal.emit();
    });
}

void onWidgetDestroy(GtkWidget*, gpointer data) {
    guarded("Browser: view destroyed", [&] {
        BrowserView::Impl* d = implOf(data);
        d->forgetView();
        d->widgetGone = true;
        d->disconnect();
        d->stopPlayers();
    });
}

// Whether a message is one of the media element takeover's ("media-..." commands).
bool isMediaMessage(JSCValue* message) {
    if (!message || !jsc_value_is_object(message))
        return false;
    GObjectPtr<JSCValue> command(jsc_value_object_get_property(message, "command"));
    if (!command || !jsc_value_is_string(command.get()))
        return false;
    GCharPtr text(jsc_value_to_string(command.get()));
    return text && std::string_view(text.get()).starts_with("media-");
}

// The view whose page sent a media takeover message through `manager`: of the views using that
// manager (a window and the windows its pages opened), the one showing the sending frame's top
// page (a cross-origin frame cannot read it: then the oldest).
BrowserView::Impl* mediaViewFor(WebKitUserContentManager* manager, JSCValue* message) {
    GObjectPtr<JSCValue> topValue(jsc_value_object_get_property(message, "top"));
    std::string top;
    if (topValue && jsc_value_is_string(topValue.get())) {
        GCharPtr text(jsc_value_to_string(topValue.get()));
        top = text ? text.get() : "";
    }
    BrowserView::Impl* oldest = nullptr;
    for (BrowserView::Impl* v : openViews()) {
        if (v->closed || v->widgetGone || v->content.get() != manager)
            continue;
        if (!oldest)
            oldest = v;
        const char* uri = webkit_web_view_get_uri(v->view.get());
        if (!top.empty() && uri && top == uri)
            return v;
    }
    return oldest;
}

gboolean onPlayerMessage(WebKitUserContentManager* manager, JSCValue* message,
                         WebKitScriptMessageReply* reply, gpointer) {
    std::string refusal;
    std::string json;
    try {
        // The takeover's elements belong to the view whose page sent the message; the panels'
        // streams to the view that wrote their embedding page.
        if (isMediaMessage(message)) {
            if (BrowserView::Impl* v = mediaViewFor(manager, message))
                json = v->handleMediaMessage(message, reply, refusal);
            else
                refusal = "the page was left";
        } else
            json = BrowserView::Impl::routePlayerMessage(message, reply, refusal);
    } catch (const std::exception& e) {
        refusal = e.what();
    }
    if (!refusal.empty()) {
        webkit_script_message_reply_return_error_message(reply, refusal.c_str());
        return TRUE;
    }
    if (!json.empty())
        replyWithStatus(reply, message, json);
    return TRUE;
}

struct EvaluateCall {
    std::weak_ptr<BrowserView::Impl*> owner;
    std::function<void(JSCValue*)> done;
};

void onEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvaluateCall> call(static_cast<EvaluateCall*>(data)); // ours again
    GError* raw = nullptr;
    GObjectPtr<JSCValue> value(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw));
    GErrorPtr error(raw);
    auto owner = call->owner.lock();
    if (!owner || (*owner)->closed)
        return;
    try {
        call->done(error ? nullptr : value.get());
    } catch (const std::exception& e) {
        log::error("Browser: page script result handling failed: %s", e.what());
    }
}

} // namespace

// ---- Impl ----

void BrowserView::Impl::create(WebKitWebView* opener) {
    Engine& e = engine();
    self = std::make_shared<Impl*>(this);
    cancellable.reset(g_cancellable_new());

    // A page a script opens is made by its opener's page and speaks through the opener's
    // content manager (whatever the view is given), so its view takes that one too; every
    // other view gets its own.
    BrowserView::Impl* openerImpl = nullptr;
    if (opener)
        for (BrowserView::Impl* v : openViews())
            if (v->view.get() == opener)
                openerImpl = v;
    if (openerImpl) {
        content.reset(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(openerImpl->content.get())));
    } else {
        content.reset(webkit_user_content_manager_new());
        for (WebKitUserScript* script : e.scripts)
            webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content.get(), kPlayerHandler, kWorld);
        // Connected for the manager's life: the views using it are looked up per message.
        g_signal_connect(content.get(), "script-message-with-reply-received::snqplayer",
                         G_CALLBACK(onPlayerMessage), nullptr);
    }
    openViews().push_back(this);
    // Every window shares the web process of the windows open already.
    if (!opener && !liveViews().empty())
        opener = liveViews().front();
    GObject* made =
        opener
            ? static_cast<GObject*>(g_object_new(
                  WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings", e.settings.get(),
                  "user-content-manager", content.get(), "website-policies", e.policies.get(),
                  nullptr))
            : static_cast<GObject*>(g_object_new(
                  WEBKIT_TYPE_WEB_VIEW, "web-context", e.context.get(), "settings",
                  e.settings.get(), "user-content-manager", content.get(), "website-policies",
                  e.policies.get(), nullptr));
    view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(made)));
    widget = Glib::wrap(GTK_WIDGET(view.get()));
    liveViews().push_back(view.get());

    g_signal_connect(view.get(), "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view.get(), "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view.get(), "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view.get(), "notify::title", G_CALLBACK(onTitle), this);
    g_signal_connect(view.get(), "notify::estimated-load-progress", G_CALLBACK(onProgress), this);
    g_signal_connect(view.get(), "notify::uri", G_CALLBACK(onURI), this);
    g_signal_connect(view.get(), "resource-load-started", G_CALLBACK(onResourceLoadStarted), this);
    g_signal_connect(view.get(), "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view.get(), "ready-to-show", G_CALLBACK(onReadyToShow), this);
    g_signal_connect(view.get(), "close", G_CALLBACK(onClose), this);
    g_signal_connect(view.get(), "destroy", G_CALLBACK(onWidgetDestroy), this);
}

void BrowserView::Impl::disconnect() {
    if (closed)
        return;
    closed = true;
    g_cancellable_cancel(cancellable.get());
    if (view)
        g_signal_handlers_disconnect_by_data(view.get(), this);
    auto& owners = pageOwners();
    for (const auto& key : ownedPages)
        if (auto it = owners.find(key); it != owners.end() && it->second == this)
            owners.erase(it);
    ownedPages.clear();
}

void BrowserView::Impl::updateWindow() {
    if (closed)
        return;
    windowTitleSignal.emit(owner.windowTitle());
    if (!isEmbeddingPage(url) && !url.empty())
        locationSignal.emit(url);
}

bool BrowserView::Impl::decidePolicy(WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIResponse* r = webkit_response_policy_decision_get_response(response);
        const char* mime = r ? webkit_uri_response_get_mime_type(r) : nullptr;
        auto kind = MyBasicMIMEHandler::resourceKindForMIMEType(mime ? mime : "");
        if (!kind) {
            // No download handling in a browser window: what cannot be shown is dropped.
            if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                webkit_policy_decision_ignore(decision);
                return true;
            }
            return false; // shown as usual
        }
        const char* uri = webkit_uri_response_get_uri(r);
        const bool mainFrame =
            webkit_response_policy_decision_is_main_frame_main_resource(response);
        if (mainFrame) {
            replacedResource = uri ? uri : "";
            swallowNextFinish = false;
        }
        webkit_policy_decision_ignore(decision);
        if (uri && *uri)
            embedResource(uri, *kind, mainFrame);
        return true;
    }

    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string address = uri ? uri : "";
    // The start page's link to the station directory's window.
    if (address == std::string(kOwnScheme) + ":find-stations") {
        webkit_policy_decision_ignore(decision);
        if (GApplication* application = g_application_get_default())
            g_action_group_activate_action(G_ACTION_GROUP(application), "findStations", nullptr);
        return true;
    }
    const auto media = MediaEmbeddingSettings::fromDefaults(Defaults::shared());
    const auto d = NavigationPolicy::standard().decide(address, media);
    const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;

    switch (d.effect) {
    case NavigationPolicy::Effect::OpenExternally:
        if (options.openExternally) {
            options.openExternally(address);
        } else {
            try {
                Gio::AppInfo::launch_default_for_uri(address);
            } catch (const Glib::Error& e) {
                log::warning("Browser: cannot open %s: %s", address.c_str(), e.what().c_str());
            }
        }
        break;
    case NavigationPolicy::Effect::OpenWebCal:
        if (webcalSignal.empty())
            log::info("Browser: calendar subscription %s: no scheduler takes it yet",
                      address.c_str());
        else
            webcalSignal.emit(address,
                              action != nullptr && webkit_navigation_action_is_user_gesture(action));
        break;
    case NavigationPolicy::Effect::Embed:
        // A new window embeds the stream in its own main frame once it exists.
        if (newWindow) {
            webkit_policy_decision_use(decision);
            return true;
        } else {
            const char* frame = action ? webkit_navigation_action_get_frame_name(action) : nullptr;
            embedNavigation(address, *d.kind, frame ? frame : "");
        }
        break;
    case NavigationPolicy::Effect::None:
        break;
    }
    if (d.action == NavigationPolicy::Action::Ignore)
        webkit_policy_decision_ignore(decision);
    else
        webkit_policy_decision_use(decision);
    return true;
}

void BrowserView::Impl::loadChanged(WebKitLoadEvent event) {
    const char* uriRaw = webkit_web_view_get_uri(view.get());
    const std::string uri = uriRaw ? uriRaw : "";
    switch (event) {
    case WEBKIT_LOAD_STARTED: {
        if (!errorPageFor.empty() && uri == errorPageFor) {
            // The page of ours about the failure: the window keeps saying "Load Error".
            errorPageFor.clear();
            showingErrorPage = true;
            return;
        }
        errorPageFor.clear();
        showingErrorPage = false;
        startedAddress = uri;
        refusedAddress.clear();
        resourceCount = 0;
        loading = true;
        failedThisLoad = false;
        swallowNextFinish = false;
        progressSignal.emit(true, 0.0);
        loadingSignal.emit(true);
        frameStatus = _("Loading...");
        useSettingsFor(uri);
        auto page = embeddingPages.find(uri);
        if (!isEmbeddingPage(uri))
            setURL(uri);
        else if (page != embeddingPages.end())
            setURL(page->second);
        // The page is left or replaced: its players stop, and only what this view embedded
        // into the new page may play.
        stopPlayers();
        manifests.clear();
        allowedSources.clear();
        refusalsLogged.clear();
        if (page != embeddingPages.end())
            allowedSources.insert(page->second);
        updateWindow();
        break;
    }
    case WEBKIT_LOAD_REDIRECTED:
        break;
    case WEBKIT_LOAD_COMMITTED:
        if (uri == "about:blank" && loading && !startedAddress.empty() &&
            startedAddress != "about:blank" && !isEmbeddingPage(startedAddress))
            refusedAddress = startedAddress;
        if (showingErrorPage || uri.empty() || uri == "about:blank" ||
            uri.rfind(std::string(kOwnScheme) + ":", 0) == 0)
            break; // no visit
        if (WebHistory* h = history(); h && !isEmbeddingPage(uri)) {
            const char* title = webkit_web_view_get_title(view.get());
            h->addVisit(uri, title ? title : "");
        }
        break;
    case WEBKIT_LOAD_FINISHED:
        if (swallowNextFinish) {
            // The end of a load a media handler replaced: the embedding load follows.
            swallowNextFinish = false;
            return;
        }
        if (!refusedAddress.empty()) {
            const std::string address = std::exchange(refusedAddress, std::string());
            GErrorPtr refused(g_error_new_literal(WEBKIT_POLICY_ERROR,
                                                  WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT,
                                                  _("Not allowed to use restricted network port")));
            loadFailed(WEBKIT_LOAD_STARTED, address.c_str(), refused.get());
        }
        finishLoad();
        break;
    }
}

void BrowserView::Impl::finishLoad() {
    if (closed)
        return;
    loading = false;
    // A failure after the page was committed (Stop among them) leaves the page as far as it
    // came; the window still stops showing a load.
    if (!failedThisLoad && !showingErrorPage)
        frameStatus.reset();
    progressSignal.emit(false, 0.0);
    updateWindow();
    backForwardSignal.emit(webkit_web_view_can_go_back(view.get()),
                           webkit_web_view_can_go_forward(view.get()));
    loadingSignal.emit(false);
}

bool BrowserView::Impl::loadFailed(WebKitLoadEvent event, const char* failingUri, GError* error) {
    const std::string failing = failingUri ? failingUri : "";
    if (!replacedResource.empty() && failing == replacedResource &&
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        replacedResource.clear();
        swallowNextFinish = true;
        return true;
    }
    if (!errorPageFor.empty() && failing == errorPageFor) {
        // The engine would not show our page at that address either: the status says it all.
        errorPageFor.clear();
        return true;
    }
    log::info("Browser: loading %s failed: %s", failing.c_str(), error ? error->message : "?");
    if (event == WEBKIT_LOAD_STARTED) {
        docTitle = "Untitled";
        frameStatus = _("Load Error");
        failedThisLoad = true;
        // The address field keeps what was asked for, not the page shown before.
        const std::string address = !failing.empty() ? failing : requested;
        const bool ours = address.empty() || address == "about:blank" || isEmbeddingPage(address);
        if (!ours)
            setURL(address);
        updateWindow();
        loadingSignal.emit(false);
        // A stop by the user or a navigation that replaced this one is no failure to explain.
        if (!ours &&
            !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
            !g_error_matches(error, WEBKIT_POLICY_ERROR,
                             WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
            showErrorPage(address, error);
    }
    return true;
}

void BrowserView::Impl::showErrorPage(const std::string& address, const GError* error) {
    if (address.empty() || address == "about:blank" || widgetGone)
        return;
    std::string reason = error && error->message ? error->message : "";
    // The resolver's own words name the host twice and say little: what users know it as.
    if (g_error_matches(error, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND) ||
        g_error_matches(error, G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE) ||
        reason.rfind("Error resolving", 0) == 0)
        reason = _("Server not found");
    else if (reason.rfind("Could not connect to ", 0) == 0 &&
             reason.find(": ") != std::string::npos)
        reason = _("Could not connect: ") +
                 reason.substr(reason.find(": ") + 2); // the host is shown below
    else if (reason.empty())
        reason = _("The page could not be loaded");
    const std::string html = fillPage(
        "load-error.html",
        "<h1>{{heading}}</h1><p>{{reason}}</p><p>{{address}}</p><button "
        "onclick='location.reload()'>{{retry}}</button>",
        {{"{{heading}}", HTMLMediaHelper::escapeHTML(_("Sonquill could not open this page"))},
         {"{{reason}}", HTMLMediaHelper::escapeHTML(reason)},
         {"{{address}}", HTMLMediaHelper::escapeHTML(address)},
         {"{{retry}}", HTMLMediaHelper::escapeHTML(_("Retry"))}});
    // Shown at the failed address, so the address field and Retry (a reload) keep it.
    errorPageFor = address;
    webkit_web_view_load_alternate_html(view.get(), html.c_str(), address.c_str(), nullptr);
}

void BrowserView::Impl::titleChanged() {
    if (showingErrorPage || !errorPageFor.empty())
        return; // the window's title stays "Untitled"
    const char* title = webkit_web_view_get_title(view.get());
    if (!title || !*title)
        return;
    docTitle = title;
    const char* uri = webkit_web_view_get_uri(view.get());
    if (WebHistory* h = history(); h && uri && !isEmbeddingPage(uri))
        h->setTitleForURL(uri, title);
    updateWindow();
}

// A link's target becomes the view's address only once its load gets under way (after the start
// of the load): the window's address follows it while the main frame loads.
void BrowserView::Impl::uriChanged() {
    // After a failure the engine goes back to the address of the page it still shows; the
    // window keeps the one that failed.
    if (!loading || failedThisLoad || showingErrorPage)
        return;
    // The engine's empty page (what it shows for an address it refuses) is never the address.
    const char* uri = webkit_web_view_get_uri(view.get());
    if (!uri || !*uri || std::strcmp(uri, "about:blank") == 0 || isEmbeddingPage(uri) || url == uri)
        return;
    setURL(uri);
    updateWindow();
}

void BrowserView::Impl::progressChanged() {
    if (!loading || resourceCount == 0)
        return;
    progressSignal.emit(true, webkit_web_view_get_estimated_load_progress(view.get()));
}

GtkWidget* BrowserView::Impl::createView(WebKitNavigationAction* action) {
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    BrowserView* made = createSignal.emit(uri ? uri : "");
    return made ? GTK_WIDGET(made->webView()) : nullptr;
}

void BrowserView::Impl::evaluate(const std::string& script, std::function<void(JSCValue*)> done) {
    auto call = std::make_unique<EvaluateCall>(EvaluateCall{self, std::move(done)});
    // The call is handed to the engine and taken back in onEvaluated, which always runs.
    webkit_web_view_evaluate_javascript(view.get(), script.c_str(), -1, kWorld, nullptr,
                                        cancellable.get(), onEvaluated, call.release());
}

void BrowserView::Impl::findFrame(const std::string& address, const std::string& frameName,
                                  std::function<void(bool, const std::string&)> done) {
    const std::string mark = std::to_string(nextMark++);
    // Looks through the frames of the page (and of same-origin frames inside them) for the one
    // that loads `address` or carries the target's name, and marks it.
    const std::string script =
        "(function (target, name, mark) {"
        "  function find(doc) {"
        "    const frames = Array.from(doc.querySelectorAll('iframe, frame'));"
        "    for (const f of frames)"
        "      if (f.src === target || (name !== '' && f.name === name)) return f;"
        "    for (const f of frames) {"
        "      let inner = null;"
        "      try { inner = f.contentDocument; } catch (e) {}"
        "      const r = inner ? find(inner) : null;"
        "      if (r) return r;"
        "    }"
        "    return null;"
        "  }"
        "  const f = document ? find(document) : null;"
        "  if (!f) return false;"
        "  f.setAttribute('data-snq-target', mark);"
        "  return true;"
        "})(" +
        stringByQuotingJSON(address) + ", " + stringByQuotingJSON(frameName) + ", " +
        stringByQuotingJSON(mark) + ")";
    evaluate(script, [done = std::move(done), mark](JSCValue* value) {
        done(value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value), mark);
    });
}

void BrowserView::Impl::embedNavigation(const std::string& address, MediaKind kind,
                                        const std::string& frameName) {
    // The target frame is not named by the engine's decision: it is the frame of the page that
    // loads this address or has the target's name; else the main frame.
    findFrame(address, frameName, [this, address, kind](bool found, const std::string& mark) {
        if (found) {
            embedInSubFrame(
                address,
                HTMLMediaHelper::htmlForEmbedding(kind, address, false, options.embeddingFolder),
                mark);
        } else {
            setURL(address);
            embedInMainFrame(address, HTMLMediaHelper::htmlForEmbedding(kind, address, true,
                                                                        options.embeddingFolder));
        }
        if (WebHistory* h = history())
            h->addVisit(address, address);
        emitLocation(address);
    });
}

void BrowserView::Impl::embedResource(const std::string& address, MediaKind kind, bool mainFrame) {
    std::weak_ptr<Impl*> weak = self;
    if (kind == MediaKind::QuickTime && HTMLMediaHelper::isQuickTimeLink(address)) {
        // The link file's second fetch blocks: it runs on a worker, and its result is dropped
        // if the view is gone by then.
        linkFetches().post([weak, address, kind, mainFrame] {
            std::optional<std::string> text = MyBasicMIMEHandler::fetchLinkFile(address);
            postToMainThread([weak, address, kind, mainFrame, text] {
                if (auto owner = weak.lock(); owner && !(*owner)->closed)
                    (*owner)->finishResource(address, kind, mainFrame, text);
            });
        });
        return;
    }
    // Loads are not started from inside the engine's decision.
    postToMainThread([weak, address, kind, mainFrame] {
        if (auto owner = weak.lock(); owner && !(*owner)->closed)
            (*owner)->finishResource(address, kind, mainFrame, std::nullopt);
    });
}

void BrowserView::Impl::finishResource(const std::string& address, MediaKind kind, bool mainFrame,
                                       const std::optional<std::string>& linkText) {
    const std::string html = MyBasicMIMEHandler::htmlForResource(
        kind, address, NavigationPolicy::standard(), [&](std::string_view) { return linkText; });
    if (mainFrame) {
        // The replaced resource counts as the visit it would have been.
        if (WebHistory* h = history())
            h->addVisit(address, address);
        embedInMainFrame(address, html);
        return;
    }
    findFrame(address, "", [this, address, html](bool found, const std::string& mark) {
        if (found)
            embedInSubFrame(address, html, mark);
        else
            log::warning("Browser: no frame found for %s; not embedded", address.c_str());
    });
}

void BrowserView::Impl::embedInMainFrame(const std::string& address, const std::string& html) {
    const fs::path page = HTMLMediaHelper::writeEmbeddingPage(html, options.embeddingFolder);
    const std::string pageURI = HTMLMediaHelper::fileURLForPath(page);
    embeddingPages[pageURI] = address;
    ownPage(pageURI);
    useSettingsFor(pageURI);
    // Loaded by its address, so the engine's back-forward list gets an item for it. A page that
    // could not be written fails to load, which the window shows as any failed load.
    webkit_web_view_load_uri(view.get(), pageURI.c_str());
}

void BrowserView::Impl::embedInSubFrame(const std::string& address, const std::string& html,
                                        const std::string& mark) {
    // The page is written like any embedding page, but a frame of a web page may not load a
    // local file: the frame receives the same text as a data: address.
    HTMLMediaHelper::writeEmbeddingPage(html, options.embeddingFolder);
    allowedSources.insert(address);
    GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(html.data()), html.size()));
    // The fragment names the page to the player message handler (pageOwners).
    GCharPtr token(g_uuid_string_random());
    ownPage(token.get());
    const std::string dataURL =
        std::string("data:text/html;charset=utf-8;base64,") + encoded.get() + "#" + token.get();
    const std::string script =
        "(function (mark, url) {"
        "  function find(doc) {"
        "    const f = doc.querySelector('[data-snq-target=\"' + mark + '\"]');"
        "    if (f) return f;"
        "    for (const g of Array.from(doc.querySelectorAll('iframe, frame'))) {"
        "      let inner = null;"
        "      try { inner = g.contentDocument; } catch (e) {}"
        "      const r = inner ? find(inner) : null;"
        "      if (r) return r;"
        "    }"
        "    return null;"
        "  }"
        "  const f = find(document);"
        "  if (!f) return false;"
        "  f.removeAttribute('data-snq-target');"
        "  f.src = url;"
        "  return true;"
        "})(" +
        stringByQuotingJSON(mark) + ", " + stringByQuotingJSON(dataURL) + ")";
    evaluate(script, [address](JSCValue* value) {
        if (!value || !jsc_value_to_boolean(value))
            log::warning("Browser: the frame for %s went away", address.c_str());
    });
}

namespace {

std::optional<std::string> messageText(JSCValue* message, const char* name) {
    GObjectPtr<JSCValue> v(jsc_value_object_get_property(message, name));
    if (!v || !jsc_value_is_string(v.get()))
        return std::nullopt;
    GCharPtr s(jsc_value_to_string(v.get()));
    return s ? std::optional<std::string>(s.get()) : std::nullopt;
}

std::optional<int> messageInteger(JSCValue* message, const char* name, int lo, int hi) {
    GObjectPtr<JSCValue> v(jsc_value_object_get_property(message, name));
    if (!v || !jsc_value_is_number(v.get()))
        return std::nullopt;
    const double d = jsc_value_to_double(v.get());
    if (!std::isfinite(d) || d != std::floor(d) || d < lo || d > hi)
        return std::nullopt;
    return static_cast<int>(d);
}

// A stream address a page's element may have played: http or https with a host, nothing else
// (no local files, no data: or javascript: addresses, nothing for another program).
bool isPlayableAddress(const std::string& address) {
    if (address.empty() || address.size() > kMaxAddressLength)
        return false;
    GUriPtr uri(g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri)
        return false;
    const char* scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    return scheme && host && *host &&
           (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
}

std::string mediaWatchKey(const std::string& id) {
    return "media " + id;
}

} // namespace

std::string BrowserView::Impl::statusJSON(const std::string& src) const {
    auto it = players.find(src);
    return playerJSON(it == players.end() ? nullptr : it->second.get(), src);
}

std::string BrowserView::Impl::playerJSON(const PlayerControl* player,
                                          const std::string& key) const {
    PlayerStatus s;
    int volume = 100;
    const char* state = "stopped"; // no player yet
    if (player) {
        s = player->status();
        volume = player->volume();
        state = playerStateName(s.state);
    }
    auto serial = changeSerial.find(key);
    return std::string("{\"state\":") + stringByQuotingJSON(state) +
           ",\"station\":" + stringByQuotingJSON(s.stationName) +
           ",\"title\":" + stringByQuotingJSON(s.streamTitle) +
           ",\"reason\":" + stringByQuotingJSON(s.failureReason) +
           ",\"volume\":" + std::to_string(volume) +
           ",\"serial\":" + std::to_string(serial == changeSerial.end() ? 0 : serial->second) + "}";
}

std::optional<std::string> BrowserView::Impl::holdWatch(const std::string& key, int seen,
                                                        WebKitScriptMessageReply* reply,
                                                        std::string& refusal) {
    // Answered at once (the status) when the page has not seen the last change, else held
    // until the next one (nothing to answer now).
    auto last = changeSerial.find(key);
    const std::uint64_t current = last == changeSerial.end() ? 0 : last->second;
    if (std::uint64_t(seen) != current)
        return std::nullopt;
    if (watches.size() >= kMaxWatches) {
        refusal = "too many status watches";
        return std::string();
    }
    watches.push_back({key, decltype(StatusWatch::reply)(webkit_script_message_reply_ref(reply))});
    return std::string();
}

std::string BrowserView::Impl::routePlayerMessage(JSCValue* message,
                                                  WebKitScriptMessageReply* reply,
                                                  std::string& refusal) {
    // The view that wrote the sending page answers; a page no open view wrote plays nothing.
    if (!message || !jsc_value_is_object(message)) {
        refusal = "not a player command";
        return {};
    }
    GObjectPtr<JSCValue> page(jsc_value_object_get_property(message, "page"));
    std::string key;
    if (page && jsc_value_is_string(page.get())) {
        GCharPtr text(jsc_value_to_string(page.get()));
        key = text ? text.get() : "";
    }
    auto it = pageOwners().find(key);
    if (it == pageOwners().end()) {
        refusal = "not a player of this page";
        return {};
    }
    return it->second->handlePlayerMessage(message, reply, refusal);
}

std::string BrowserView::Impl::handlePlayerMessage(JSCValue* message,
                                                   WebKitScriptMessageReply* reply,
                                                   std::string& refusal) {
    // Everything in a message is outside input: only the known commands with values of the
    // right type, and only for streams this view embedded into its current page.
    if (closed || !message || !jsc_value_is_object(message)) {
        refusal = "not a player command";
        return {};
    }
    auto text = [&](const char* name) { return messageText(message, name); };
    auto integer = [&](const char* name, int lo, int hi) {
        return messageInteger(message, name, lo, hi);
    };

    const auto command = text("command");
    const auto src = text("src");
    if (!command || !src) {
        refusal = "not a player command";
        return {};
    }
    if (!allowedSources.count(*src)) {
        // Said once per page, however often its panels ask.
        if (refusalsLogged.insert(*src).second)
            log::warning("Browser: a page asked to play %s, which it does not embed", src->c_str());
        refusal = "not a player of this page";
        return {};
    }
    auto playerFor = [&]() -> PlayerControl* {
        auto& p = players[*src];
        if (!p) {
            p = PlayerModule::newPlayer(&refusal);
            if (!p) {
                players.erase(*src);
                return nullptr;
            }
            // Called on the main thread, never once the player (destroyed before this view)
            // is gone.
            p->addObserver([this, src = *src](PlayerChange, const PlayerStatus&) {
                statusChanged(src);
            });
        }
        return p.get();
    };
    if (*command == "play") {
        auto kind = integer("kind", 0, 2);
        if (!kind) {
            refusal = "bad media kind";
            return {};
        }
        PlayerControl* p = playerFor();
        if (!p)
            return {};
        auto state = p->state();
        if (state == PlayerState::Stopped || state == PlayerState::Failed)
            p->play(*src, static_cast<PlayerKind>(*kind));
    } else if (*command == "stop") {
        if (auto it = players.find(*src); it != players.end())
            it->second->stop();
    } else if (*command == "volume") {
        auto volume = integer("volume", 0, 100);
        if (!volume) {
            refusal = "bad volume";
            return {};
        }
        PlayerControl* p = playerFor();
        if (!p)
            return {};
        if (p->volume() != *volume) {
            p->setVolume(*volume);
            statusChanged(*src); // the other panels of the stream show it
        }
    } else if (*command == "watch") {
        // Answered at once when the panel has not seen the last change, else held until the
        // next one. One watch per stream and page is all the panels need.
        auto seen = integer("seen", 0, std::numeric_limits<int>::max());
        if (!seen)
            return statusJSON(*src);
        if (auto held = holdWatch(*src, *seen, reply, refusal))
            return *held;
        return statusJSON(*src);
    } else if (*command != "status") {
        refusal = "unknown command";
        return {};
    }
    return statusJSON(*src);
}

std::string BrowserView::Impl::handleMediaMessage(JSCValue* message,
                                                  WebKitScriptMessageReply* reply,
                                                  std::string& refusal) {
    // Outside input like every message: known commands, values of the right type, an element
    // key of the script's making, and for play an address a page may play.
    if (closed) {
        refusal = "the page was left";
        return {};
    }
    const auto command = messageText(message, "command");
    const auto id = messageText(message, "id");
    if (!command || !id || id->empty() || id->size() > kMaxElementKeyLength) {
        refusal = "not a player command";
        return {};
    }
    const std::string key = mediaWatchKey(*id);
    auto it = mediaPlayers.find(*id);
    PlayerControl* player = it == mediaPlayers.end() ? nullptr : it->second.player.get();

    if (*command == "media-play") {
        // An element fed by the page's MediaSource player: the first manifest the page loaded
        // (a master playlist comes before its variants).
        GObjectPtr<JSCValue> manifest(jsc_value_object_get_property(message, "manifest"));
        const bool fed = manifest && jsc_value_is_boolean(manifest.get()) &&
                         jsc_value_to_boolean(manifest.get());
        if (fed && manifests.empty()) {
            refusal = "no stream manifest on this page";
            return {};
        }
        const auto src = fed ? std::optional<std::string>(manifests.front())
                             : messageText(message, "src");
        if (!src || !isPlayableAddress(*src)) {
            if (refusalsLogged.insert(src.value_or("")).second)
                log::warning("Browser: a page's media element asked to play %s, which is no "
                             "network stream",
                             src.value_or("(nothing)").c_str());
            refusal = "not a network stream";
            return {};
        }
        if (!player) {
            if (mediaPlayers.size() >= kMaxMediaPlayers) {
                refusal = "too many players on this page";
                return {};
            }
            std::unique_ptr<PlayerControl> made = PlayerModule::newPlayer(&refusal);
            if (!made)
                return {};
            // Called on the main thread, never once the player (destroyed before this view)
            // is gone.
            made->addObserver(
                [this, key](PlayerChange, const PlayerStatus&) { statusChanged(key); });
            player = made.get();
            it = mediaPlayers.emplace(*id, MediaPlayer{*src, std::move(made)}).first;
        }
        const PlayerState state = player->state();
        if (it->second.src != *src || state == PlayerState::Stopped ||
            state == PlayerState::Failed) {
            it->second.src = *src;
            // One engine plays every kind; an http address is played as it is.
            player->play(*src, PlayerKind::QuickTime);
        }
    } else if (*command == "media-stop") {
        if (player)
            player->stop();
    } else if (*command == "media-volume") {
        const auto volume = messageInteger(message, "volume", 0, 100);
        if (!volume) {
            refusal = "bad volume";
            return {};
        }
        if (player && player->volume() != *volume)
            player->setVolume(*volume);
    } else if (*command == "media-watch") {
        const auto seen = messageInteger(message, "seen", 0, std::numeric_limits<int>::max());
        if (!player) {
            refusal = "no player for this element";
            return {};
        }
        if (seen)
            if (auto held = holdWatch(key, *seen, reply, refusal))
                return *held;
    } else if (*command == "media-release") {
        if (player) {
            mediaPlayers.erase(it); // stops it
            player = nullptr;
            statusChanged(key); // its watch ends
        }
    } else if (*command != "media-status") {
        refusal = "unknown command";
        return {};
    }
    return playerJSON(player, key);
}

void BrowserView::Impl::statusChanged(const std::string& src) {
    changeSerial[src] = ++lastSerial;
    if (closed)
        return;
    // Taken out first: answering may run the engine's code, which must find the list whole.
    std::vector<StatusWatch> answered;
    for (auto it = watches.begin(); it != watches.end();) {
        if (it->src == src) {
            answered.push_back(std::move(*it));
            it = watches.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& w : answered)
        webkit_script_message_reply_return_error_message(w.reply.get(), kStatusChangedNotice);
}

void BrowserView::Impl::endWatches() {
    std::vector<StatusWatch> ended;
    ended.swap(watches);
    for (auto& w : ended)
        webkit_script_message_reply_return_error_message(w.reply.get(), "the page was left");
}

void BrowserView::Impl::stopPlayers() {
    // Destroying a player stops it and its device; the page's watches go with it.
    players.clear();
    mediaPlayers.clear();
    endWatches();
}

// ---- BrowserView ----

BrowserView::BrowserView() : BrowserView(Options{}) {}

BrowserView::BrowserView(Options options)
    : impl_(std::make_unique<Impl>(*this, std::move(options))) {
    impl_->create(nullptr);
}

BrowserView::BrowserView(BrowserView& opener, Options options)
    : impl_(std::make_unique<Impl>(*this, std::move(options))) {
    impl_->create(opener.webView());
}

BrowserView::~BrowserView() {
    prepareToClose();
    impl_->self.reset();
}

Gtk::Widget& BrowserView::widget() {
    return *impl_->widget;
}
WebKitWebView* BrowserView::webView() const {
    return impl_->view.get();
}

const std::string& BrowserView::docTitle() const {
    return impl_->docTitle;
}
void BrowserView::setDocTitle(std::string title) {
    impl_->docTitle = std::move(title);
}
const std::optional<std::string>& BrowserView::frameStatus() const {
    return impl_->frameStatus;
}
void BrowserView::setFrameStatus(std::optional<std::string> status) {
    impl_->frameStatus = std::move(status);
}
const std::string& BrowserView::url() const {
    return impl_->url;
}
void BrowserView::setURL(std::string url) {
    impl_->setURL(std::move(url));
}
int BrowserView::resourceCount() const {
    return impl_->resourceCount;
}

std::string BrowserView::windowTitle() const {
    if (impl_->frameStatus)
        return impl_->docTitle + ":  " + *impl_->frameStatus;
    return impl_->docTitle;
}

void BrowserView::connectURLAsString(const std::string& address) {
    if (impl_->closed || impl_->widgetGone)
        return;
    const std::string toLoad = NavigationPolicy::addressToLoad(address);
    if (toLoad.empty())
        return;
    impl_->requested = toLoad;
    webkit_web_view_load_uri(impl_->view.get(), toLoad.c_str());
}

std::string BrowserView::connectTypedAddress(const std::string& fieldText) {
    std::string text =
        NavigationPolicy::addressToLoad(NavigationPolicy::trimTypedAddress(fieldText));
    connectURLAsString(text);
    return text;
}

void BrowserView::goToHistoryItem(const WebHistoryItem& item) {
    if (!impl_->closed && !impl_->widgetGone && !item.URLString.empty()) {
        impl_->requested = item.URLString;
        webkit_web_view_load_uri(impl_->view.get(), item.URLString.c_str());
    }
}

bool BrowserView::isLoading() const {
    // What the window shows: a load the user stopped is over for it.
    return !impl_->widgetGone && impl_->loading && webkit_web_view_is_loading(impl_->view.get());
}
void BrowserView::stopLoading() {
    if (impl_->widgetGone)
        return;
    webkit_web_view_stop_loading(impl_->view.get());
    // Stopped by the user: the window stops showing a load at once. The engine stops in its
    // web process and may report the end of a page that has begun to arrive late, or not at all.
    if (impl_->loading)
        impl_->finishLoad();
}
void BrowserView::reload() {
    if (!impl_->widgetGone)
        webkit_web_view_reload(impl_->view.get());
}
bool BrowserView::canGoBack() const {
    return !impl_->widgetGone && webkit_web_view_can_go_back(impl_->view.get());
}
bool BrowserView::canGoForward() const {
    return !impl_->widgetGone && webkit_web_view_can_go_forward(impl_->view.get());
}

// The engine's list holds no item for a stream address (the navigation to it was dropped), only
// the embedding page that plays it: one step back from an embedding page is the page before the
// stream, and a step forward onto an embedding page plays its stream again, as a step onto the
// stream address would.
void BrowserView::goBack() {
    if (canGoBack())
        webkit_web_view_go_back(impl_->view.get());
}
void BrowserView::goForward() {
    if (canGoForward())
        webkit_web_view_go_forward(impl_->view.get());
}

double BrowserView::textZoom() const {
    return impl_->widgetGone ? 1.0 : webkit_web_view_get_zoom_level(impl_->view.get());
}
void BrowserView::makeTextBigger() {
    if (!impl_->widgetGone)
        webkit_web_view_set_zoom_level(impl_->view.get(),
                                       std::min(kMaxTextZoom, textZoom() * kTextZoomStep));
}
void BrowserView::makeTextSmaller() {
    if (!impl_->widgetGone)
        webkit_web_view_set_zoom_level(impl_->view.get(),
                                       std::max(kMinTextZoom, textZoom() / kTextZoomStep));
}

bool BrowserView::prepareToClose() {
    if (impl_->closed)
        return true;
    impl_->disconnect();
    if (!impl_->widgetGone)
        webkit_web_view_stop_loading(impl_->view.get());
    impl_->stopPlayers();
    return true;
}

std::optional<PlayerStatus> BrowserView::playerStatus(const std::string& src) const {
    if (auto it = impl_->players.find(src); it != impl_->players.end())
        return it->second->status();
    for (const auto& [id, media] : impl_->mediaPlayers)
        if (media.src == src)
            return media.player->status();
    return std::nullopt;
}

std::vector<std::string> BrowserView::playerSources() const {
    std::vector<std::string> out;
    for (const auto& [src, player] : impl_->players)
        out.push_back(src);
    for (const auto& [id, media] : impl_->mediaPlayers)
        if (std::find(out.begin(), out.end(), media.src) == out.end())
            out.push_back(media.src);
    return out;
}

bool BrowserView::enginePlaysAudio() const {
    return !impl_->widgetGone && webkit_web_view_is_playing_audio(impl_->view.get());
}

void BrowserView::stopPlayers() {
    impl_->stopPlayers();
}

sigc::signal<void(const std::string&)>& BrowserView::signal_window_title() {
    return impl_->windowTitleSignal;
}
sigc::signal<void(const std::string&)>& BrowserView::signal_location() {
    return impl_->locationSignal;
}
sigc::signal<void(bool, double)>& BrowserView::signal_progress() {
    return impl_->progressSignal;
}
sigc::signal<void(bool)>& BrowserView::signal_loading() {
    return impl_->loadingSignal;
}
sigc::signal<void(bool, bool)>& BrowserView::signal_back_forward() {
    return impl_->backForwardSignal;
}
sigc::signal<BrowserView*(const std::string&)>& BrowserView::signal_create_view() {
    return impl_->createSignal;
}
sigc::signal<void()>& BrowserView::signal_show() {
    return impl_->showSignal;
}

std::optional<std::pair<int, int>> BrowserView::requestedSize() const {
    if (impl_->widgetGone)
        return std::nullopt;
    WebKitWindowProperties* properties = webkit_web_view_get_window_properties(impl_->view.get());
    GdkRectangle geometry{};
    if (properties)
        webkit_window_properties_get_geometry(properties, &geometry);
    if (geometry.width <= 0 || geometry.height <= 0)
        return std::nullopt;
    return std::make_pair(geometry.width, geometry.height);
}
sigc::signal<void()>& BrowserView::signal_close() {
    return impl_->closeSignal;
}
sigc::signal<void(const std::string&, bool)>& BrowserView::signal_open_webcal() {
    return impl_->webcalSignal;
}

// ---- browser-wide services ----

std::string BrowserView::applicationNameForUserAgent() {
    return std::string("Safari/") + kSafariVersion;
}

void BrowserView::applyPopUpPreference() {
    const bool block = Defaults::shared().boolForKey(prefkey::kBlockPopUpWindows);
    webkit_settings_set_javascript_can_open_windows_automatically(engine().settings.get(), !block);
    webkit_settings_set_javascript_can_open_windows_automatically(engine().embeddingSettings.get(),
                                                                  !block);
}

bool BrowserView::javaScriptCanOpenWindowsAutomatically() {
    return webkit_settings_get_javascript_can_open_windows_automatically(engine().settings.get());
}

std::optional<std::string> BrowserView::homePageForFirstWindow() {
    static bool consumed = false; // main thread only
    if (consumed)
        return std::nullopt;
    consumed = true;
    return Defaults::shared().stringForKey(prefkey::kHomePage);
}

BrowserView::EmptyCacheTexts BrowserView::emptyCacheTexts() {
    return {_("Are you sure you want to empty the cache?"),
            _("Sonquill saves the contents of web pages you open in a cache so that it's faster "
              "to visit them again."),
            _("Empty"),
            _("Cancel"),
            "Sonquill",
            _("Emptying web cache...")};
}

fs::path BrowserView::cacheFolder() {
    auto cache = findSystemFolderType(kCachedDataFolderType, kUserDomain);
    return (cache ? *cache : fs::path(".cache")) / "sonquill";
}

namespace {

// One emptying of the cache. The web engine answers when its processes have dropped what they
// hold; a process busy with a page (a player) can take long or not answer at all, so the
// program's own cache folder is removed and the caller told after a few seconds whatever the
// engine does. Main thread only.
struct EmptyCacheCall {
    std::function<void()> done; // called once, by whichever comes first
};

// Long enough for an engine that answers, short enough for the "Emptying web cache" panel.
constexpr unsigned kEmptyCacheWaitMs = 5000;

void removeCacheFolderThen(EmptyCacheCall& call) {
    if (!call.done)
        return;
    std::error_code ec;
    fs::remove_all(BrowserView::cacheFolder(), ec); // errors ignored
    std::exchange(call.done, nullptr)();
}

void onCacheCleared(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<EmptyCacheCall>> call(
        static_cast<std::shared_ptr<EmptyCacheCall>*>(data));
    GError* raw = nullptr;
    webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &raw);
    GErrorPtr error(raw);
    if (error)
        log::info("Browser: clearing the web cache: %s", error->message);
    guarded("Browser: emptying the web cache", [&] { removeCacheFolderThen(**call); });
}

} // namespace

void BrowserView::emptyCache(std::function<void()> done) {
    auto call = std::make_shared<EmptyCacheCall>(EmptyCacheCall{std::move(done)});
    const auto types = static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_MEMORY_CACHE |
                                                           WEBKIT_WEBSITE_DATA_DISK_CACHE);
    Glib::signal_timeout().connect_once(
        [call] {
            if (call->done)
                log::info("Browser: the web engine has not emptied its cache yet; the cache "
                          "folder is removed");
            guarded("Browser: emptying the web cache", [&] { removeCacheFolderThen(*call); });
        },
        kEmptyCacheWaitMs);
    // Taken back in onCacheCleared, which always runs.
    webkit_website_data_manager_clear(engine().dataManager.get(), types, 0, nullptr, onCacheCleared,
                                      new std::shared_ptr<EmptyCacheCall>(call));
}

} // namespace snq
