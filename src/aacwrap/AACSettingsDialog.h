// SPDX-License-Identifier: GPL-3.0-or-later
// aacwrap's export settings dialog (configure mode): bit rate, channels, quality and sample
// rate, with OK and Cancel. The only GTK code of aacwrap.
#pragma once

#include "aacwrap/AACSettingsFile.h"

#include <gtkmm/comboboxtext.h>
#include <gtkmm/dialog.h>
#include <gtkmm/grid.h>

#include <optional>
#include <string_view>

namespace snq {

class AACSettingsDialog : public Gtk::Dialog {
  public:
    // `type` is "m4a" or "3gpp"; it names the dialog.
    AACSettingsDialog(const AACSettings& shown, std::string_view type);

    // What the controls show now.
    AACSettings settings() const;
    void select(const AACSettings& settings);

    // Runs the dialog modally. The accepted settings, or nullopt when it is cancelled, closed,
    // or cannot be shown (no display).
    static std::optional<AACSettings> run(const AACSettings& shown, std::string_view type);

  private:
    Gtk::Grid grid_;
    Gtk::ComboBoxText bitRate_;
    Gtk::ComboBoxText channels_;
    Gtk::ComboBoxText quality_;
    Gtk::ComboBoxText sampleRate_;
};

} // namespace snq
