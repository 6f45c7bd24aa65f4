// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/player/NowPlaying.h"

#include <algorithm>

namespace snq {

// Keeps the list of existing players, the current one last, and tells observers about that one.
// playerCreated subscribes to each player, whose status changes then arrive in changed(); this
// moves a connecting player to the end of the list and calls tell() if the player is now current.
// playRequested stores what play() later repeats.
NowPlaying& NowPlaying::shared() {
    static NowPlaying instance;
    return instance;
}

void NowPlaying::playerCreated(PlayerControl& player) {
    PlayerControl* p = &player;
    const auto id = player.addObserver(
        [this, p](PlayerChange, const PlayerStatus& status) { changed(*p, status); });
    // A new player becomes current only once it is started (see changed).
    players_.insert(players_.begin(), Entry{p, id, {}});
    // The only player is current even before it starts, so observers hear of it at once.
    if (players_.size() == 1)
        tell();
}

void NowPlaying::playerDestroyed(PlayerControl& player) {
    // Asked before the erase, after which current() already names another player or none.
    const bool wasCurrent = current() == &player;
    if (const Entry* entry = entryOf(&player))
        player.removeObserver(entry->observer);
    std::erase_if(players_, [&](const Entry& e) { return e.player == &player; });
    if (wasCurrent)
        tell();
}

NowPlaying::Entry* NowPlaying::entryOf(PlayerControl* player) {
    auto it = std::find_if(players_.begin(), players_.end(),
                           [&](const Entry& e) { return e.player == player; });
    return it == players_.end() ? nullptr : &*it;
}

void NowPlaying::playRequested(PlayerControl& player, const std::string& address, PlayerKind kind) {
    if (Entry* entry = entryOf(&player)) {
        entry->lastAddress = address;
        entry->lastKind = kind;
    }
}

void NowPlaying::changed(PlayerControl& player, const PlayerStatus& status) {
    Entry* entry = entryOf(&player);
    if (entry == nullptr)
        return;
    // A player that starts becomes the current one.
    const bool starting = status.state == PlayerState::Connecting;
    if (starting && current() != &player) {
        // Copied first, because the erase invalidates `entry`. With players A, B, C and A
        // connecting, the order becomes B, C, A.
        Entry moved = *entry;
        std::erase_if(players_, [&](const Entry& e) { return e.player == &player; });
        players_.push_back(moved);
    }
    if (current() == &player)
        tell();
}

PlayerControl* NowPlaying::current() const {
    return players_.empty() ? nullptr : players_.back().player;
}

PlayerStatus NowPlaying::status() const {
    const PlayerControl* p = current();
    return p != nullptr ? p->status() : PlayerStatus{};
}

bool NowPlaying::canPlay() const {
    return !players_.empty() && !players_.back().lastAddress.empty();
}

void NowPlaying::play() {
    if (!canPlay())
        return;
    const Entry& entry = players_.back();
    const auto state = entry.player->state();
    // A player in any other state is left alone. The address is passed by value, so playRequested
    // can overwrite lastAddress during the call.
    if (state == PlayerState::Stopped || state == PlayerState::Failed)
        entry.player->play(entry.lastAddress, entry.lastKind);
}

void NowPlaying::stop() {
    if (PlayerControl* p = current())
        p->stop();
}

NowPlaying::ObserverId NowPlaying::addObserver(Observer observer) {
    const ObserverId id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void NowPlaying::removeObserver(ObserverId id) {
    observers_.erase(id);
}

void NowPlaying::tell() {
    // An observer may remove itself while being told.
    std::vector<ObserverId> ids;
    // The ids are collected first, since a callback may change the map. One removed by an earlier
    // callback is skipped by the lookup, and one added meanwhile waits for the next round.
    for (const auto& [id, fn] : observers_)
        ids.push_back(id);
    for (ObserverId id : ids)
        if (auto it = observers_.find(id); it != observers_.end()) {
            // Runs a copy: if the observer removes itself, the stored function is destroyed while
            // this one is still running.
            Observer fn = it->second;
            fn();
        }
}

} // namespace snq
