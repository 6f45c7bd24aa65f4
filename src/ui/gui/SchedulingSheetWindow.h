// SPDX-License-Identifier: GPL-3.0-or-later
// The scheduling sheet's window ("SchedulingSheet"): a small window kept over the browser
// window of a scheduled recording, never modal, so the page goes on playing and the main loop
// goes on turning. A thin view; SchedulingSheetController decides. Main thread only.
#pragma once

#include "scheduling/SchedulingSheetController.h"

#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>

namespace snq {

class SchedulingSheetWindow final : public SchedulingSheetController::View {
  public:
    // What the application gives the sheet: the browser window in front (null when none),
    // and how to close a browser window when its schedule ends.
    struct Documents {
        std::function<Gtk::Window*()> frontWindow;
        std::function<void(Gtk::Window&)> closeWindow;
    };

    // Loads the interface file; throws Glib::Error when it cannot.
    explicit SchedulingSheetWindow(Documents documents);
    ~SchedulingSheetWindow() override;

    void attach(SchedulingSheetController& controller) override;

    Gtk::Window& window() { return *window_; }
    Gtk::Window* parentWindow() { return parent_; }
    Gtk::CheckButton& cancelCheckbox() { return *cancelCheckbox_; }
    Gtk::CheckButton& closeWindowsCheckbox() { return *closeWindowsCheckbox_; }
    Gtk::Button& cancelButton() { return *cancelButton_; }
    Gtk::Label& nameLabel() { return *nameLabelTextField_; }
    Gtk::Label& startLabel() { return *startLabelTextField_; }
    Gtk::Label& stopLabel() { return *stopLabelTextField_; }

    bool hasWindowForSheet() const override;
    void beginSheet() override;
    void endSheet(bool closeWindow) override;
    bool isSheetAttached() const override { return parent_ != nullptr; }
    void setCancelBox(bool on) override { cancelCheckbox_->set_active(on); }
    bool cancelBox() const override { return cancelCheckbox_->get_active(); }
    void setCancelButtonEnabled(bool enabled) override { cancelButton_->set_sensitive(enabled); }
    bool isCancelButtonEnabled() const override { return cancelButton_->get_sensitive(); }
    void setCloseWindowBox(bool on) override { closeWindowsCheckbox_->set_active(on); }
    bool closeWindowBox() const override { return closeWindowsCheckbox_->get_active(); }
    void setStartLabel(const std::string& text) override { startLabelTextField_->set_text(text); }
    void setStopLabel(const std::string& text) override { stopLabelTextField_->set_text(text); }
    void setNameLabel(const std::string& text) override { nameLabelTextField_->set_text(text); }

  private:
    void detach();

    Documents documents_;
    Glib::RefPtr<Gtk::Builder> builder_;
    std::unique_ptr<Gtk::Window> window_;
    Gtk::CheckButton* cancelCheckbox_ = nullptr;
    Gtk::CheckButton* closeWindowsCheckbox_ = nullptr;
    Gtk::Button* cancelButton_ = nullptr;
    Gtk::Label* nameLabelTextField_ = nullptr;
    Gtk::Label* startLabelTextField_ = nullptr;
    Gtk::Label* stopLabelTextField_ = nullptr;
    // The browser window the sheet is on; null when it is on none. Dropped when that window
    // goes away first (closed by the user): the schedule then ends by its timers alone.
    Gtk::Window* parent_ = nullptr;
    sigc::connection parentHidden_;
};

} // namespace snq
