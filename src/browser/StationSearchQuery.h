// SPDX-License-Identifier: GPL-3.0-or-later
// What the user asks the station directory for: the filters of the Find Stations window and
// the order of the results, turned into the query of the directory's station search. The HLS
// filter is applied to the answer, as the search has no parameter for it. No GUI here.
#pragma once

#include "browser/DirectoryStation.h"

#include <string>
#include <vector>

namespace snq {

struct StationSearchQuery {
    enum class Order { Votes, Clicks, Name };
    enum class Hls { Any, Only, Exclude };

    std::string name;        // part of the station's name
    std::string tag;         // one tag
    std::string countryCode; // two letters; "" for any
    std::string language;
    std::string codec;  // "" for any
    int minBitrate = 0; // kb/s
    bool httpsOnly = false;
    Hls hls = Hls::Any;
    Order order = Order::Votes;
    int limit = 100;
    int offset = 0;

    // "name=jazz&countrycode=DE&...&hidebroken=true&limit=100&offset=0", every value escaped.
    std::string queryString() const;
    // The filters the directory does not apply itself (HLS; https again, as a server may not).
    bool accepts(const DirectoryStation& station) const;

    bool operator==(const StationSearchQuery&) const = default;
};

// A value escaped for a query string: everything but unreserved characters as %XX.
std::string escapeQueryValue(const std::string& value);

} // namespace snq
