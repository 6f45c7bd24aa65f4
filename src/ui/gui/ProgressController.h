// SPDX-License-Identifier: GPL-3.0-or-later
// The encoding progress window ("Progress"): the encoding jobs of this instance as the
// system-wide encoding notifications report them, with Clear (finished rows) and Stop (cancel
// the selected jobs). It never asks the encoder pool for its state. Main thread only.
#pragma once

#include "platform/core/NotificationCenter.h"
#include "app/ProgressTableDataSource.h"

#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/liststore.h>
#include <gtkmm/menu.h>
#include <gtkmm/treeview.h>
#include <gtkmm/window.h>

#include <filesystem>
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
    // How a finished file is opened with its default application, and shown in its folder.
    using FileAction = std::function<void(const std::filesystem::path&)>;
    void setFileActions(FileAction open, FileAction showInFolder) {
        openFile_ = std::move(open);
        showInFolder_ = std::move(showInFolder);
    }
    // Double-click or Enter on a row: opens the file of a finished job.
    void openRow(std::size_t row);
    // The row's context menu (Show in Folder, Play, Copy Path, Stop), for tests.
    Gtk::Menu& contextMenu() { return contextMenu_; }
    void popUpContextMenu(std::size_t row, GdkEvent* event);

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
    // Moves the window, where needed, so that all of it is on its monitor's work area.
    void placeOnScreen();
    std::filesystem::path selectedFile() const;

    ProgressTableDataSource dataSource_;
    TerminateAction terminateAction_;
    Glib::RefPtr<Gtk::Builder> builder_;
    std::unique_ptr<Gtk::Window> window_;
    Gtk::TreeView* tableView_ = nullptr;
    Gtk::Button* clearButton_ = nullptr;
    Gtk::Button* terminateButton_ = nullptr;
    Gtk::Label* noticeLabel_ = nullptr;
    Glib::RefPtr<Gtk::ListStore> store_;
    FileAction openFile_;
    FileAction showInFolder_;
    Gtk::Menu contextMenu_;
    std::size_t menuRow_ = 0; // the row the context menu is about
    NotificationCenter::ObserverId observers_[4] = {0, 0, 0, 0};
};

} // namespace snq
