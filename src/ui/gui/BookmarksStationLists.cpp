// SPDX-License-Identifier: GPL-3.0-or-later
// The bookmarks window's station lists: a playlist or station list imported as a new collection,
// and a collection exported as an M3U8 playlist. The file choosers answer through their response
// handlers; nothing waits in a main loop of its own.
#include "ui/gui/BookmarksController.h"

#include "browser/StationList.h"
#include "platform/core/I18n.h"

#include <glibmm/main.h>

namespace snq {

void BookmarksController::chooseFile(std::unique_ptr<Gtk::FileChooserDialog> chooser,
                                     std::function<void(const std::string&)> chosen) {
    chooser->set_modal(true);
    chooser->signal_response().connect([this, chosen = std::move(chosen)](int response) {
        std::shared_ptr<Gtk::FileChooserDialog> done(std::move(fileChooser_));
        if (!done)
            return;
        done->hide();
        const std::string file = response == Gtk::RESPONSE_ACCEPT ? done->get_filename() : "";
        // Destroyed once its own signal has returned.
        Glib::signal_idle().connect_once([done] {});
        if (!file.empty())
            chosen(file);
    });
    fileChooser_ = std::move(chooser);
    fileChooser_->present();
}

void BookmarksController::importStations() {
    auto chooser = std::make_unique<Gtk::FileChooserDialog>(*window_, _("Import Stations"),
                                                            Gtk::FILE_CHOOSER_ACTION_OPEN);
    chooser->add_button(_("Cancel"), Gtk::RESPONSE_CANCEL);
    chooser->add_button(_("Import"), Gtk::RESPONSE_ACCEPT);
    auto filter = Gtk::FileFilter::create();
    filter->set_name(_("Playlists and station lists"));
    for (const char* pattern : {"*.pls", "*.m3u", "*.m3u8", "*.xspf", "*.opml"})
        filter->add_pattern(pattern);
    chooser->add_filter(filter);
    chooseFile(std::move(chooser), [this](const std::string& file) {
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
}

void BookmarksController::exportCollection() {
    Ptr collection = selectedCollection();
    if (!collection)
        return;
    auto chooser = std::make_unique<Gtk::FileChooserDialog>(*window_, _("Export Collection"),
                                                            Gtk::FILE_CHOOSER_ACTION_SAVE);
    chooser->add_button(_("Cancel"), Gtk::RESPONSE_CANCEL);
    chooser->add_button(_("Export"), Gtk::RESPONSE_ACCEPT);
    chooser->set_do_overwrite_confirmation(true);
    chooser->set_current_name(StationList::exportFileName(*collection));
    // The collection chosen now is the one exported, whatever is selected by then.
    chooseFile(std::move(chooser), [this, collection](const std::string& file) {
        if (!StationList::exportM3U8(*collection, file))
            showWarning(_("The collection could not be exported."), file);
    });
}

} // namespace snq
