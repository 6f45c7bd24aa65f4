// SPDX-License-Identifier: GPL-3.0-or-later
// The page view of a browser window: a WebKitGTK web view that applies the navigation policy and
// the media handlers, turns stream addresses and stream resources into embedding pages whose
// player panels play through the program's own stream player, has the page's own <audio> and
// <video> elements played by that player too, records visits in the shared
// history, and reports what the window shows (title, address, progress, buttons) through
// signals. The window puts widget() into its content area and connects the signals to its tool
// bar; it owns the view and destroys it with the window, which stops its players.
//
// Main thread only. Signals are emitted on the main thread, never after the view is destroyed.
#pragma once

#include "platform/player/PlayerTypes.h"
#include "browser/WebHistory.h"

#include <gtkmm/widget.h>
#include <sigc++/signal.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace snq {

class BrowserView {
  public:
    struct Options {
        // Where visits are recorded; the shared history when null.
        WebHistory* history = nullptr;
        // Opens a "mailto:" address with the desktop's default handler (tests replace it).
        std::function<void(const std::string& address)> openExternally;
        // Where embedding pages are written; the system's temporary folder when empty.
        std::filesystem::path embeddingFolder;
    };

    BrowserView();
    explicit BrowserView(Options options);
    // The view of a window a page script opens: it must share the opener's web process, so it
    // is made from the opener's view (see signal_create_view).
    BrowserView(BrowserView& opener, Options options);
    ~BrowserView();
    BrowserView(const BrowserView&) = delete;
    BrowserView& operator=(const BrowserView&) = delete;

    // The widget for the window's content area.
    Gtk::Widget& widget();
    WebKitWebView* webView() const;

    // What the window shows. docTitle is "" at first and "Untitled" after a failed load;
    // frameStatus is "Loading..." while the main frame loads and "Load Error" after a failure;
    // url is what the window shows (for an embedding page, the stream's address).
    const std::string& docTitle() const;
    void setDocTitle(std::string title);
    const std::optional<std::string>& frameStatus() const;
    void setFrameStatus(std::optional<std::string> status);
    const std::string& url() const;
    void setURL(std::string url);
    // "%@:  %@" of docTitle and frameStatus while there is a status, else docTitle.
    std::string windowTitle() const;
    int resourceCount() const;

    // Loads an address in the main frame ("www." gets "http://" put in front).
    void connectURLAsString(const std::string& address);
    // Typing an address: the field's text cleaned (lines joined, white space gone, "www." given
    // "http://"); returns what the field should show, then loads it.
    std::string connectTypedAddress(const std::string& fieldText);
    void goToHistoryItem(const WebHistoryItem& item);

    // The main frame is loading as far as the window shows (a load the user stopped is not).
    bool isLoading() const;
    void stopLoading();
    void reload();
    bool canGoBack() const;
    bool canGoForward() const;
    void goBack();
    void goForward();
    void makeTextBigger();
    void makeTextSmaller();
    double textZoom() const;

    // The window is closing: no more signals, loading stopped, players stopped. True (the
    // window may close).
    bool prepareToClose();

    // Stream players of the current page, by the address they were embedded with or that the
    // page's media element named.
    std::optional<PlayerStatus> playerStatus(const std::string& src) const;
    std::vector<std::string> playerSources() const;
    void stopPlayers();
    // The web engine itself plays sound for the page (sound the program's player did not take
    // over, so it cannot be recorded).
    bool enginePlaysAudio() const;

    // The window title and the address field's text after every change.
    sigc::signal<void(const std::string&)>& signal_window_title();
    sigc::signal<void(const std::string&)>& signal_location();
    // The address field's progress bar: shown or not, and its value (0.0-1.0).
    sigc::signal<void(bool, double)>& signal_progress();
    // True while the main frame loads (the button shows "stop"), false when idle ("reload").
    sigc::signal<void(bool)>& signal_loading();
    // Whether back and forward can be used, after every finished load.
    sigc::signal<void(bool, bool)>& signal_back_forward();
    // A page script asks for a new window: the handler makes a window whose view is built with
    // BrowserView(opener, ...) and returns that view (null: no window). The engine loads the
    // request into it and then emits its signal_show.
    sigc::signal<BrowserView*(const std::string& address)>& signal_create_view();
    sigc::signal<void()>& signal_show();
    // The size of the window a page script opened this view in, as the engine makes it from
    // what the script asked for (window.open's width and height are the page area's; the
    // window's own bars are added), once signal_show is emitted; none when it is unknown.
    std::optional<std::pair<int, int>> requestedSize() const;
    // A page script closed its window.
    sigc::signal<void()>& signal_close();
    // A "webcal://" address for the scheduler (logged when nobody listens), and whether the
    // user asked for it with a click or a key (false: the page went there by itself, by a
    // script or a redirect).
    sigc::signal<void(const std::string&, bool)>& signal_open_webcal();

    // Browser-wide services.

    // "Safari/<version>": the name the engine appends to its user-agent text.
    static std::string applicationNameForUserAgent();
    // Scripts may open windows by themselves exactly when BlockPopUpWindows is false. Applied at
    // start-up and whenever the setting changes; calling it again re-applies the stored value.
    static void applyPopUpPreference();
    static bool javaScriptCanOpenWindowsAutomatically();
    // HomePage for the first window of the run; nothing for every later call.
    static std::optional<std::string> homePageForFirstWindow();

    struct EmptyCacheTexts {
        std::string alertTitle, alertMessage, defaultButton, alternateButton;
        std::string panelTitle, panelMessage;
    };
    // The confirmation alert and the progress panel of "Empty Cache", localized.
    static EmptyCacheTexts emptyCacheTexts();
    // The web cache folder ($XDG_CACHE_HOME/sonquill).
    static std::filesystem::path cacheFolder();
    // Clears the engine's caches and deletes the cache folder (errors ignored); `done` runs on
    // the main thread afterwards.
    static void emptyCache(std::function<void()> done);

    // Defined where it is implemented; public only so the engine's C callbacks can reach it.
    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace snq
