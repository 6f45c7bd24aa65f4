// SPDX-License-Identifier: GPL-3.0-or-later
// The AIFF repair panel ("AIFFRepairPanel"): the user picks a recording and has its header sizes
// rewritten from the file's real length; the outcome is shown in words. Main thread only.
#pragma once

#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace snq {

class AIFFRepairPanelController {
  public:
    // Repairs one file and answers the result code (0 or a four-character code).
    using RepairFunction = std::function<std::int32_t(const std::filesystem::path&)>;

    // The program's panel, made on first use, repairing with AIFFRepair.
    static AIFFRepairPanelController& sharedInstance();

    // Loads the interface file; throws Glib::Error when it cannot.
    explicit AIFFRepairPanelController(RepairFunction repairFunction);
    ~AIFFRepairPanelController();
    AIFFRepairPanelController(const AIFFRepairPanelController&) = delete;
    AIFFRepairPanelController& operator=(const AIFFRepairPanelController&) = delete;

    // The panel's words for a result code, as they stand (not translated).
    static std::string statusTextForResult(std::int32_t code);

    void showWindow();
    Gtk::Window& window() { return *window_; }
    Gtk::Entry& filenameTextField() { return *oFilenameTextField_; }
    Gtk::Label& statusTextField() { return *oStatusTextField_; }
    Gtk::Button& chooseButton() { return *chooseButton_; }
    Gtk::Button& repairButton() { return *repairButton_; }
    // The open panel while it runs, else nullptr.
    Gtk::FileChooserDialog* openPanel() { return openPanel_.get(); }

    void open();   // Choose...: an open panel over the window, for one .aiff file
    void repair(); // Repair: the file in the path field
    // End of the open panel: with 1 (a file was chosen) its path goes into the path field.
    void selectOpenPathPanelDidEnd(int returnCode, const std::string& path);

  private:
    void clearFields(); // on load and whenever the window closes

    RepairFunction repair_;
    Glib::RefPtr<Gtk::Builder> builder_;
    std::unique_ptr<Gtk::Window> window_;
    Gtk::Entry* oFilenameTextField_ = nullptr;
    Gtk::Label* oStatusTextField_ = nullptr;
    Gtk::Button* chooseButton_ = nullptr;
    Gtk::Button* repairButton_ = nullptr;
    std::unique_ptr<Gtk::FileChooserDialog> openPanel_;
};

} // namespace snq
