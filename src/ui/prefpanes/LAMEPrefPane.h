// SPDX-License-Identifier: GPL-3.0-or-later
// The LAME pane ("SNQ.LAMEPrefPane", module LamePane): the `lame` program in use with its
// version banner, a search for it when none is set or the set one does not answer, and the MP3
// settings (preset, encoding, VBR quality, bit rate, channels). It uses the program's
// LameCLIHelper, found by name in the running program. Main thread only.
#pragma once

#include "ui/prefpanes/PrefPane.h"
#include "ui/prefpanes/PrefPaneBindings.h"

#include <gtkmm/entry.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/label.h>

#include <memory>

namespace snq {

struct LameCLIHelperClass;

class LAMEPrefPane final : public PrefPane {
  public:
    explicit LAMEPrefPane(const PrefPaneBundle& bundle);
    ~LAMEPrefPane() override;

    // Derived properties.
    bool isPresetNone() const;  // LamePreset 0: the custom settings apply
    bool isEncodingVBR() const; // LameEncoding 0: the VBR quality applies

    // Actions.
    void findLame();
    void updateLamePath();

  protected:
    void mainViewDidLoad() override;

  private:
    // The program's LameCLIHelper, looked up once per process; nullptr when it is not there.
    static const LameCLIHelperClass* lameCLIHelper();

    void refreshLameLabel();
    void findFileDidEnd(int response);
    void updateEnabling();

    PrefPaneBindings bindings_;
    Gtk::Entry* lameTextField_ = nullptr;
    Gtk::Label* lameVersionLabel_ = nullptr;
    std::unique_ptr<Gtk::FileChooserDialog> chooser_;
    bool settingControls_ = false;
};

} // namespace snq
