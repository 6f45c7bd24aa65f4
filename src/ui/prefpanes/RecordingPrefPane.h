// SPDX-License-Identifier: GPL-3.0-or-later
// The Recording pane ("SNQ.GeneralPrefPane", module RecordingPane): the download folder, the
// encoder and its options, encoding while recording, deleting the AIFF file, the split choices
// and the no-audio period; on its second tab the parts of a recording's name, tagging and the
// playlist. It keeps no settings of its own: every control edits a user default at once. Main
// thread only.
#pragma once

#include "ui/prefpanes/PrefPane.h"
#include "ui/prefpanes/PrefPaneBindings.h"

#include <gtkmm/checkbutton.h>
#include <gtkmm/combobox.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/messagedialog.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace snq {

class RecordingPrefPane final : public PrefPane {
  public:
    explicit RecordingPrefPane(const PrefPaneBundle& bundle);
    ~RecordingPrefPane() override;

    // The encoder menu: titles and encoder codes in menu order; separators carry -1.
    static const std::vector<std::pair<std::string, int>>& encoderMenu();

    // Derived properties, read from the defaults.
    bool isSplitByTime() const;
    bool isSplitOnTheDot() const;
    bool isSplitAuto() const;
    bool isRealTimeEncoder() const; // Encoder is 0, 3, 4 or 6
    bool canDeleteAIFF() const;

    // Actions. The folder chooser and its refusal are modal dialogs over the preferences window.
    void updateOnTheDotCheckBox();
    void updateAutoSplitCheckBox();
    void selectDownloadPath();
    void selectDownloadPathPanelDidEnd(int response);

  protected:
    void mainViewDidLoad() override;

  private:
    void showDownloadPath();
    void showSplitTimeMethod();
    void updateEnabling();

    PrefPaneBindings bindings_;
    Gtk::ComboBox* downloadPathPopUp_ = nullptr;
    Gtk::ComboBoxText* encoderPopUp_ = nullptr;
    Gtk::CheckButton* onTheDotCheckBox_ = nullptr;
    Gtk::CheckButton* autoSplitCheckBox_ = nullptr;
    std::unique_ptr<Gtk::FileChooserDialog> chooser_;
    std::unique_ptr<Gtk::MessageDialog> refusal_; // why the chosen folder was refused
    // Set while the pane itself changes a control, so that its handler does not act again.
    bool settingControls_ = false;
};

} // namespace snq
