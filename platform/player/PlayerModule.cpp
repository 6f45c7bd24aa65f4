// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/player/PlayerModule.h"

#include "platform/Log.h"
#include "platform/Resources.h"

#include <dlfcn.h>

namespace snq {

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
    return make();
}

} // namespace snq
