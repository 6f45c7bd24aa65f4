// SPDX-License-Identifier: GPL-3.0-or-later
// The GTK window of the update check ("UpdateCheck"): the application's icon, the headline, the
// release notes and the three buttons. A thin view; UpdateCheckController decides. Main thread
// only.
#pragma once

#include "app/UpdateCheckController.h"

#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <string>

namespace snq {

class UpdateCheckWindow final : public UpdateCheckController::View {
  public:
    using Opener = std::function<void(const std::string& address)>;

    // Loads the interface file; throws Glib::Error when it cannot. `opener` opens a web address
    // in the user's browser.
    explicit UpdateCheckWindow(Opener opener);
    ~UpdateCheckWindow() override;

    void attach(UpdateCheckController& controller) override;
    void showWindow(const UpdateCheckController::Display& display) override;
    void closeWindow() override;
    void openURL(const std::string& address) override;

    Gtk::Window& window() { return *window_; }
    Gtk::Image& appIconImageView() { return *appIconImageView_; }
    Gtk::Label& titleTextField() { return *titleTextField_; }
    Gtk::TextView& releaseNotesTextView() { return *releaseNotesTextView_; }
    Gtk::Button& doNothingButton() { return *doNothingButton_; }
    Gtk::Button& visitWebSiteButton() { return *visitWebSiteButton_; }
    Gtk::Button& downloadButton() { return *downloadButton_; }

  private:
    Opener opener_;
    Glib::RefPtr<Gtk::Builder> builder_;
    std::unique_ptr<Gtk::Window> window_;
    Gtk::Image* appIconImageView_ = nullptr;
    Gtk::Label* titleTextField_ = nullptr;
    Gtk::TextView* releaseNotesTextView_ = nullptr;
    Gtk::Button* doNothingButton_ = nullptr;
    Gtk::Button* visitWebSiteButton_ = nullptr;
    Gtk::Button* downloadButton_ = nullptr;
};

} // namespace snq
