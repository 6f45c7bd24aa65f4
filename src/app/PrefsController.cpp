// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/app/PrefsController.h"

#include "platform/Defaults.h"
#include "platform/Resources.h"
#include "src/encoding/PreferenceKeys.h"
#include "src/encoding/Presets.h"

#include <atomic>
#include <string>

namespace snq {

void PrefsController::initialize() {
    // Both the controller's first use and AppController's creation call this; only the first
    // call registers.
    static std::atomic<bool> initialized{false};
    if (initialized.exchange(true))
        return;
    registerPresets(Defaults::shared(), Presets::standardPresets(), resources::bundleVersion());
}

void PrefsController::registerPresets(Defaults& defaults, const plist::Dict& presets,
                                      std::string_view bundleVersion) {
    defaults.registerDefaults(presets);
    defaults.setString(prefkey::kBundleVersion, std::string(bundleVersion));
}

} // namespace snq
