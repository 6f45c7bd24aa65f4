// SPDX-License-Identifier: GPL-3.0-or-later
// A stream player as the program holds it: StreamPlayer's controls behind an interface, so that
// the program can create players from the player module (PlayerModule) without linking the
// player and its media libraries itself. Same threads and guarantees as StreamPlayer, whose
// types (PlayerTypes.h) it uses.
#pragma once

#include "platform/player/PlayerTypes.h"

#include <memory>
#include <string>

namespace snq {

class PlayerControl {
  public:
    virtual ~PlayerControl() = default;

    virtual void play(std::string address, PlayerKind kind) = 0;
    virtual void stop() = 0;
    virtual PlayerStatus status() const = 0;
    virtual PlayerState state() const = 0;
    virtual void setVolume(int volume) = 0;
    virtual int volume() const = 0;
    virtual PlayerObserverId addObserver(PlayerObserver observer) = 0;
    virtual void removeObserver(PlayerObserverId id) = 0;
};

// The module's entry point, looked up by this name: a new player, or null when the module
// cannot make one.
using NewPlayerFunction = std::unique_ptr<PlayerControl> (*)();
inline constexpr const char* kNewPlayerSymbol = "snq_player_module_new_player";

} // namespace snq
