// SPDX-License-Identifier: GPL-3.0-or-later
// Carries the preferences of the program's pre-release versions over to the current file.
// The pre-release kept them in $XDG_CONFIG_HOME/sonquill/sonquill.plist.
#pragma once

#include <filesystem>

namespace snq {

// $XDG_CONFIG_HOME/sonquill/sonquill.plist
std::filesystem::path olderPreferencesFile();

// When `current` does not exist and `older` holds a readable dictionary, writes its values to
// `current` and answers true. The older file is never changed or removed; an unreadable one is
// left alone with a log line. Safe to call at every start.
bool migrateOlderPreferences(const std::filesystem::path& older,
                             const std::filesystem::path& current);
// The same for the standard files.
bool migrateOlderPreferences();

} // namespace snq
