// SPDX-License-Identifier: GPL-3.0-or-later
// What Find Stations keeps between runs, in a folder of the application support folder: the
// last results the directory gave, and the stations the user played and voted for (newest
// first, each once). Each list is a file in the directory's own JSON, written as a transaction;
// a damaged file is read as empty and is replaced only by a good list. Main thread only.
#pragma once

#include "browser/DirectoryStation.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace snq {

class StationDirectoryCache {
  public:
    enum class List { LastResults, Played, Voted };
    static constexpr std::size_t kMaxRemembered = 200; // played and voted stations kept

    // "<application support>/sonquill/StationDirectory".
    static std::filesystem::path standardFolder();

    explicit StationDirectoryCache(std::filesystem::path folder);

    std::vector<DirectoryStation> load(List list) const;
    // When the list was last written; nothing when there is none.
    std::optional<std::chrono::system_clock::time_point> savedAt(List list) const;

    // Replaces the last results. False (and `error`) when the file could not be written.
    bool saveResults(const std::vector<DirectoryStation>& stations, std::string* error = nullptr);
    // Puts the station in front of the played or voted list (once).
    bool remember(List list, const DirectoryStation& station, std::string* error = nullptr);

    std::filesystem::path file(List list) const;

  private:
    // Nothing for a damaged file; an empty list for none.
    std::optional<std::vector<DirectoryStation>> read(List list) const;
    bool save(List list, const std::vector<DirectoryStation>& stations, std::string* error);

    std::filesystem::path folder_;
};

} // namespace snq
