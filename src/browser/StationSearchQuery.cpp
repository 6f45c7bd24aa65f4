// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/StationSearchQuery.h"

#include <algorithm>

namespace snq {

// Turns a station search into the text of a URL query, then screens the stations that come back.
// Unset filters are left out of the query, while limit and offset are always sent, and values are
// percent-escaped byte by byte. The HLS choice never reaches the query, so a caller must run
// accepts on each result for it to take effect.
std::string escapeQueryValue(const std::string& value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            // High half first, then low: "é" is the bytes C3 A9 in UTF-8 and becomes "%C3%A9".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string StationSearchQuery::queryString() const {
    std::string q;
    auto add = [&q](const char* key, const std::string& value) {
        if (!q.empty())
            q += '&';
        q += key;
        q += '=';
        q += escapeQueryValue(value);
    };
    if (!name.empty())
        add("name", name);
    if (!tag.empty())
        add("tag", tag);
    if (!countryCode.empty())
        add("countrycode", countryCode);
    if (!language.empty())
        add("language", language);
    if (!codec.empty())
        add("codec", codec);
    if (minBitrate > 0)
        add("bitrateMin", std::to_string(minBitrate));
    if (httpsOnly)
        add("is_https", "true");
    switch (order) {
    case Order::Votes:
        add("order", "votes");
        add("reverse", "true");
        break;
    case Order::Clicks:
        add("order", "clickcount");
        add("reverse", "true");
        break;
    case Order::Name:
        add("order", "name");
        add("reverse", "false");
        break;
    }
    add("hidebroken", "true");
    // Out-of-range numbers are corrected, not refused: a limit of 0 asks for 1, an offset of -5
    // for 0.
    add("limit", std::to_string(std::clamp(limit, 1, 10000)));
    add("offset", std::to_string(std::max(offset, 0)));
    return q;
}

bool StationSearchQuery::accepts(const DirectoryStation& station) const {
    if (hls == Hls::Only && !station.hls)
        return false;
    if (hls == Hls::Exclude && station.hls)
        return false;
    if (httpsOnly && station.streamURL.rfind("https://", 0) != 0)
        return false;
    return true;
}

} // namespace snq
