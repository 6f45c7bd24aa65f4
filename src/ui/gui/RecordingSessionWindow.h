// SPDX-License-Identifier: GPL-3.0-or-later
// The GTK window of the recording session ("InputRecordingSessionNames"): the three name fields
// and the duration sheet. A thin view; RecordingSessionController decides. Main thread only.
#pragma once

#include "app/RecordingSessionController.h"

#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <memory>

namespace snq {

class RecordingSessionWindow final : public RecordingSessionController::View {
  public:
    // Loads the interface file; throws Glib::Error when it cannot.
    RecordingSessionWindow();
    ~RecordingSessionWindow() override;

    // Connects the buttons to the controller, which owns this window.
    void attach(RecordingSessionController& controller) override;

    Gtk::Window& window() { return *window_; }
    Gtk::Window& durationPanel() { return *oDurationPanel_; }
    Gtk::Entry& durationTextField() { return *oDurationTextField_; }
    Gtk::Entry& textField(RecordingSessionController::Field field);
    Gtk::Button& okayButton() { return *okayButton_; }
    Gtk::Button& cancelButton() { return *cancelButton_; }
    Gtk::Button& durationOkayButton() { return *durationOkayButton_; }
    Gtk::Button& durationCancelButton() { return *durationCancelButton_; }

    std::string fieldText(RecordingSessionController::Field field) const override;
    void setFieldText(RecordingSessionController::Field field, const std::string& text) override;
    void showWindow() override;
    void closeWindow() override;
    bool isDurationSheetAttached() const override { return sheetAttached_; }
    void beginDurationSheet() override;
    void endDurationSheet() override;
    std::string durationFieldText() const override;

  private:
    Glib::RefPtr<Gtk::Builder> builder_;
    std::unique_ptr<Gtk::Window> window_;
    std::unique_ptr<Gtk::Window> oDurationPanel_;
    Gtk::Entry* broadcasterNameTextField_ = nullptr;
    Gtk::Entry* showNameTextField_ = nullptr;
    Gtk::Entry* djNameTextField_ = nullptr;
    Gtk::Label* broadcasterNameLabel_ = nullptr;
    Gtk::Label* showNameLabel_ = nullptr;
    Gtk::Label* djNameLabel_ = nullptr;
    Gtk::Entry* oDurationTextField_ = nullptr;
    Gtk::Button* okayButton_ = nullptr;
    Gtk::Button* cancelButton_ = nullptr;
    Gtk::Button* durationOkayButton_ = nullptr;
    Gtk::Button* durationCancelButton_ = nullptr;
    // The sheet stays attached while the window is closed, until it is ended; the next
    // showWindow() then closes it. Not the same as the panel being visible.
    bool sheetAttached_ = false;
};

} // namespace snq
