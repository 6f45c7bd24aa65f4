// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StationLagStore.h"

#include "platform/core/Log.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

namespace snq {

// Loads the saved samples once; from then on lookups are answered from memory, and each new sample
// changes the map first and then rewrites the whole file from it. An empty path gives a store that
// works in memory only, since nothing is read here and addSample() skips saving. A file that is
// missing or unreadable leaves the map empty.
StationLagStore::StationLagStore(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code ec;
    if (file_.empty() || !std::filesystem::exists(file_, ec))
        return;
    auto value = plist::readFile(file_);
    const plist::Dict* dict = value ? value->get<plist::Dict>() : nullptr;
    if (dict == nullptr) {
        log::warning("title lags in %s cannot be read; learning them again", file_.c_str());
        plist::moveDamagedFileAside(file_);
        return;
    }
    stations_ = *dict;
}

std::optional<double> StationLagStore::lag(const std::string& address) const {
    const auto it = stations_.find(address);
    const plist::Array* samples = it != stations_.end() ? it->second.get<plist::Array>() : nullptr;
    if (samples == nullptr)
        return std::nullopt;
    std::vector<double> values;
    // Entries that are not finite numbers are skipped; a NaN would also break the ordering
    // std::sort relies on.
    for (const plist::Value& v : *samples)
        if (auto seconds = v.toReal(); seconds && std::isfinite(*seconds))
            values.push_back(*seconds);
    if (values.empty())
        return std::nullopt;
    // Sorts the copy, so the stored samples keep their order of age. For 1, 2, 4 and 9 the median
    // is (2 + 4) / 2 = 3.
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    return std::clamp(median, -kMaxLagSeconds, kMaxLagSeconds);
}

void StationLagStore::addSample(const std::string& address, double seconds) {
    if (address.empty() || !std::isfinite(seconds))
        return;
    seconds = std::clamp(seconds, -kMaxLagSeconds, kMaxLagSeconds);
    plist::Value& entry = stations_[address];
    // Covers both a new address and an entry of another type read from the file.
    if (!entry.is<plist::Array>())
        entry = plist::Array{};
    plist::Array& samples = *entry.get<plist::Array>();
    samples.emplace_back(seconds);
    // Trims from the front, where the oldest are; a longer list from the file is cut to kSamples
    // in one go.
    if (samples.size() > kSamples)
        samples.erase(samples.begin(), samples.end() - kSamples);
    if (!file_.empty() && !plist::writeFileAtomically(file_, plist::Value(stations_)))
        log::error("could not save the title lags to %s", file_.c_str());
}

} // namespace snq
