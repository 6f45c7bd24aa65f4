// SPDX-License-Identifier: GPL-3.0-or-later
// How late (or early) each station announces its titles: per station address, the offsets in
// seconds between a title change and the pause where the song really changed, for the last
// kSamples changes where a pause was found. Kept in "TitleLag.plist" in the application support
// folder, written whole and atomically after every change. Main thread only.
#pragma once

#include "platform/core/PropertyList.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace snq {

class StationLagStore {
  public:
    static constexpr std::size_t kSamples = 20;
    // The widest search for a pause around a title change the preferences allow: a lag beyond
    // it cannot have been learned, and one from a hand-edited file is kept within it.
    static constexpr double kMaxLagSeconds = 60.0;

    // Reads the file; a damaged one is moved aside (and the lags are learned again).
    explicit StationLagStore(std::filesystem::path file);

    // The median of the station's samples, within ±kMaxLagSeconds; nullopt before the first.
    std::optional<double> lag(const std::string& address) const;
    // Adds a sample (the oldest beyond kSamples goes) and saves.
    void addSample(const std::string& address, double seconds);

  private:
    std::filesystem::path file_;
    plist::Dict stations_; // address -> array of reals, oldest first
};

} // namespace snq
