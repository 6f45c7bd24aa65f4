// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/player/PlayerModule.h"

#include "platform/core/Log.h"
#include "platform/core/Resources.h"
#include "platform/player/NowPlaying.h"

#include <dlfcn.h>

namespace snq {

namespace {

// A player of the module as the program holds it: known to NowPlaying (the status bar, the
// media keys) for as long as it exists. NowPlaying lives in the program, not in the module, so
// there is one list of players whatever made them.
class RegisteredPlayer final : public PlayerControl {
  public:
    explicit RegisteredPlayer(std::unique_ptr<PlayerControl> player) : player_(std::move(player)) {
        NowPlaying::shared().playerCreated(*this);
    }
    ~RegisteredPlayer() override { NowPlaying::shared().playerDestroyed(*this); }

    void play(std::string address, PlayerKind kind) override {
        NowPlaying::shared().playRequested(*this, address, kind);
        player_->play(std::move(address), kind);
    }
    void stop() override { player_->stop(); }
    PlayerStatus status() const override { return player_->status(); }
    PlayerState state() const override { return player_->state(); }
    void setVolume(int volume) override { player_->setVolume(volume); }
    int volume() const override { return player_->volume(); }
    PlayerObserverId addObserver(PlayerObserver observer) override {
        return player_->addObserver(std::move(observer));
    }
    void removeObserver(PlayerObserverId id) override { player_->removeObserver(id); }

  private:
    std::unique_ptr<PlayerControl> player_;
};

} // namespace

std::filesystem::path PlayerModule::modulePath() {
    return resources::libDir() / "libsnqplayer.so";
}

std::unique_ptr<PlayerControl> PlayerModule::newPlayer(std::string* error) {
    // Tried once: a module that does not load now will not load later in this run. The handle
    // is never closed (players and their posted observers run code of the module).
    static std::string failure;
    static const NewPlayerFunction make = []() -> NewPlayerFunction {
        const std::string path = modulePath().string();
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            failure = std::string("the player could not be loaded: ") + (why ? why : path);
            log::error("%s", failure.c_str());
            return nullptr;
        }
        auto entry = reinterpret_cast<NewPlayerFunction>(::dlsym(handle, kNewPlayerSymbol));
        if (entry == nullptr) {
            failure = "the player module " + path + " has no entry point";
            log::error("%s", failure.c_str());
        }
        return entry;
    }();
    if (make == nullptr) {
        if (error != nullptr)
            *error = failure;
        return nullptr;
    }
    std::unique_ptr<PlayerControl> player = make();
    if (player == nullptr)
        return nullptr;
    return std::make_unique<RegisteredPlayer>(std::move(player));
}

} // namespace snq
