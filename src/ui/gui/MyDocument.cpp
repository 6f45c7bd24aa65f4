// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/gui/MyDocument.h"

#include "platform/core/I18n.h"
#include "platform/core/Resources.h"
#include "app/AppController.h"
#include "capture/capture_flags.h"

#include <stdexcept>

namespace snq {

namespace {

// A control's accessible name (what a screen reader calls it) and its tooltip (what it does now),
// which is also its accessible description.
void describe(Gtk::Widget& w, const std::string& name, const std::string& tooltip) {
    w.set_tooltip_text(tooltip);
    if (AtkObject* a = gtk_widget_get_accessible(w.gobj())) {
        atk_object_set_name(a, name.c_str());
        atk_object_set_description(a, tooltip.c_str());
    }
}

template <class T> T* widget(const Glib::RefPtr<Gtk::Builder>& builder, const char* name) {
    T* w = nullptr;
    builder->get_widget(name, w);
    if (w == nullptr)
        throw std::runtime_error(std::string("MyDocument.ui lacks ") + name);
    return w;
}

} // namespace

MyDocument::MyDocument(const Glib::RefPtr<Gio::MenuModel>& actionMenu, BrowserView* opener)
    : builder_(Gtk::Builder::create_from_file(
          (resources::shareDir() / "ui" / "MyDocument.ui").string())) {
    window_.reset(widget<Gtk::ApplicationWindow>(builder_, "window"));
    backButton_ = widget<Gtk::Button>(builder_, "backButton");
    forwardButton_ = widget<Gtk::Button>(builder_, "forwardButton");
    reloadButton_ = widget<Gtk::Button>(builder_, "reloadButton");
    reloadImage_ = widget<Gtk::Image>(builder_, "reloadImage");
    builder_->get_widget_derived("locationTextField", locationTextField_);
    if (locationTextField_ == nullptr)
        throw std::runtime_error("MyDocument.ui lacks locationTextField");
    muteToggle_ = widget<Gtk::ToggleButton>(builder_, "muteToggle");
    muteImage_ = widget<Gtk::Image>(builder_, "muteImage");
    actionButton_ = widget<Gtk::MenuButton>(builder_, "actionButton");
    actionButtonImage_ = widget<Gtk::Image>(builder_, "actionButtonImage");
    contentBox_ = widget<Gtk::Box>(builder_, "contentBox");
    widget<Gtk::Box>(builder_, "statusBox")->pack_start(statusBar_, Gtk::PACK_SHRINK);
    statusBar_.show();

    describe(*backButton_, _("Back"), _("Go back to the previous page"));
    describe(*forwardButton_, _("Forward"), _("Go forward to the next page"));
    describe(*locationTextField_, _("Address"), _("Type an address and press Enter to open it"));
    showLoading(false);
    setRecordingStateText(_("Idle"));

    locationTextField_->set_text("");
    locationTextField_->signal_action().connect([this] { connectURL(); });
    actionButton_->set_menu_model(actionMenu);
    // A secondary click shows the same menu as a click.
    actionButton_->signal_button_press_event().connect(
        [this](GdkEventButton* event) {
            if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_SECONDARY)
                return false;
            actionButton_->set_active(true);
            return true;
        },
        false);
    // The pressed image while the action menu is open.
    actionButton_->property_active().signal_changed().connect(
        [this] { showPressedImage(actionButton_->get_active()); });
    muteToggle_->signal_toggled().connect([this] {
        if (syncingMute_)
            return;
        gIsMute.store(muteToggle_->get_active() ? 1 : 0);
        muteToggled_.emit();
    });
    syncMuteToggle();

    browser_ = opener ? std::make_unique<BrowserView>(*opener, BrowserView::Options{})
                      : std::make_unique<BrowserView>();
    contentBox_->pack_start(browser_->widget(), Gtk::PACK_EXPAND_WIDGET);
    browser_->widget().show();
    connectBrowser();
    reloadButton_->signal_clicked().connect([this] { reloadOrStop(); });
    backButton_->signal_clicked().connect([this] { goBack(); });
    forwardButton_->signal_clicked().connect([this] { goForward(); });
    // Runs only when nothing refused the close (the application may ask first): the view stops
    // loading and playing and sends nothing more.
    window_->signal_delete_event().connect(
        [this](GdkEventAny*) {
            browser_->prepareToClose();
            return false;
        },
        true);
    showTitle(browser_->windowTitle());

    if (auto home = BrowserView::homePageForFirstWindow())
        browser_->connectURLAsString(*home);
}

MyDocument::~MyDocument() = default;

void MyDocument::updateActionButtonWithImage(const Glib::RefPtr<Gdk::Pixbuf>& image,
                                             const Glib::RefPtr<Gdk::Pixbuf>& alternateImage) {
    image_ = image;
    alternateImage_ = alternateImage;
    showPressedImage(actionButton_->get_active());
}

void MyDocument::showPressedImage(bool pressed) {
    const auto& shown = pressed && alternateImage_ ? alternateImage_ : image_;
    if (shown)
        actionButtonImage_->set(shown);
}

void MyDocument::setRecordingStateText(const std::string& state) {
    recordingStateText_ = state;
    // "Recording — click for the recording menu"
    describe(*actionButton_, _("Recording menu"),
             state + " \u2014 " + _("click for the recording menu"));
}

void MyDocument::syncMuteToggle() {
    const bool muted = gIsMute.load() != 0;
    syncingMute_ = true;
    muteToggle_->set_active(muted);
    syncingMute_ = false;
    // A crossed speaker while muted; the tooltip says what a click does.
    muteImage_->set_from_icon_name(muted ? "audio-volume-muted-symbolic"
                                         : "audio-volume-high-symbolic",
                                   Gtk::ICON_SIZE_BUTTON);
    describe(*muteToggle_, _("Mute"),
             muted ? _("Unmute the speakers") : _("Mute the speakers (the recording goes on)"));
}

void MyDocument::connectBrowser() {
    BrowserView& b = *browser_;
    b.signal_window_title().connect([this](const std::string& t) { showTitle(t); });
    b.signal_location().connect(
        [this](const std::string& address) { locationTextField_->set_text(address); });
    b.signal_progress().connect([this](bool shown, double value) {
        locationTextField_->setIsShowingProgressBar(shown);
        locationTextField_->setProgressBarValue(value);
    });
    b.signal_loading().connect([this](bool loading) { showLoading(loading); });
    b.signal_back_forward().connect(
        [this](bool canGoBack, bool canGoForward) { showBackForward(canGoBack, canGoForward); });
    // A window opened by a page script: the view loads into it, then asks to show it.
    b.signal_show().connect([this] {
        // At the size the page asked for (a "Listen live" player's few hundred pixels): the
        // engine gives it as the window's, its page area that size with the window's own bars
        // around it.
        if (auto size = browser_->requestedSize())
            window_->resize(size->first, size->second);
        window_->present();
        if (AppController* controller = AppController::sharedInstance())
            controller->updateDisplay(); // its action button shows the recording state
    });
    b.signal_close().connect([this] { window_->close(); });
}

void MyDocument::showTitle(const std::string& title) {
    // A window without a page still has a name in the window list.
    const std::string shown = title.empty() ? std::string("Sonquill") : title;
    window_->set_title(recording_ ? StatusBarModel::recordingWindowTitle(shown) : shown);
}

void MyDocument::showStatus(const StatusBarModel::Display& display) {
    statusBar_.update(display);
    // The page plays sound the program's player did not take over (the engine plays it
    // itself): the capture engine does not hear it, and the user should know before recording.
    statusBar_.showPageNotice(browser_->enginePlaysAudio() && gIsPlaying.load() == 0
                                  ? _("This page plays sound Sonquill cannot record. Try its "
                                      "stream link or Open Stream…")
                                  : std::string());
    if (display.recording != recording_) {
        recording_ = display.recording;
        showTitle(browser_->windowTitle());
    }
}

void MyDocument::showLoading(bool loading) {
    reloadImage_->set_from_icon_name(loading ? "process-stop-symbolic" : "view-refresh-symbolic",
                                     Gtk::ICON_SIZE_BUTTON);
    if (loading)
        describe(*reloadButton_, _("Stop"), _("Stop loading this page"));
    else
        describe(*reloadButton_, _("Reload"), _("Reload this page"));
}

void MyDocument::showBackForward(bool canGoBack, bool canGoForward) {
    backButton_->set_sensitive(canGoBack);
    forwardButton_->set_sensitive(canGoForward);
}

void MyDocument::setDocTitle(std::string title) {
    browser_->setDocTitle(std::move(title));
    showTitle(browser_->windowTitle());
}

std::string MyDocument::location() const {
    return locationTextField_->get_text();
}

void MyDocument::connectURL() {
    locationTextField_->set_text(browser_->connectTypedAddress(locationTextField_->get_text()));
}

void MyDocument::reloadOrStop() {
    if (browser_->isLoading()) {
        browser_->stopLoading();
        showLoading(false);
    } else
        connectURL();
}

void MyDocument::connectURLAsString(const std::string& address) {
    browser_->connectURLAsString(address);
}

void MyDocument::goToHistoryItem(const WebHistoryItem& item) {
    browser_->goToHistoryItem(item);
}

} // namespace snq
