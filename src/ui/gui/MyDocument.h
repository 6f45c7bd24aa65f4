// SPDX-License-Identifier: GPL-3.0-or-later
// A browser window ("MyDocument"): the tool bar with back, forward, reload/stop, the address
// field (a ProgressTextField), the mute toggle and the action button that pops up the
// application's action menu, over the page view (BrowserView), whose signals drive the tool bar
// and the window title. Documents are never saved. Main thread only.
#pragma once

#include "ui/gui/BrowserView.h"
#include "ui/gui/StatusBar.h"
#include "ui/widgets/ProgressTextField.h"

#include <gdkmm/pixbuf.h>
#include <giomm/menumodel.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/box.h>
#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/togglebutton.h>

#include <memory>
#include <string>

namespace snq {

class MyDocument {
  public:
    // Loads the window from its interface file; throws Glib::Error when it cannot. The action
    // button pops up `actionMenu`. A window a page script opens passes the opener's view, whose
    // web process its own view must share. The first window of the run loads HomePage.
    explicit MyDocument(const Glib::RefPtr<Gio::MenuModel>& actionMenu,
                        BrowserView* opener = nullptr);
    ~MyDocument();
    MyDocument(const MyDocument&) = delete;
    MyDocument& operator=(const MyDocument&) = delete;

    Gtk::ApplicationWindow& documentWindow() { return *window_; }
    ProgressTextField& locationTextField() { return *locationTextField_; }
    Gtk::MenuButton& actionButton() { return *actionButton_; }
    Gtk::ToggleButton& muteToggle() { return *muteToggle_; }
    Gtk::Button& backButton() { return *backButton_; }
    Gtk::Button& forwardButton() { return *forwardButton_; }
    Gtk::Button& reloadButton() { return *reloadButton_; }
    // Where the web view goes.
    Gtk::Box& contentBox() { return *contentBox_; }
    BrowserView& browser() { return *browser_; }
    StatusBar& statusBar() { return statusBar_; }

    // The status bar shows `display`; while recording the window title begins with "● REC".
    void showStatus(const StatusBarModel::Display& display);

    // The action button shows `image`, and `alternateImage` while it is pressed (its menu open).
    void updateActionButtonWithImage(const Glib::RefPtr<Gdk::Pixbuf>& image,
                                     const Glib::RefPtr<Gdk::Pixbuf>& alternateImage);
    const Glib::RefPtr<Gdk::Pixbuf>& actionButtonImage() const { return image_; }
    const Glib::RefPtr<Gdk::Pixbuf>& actionButtonAlternateImage() const { return alternateImage_; }

    // What the action button's tooltip and accessible description say the recording does
    // ("Recording", "Paused", ...).
    void setRecordingStateText(const std::string& state);
    const std::string& recordingStateText() const { return recordingStateText_; }

    // The mute toggle (its state, image and tooltip) follows the process-wide mute flag; a click
    // on it sets the flag and is announced, so the menus can follow.
    void syncMuteToggle();
    sigc::signal<void()>& signal_muteToggled() { return muteToggled_; }

    const std::string& docTitle() const { return browser_->docTitle(); }
    void setDocTitle(std::string title);
    const std::string& url() const { return browser_->url(); }
    void setURL(std::string url) { browser_->setURL(std::move(url)); }
    std::string location() const;

    // Loads an address in the page view ("www." gets "http://").
    void connectURLAsString(const std::string& address);
    void goToHistoryItem(const WebHistoryItem& item);
    void goBack() { browser_->goBack(); }
    void goForward() { browser_->goForward(); }
    void makeTextBigger() { browser_->makeTextBigger(); }
    void makeTextSmaller() { browser_->makeTextSmaller(); }

  private:
    void connectURL();
    void reloadOrStop();
    void showPressedImage(bool pressed);
    void connectBrowser();
    void showTitle(const std::string& title);
    void showLoading(bool loading);
    void showBackForward(bool canGoBack, bool canGoForward);

    Glib::RefPtr<Gtk::Builder> builder_;
    std::unique_ptr<Gtk::ApplicationWindow> window_;
    Gtk::Button* backButton_ = nullptr;
    Gtk::Button* forwardButton_ = nullptr;
    Gtk::Button* reloadButton_ = nullptr;
    Gtk::Image* reloadImage_ = nullptr;
    ProgressTextField* locationTextField_ = nullptr;
    Gtk::ToggleButton* muteToggle_ = nullptr;
    Gtk::Image* muteImage_ = nullptr;
    Gtk::MenuButton* actionButton_ = nullptr;
    Gtk::Image* actionButtonImage_ = nullptr;
    Gtk::Box* contentBox_ = nullptr;
    StatusBar statusBar_;
    bool recording_ = false; // the title shows "● REC"
    Glib::RefPtr<Gdk::Pixbuf> image_;
    Glib::RefPtr<Gdk::Pixbuf> alternateImage_;
    // Destroyed before the window, so the view stops its players and sends no more signals
    // while the window goes.
    std::unique_ptr<BrowserView> browser_;
    bool syncingMute_ = false; // set while the toggle is moved to match the flag
    std::string recordingStateText_;
    sigc::signal<void()> muteToggled_;
};

} // namespace snq
