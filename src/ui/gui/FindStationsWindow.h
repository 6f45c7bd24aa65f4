// SPDX-License-Identifier: GPL-3.0-or-later
// The "Find Stations" window (File > Find Stations..., Ctrl+Shift+F): the station directory's
// search with its filters, the results with their icons, and Play, Record, Bookmark (into the
// chosen collection), Schedule..., Open Home Page and Vote for the selected station. A thin view
// over FindStationsController; what the actions do in the rest of the program comes in as
// callbacks. Main thread only.
#pragma once

#include "browser/FindStationsController.h"

#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/liststore.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/spinner.h>
#include <gtkmm/treeview.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace snq {

class FindStationsWindow final : public FindStationsController::View {
  public:
    struct Actions {
        // Opens the stream in a browser window, where it plays.
        std::function<void(const DirectoryStation&)> play;
        // Plays it and records it.
        std::function<void(const DirectoryStation&)> record;
        // The Scheduler window, filled in with the station.
        std::function<void(const DirectoryStation&)> schedule;
        std::function<void(const std::string& address)> openHomePage;
        // The bookmark collections' titles, and a bookmark into the one of that index (false
        // when it could not be added).
        std::function<std::vector<std::string>()> collections;
        std::function<bool(const DirectoryStation&, int collection)> bookmark;
    };

    // Throws Glib::Error or std::runtime_error when the interface file is missing or broken.
    FindStationsWindow(FindStationsController& controller, Actions actions);
    ~FindStationsWindow() override;
    FindStationsWindow(const FindStationsWindow&) = delete;
    FindStationsWindow& operator=(const FindStationsWindow&) = delete;

    void showWindow(); // shown, in front, the search field focused
    Gtk::Window& window() { return *window_; }
    Gtk::TreeView& tableView() { return *tableView_; }

    // The query the controls describe.
    StationSearchQuery query() const;
    // The station of the selected row; null when none is selected.
    const DirectoryStation* selectedStation() const;

    // FindStationsController::View
    void showStations(const std::vector<DirectoryStation>& stations,
                      const std::string& notice) override;
    void setSearching(bool searching) override;
    void showMessage(const std::string& text) override;
    void showIcon(const std::string& iconURL, const std::string& bytes) override;

  private:
    static std::string printfText(const char* format, const char* a, const char* b);
    void search();
    void selectionChanged();
    void reloadCollections();
    // Asks for the icons of the rows in view (lazily: rows scrolled to ask when they show).
    void requestVisibleIcons();
    void withSelection(const std::function<void(const DirectoryStation&)>& action);

    FindStationsController& controller_;
    Actions actions_;
    Glib::RefPtr<Gtk::Builder> builder_;
    std::unique_ptr<Gtk::Window> window_;
    Glib::RefPtr<Gtk::ListStore> store_;
    Gtk::TreeView* tableView_ = nullptr;
    Gtk::Entry* searchField_ = nullptr;
    Gtk::Entry* tagField_ = nullptr;
    Gtk::Entry* countryField_ = nullptr;
    Gtk::Entry* languageField_ = nullptr;
    Gtk::ComboBoxText* codecPopUp_ = nullptr;
    Gtk::SpinButton* bitrateField_ = nullptr;
    Gtk::ComboBoxText* hlsPopUp_ = nullptr;
    Gtk::ComboBoxText* sortPopUp_ = nullptr;
    Gtk::CheckButton* httpsCheckBox_ = nullptr;
    Gtk::CheckButton* directoryCheckBox_ = nullptr; // StationDirectoryEnabled
    Gtk::Button* searchButton_ = nullptr;
    Gtk::Spinner* progressIndicator_ = nullptr;
    Gtk::Label* noticeLabel_ = nullptr;
    Gtk::Label* messageLabel_ = nullptr;
    Gtk::ComboBoxText* collectionPopUp_ = nullptr;
    std::vector<Gtk::Button*> stationButtons_; // the ones that need a selected station
    Gtk::Button* homePageButton_ = nullptr;
    std::vector<DirectoryStation> stations_; // what the rows show, row for row
};

} // namespace snq
