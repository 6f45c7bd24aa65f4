// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/player/TitleListeners.h"

#include <map>
#include <vector>

namespace snq {

namespace {

struct Registry {
    std::map<TitleListeners::Id, TitleListeners::Listener> listeners;
    TitleListeners::Id next = 1;
};

Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

TitleListeners::Id TitleListeners::add(Listener listener) {
    Registry& r = registry();
    const Id id = r.next++;
    r.listeners.emplace(id, std::move(listener));
    return id;
}

void TitleListeners::remove(Id id) {
    registry().listeners.erase(id);
}

void TitleListeners::tell(const StreamTitleEvent& event) {
    std::vector<Listener> listeners;
    for (const auto& [id, fn] : registry().listeners)
        listeners.push_back(fn);
    for (const auto& fn : listeners)
        fn(event);
}

} // namespace snq
