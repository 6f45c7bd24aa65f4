// SPDX-License-Identifier: GPL-3.0-or-later
// The preferences window (interface file "PrefsWindow"): a toolbar of panes in the order of
// "SNQPrefsToolbarDefaults", and the selected pane's view below it. The panes are the modules
// PrefsController loaded; a new pane object is made at every selection, and the window takes the
// pane's size (at least 595 wide) with its top edge in place. Panes edit the user defaults
// themselves: there is no Apply or OK. Main thread only.
#pragma once

#include "app/PrefsController.h"

#include <gtkmm/box.h>
#include <gtkmm/builder.h>
#include <gtkmm/radiotoolbutton.h>
#include <gtkmm/toolbar.h>
#include <gtkmm/window.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace snq {

class PrefPane;

class PrefsWindow {
  public:
    // The program's preferences window, made on first use (panes loaded from the standard
    // folders) and kept for the life of the process.
    static PrefsWindow& sharedInstance();

    // Loads the interface file, then the panes and the toolbar (awakeFromNib). Throws
    // Glib::Error when the interface file cannot be loaded.
    PrefsWindow();
    ~PrefsWindow();
    PrefsWindow(const PrefsWindow&) = delete;
    PrefsWindow& operator=(const PrefsWindow&) = delete;

    // When the window is hidden, shows "SNQ.GeneralPrefPane" first; then brings the window to
    // the front. The menu's Preferences… and `sonquill-remote showPreferences` come here.
    void showPreferences();

    // Shows that pane in a new pane object. False (the window keeps its content) when no loaded
    // pane has the identifier or its view cannot be loaded.
    bool selectPrefPaneWithBundleID(std::string_view identifier);

    Gtk::Window& window() { return *window_; }
    Gtk::Toolbar& toolbar() { return *toolbar_; }
    const PrefsController& controller() const { return controller_; }
    PrefPane* currentPane() { return currentPane_.get(); }
    const std::string& currentPaneIdentifier() const { return currentIdentifier_; }

  private:
    void initialiseToolbar();
    Glib::RefPtr<Gdk::Pixbuf> toolbarImage(const PrefsController::ToolbarItem& item) const;

    PrefsController controller_;
    Glib::RefPtr<Gtk::Builder> builder_;
    std::unique_ptr<Gtk::Window> window_;
    Gtk::Toolbar* toolbar_ = nullptr;
    Gtk::Box* contentView_ = nullptr;
    std::map<std::string, Gtk::RadioToolButton*, std::less<>> items_; // by pane identifier
    std::unique_ptr<PrefPane> currentPane_;
    std::string currentIdentifier_;
    bool markingSelection_ = false; // the toolbar is being set from code, not clicked
};

} // namespace snq
