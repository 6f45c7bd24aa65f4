// SPDX-License-Identifier: GPL-3.0-or-later
// The Web Media pane ("SNQ.WebMediaPrefPane", module WebMediaPane): the browser's home page and
// pop-up blocking, and the lists that make the browser play a stream in an embedding page when
// the address rules alone would not (per media kind: file extensions, and address prefixes one
// per line). Lists are stored lower-cased as they are typed, so the next navigation uses them.
// Main thread only.
#pragma once

#include "ui/prefpanes/PrefPane.h"
#include "ui/prefpanes/PrefPaneBindings.h"

#include <gtkmm/entry.h>
#include <gtkmm/textview.h>

#include <string>
#include <vector>

namespace snq {

class WebMediaPrefPane final : public PrefPane {
  public:
    explicit WebMediaPrefPane(const PrefPaneBundle& bundle);
    ~WebMediaPrefPane() override;

    // The pieces a list's text is stored as: lower-cased, cut at every `separator`, each piece
    // without the spaces around it (an entry with a space never matches an address). Blank
    // text is an empty list.
    static std::vector<std::string> listFromText(const std::string& text, char separator);

    // Actions.
    void updateFileExtension();
    void textDidChange();

  protected:
    void mainViewDidLoad() override;

  private:
    void updateWidgets();
    // The current kind's keys (ForceEmbeddingMediaFormat 0 Windows Media, 1 RealMedia,
    // 2 QuickTime; any other value reads as 0).
    const char* extensionsKey() const;
    const char* prefixesKey() const;

    PrefPaneBindings bindings_;
    Gtk::Entry* fileExtensionTextField_ = nullptr;
    Gtk::TextView* urlBeginsWithTextView_ = nullptr;
    bool settingControls_ = false;
};

} // namespace snq
