// SPDX-License-Identifier: GPL-3.0-or-later
// The "Scheduler" window: a new scheduled recording. A thin view; SchedulerController decides.
// Main thread only.
#pragma once

#include "scheduling/SchedulerController.h"

#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/spinner.h>
#include <gtkmm/window.h>

#include <array>
#include <memory>

namespace snq {

class SchedulerWindow final : public SchedulerController::View {
  public:
    // Loads the interface file; throws Glib::Error when it cannot.
    SchedulerWindow();
    ~SchedulerWindow() override;

    void attach(SchedulerController& controller) override;

    Gtk::Window& window() { return *window_; }
    Gtk::Entry& textField(SchedulerController::Field field);
    Gtk::Entry& timeField(SchedulerController::TimeField field);
    Gtk::CheckButton& muteCheckBox() { return *muteCheckBox_; }
    Gtk::CheckButton& archiveCheckBox() { return *archiveCheckBox_; }
    Gtk::CheckButton& repeatCheckBox(int day) { return *repeat_[std::size_t(day)]; }
    Gtk::Button& okayButton() { return *okayButton_; }
    Gtk::Button& cancelButton() { return *cancelButton_; }
    // The last alert shown, while it is up; null otherwise.
    Gtk::Window* alertWindow();

    std::string fieldText(SchedulerController::Field field) const override;
    void setFieldText(SchedulerController::Field field, const std::string& text) override;
    std::string timeText(SchedulerController::TimeField field) const override;
    void setTimeText(SchedulerController::TimeField field, const std::string& text) override;
    bool muteBox() const override { return muteCheckBox_->get_active(); }
    bool archiveBox() const override { return archiveCheckBox_->get_active(); }
    std::array<bool, 7> repeatDays() const override;
    void setOkayEnabled(bool enabled) override { okayButton_->set_sensitive(enabled); }
    void setBusy(bool busy) override;
    void showWindow() override;
    void closeWindow() override;
    void showAlert(const std::string& title, const std::string& message) override;

  private:
    Glib::RefPtr<Gtk::Builder> builder_;
    std::unique_ptr<Gtk::Window> window_;
    std::array<Gtk::Entry*, 4> fields_{};
    std::array<Gtk::Entry*, 4> timeFields_{};
    std::array<Gtk::CheckButton*, 7> repeat_{};
    Gtk::CheckButton* muteCheckBox_ = nullptr;
    Gtk::CheckButton* archiveCheckBox_ = nullptr;
    Gtk::Spinner* busySpinner_ = nullptr;
    Gtk::Button* okayButton_ = nullptr;
    Gtk::Button* cancelButton_ = nullptr;
    std::unique_ptr<Gtk::Window> alert_;
    // Set while the controller writes a time field, so that the change is not taken as the
    // user's edit.
    bool settingTime_ = false;
};

} // namespace snq
