// SPDX-License-Identifier: GPL-3.0-or-later
// What the desktop's media controls are told about the current stream player (MPRIS 2), decided
// without the bus: the playback status and the metadata of a player status. A station's stream
// title usually reads "Artist - Title"; then the artist goes to xesam:artist and the rest to
// xesam:title, otherwise the whole title (or the station name) is xesam:title.
#pragma once

#include "platform/player/PlayerTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace snq {

struct MprisMetadata {
    std::string trackId; // an object path: one per stream title seen
    std::string title;
    std::string artist; // "" when the title names none
    std::string url;
    std::string album; // the station

    // The artist and the title of "Artist - Title" (split at the first " - ", both parts
    // trimmed and not empty); nothing for any other title.
    static std::optional<std::pair<std::string, std::string>>
    splitArtistTitle(std::string_view streamTitle);
    // "Playing" for a player that plays or is on its way to playing (connecting, buffering,
    // reconnecting), "Stopped" otherwise: a live stream is never paused.
    static const char* playbackStatus(PlayerState state);
    // The metadata of `status`; `track` numbers the track id.
    static MprisMetadata fromStatus(const PlayerStatus& status, std::uint64_t track);
};

} // namespace snq
