// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/DefaultsMigration.h"

#include "platform/core/Defaults.h"
#include "platform/core/Log.h"
#include "platform/core/PropertyList.h"

namespace fs = std::filesystem;

namespace snq {

// Copies an older property list to the current path only while nothing stands there: once the
// write succeeds, the existence check ends later calls early. Both standard paths share one
// folder, so they move together with $XDG_CONFIG_HOME.
fs::path olderPreferencesFile() {
    return Defaults::standardFile().parent_path() / "sonquill.plist";
}

bool migrateOlderPreferences(const fs::path& older, const fs::path& current) {
    std::error_code ec;
    // symlink_status: a dangling link at the new name still counts as "there".
    if (fs::exists(fs::symlink_status(current, ec)) || !fs::exists(older, ec))
        return false;
    auto values = plist::readFile(older);
    // A top-level array or string is refused like a failed read; `current` stays absent, so the
    // next call tries again.
    if (!values || !values->is<plist::Dict>()) {
        log::warning("The older preferences file %s could not be read; it is left as it is",
                     older.c_str());
        return false;
    }
    if (!plist::writeFileAtomically(current, *values))
        return false;
    log::info("Preferences taken over from %s", older.c_str());
    return true;
}

bool migrateOlderPreferences() {
    return migrateOlderPreferences(olderPreferencesFile(), Defaults::standardFile());
}

} // namespace snq
