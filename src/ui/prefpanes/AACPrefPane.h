// SPDX-License-Identifier: GPL-3.0-or-later
// The AAC pane ("SNQ.AACPrefPane", module AacPane): the standard AAC settings as three menus
// (bit rate, channels, quality) stored together in `AACSettings` as "%@.%@.%@", the custom
// settings made in the AAC helper's own dialog (aacwrap in configure mode, waited for on a
// thread of its own) and bookmarkable files. Main thread only, but for that thread.
#pragma once

#include "ui/prefpanes/PrefPane.h"
#include "ui/prefpanes/PrefPaneBindings.h"

#include <gtkmm/comboboxtext.h>

#include <string>
#include <vector>

namespace snq {

class AACPrefPane final : public PrefPane {
  public:
    explicit AACPrefPane(const PrefPaneBundle& bundle);
    ~AACPrefPane() override;

    // The names of the channels and quality menus' items, by tag.
    static const std::vector<std::string>& channelNames();
    static const std::vector<std::string>& qualityNames();

    // Actions.
    void setAACSetting();
    void configureCustomAACSetting();

  protected:
    void mainViewDidLoad() override;

  private:
    void showAACSettings();

    PrefPaneBindings bindings_;
    Gtk::ComboBoxText* bitratePopUp_ = nullptr;
    Gtk::ComboBoxText* channelsPopUp_ = nullptr;
    Gtk::ComboBoxText* qualityPopUp_ = nullptr;
    bool settingControls_ = false;
};

} // namespace snq
