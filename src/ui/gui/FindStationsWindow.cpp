// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/gui/FindStationsWindow.h"

#include "platform/core/Defaults.h"
#include "platform/core/I18n.h"
#include "platform/core/Log.h"
#include "platform/core/PreferenceKeys.h"
#include "ui/gui/InterfaceFile.h"

#include <gdkmm/pixbufloader.h>
#include <glibmm/main.h>
#include <gtkmm/scrolledwindow.h>

namespace snq {
namespace {

// Shows a station search's results in a list and runs actions on the selected one. The controls
// are gathered into a query for the controller, which answers through the View methods.
// showStations copies the results into stations_ and writes each one's position into its row's
// kIndex, which selectedStation and showIcon use to get from a row back to its station. The enum's
// order is the column order of stationStore in the interface file, so the two must change
// together.
enum Column { kIcon, kName, kTags, kCountry, kCodec, kBitrate, kCheck, kIndex };
constexpr int kIconSize = 24;

// The text of the country cell: "France" with "FR" gives "France (FR)", one of them alone is shown
// as it is, and both empty give an empty cell.
std::string countryText(const DirectoryStation& s) {
    if (s.country.empty())
        return s.countryCode;
    return s.countryCode.empty() ? s.country : s.country + " (" + s.countryCode + ")";
}

} // namespace

// Looks up all widgets before connecting a handler, and registers with the controller last. A
// missing widget throws on the way, before the controller has been given this view.
FindStationsWindow::FindStationsWindow(FindStationsController& controller, Actions actions)
    : controller_(controller), actions_(std::move(actions)),
      builder_(loadInterfaceFile("FindStations")) {
    // A top-level window from Gtk::Builder belongs to the caller, hence the unique_ptr. The other
    // widgets are its descendants and are kept as plain pointers that die with it.
    window_.reset(requiredWidget<Gtk::Window>(builder_, "window"));
    store_ = Glib::RefPtr<Gtk::ListStore>::cast_dynamic(builder_->get_object("stationStore"));
    // The cast also gives null when the object exists but is not a list store.
    if (!store_)
        throw std::runtime_error("interface file lacks stationStore");
    tableView_ = requiredWidget<Gtk::TreeView>(builder_, "tableView");
    searchField_ = requiredWidget<Gtk::Entry>(builder_, "searchField");
    tagField_ = requiredWidget<Gtk::Entry>(builder_, "tagField");
    countryField_ = requiredWidget<Gtk::Entry>(builder_, "countryField");
    languageField_ = requiredWidget<Gtk::Entry>(builder_, "languageField");
    codecPopUp_ = requiredWidget<Gtk::ComboBoxText>(builder_, "codecPopUp");
    bitrateField_ = requiredWidget<Gtk::SpinButton>(builder_, "bitrateField");
    hlsPopUp_ = requiredWidget<Gtk::ComboBoxText>(builder_, "hlsPopUp");
    sortPopUp_ = requiredWidget<Gtk::ComboBoxText>(builder_, "sortPopUp");
    httpsCheckBox_ = requiredWidget<Gtk::CheckButton>(builder_, "httpsCheckBox");
    directoryCheckBox_ = requiredWidget<Gtk::CheckButton>(builder_, "directoryCheckBox");
    searchButton_ = requiredWidget<Gtk::Button>(builder_, "searchButton");
    progressIndicator_ = requiredWidget<Gtk::Spinner>(builder_, "progressIndicator");
    noticeLabel_ = requiredWidget<Gtk::Label>(builder_, "noticeLabel");
    messageLabel_ = requiredWidget<Gtk::Label>(builder_, "messageLabel");
    collectionPopUp_ = requiredWidget<Gtk::ComboBoxText>(builder_, "collectionPopUp");
    homePageButton_ = requiredWidget<Gtk::Button>(builder_, "homePageButton");
    auto* play = requiredWidget<Gtk::Button>(builder_, "playButton");
    auto* record = requiredWidget<Gtk::Button>(builder_, "recordButton");
    auto* bookmark = requiredWidget<Gtk::Button>(builder_, "bookmarkButton");
    auto* schedule = requiredWidget<Gtk::Button>(builder_, "scheduleButton");
    auto* vote = requiredWidget<Gtk::Button>(builder_, "voteButton");
    // The home page button stays out of this list because it needs more than a selection: the
    // station must also have a home page.
    stationButtons_ = {play, record, bookmark, schedule, vote};
    progressIndicator_->set_visible(false);
    countryField_->set_max_length(2);

    // The switch that keeps the program off the network for stations; shown as stored, and
    // stored when flipped.
    directoryCheckBox_->set_active(
        Defaults::shared().boolForKey(prefkey::kStationDirectoryEnabled));
    // Connected after the stored value was put in the box, so showing it does not write it back.
    directoryCheckBox_->signal_toggled().connect([this] {
        Defaults::shared().setBool(prefkey::kStationDirectoryEnabled,
                                   directoryCheckBox_->get_active());
    });
    searchButton_->signal_clicked().connect([this] { search(); });
    for (Gtk::Entry* e : {searchField_, tagField_, countryField_, languageField_})
        e->signal_activate().connect([this] { search(); });
    tableView_->get_selection()->signal_changed().connect([this] { selectionChanged(); });
    // A double click or Enter on a row plays it.
    tableView_->signal_row_activated().connect(
        [this](const Gtk::TreeModel::Path&, Gtk::TreeViewColumn*) {
            withSelection([this](const DirectoryStation& s) {
                controller_.countPlay(s);
                if (actions_.play)
                    actions_.play(s);
            });
        });
    play->signal_clicked().connect([this] {
        withSelection([this](const DirectoryStation& s) {
            controller_.countPlay(s);
            if (actions_.play)
                actions_.play(s);
        });
    });
    record->signal_clicked().connect([this] {
        withSelection([this](const DirectoryStation& s) {
            controller_.countPlay(s);
            if (actions_.record)
                actions_.record(s);
        });
    });
    // Unlike play and record, scheduling does not count as a play.
    schedule->signal_clicked().connect([this] {
        withSelection([this](const DirectoryStation& s) {
            if (actions_.schedule)
                actions_.schedule(s);
        });
    });
    vote->signal_clicked().connect(
        [this] { withSelection([this](const DirectoryStation& s) { controller_.vote(s); }); });
    homePageButton_->signal_clicked().connect([this] {
        withSelection([this](const DirectoryStation& s) {
            if (!s.homePage.empty() && actions_.openHomePage)
                actions_.openHomePage(s.homePage);
        });
    });
    bookmark->signal_clicked().connect([this] {
        withSelection([this](const DirectoryStation& s) {
            // The row number is -1 while no collection is chosen. Otherwise it is the index into
            // what actions_.collections returned, so the pop-up's rows must stay in that order.
            const int collection = collectionPopUp_->get_active_row_number();
            if (collection < 0 || !actions_.bookmark) {
                showMessage(_("Choose the bookmark collection first."));
                return;
            }
            if (actions_.bookmark(s, collection))
                showMessage(printfText(_("\u201c%s\u201d was bookmarked in \u201c%s\u201d."),
                                       s.name.c_str(),
                                       collectionPopUp_->get_active_text().c_str()));
            else
                showMessage(_("The bookmark could not be added."));
        });
    });
    if (auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(tableView_->get_parent()))
        scroll->get_vadjustment()->signal_value_changed().connect(
            [this] { requestVisibleIcons(); });
    closeOnEscape(*window_);
    // Returning true stops GTK's default handling, which would destroy the window. It is only
    // hidden, so its results and filters are still there at the next showWindow. Escape arrives
    // here too, through closeOnEscape.
    window_->signal_delete_event().connect([this](GdkEventAny*) {
        window_->hide();
        return true;
    });
    // Last, because from here on the controller may call the View methods, which use the widgets
    // set up above.
    controller_.setView(this);
}

// Detaches from the controller first, so that it does not call into widgets being destroyed. The
// window is then destroyed explicitly, while stations_ and store_ still exist: both are declared
// after window_ and would otherwise go before it, though signal handlers may read them.
FindStationsWindow::~FindStationsWindow() {
    controller_.setView(nullptr);
    window_.reset();
}

// Formats in two passes: the first only measures, the second writes. "%s (%s)" with "Jazz" and
// "FR" measures 9, and the second call is given 10 to make room for the terminator, which lands on
// the string's own. A formatting error gives an empty string. The format may use at most two
// conversions, both %s.
std::string FindStationsWindow::printfText(const char* format, const char* a, const char* b) {
    const int size = std::snprintf(nullptr, 0, format, a, b);
    std::string text(size > 0 ? std::size_t(size) : 0, '\0');
    if (size > 0)
        std::snprintf(text.data(), text.size() + 1, format, a, b);
    return text;
}

void FindStationsWindow::showWindow() {
    reloadCollections();
    directoryCheckBox_->set_active(
        Defaults::shared().boolForKey(prefkey::kStationDirectoryEnabled));
    window_->present();
    searchField_->grab_focus();
}

// Refills the pop-up and keeps the choice by title, as rows may have moved: with "B" chosen and
// the new titles A, B, C, row 1 becomes active. A title that is gone falls back to row 0, and with
// equal titles the last one wins. With no collections nothing is active, which the bookmark button
// checks for.
void FindStationsWindow::reloadCollections() {
    const std::string current = collectionPopUp_->get_active_text();
    collectionPopUp_->remove_all();
    if (!actions_.collections)
        return;
    int active = 0;
    int row = 0;
    for (const std::string& title : actions_.collections()) {
        collectionPopUp_->append(title);
        if (title == current)
            active = row;
        ++row;
    }
    if (row > 0)
        collectionPopUp_->set_active(active);
}

// Reads the controls without changing them.
StationSearchQuery FindStationsWindow::query() const {
    StationSearchQuery q;
    auto trimmed = [](const Glib::ustring& text) {
        std::string s = text;
        const auto first = s.find_first_not_of(" \t");
        // Text of only spaces and tabs counts as empty. Otherwise " jazz" followed by a tab has
        // its first kept character at 1 and its last at 4, so 4 - 1 + 1 = 4 characters remain.
        if (first == std::string::npos)
            return std::string();
        return s.substr(first, s.find_last_not_of(" \t") - first + 1);
    };
    q.name = trimmed(searchField_->get_text());
    q.tag = trimmed(tagField_->get_text());
    q.countryCode = Glib::ustring(trimmed(countryField_->get_text())).uppercase();
    q.language = trimmed(languageField_->get_text());
    q.codec = codecPopUp_->get_active_id();
    q.minBitrate = bitrateField_->get_value_as_int();
    q.httpsOnly = httpsCheckBox_->get_active();
    // The ids come from the interface file. An id not named here, or no active row, means Any; the
    // sort order below falls back to Votes in the same way.
    const std::string hls = hlsPopUp_->get_active_id();
    q.hls = hls == "only"      ? StationSearchQuery::Hls::Only
            : hls == "exclude" ? StationSearchQuery::Hls::Exclude
                               : StationSearchQuery::Hls::Any;
    const std::string sort = sortPopUp_->get_active_id();
    q.order = sort == "clicks" ? StationSearchQuery::Order::Clicks
              : sort == "name" ? StationSearchQuery::Order::Name
                               : StationSearchQuery::Order::Votes;
    return q;
}

void FindStationsWindow::search() {
    // Cleared before the call, so a message the controller shows during the search is not wiped.
    messageLabel_->set_text("");
    controller_.search(query());
}

// The pointer goes into stations_ and is valid only until the next showStations; withSelection
// copies the station for that reason.
const DirectoryStation* FindStationsWindow::selectedStation() const {
    auto it = tableView_->get_selection()->get_selected();
    if (!it)
        return nullptr;
    int index = 0;
    it->get_value(kIndex, index);
    return index >= 0 && std::size_t(index) < stations_.size() ? &stations_[std::size_t(index)]
                                                               : nullptr;
}

void FindStationsWindow::withSelection(const std::function<void(const DirectoryStation&)>& action) {
    // A copy: the action may show new results, which replaces the list.
    if (const DirectoryStation* s = selectedStation()) {
        const DirectoryStation station = *s;
        action(station);
    }
}

// Also called directly by showStations, so the buttons are right even if replacing the rows
// emitted no selection change.
void FindStationsWindow::selectionChanged() {
    const DirectoryStation* s = selectedStation();
    for (Gtk::Button* b : stationButtons_)
        b->set_sensitive(s != nullptr);
    homePageButton_->set_sensitive(s != nullptr && !s->homePage.empty());
}

void FindStationsWindow::showStations(const std::vector<DirectoryStation>& stations,
                                      const std::string& notice) {
    stations_ = stations;
    store_->clear();
    int index = 0;
    for (const DirectoryStation& s : stations_) {
        Gtk::TreeRow row = *store_->append();
        row.set_value(kName, Glib::ustring(s.name));
        row.set_value(kTags, Glib::ustring(s.tags));
        row.set_value(kCountry, Glib::ustring(countryText(s)));
        row.set_value(kCodec, Glib::ustring(s.codec));
        // A bitrate of 0 or less leaves the cell empty.
        row.set_value(kBitrate,
                      Glib::ustring(s.bitrate > 0 ? std::to_string(s.bitrate) : std::string()));
        row.set_value(kCheck, Glib::ustring(s.lastCheckOk ? _("OK") : _("Failed")));
        row.set_value(kIndex, index++);
    }
    noticeLabel_->set_text(notice);
    noticeLabel_->set_visible(!notice.empty());
    selectionChanged();
    // The rows are laid out on the next idle; their icons are asked for then.
    Glib::signal_idle().connect_once([this] { requestVisibleIcons(); });
}

void FindStationsWindow::requestVisibleIcons() {
    // Also keeps the size() - 1 below from wrapping around at zero.
    if (stations_.empty())
        return;
    Gtk::TreeModel::Path first, last;
    // Used while the tree view cannot tell its visible range: the first 30 rows at most, so 10
    // stations give 0 to 9.
    std::size_t from = 0, to = std::min<std::size_t>(stations_.size(), 30) - 1;
    if (tableView_->get_realized() && tableView_->get_visible_range(first, last) &&
        !first.empty() && !last.empty()) {
        from = std::size_t(first[0]);
        // Limited to the last station, since the loop below includes its end.
        to = std::min(std::size_t(last[0]), stations_.size() - 1);
    }
    for (std::size_t i = from; i <= to; ++i)
        controller_.requestIcon(stations_[i].iconURL);
}

// Decodes the picture once and puts it into each row whose station has this address, as several
// stations may share one. If other results have arrived meanwhile and none uses the address,
// nothing changes.
void FindStationsWindow::showIcon(const std::string& iconURL, const std::string& bytes) {
    Glib::RefPtr<Gdk::Pixbuf> icon;
    try {
        auto loader = Gdk::PixbufLoader::create();
        // Scaled while it is read: a huge picture never becomes a huge pixbuf.
        loader->signal_size_prepared().connect([&loader](int width, int height) {
            if (width <= 0 || height <= 0)
                return;
            // The longer side becomes 24 pixels and the proportions are kept: 96 x 48 has scale
            // 0.25 and becomes 24 x 12. For 768 x 8 the height comes out as 0.25, cut to 0, so it
            // is raised to 1.
            const double scale = double(kIconSize) / std::max(width, height);
            loader->set_size(std::max(1, int(width * scale)), std::max(1, int(height * scale)));
        });
        loader->write(reinterpret_cast<const guint8*>(bytes.data()), bytes.size());
        // close() ends the data and throws as well when the picture is incomplete, so the pixbuf
        // is fetched only afterwards.
        loader->close();
        icon = loader->get_pixbuf();
    } catch (const Glib::Error& e) {
        log::info("station icon %s is not a picture: %s", iconURL.c_str(), e.what().c_str());
        return;
    }
    if (!icon)
        return;
    for (auto& row : store_->children()) {
        int index = 0;
        row.get_value(kIndex, index);
        if (index >= 0 && std::size_t(index) < stations_.size() &&
            stations_[std::size_t(index)].iconURL == iconURL)
            row.set_value(kIcon, icon);
    }
}

void FindStationsWindow::setSearching(bool searching) {
    progressIndicator_->set_visible(searching);
    if (searching)
        progressIndicator_->start();
    else
        progressIndicator_->stop();
    searchButton_->set_sensitive(!searching);
}

void FindStationsWindow::showMessage(const std::string& text) {
    messageLabel_->set_text(text);
}

} // namespace snq
