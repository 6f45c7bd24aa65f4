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
    // Those registered now are told, in order; one removed by an earlier one while being told
    // is skipped, one added meanwhile waits for the next title.
    std::vector<Id> ids;
    for (const auto& entry : registry().listeners)
        ids.push_back(entry.first);
    for (const Id id : ids) {
        auto& listeners = registry().listeners;
        auto it = listeners.find(id);
        if (it == listeners.end())
            continue;
        // A copy: the listener may remove itself while it runs.
        const Listener listener = it->second;
        listener(event);
    }
}

} // namespace snq
