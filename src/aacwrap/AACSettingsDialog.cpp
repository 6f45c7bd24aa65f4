// SPDX-License-Identifier: GPL-3.0-or-later
#include "aacwrap/AACSettingsDialog.h"

#include <gtkmm/label.h>
#include <gtkmm/main.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <string>

namespace snq {
namespace {

// Shows AAC settings in four GTK combo boxes and turns the user's choice back into an AACSettings.
// Each menu item's id holds the value as text and its label is only for display, so select() and
// settings() work through the ids. The constructor fills the menus before it selects anything,
// since an id can only be made active once its item exists. The static run() is the way in for
// callers: it checks for a display, builds the dialog, waits for an answer and reads the controls
// only after OK. Ranges are not checked here.
void addRow(Gtk::Grid& grid, int row, const char* label, Gtk::Widget& control) {
    auto* text = Gtk::make_managed<Gtk::Label>(label);
    text->set_halign(Gtk::ALIGN_END);
    grid.attach(*text, 0, row);
    grid.attach(control, 1, row);
}

// The id is empty when nothing is selected. std::stoi reports text that is no number, or one too
// large for an int, by exceptions, and both end in the fallback.
int idNumber(const Gtk::ComboBoxText& box, int fallback) {
    const Glib::ustring id = box.get_active_id();
    try {
        return id.empty() ? fallback : std::stoi(id.raw());
    } catch (const std::exception&) {
        return fallback;
    }
}

// Selects the item with that id, adding it first when the menu does not offer it (a custom
// file may hold a bit rate the menu does not list).
void selectNumber(Gtk::ComboBoxText& box, int value, const std::string& label) {
    const std::string id = std::to_string(value);
    // With 100 kbit/s, which the menu lacks, the first call fails, "100" is appended at the end
    // and the second call finds it.
    if (!box.set_active_id(id)) {
        box.append(id, label);
        box.set_active_id(id);
    }
}

} // namespace

AACSettingsDialog::AACSettingsDialog(const AACSettings& shown, std::string_view type)
    : Gtk::Dialog(type == "3gpp" ? "3GPP Export Settings" : "MPEG-4 Audio Export Settings", true) {
    for (const int rate : AACSettingsFile::kStandardBitRates)
        bitRate_.append(std::to_string(rate), std::to_string(rate) + " kbit/s");
    channels_.append("2", "Stereo");
    channels_.append("1", "Mono");
    quality_.append("0", "Better");
    quality_.append("1", "Best");
    for (const int rate : AACSettingsFile::kSampleRates)
        sampleRate_.append(std::to_string(rate), std::to_string(rate) + " Hz");

    grid_.set_row_spacing(6);
    grid_.set_column_spacing(12);
    grid_.set_border_width(12);
    addRow(grid_, 0, "Bit rate:", bitRate_);
    addRow(grid_, 1, "Channels:", channels_);
    addRow(grid_, 2, "Quality:", quality_);
    addRow(grid_, 3, "Sample rate:", sampleRate_);
    get_content_area()->pack_start(grid_, Gtk::PACK_EXPAND_WIDGET);

    add_button("Cancel", Gtk::RESPONSE_CANCEL);
    add_button("OK", Gtk::RESPONSE_OK);
    set_default_response(Gtk::RESPONSE_OK);
    set_resizable(false);
    select(shown);
    show_all_children();
}

void AACSettingsDialog::select(const AACSettings& settings) {
    selectNumber(bitRate_, settings.bitRate, std::to_string(settings.bitRate) + " kbit/s");
    // Any channel count other than 1 is shown as Stereo.
    channels_.set_active_id(settings.channels == 1 ? "1" : "2");
    quality_.set_active_id(settings.quality == AACSettings::Quality::Best ? "1" : "0");
    selectNumber(sampleRate_, settings.sampleRate, std::to_string(settings.sampleRate) + " Hz");
}

AACSettings AACSettingsDialog::settings() const {
    // The struct's own defaults serve as fallbacks, so a box without a selection yields 128
    // kbit/s, 2 channels or 44100 Hz.
    AACSettings s;
    s.bitRate = idNumber(bitRate_, s.bitRate);
    s.channels = idNumber(channels_, s.channels);
    s.quality =
        idNumber(quality_, 0) == 1 ? AACSettings::Quality::Best : AACSettings::Quality::Better;
    s.sampleRate = idNumber(sampleRate_, s.sampleRate);
    return s;
}

std::optional<AACSettings> AACSettingsDialog::run(const AACSettings& shown, std::string_view type) {
    // A command-line process without a display cannot show the dialog: that is a cancel.
    if (!gtk_init_check(nullptr, nullptr))
        return std::nullopt;
    // gtk_init_check() starts only the C library. No Gtk::Main or Gtk::Application object exists
    // here to set up gtkmm's wrappers, so that has to happen before the first widget is built.
    Gtk::Main::init_gtkmm_internals();
    AACSettingsDialog dialog(shown, type);
    dialog.set_keep_above(true);
    dialog.present();
    // The qualified name is needed because the static run() hides the base class's. Closing the
    // window gives a response other than OK and so counts as a cancel.
    if (dialog.Gtk::Dialog::run() != Gtk::RESPONSE_OK)
        return std::nullopt;
    return dialog.settings();
}

} // namespace snq
