// SPDX-License-Identifier: GPL-3.0-or-later
// The station calendars window ("SyncICal"). A thin view; SyncICalController decides, and its
// data source holds the titles and ticks the table shows. Main thread only.
#pragma once

#include "scheduling/SyncICalController.h"

#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/cellrenderertoggle.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/liststore.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/spinner.h>
#include <gtkmm/treeview.h>
#include <gtkmm/window.h>

#include <memory>

namespace snq {

class SyncICalWindow final : public SyncICalController::View {
  public:
    // Loads the interface file; throws Glib::Error when it cannot.
    SyncICalWindow();
    ~SyncICalWindow() override;

    void attach(SyncICalController& controller) override;

    Gtk::Window& window() { return *window_; }
    Gtk::TreeView& tableView() { return *tableView_; }
    Gtk::CheckButton& deleteCheckBox() { return *deleteCheckBox_; }
    Gtk::Button& okayButton() { return *okayButton_; }
    Gtk::Button& cancelButton() { return *cancelButton_; }
    Gtk::Spinner& progressIndicator() { return *progressIndicator_; }
    // As a click on the row's tick box does.
    void toggleRow(int row);
    // The titles the table shows, top to bottom, and which are ticked.
    std::vector<std::string> shownTitles() const;
    std::vector<bool> shownTicks() const;
    // The last alert shown, while it is up; null otherwise.
    Gtk::Window* alertWindow();

    void showWindow() override;
    void closeWindow() override;
    void reloadTable() override;
    bool deleteBox() const override { return deleteCheckBox_->get_active(); }
    void setDeleteBox(bool on) override { deleteCheckBox_->set_active(on); }
    void askToDelete(const std::string& question, const std::string& detail,
                     std::function<void(bool yes)> answer) override;
    // The question askToDelete shows while it waits for the reply; null otherwise.
    Gtk::MessageDialog* deleteQuestion() { return question_.get(); }
    void setBusy(bool busy) override;
    void showAlert(const std::string& title, const std::string& message) override;

  private:
    SyncICalController* controller_ = nullptr;
    Glib::RefPtr<Gtk::Builder> builder_;
    std::unique_ptr<Gtk::Window> window_;
    Glib::RefPtr<Gtk::ListStore> store_;
    Gtk::TreeView* tableView_ = nullptr;
    Gtk::CellRendererToggle* checkboxCell_ = nullptr;
    Gtk::CheckButton* deleteCheckBox_ = nullptr;
    Gtk::Button* okayButton_ = nullptr;
    Gtk::Button* cancelButton_ = nullptr;
    Gtk::Spinner* progressIndicator_ = nullptr;
    std::unique_ptr<Gtk::Window> alert_;
    std::unique_ptr<Gtk::MessageDialog> question_;
};

} // namespace snq
