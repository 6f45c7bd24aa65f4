// SPDX-License-Identifier: GPL-3.0-or-later
// The bookmarks window's station lists: a playlist or station list imported as a new collection,
// and a collection exported as an M3U8 playlist.
#include "ui/gui/BookmarksController.h"

#include "browser/StationList.h"
#include "platform/core/I18n.h"

#include <gtkmm/filechoosernative.h>

namespace snq {

// The file choosers answer through their response handlers: no nested main loop, so a request
// that arrives meanwhile (a remote command, the accessibility bus) is served at once. One
// chooser at a time; a second request while it is up brings it to the front. A chooser that
// has answered is kept until the next one replaces it (never destroyed inside its own signal).
void BookmarksController::importStations() {
    if (chooser_ && chooser_->get_visible()) {
        chooser_->show();
        return;
    }
    chooser_ = Gtk::FileChooserNative::create(_("Import Stations"), *window_,
                                              Gtk::FILE_CHOOSER_ACTION_OPEN, _("Import"),
                                              _("Cancel"));
    auto filter = Gtk::FileFilter::create();
    filter->set_name(_("Playlists and station lists"));
    for (const char* pattern : {"*.pls", "*.m3u", "*.m3u8", "*.xspf", "*.opml"})
        filter->add_pattern(pattern);
    chooser_->add_filter(filter);
    chooser_->signal_response().connect([this](int response) {
        const std::string file = chooser_->get_filename();
        if (response != Gtk::RESPONSE_ACCEPT || file.empty())
            return;
        StationList::Imported imported = StationList::importFile(file);
        if (!imported.error.empty()) {
            showWarning(_("The stations could not be imported."), imported.error);
            return;
        }
        Ptr collection = StationList::collectionOf(imported);
        root()->addChild(collection);
        reloadTable();
        selectCollection(collection);
        saveModelData();
    });
    chooser_->show();
}

void BookmarksController::exportCollection() {
    Ptr collection = selectedCollection();
    if (!collection)
        return;
    if (chooser_ && chooser_->get_visible()) {
        chooser_->show();
        return;
    }
    chooser_ = Gtk::FileChooserNative::create(_("Export Collection"), *window_,
                                              Gtk::FILE_CHOOSER_ACTION_SAVE, _("Export"),
                                              _("Cancel"));
    chooser_->set_do_overwrite_confirmation(true);
    chooser_->set_current_name(StationList::exportFileName(*collection));
    chooser_->signal_response().connect([this, collection](int response) {
        const std::string file = chooser_->get_filename();
        if (response != Gtk::RESPONSE_ACCEPT || file.empty())
            return;
        if (!StationList::exportM3U8(*collection, file))
            showWarning(_("The collection could not be exported."), file);
    });
    chooser_->show();
}

} // namespace snq
