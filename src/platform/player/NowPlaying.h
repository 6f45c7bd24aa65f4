// SPDX-License-Identifier: GPL-3.0-or-later
// The process's stream players as the desktop sees them: every player the program makes through
// PlayerModule is known here from its construction to its destruction, and the one the user started
// last is "current" — the player the status bar describes and the media keys (MPRIS) control. Play
// on a stopped current player plays again what it played last.
//
// Main thread only: players are made and destroyed there, and their observers are called there.
#pragma once

#include "platform/player/PlayerControl.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace snq {

class NowPlaying {
  public:
    static NowPlaying& shared();

    // Called by the players PlayerModule makes. `play` is called with every address and kind
    // the player is asked to play, so that Play can start it again.
    void playerCreated(PlayerControl& player);
    void playerDestroyed(PlayerControl& player);
    void playRequested(PlayerControl& player, const std::string& address, PlayerKind kind);

    // The current player; null when no player exists.
    PlayerControl* current() const;
    // Its status (a Stopped one without a player).
    PlayerStatus status() const;
    // Plays the current player's last stream again (nothing when there is none or it plays).
    void play();
    // Stops the current player.
    void stop();
    // Whether play() has something to play.
    bool canPlay() const;

    // Called after every change of the current player's status, and when another player
    // becomes current or the last one goes.
    using Observer = std::function<void()>;
    using ObserverId = std::uint64_t;
    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

  private:
    struct Entry {
        PlayerControl* player;
        PlayerObserverId observer;
        std::string lastAddress; // the address it was asked to play last
        PlayerKind lastKind{};
    };
    void changed(PlayerControl& player, const PlayerStatus& status);
    void tell();
    Entry* entryOf(PlayerControl* player);

    std::vector<Entry> players_; // the current player last
    std::map<ObserverId, Observer> observers_;
    ObserverId nextObserver_ = 1;
};

} // namespace snq
