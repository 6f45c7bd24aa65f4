// SPDX-License-Identifier: GPL-3.0-or-later
// The standard presets: every user-default key with its initial value, registered as the
// defaults' initial values at start-up (PrefsController::initialize). Stateless; the table is
// built afresh on each call because LamePath and DownloadPath depend on the machine.
#pragma once

#include "platform/core/PropertyList.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace snq {

class Presets {
  public:
    // What the table depends on besides constants. The real program uses standardSources();
    // tests substitute their own folders and files.
    struct Sources {
        std::vector<std::filesystem::path> lameCandidates; // LamePath: the first that exists
        std::filesystem::path homeFolder;                  // DownloadPath: home/Music/Sonquill
        std::filesystem::path webMediaFile; // HomePage and the forced-embedding address prefixes
    };
    static Sources standardSources();

    // The fixed places of `lame`, in order of preference.
    static const std::vector<std::filesystem::path>& lamePathCandidates();

    // The table in the order in which it is built.
    using Entry = std::pair<std::string, plist::Value>;
    static std::vector<Entry> standardPresetList(const Sources& sources = standardSources());

    // The same table as a dictionary (the form the defaults store registers).
    static plist::Dict standardPresets(const Sources& sources = standardSources());
};

} // namespace snq
