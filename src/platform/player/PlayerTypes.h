// SPDX-License-Identifier: GPL-3.0-or-later
// What the program knows of a stream player without linking one: its states, the media kinds a
// page asks for, its status and observers, and the title events it tells. StreamPlayer (in the
// player module) uses these same types under its own names (StreamPlayer::State, ...), so
// code that only holds a PlayerControl needs neither the player nor its media libraries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace snq {

// Reconnecting: the stream dropped after it had played; the device is stopped until it is back.
enum class PlayerState { Stopped, Connecting, Buffering, Playing, Failed, Reconnecting };
// "stopped", "connecting", ...: the names the page, the remote commands and MPRIS use.
const char* playerStateName(PlayerState state);

// The media kind the page asked for: 0 Windows Media, 1 RealMedia, 2 QuickTime. One engine plays
// all three; the kind only decides which transports an ambiguous address is tried on.
enum class PlayerKind : int { WindowsMedia = 0, RealMedia = 1, QuickTime = 2 };

struct PlayerStatus {
    PlayerState state = PlayerState::Stopped;
    std::string failureReason; // set with PlayerState::Failed
    std::string stationName;   // icy-name, or the stream's own name
    std::string streamTitle;   // StreamTitle of the ICY metadata, or the stream's title tag
    std::string streamAddress; // what is being played, after playlists were resolved
};

enum class PlayerChange { State, StationName, StreamTitle };
using PlayerObserver = std::function<void(PlayerChange change, const PlayerStatus& status)>;
using PlayerObserverId = std::uint64_t;

// A stream title (ICY StreamTitle, Ogg/Opus comments, HLS ID3 tags) told once the player has
// played its first frame, with where that frame is: its position in the player's decoded output
// and the device time at which the device played it, which the capture engine maps to a frame
// of the recording.
struct StreamTitleEvent {
    std::string title;                // as the station sent it, made UTF-8
    std::string stationName;          // icy-name, or the stream's own name
    std::string address;              // the address given to play()
    std::uint64_t position = 0;       // frames of decoded output played before the title's first
    double deviceSampleTime = 0;      // the device's sample time of that frame
    std::uint64_t deviceHostTime = 0; // host time of the device buffer that held it
};

} // namespace snq
