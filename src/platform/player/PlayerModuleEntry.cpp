// SPDX-License-Identifier: GPL-3.0-or-later
// The player module (libsnqplayer.so): StreamPlayer and the media libraries it needs, loaded by
// the program on the first play (PlayerModule), so that starting the program does not load them.
#include "platform/player/PlayerControl.h"
#include "platform/player/StreamPlayer.h"

namespace snq {
namespace {

class ModulePlayer final : public PlayerControl {
  public:
    void play(std::string address, StreamPlayer::Kind kind) override {
        player_.play(std::move(address), kind);
    }
    void stop() override { player_.stop(); }
    StreamPlayer::Status status() const override { return player_.status(); }
    StreamPlayer::State state() const override { return player_.state(); }
    void setVolume(int volume) override { player_.setVolume(volume); }
    int volume() const override { return player_.volume(); }
    StreamPlayer::ObserverId addObserver(StreamPlayer::Observer observer) override {
        return player_.addObserver(std::move(observer));
    }
    void removeObserver(StreamPlayer::ObserverId id) override { player_.removeObserver(id); }

  private:
    StreamPlayer player_;
};

} // namespace
} // namespace snq

extern "C" __attribute__((visibility("default"))) std::unique_ptr<snq::PlayerControl>
snq_player_module_new_player() {
    return std::make_unique<snq::ModulePlayer>();
}
