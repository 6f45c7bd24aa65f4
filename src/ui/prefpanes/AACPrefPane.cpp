// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/prefpanes/AACPrefPane.h"

#include "platform/core/Defaults.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "aacwrap/AACExport.h"
#include "platform/core/PreferenceKeys.h"

#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>

#include <algorithm>
#include <thread>

namespace snq {
namespace {

Defaults& defaults() {
    return Defaults::shared();
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// Selects the item with that id, or none when there is no such item.
void selectId(Gtk::ComboBoxText& menu, const std::string& id) {
    if (id.empty() || !menu.set_active_id(id))
        menu.set_active(-1);
}

std::string indexId(const std::vector<std::string>& names, const std::string& name) {
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? std::string() : std::to_string(it - names.begin());
}

} // namespace

AACPrefPane::AACPrefPane(const PrefPaneBundle& bundle) : PrefPane(bundle), bindings_(defaults()) {}

AACPrefPane::~AACPrefPane() = default;

const std::vector<std::string>& AACPrefPane::channelNames() {
    static const std::vector<std::string> names{"Stereo", "Mono"};
    return names;
}

const std::vector<std::string>& AACPrefPane::qualityNames() {
    static const std::vector<std::string> names{"Better", "Best"};
    return names;
}

void AACPrefPane::mainViewDidLoad() {
    bitratePopUp_ = widget<Gtk::ComboBoxText>("bitratePopUp");
    channelsPopUp_ = widget<Gtk::ComboBoxText>("channelsPopUp");
    qualityPopUp_ = widget<Gtk::ComboBoxText>("qualityPopUp");
    bindings_.follow({prefkey::kAACSettings}, [this] { showAACSettings(); });
    for (Gtk::ComboBoxText* menu : {bitratePopUp_, channelsPopUp_, qualityPopUp_})
        bindings_.track(menu->signal_changed().connect([this] {
            if (!settingControls_)
                setAACSetting();
        }));

    bindings_.bindCheck(*widget<Gtk::CheckButton>("customAACSettingsCheckBox"),
                        prefkey::kCustomAACSettings);
    bindings_.bindCheck(*widget<Gtk::CheckButton>("bookmarkableMP4AACCheckBox"),
                        prefkey::kBookmarkableMP4AAC);
    bindings_.track(
        widget<Gtk::Button>("configureCustomAACSettingButton")->signal_clicked().connect([this] {
            configureCustomAACSetting();
        }));
    // The standard settings do not apply while the custom ones are chosen.
    bindings_.follow({prefkey::kCustomAACSettings}, [this] {
        const bool standard = !defaults().boolForKey(prefkey::kCustomAACSettings);
        for (Gtk::ComboBoxText* menu : {bitratePopUp_, channelsPopUp_, qualityPopUp_})
            menu->set_sensitive(standard);
    });
}

void AACPrefPane::showAACSettings() {
    // "128.Mono.Best": the bit rate's item by its number, the others by their name's position.
    const auto parts = split(defaults().stringForKey(prefkey::kAACSettings), '.');
    auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string(); };
    std::string rate = part(0);
    if (rate.empty() || rate.find_first_not_of("0123456789") != std::string::npos)
        rate.clear();
    settingControls_ = true;
    selectId(*bitratePopUp_, rate);
    selectId(*channelsPopUp_, indexId(channelNames(), part(1)));
    selectId(*qualityPopUp_, indexId(qualityNames(), part(2)));
    settingControls_ = false;
}

void AACPrefPane::setAACSetting() {
    // Only a whole choice is stored: a menu left without a selection (the stored name had a
    // part no item has) would otherwise make a name no settings file has.
    const int channel = channelsPopUp_->get_active_row_number();
    const int quality = qualityPopUp_->get_active_row_number();
    const std::string rate = bitratePopUp_->get_active_id();
    if (rate.empty() || channel < 0 || quality < 0 || channel >= int(channelNames().size()) ||
        quality >= int(qualityNames().size()))
        return;
    defaults().setString(prefkey::kAACSettings, rate + "." + channelNames()[std::size_t(channel)] +
                                                    "." + qualityNames()[std::size_t(quality)]);
}

void AACPrefPane::configureCustomAACSetting() {
    // The helper shows the exporter's dialog itself and writes "m4a.custom.dat" when the user
    // accepts it; the pane only starts it and waits, on a thread of its own so that the window
    // stays usable. Each press starts one more.
    std::thread([] {
        try {
            Process helper;
            Process::Options options;
            options.argv = AACExport::configureArguments("m4a");
            std::string error;
            if (!helper.start(options, &error)) {
                log::warning("AAC pane: the AAC helper could not be started: %s", error.c_str());
                return;
            }
            helper.wait();
        } catch (const std::exception& e) {
            log::warning("AAC pane: configuring the custom settings failed: %s", e.what());
        }
    }).detach();
}

} // namespace snq

extern "C" snq::PrefPane* SNQPrefPaneCreate(const snq::PrefPaneBundle* bundle) {
    // No exception crosses into the program; the caller takes ownership of the pane.
    try {
        return bundle != nullptr ? std::make_unique<snq::AACPrefPane>(*bundle).release() : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}
