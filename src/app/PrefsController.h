// SPDX-License-Identifier: GPL-3.0-or-later
// The preferences controller. For now it holds its class operation `initialize`, which gives
// the user defaults their initial values (the standard presets) and records the running version.
#pragma once

#include "platform/PropertyList.h"

#include <string_view>

namespace snq {

class Defaults;

class PrefsController {
  public:
    // Once per process (later calls do nothing): registers Presets::standardPresets() with the
    // shared defaults and stores the running build number under "CFBundleVersion" in the file
    // itself, where the next start compares it with its own. Main thread.
    static void initialize();

    // The work of `initialize` on any defaults store, without the once-per-process guard.
    static void registerPresets(Defaults& defaults, const plist::Dict& presets,
                                std::string_view bundleVersion);
};

} // namespace snq
