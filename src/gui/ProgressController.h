// SPDX-License-Identifier: GPL-3.0-or-later
// The encoding progress window ("Progress"): the encoding jobs of this instance as the
// system-wide encoding notifications report them, with Clear (finished rows) and Stop (cancel
// the selected jobs). It never asks the encoder pool for its state. Main thread only.
#pragma once

#include "platform/NotificationCenter.h"
#include "src/app/ProgressTableDataSource.h"

#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/liststore.h>
#include <gtkmm/treeview.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <string>

namespace snq {

class ProgressController {
  public:
    using TerminateAction = std::function<void(const std::string& guid)>;

    // The program's progress window, made on first use; jobs announced before are not listed.
    // Its Stop cancels through the shared encoder pool.
    static ProgressController& sharedInstance();

    // Loads the interface file and starts observing the encoding notifications. Only jobs whose
    // GUID starts with `instanceID` and "-" are listed. Throws Glib::Error when the interface
    // file cannot be loaded.
    explicit ProgressController(
        std::string instanceID = ProgressTableDataSource::currentInstanceID());
    ~ProgressController();
    ProgressController(const ProgressController&) = delete;
    ProgressController& operator=(const ProgressController&) = delete;

    // How a job is cancelled (the encoder pool's terminateGuid). Until set, Stop only logs.
    void setTerminateAction(TerminateAction action) { terminateAction_ = std::move(action); }

    void showWindow();
    // A line above the table (what start-up recovered, for one), and the window shown.
    void showNotice(const std::string& text);
    Gtk::Window& window() { return *window_; }
    Gtk::TreeView& tableView() { return *tableView_; }
    Gtk::Button& clearButton() { return *clearButton_; }
    Gtk::Button& terminateButton() { return *terminateButton_; }
    const ProgressTableDataSource& dataSource() const { return dataSource_; }

    // Brings the table up to date with the data source; the selection stays on the same jobs.
    void reloadData();

    void encodingDidStart(const Notification& notification);
    void encodingDidProgress(const Notification& notification);
    void encodingDidFinish(const Notification& notification);
    void clear();     // Clear button
    void terminate(); // Stop button: cancels every selected job that has not finished

  private:
    void tableViewSelectionDidChange();

    ProgressTableDataSource dataSource_;
    TerminateAction terminateAction_;
    Glib::RefPtr<Gtk::Builder> builder_;
    std::unique_ptr<Gtk::Window> window_;
    Gtk::TreeView* tableView_ = nullptr;
    Gtk::Button* clearButton_ = nullptr;
    Gtk::Button* terminateButton_ = nullptr;
    Gtk::Label* noticeLabel_ = nullptr;
    Glib::RefPtr<Gtk::ListStore> store_;
    NotificationCenter::ObserverId observers_[4] = {0, 0, 0, 0};
};

} // namespace snq
