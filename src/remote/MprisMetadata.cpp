// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/MprisMetadata.h"

#include <cstring>

namespace snq {

namespace {

// Returns a view into the caller's text, which must outlive it; blank text gives an empty view.
std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

} // namespace

// Later separators stay in the title: "A - B - C" gives "A" and "B - C". A blank side, as in " -
// B", gives nullopt, and `fromStatus` then shows the title unsplit.
std::optional<std::pair<std::string, std::string>>
MprisMetadata::splitArtistTitle(std::string_view streamTitle) {
    const auto at = streamTitle.find(" - ");
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view artist = trimmed(streamTitle.substr(0, at));
    const std::string_view title = trimmed(streamTitle.substr(at + 3));
    if (artist.empty() || title.empty())
        return std::nullopt;
    return std::make_pair(std::string(artist), std::string(title));
}

// Matches on the names from `playerStateName`, so a name changed there must change here too, or
// that state reads "Stopped".
const char* MprisMetadata::playbackStatus(PlayerState state) {
    const char* name = playerStateName(state);
    for (const char* playing : {"connecting", "buffering", "playing", "reconnecting"})
        if (std::strcmp(name, playing) == 0)
            return "Playing";
    return "Stopped";
}

MprisMetadata MprisMetadata::fromStatus(const PlayerStatus& status, std::uint64_t track) {
    MprisMetadata m;
    m.trackId = "/org/sonquill/Sonquill/Track/" + std::to_string(track);
    m.url = status.streamAddress;
    m.album = status.stationName;
    if (auto parts = splitArtistTitle(status.streamTitle)) {
        m.artist = std::move(parts->first);
        m.title = std::move(parts->second);
    } else {
        // Without a stream title the station name serves as both title and album.
        m.title = status.streamTitle.empty() ? status.stationName : status.streamTitle;
    }
    return m;
}

} // namespace snq
