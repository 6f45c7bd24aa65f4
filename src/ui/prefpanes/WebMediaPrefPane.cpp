// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/prefpanes/WebMediaPrefPane.h"

#include "platform/core/Defaults.h"
#include "platform/core/PreferenceKeys.h"

#include <gtkmm/checkbutton.h>
#include <gtkmm/comboboxtext.h>

namespace snq {
namespace {

// Edits the home page and media embedding settings, with one pair of text fields serving the lists
// of three media kinds. The selected kind picks the two keys; updateWidgets shows their lists
// joined by commas or newlines, and an edit goes through listFromText and is stored as an array.
// The bindings call updateWidgets again when a key changes, and it replaces a field's text only if
// that text parses to a different list. settingControls_ keeps such a replacement from being
// stored as an edit.
Defaults& defaults() {
    return Defaults::shared();
}

struct KindKeys {
    const char* extensions;
    const char* prefixes;
};

// Indexed by the value of ForceEmbeddingMediaFormat, so the order of the rows is part of the
// stored setting: 0 is Windows Media, 1 RealMedia, 2 QuickTime.
constexpr KindKeys kKindKeys[] = {
    {prefkey::kForceEmbeddingWindowsMediaExtensions, prefkey::kForceEmbeddingWindowsMediaURLMatch},
    {prefkey::kForceEmbeddingRealMediaExtensions, prefkey::kForceEmbeddingRealMediaURLMatch},
    {prefkey::kForceEmbeddingQuickTimeExtensions, prefkey::kForceEmbeddingQuickTimeURLMatch},
};

const KindKeys& currentKind() {
    const auto kind = defaults().integerForKey(prefkey::kForceEmbeddingMediaFormat);
    // A stored value outside 0 to 2, such as -1 or 3, falls back to the first row. The limit has
    // to grow with the table.
    return kKindKeys[kind >= 0 && kind < 3 ? kind : 0];
}

std::string join(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0)
            text += separator;
        text += items[i];
    }
    return text;
}

} // namespace

WebMediaPrefPane::WebMediaPrefPane(const PrefPaneBundle& bundle)
    : PrefPane(bundle), bindings_(defaults()) {}

WebMediaPrefPane::~WebMediaPrefPane() = default;

// Lowercases the text, cuts it at the separator and trims the pieces. Empty pieces are kept: "
// WMV, asf," gives "wmv", "asf" and "". That lets a comma just typed survive, since the stored
// list still equals the parsed text and updateWidgets leaves the field alone.
std::vector<std::string> WebMediaPrefPane::listFromText(const std::string& text, char separator) {
    const std::string lower = Glib::ustring(text).lowercase();
    std::vector<std::string> pieces;
    if (lower.find_first_not_of(" \t\r\n") == std::string::npos)
        return pieces; // nothing typed: an empty list
    std::string::size_type start = 0;
    for (;;) {
        const auto at = lower.find(separator, start);
        std::string piece = lower.substr(start, at == std::string::npos ? at : at - start);
        const auto first = piece.find_first_not_of(" \t\r");
        const auto last = piece.find_last_not_of(" \t\r");
        pieces.push_back(first == std::string::npos ? std::string()
                                                    : piece.substr(first, last - first + 1));
        if (at == std::string::npos)
            return pieces;
        start = at + 1;
    }
}

// Looked up at the time of the call, so the key changes with the selected media kind.
const char* WebMediaPrefPane::extensionsKey() const {
    return currentKind().extensions;
}

const char* WebMediaPrefPane::prefixesKey() const {
    return currentKind().prefixes;
}

void WebMediaPrefPane::mainViewDidLoad() {
    bindings_.bindEntry(*widget<Gtk::Entry>("homePageTextField"), prefkey::kHomePage);
    bindings_.bindCheck(*widget<Gtk::CheckButton>("blockPopUpWindowsCheckBox"),
                        prefkey::kBlockPopUpWindows);
    bindings_.bindCheck(*widget<Gtk::CheckButton>("forceMediaEmbeddingCheckBox"),
                        prefkey::kForceEmbeddingMedia);
    bindings_.bindMenu(*widget<Gtk::ComboBoxText>("mediaFormatPopUp"),
                       prefkey::kForceEmbeddingMediaFormat);

    fileExtensionTextField_ = widget<Gtk::Entry>("fileExtensionTextField");
    urlBeginsWithTextView_ = widget<Gtk::TextView>("urlBeginsWithTextView");
    // Long addresses scroll sideways instead of wrapping.
    urlBeginsWithTextView_->set_wrap_mode(Gtk::WRAP_NONE);
    bindings_.track(fileExtensionTextField_->signal_changed().connect([this] {
        if (!settingControls_)
            updateFileExtension();
    }));
    bindings_.track(urlBeginsWithTextView_->get_buffer()->signal_changed().connect([this] {
        if (!settingControls_)
            textDidChange();
    }));

    // Comes last because updateWidgets runs at once and needs both field pointers. The keys of the
    // three kinds are listed, as the shown kind can change while the pane is open.
    bindings_.follow(
        {prefkey::kForceEmbeddingMediaFormat, prefkey::kForceEmbeddingMedia,
         prefkey::kForceEmbeddingWindowsMediaExtensions,
         prefkey::kForceEmbeddingWindowsMediaURLMatch, prefkey::kForceEmbeddingRealMediaExtensions,
         prefkey::kForceEmbeddingRealMediaURLMatch, prefkey::kForceEmbeddingQuickTimeExtensions,
         prefkey::kForceEmbeddingQuickTimeURLMatch},
        [this] { updateWidgets(); });
}

void WebMediaPrefPane::updateWidgets() {
    // Text that already stands for the stored list is left alone, so typing keeps its place.
    const auto extensions = defaults().stringArrayForKey(extensionsKey());
    const auto prefixes = defaults().stringArrayForKey(prefixesKey());
    settingControls_ = true;
    // Parsed lists are compared, not raw text: "WMV, asf" equals the stored "wmv" and "asf", so
    // the field keeps its spacing and capitals.
    if (listFromText(fileExtensionTextField_->get_text(), ',') != extensions)
        fileExtensionTextField_->set_text(join(extensions, ","));
    auto buffer = urlBeginsWithTextView_->get_buffer();
    if (listFromText(buffer->get_text(), '\n') != prefixes)
        buffer->set_text(join(prefixes, "\n"));
    settingControls_ = false;

    const bool forcing = defaults().boolForKey(prefkey::kForceEmbeddingMedia);
    for (const char* id : {"mediaFormatPopUp", "fileExtensionTextField", "urlBeginsWithTextView"})
        widget<Gtk::Widget>(id)->set_sensitive(forcing);
}

// Stores under the keys of the kind selected now; the lists of the other two kinds are not
// touched.
void WebMediaPrefPane::updateFileExtension() {
    defaults().setStringArray(extensionsKey(),
                              listFromText(fileExtensionTextField_->get_text(), ','));
}

void WebMediaPrefPane::textDidChange() {
    defaults().setStringArray(prefixesKey(),
                              listFromText(urlBeginsWithTextView_->get_buffer()->get_text(), '\n'));
}

} // namespace snq

extern "C" snq::PrefPane* SNQPrefPaneCreate(const snq::PrefPaneBundle* bundle) {
    // No exception crosses into the program; the caller takes ownership of the pane.
    try {
        // A null bundle yields nullptr; otherwise release hands the new pane over without
        // destroying it.
        return bundle != nullptr ? std::make_unique<snq::WebMediaPrefPane>(*bundle).release()
                                 : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}
