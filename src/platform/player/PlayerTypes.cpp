// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/player/PlayerTypes.h"

namespace snq {

// Turns a player state into a fixed lower-case word with static lifetime; a value outside the
// enumerators falls past the switch to "?", so the result is never null.
const char* playerStateName(PlayerState state) {
    switch (state) {
    case PlayerState::Stopped:
        return "stopped";
    case PlayerState::Connecting:
        return "connecting";
    case PlayerState::Buffering:
        return "buffering";
    case PlayerState::Playing:
        return "playing";
    case PlayerState::Failed:
        return "failed";
    case PlayerState::Reconnecting:
        return "reconnecting";
    }
    return "?";
}

} // namespace snq
