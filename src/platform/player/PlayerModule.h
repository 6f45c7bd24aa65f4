// SPDX-License-Identifier: GPL-3.0-or-later
// Loads the player module (lib/sonquill/libsnqplayer.so) the first time a player is wanted: the
// stream player and FFmpeg's demuxers and decoders, with their many libraries, are not needed
// to show the first window. The module stays loaded until the process ends.
//
// Main thread only.
#pragma once

#include "platform/player/PlayerControl.h"

#include <filesystem>
#include <memory>
#include <string>

namespace snq {

class PlayerModule {
  public:
    // A new stopped player; null (and `error`) when the module cannot be loaded.
    static std::unique_ptr<PlayerControl> newPlayer(std::string* error = nullptr);
    static std::filesystem::path modulePath();
};

} // namespace snq
