// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/prefpanes/LAMEPrefPane.h"

#include "platform/core/Defaults.h"
#include "platform/core/I18n.h"
#include "platform/core/Log.h"
#include "encoding/LameCLIHelper.h"
#include "platform/core/PreferenceKeys.h"

#include <glibmm/main.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/main.h>
#include <gtkmm/messagedialog.h>

#include <dlfcn.h>
#include <filesystem>

namespace fs = std::filesystem;

namespace snq {
namespace {

Defaults& defaults() {
    return Defaults::shared();
}

} // namespace

// The bindings work on the same shared defaults that the rest of the pane reads and writes
// directly.
LAMEPrefPane::LAMEPrefPane(const PrefPaneBundle& bundle)
    : PrefPane(bundle), bindings_(defaults()) {}

LAMEPrefPane::~LAMEPrefPane() = default;

// Finds the helper by symbol name in the running program, so the pane needs no link-time
// dependency on it. The result may be null, and callers must check.
const LameCLIHelperClass* LAMEPrefPane::lameCLIHelper() {
    // The lookup runs once and its result is kept, null included, so the warning is logged at most
    // once.
    static const LameCLIHelperClass* helper = [] {
        auto* found =
            static_cast<const LameCLIHelperClass*>(::dlsym(RTLD_DEFAULT, "SNQLameCLIHelperClass"));
        if (found == nullptr)
            log::warning("LAME pane: the program offers no LameCLIHelper; lame cannot be checked");
        return found;
    }();
    return helper;
}

// Preset 0 means no preset, which is when the separate encoding settings apply.
bool LAMEPrefPane::isPresetNone() const {
    return defaults().integerForKey(prefkey::kLamePreset) == 0;
}

// Encoding 0 is variable bit rate; any other value is treated as a fixed one.
bool LAMEPrefPane::isEncodingVBR() const {
    return defaults().integerForKey(prefkey::kLameEncoding) == 0;
}

void LAMEPrefPane::mainViewDidLoad() {
    lameTextField_ = widget<Gtk::Entry>("lameTextField");
    lameVersionLabel_ = widget<Gtk::Label>("lameVersionLabel");
    const LameCLIHelperClass* helper = lameCLIHelper();

    std::string path = defaults().stringForKey(prefkey::kLamePath);
    // Searches only when no path is stored or the stored one gives no version. Without a helper
    // nothing can be checked, and the stored path is shown as it is.
    if (helper != nullptr && (path.empty() || !helper->getLameExecutableVersion(path))) {
        // The search is quick but may touch slow disks: say what is going on meanwhile.
        Gtk::MessageDialog panel(_("Searching for LAME MP3 encoder..."), false, Gtk::MESSAGE_INFO,
                                 Gtk::BUTTONS_NONE, false);
        panel.set_title("Sonquill");
        panel.show();
        // The search blocks the main thread, so pending events are handled first; otherwise the
        // panel might not be drawn before it is hidden again.
        while (Gtk::Main::events_pending())
            Gtk::Main::iteration(false);
        const auto found = helper->findLameExecutable();
        panel.hide();
        // When nothing is found the field is emptied, but the stored path is not overwritten here.
        path = found.value_or("");
        if (found)
            defaults().setString(prefkey::kLamePath, *found);
    }
    // The text must be set before the label is refreshed, because refreshLameLabel takes the
    // program's name from the field.
    lameTextField_->set_text(path);
    refreshLameLabel();

    // The field stores when it is left or Return is pressed; each store runs `lame` once.
    bindings_.track(lameTextField_->signal_activate().connect([this] { updateLamePath(); }));
    bindings_.track(lameTextField_->signal_focus_out_event().connect(
        [this](GdkEventFocus*) {
            // Leaving the field unchanged stores nothing and so does not run lame again.
            if (lameTextField_->get_text() != defaults().stringForKey(prefkey::kLamePath))
                updateLamePath();
            // False lets the entry's own focus handling go on.
            return false;
        },
        false));
    bindings_.track(
        widget<Gtk::Button>("findLameButton")->signal_clicked().connect([this] { findLame(); }));
    // Another writer (sonquill-defaults, another instance) is shown at once.
    bindings_.follow({prefkey::kLamePath}, [this] {
        const std::string stored = defaults().stringForKey(prefkey::kLamePath);
        // A change made by this pane already matches the field, so it is skipped here and lame is
        // not run a second time.
        if (lameTextField_->get_text() != stored) {
            lameTextField_->set_text(stored);
            refreshLameLabel();
        }
    });

    bindings_.bindMenu(*widget<Gtk::ComboBoxText>("lamePresetPopUp"), prefkey::kLamePreset);
    bindings_.bindMenu(*widget<Gtk::ComboBoxText>("lameEncodingPopUp"), prefkey::kLameEncoding);
    bindings_.bindMenu(*widget<Gtk::ComboBoxText>("lameVBRQualityPopUp"), prefkey::kLameVBRQuality);
    bindings_.bindMenu(*widget<Gtk::ComboBoxText>("lameBitratePopUp"), prefkey::kLameBitrate);
    bindings_.bindMenu(*widget<Gtk::ComboBoxText>("lameChannelsPopUp"), prefkey::kLameChannels);
    // Both keys are followed because the enabling depends on the pair.
    bindings_.follow({prefkey::kLamePreset, prefkey::kLameEncoding}, [this] { updateEnabling(); });
}

// With preset 0 and encoding 0, the encoding, channels and VBR quality menus are active and the
// bit rate is not. With preset 0 and encoding 1, the bit rate takes the place of the VBR quality.
// With any other preset all four are off.
void LAMEPrefPane::updateEnabling() {
    const bool custom = isPresetNone();
    widget<Gtk::Widget>("lameEncodingPopUp")->set_sensitive(custom);
    widget<Gtk::Widget>("lameChannelsPopUp")->set_sensitive(custom);
    widget<Gtk::Widget>("lameVBRQualityPopUp")->set_sensitive(custom && isEncodingVBR());
    widget<Gtk::Widget>("lameBitratePopUp")->set_sensitive(custom && !isEncodingVBR());
}

// Stores before refreshing, since refreshLameLabel runs the path found in the defaults, not the
// one in the field. The refresh happens even for an unchanged path, so pressing Return checks the
// program again.
void LAMEPrefPane::updateLamePath() {
    const std::string path = lameTextField_->get_text();
    if (path != defaults().stringForKey(prefkey::kLamePath))
        defaults().setString(prefkey::kLamePath, path);
    refreshLameLabel();
}

// The name comes from the field and the path to run from the defaults, so both must agree before
// this is called. "/usr/local/bin/LAME" passes as "lame", while "/usr/local/bin/lame-copy" is
// refused without being run.
void LAMEPrefPane::refreshLameLabel() {
    // Only a program named "lame" (any case) is taken, even if a copy under another name works.
    std::string name = fs::path(std::string(lameTextField_->get_text())).filename().string();
    // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes, hence the cast through unsigned char.
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::optional<std::string> banner;
    if (name == "lame" && lameCLIHelper() != nullptr)
        banner =
            lameCLIHelper()->getLameExecutableVersion(defaults().stringForKey(prefkey::kLamePath));
    if (banner)
        lameVersionLabel_->set_text(*banner);
    else
        lameVersionLabel_->set_text(_("No valid 'lame' executable found"));
}

void LAMEPrefPane::findLame() {
    // Built on the first use and then kept, so the response handler is connected just once.
    if (!chooser_) {
        chooser_ = std::make_unique<Gtk::FileChooserDialog>(_("Find the lame Program"),
                                                            Gtk::FILE_CHOOSER_ACTION_OPEN);
        if (Gtk::Window* parent = window())
            chooser_->set_transient_for(*parent);
        // Modal blocks input to the other windows but does not wait here: present() returns at
        // once and the choice arrives in findFileDidEnd.
        chooser_->set_modal(true);
        chooser_->add_button(_("Cancel"), Gtk::RESPONSE_CANCEL);
        chooser_->add_button(_("Choose"), Gtk::RESPONSE_ACCEPT);
        chooser_->set_default_response(Gtk::RESPONSE_ACCEPT);
        chooser_->signal_response().connect([this](int response) { findFileDidEnd(response); });
    }
    // Starts in the folder of the current path with its file selected.
    const fs::path current = std::string(lameTextField_->get_text());
    // A relative or empty path names no definite folder, so the chooser is then left where it was.
    // For "/usr/bin/lame" it opens "/usr/bin" with "lame" selected.
    if (!current.empty() && current.is_absolute()) {
        chooser_->set_current_folder(current.parent_path().string());
        chooser_->set_filename(current.string());
    }
    chooser_->present();
}

void LAMEPrefPane::findFileDidEnd(int response) {
    if (response == Gtk::RESPONSE_ACCEPT) {
        const std::string chosen = chooser_->get_filename();
        // The name is empty when the selection has no local file; the current path is then kept.
        if (!chosen.empty()) {
            lameTextField_->set_text(chosen);
            // Setting the text from code does not emit "activate", so the store and the check are
            // started by hand.
            updateLamePath();
        }
    }
    chooser_->hide(); // kept for the next search: it is in the middle of its own signal here
}

} // namespace snq

// C linkage keeps the symbol's name unmangled, so it can be looked up by name in the pane's
// module. The AAC pane defines the same name, so the two must stay in separate modules.
extern "C" snq::PrefPane* SNQPrefPaneCreate(const snq::PrefPaneBundle* bundle) {
    // No exception crosses into the program; the caller takes ownership of the pane.
    try {
        // A null bundle and a failed construction both give null, so the caller has to check the
        // result.
        return bundle != nullptr ? std::make_unique<snq::LAMEPrefPane>(*bundle).release() : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}
