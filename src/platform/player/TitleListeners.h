// SPDX-License-Identifier: GPL-3.0-or-later
// Who hears the stream titles of every player in the process (the title-split controller, for
// one): players tell each title here once its first frame has played.
//
// There is one list per process. The players of the loaded player module reach it because the
// program exports these functions (it is linked with its symbols exported) and the module's
// references to them bind to the program's copy at load time; the module's own copy of this code
// is never called there. Programs that link the player directly have only the one copy.
//
// Main thread only: players post their titles to the main thread before telling them.
#pragma once

#include "platform/player/PlayerTypes.h"

namespace snq {

class TitleListeners {
  public:
    using Listener = std::function<void(const StreamTitleEvent& event)>;
    using Id = std::uint64_t;

    static Id add(Listener listener);
    static void remove(Id id);
    // Tells every listener; a listener may add or remove listeners while being told.
    static void tell(const StreamTitleEvent& event);
};

} // namespace snq
