// SPDX-License-Identifier: GPL-3.0-or-later
// Which menu commands are enabled, checked or retitled, from the recording state and the
// windows: the application-wide menu validation. Plain logic, no GUI toolkit. The application
// runs applyTo() on its "app." actions whenever the state changes or a menu opens: recordSession,
// pause and mute are boolean-state actions and show as check items; recordSessionForAWhile
// carries its minutes as an int32 target and so shows no check mark of its own. A `title` is
// applied by replacing the item in its menu section.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace snq {

class MenuValidation {
  public:
    struct State {
        bool isRecording = false; // gIsRecording
        bool isPaused = false;    // gIsPaused
        bool isMute = false;      // gIsMute
        bool isScheduled = false; // gIsScheduled: a scheduled recording is pending or running
        bool hasCurrentDocument = false;   // a browser window is the current document
        bool bookmarksWindowIsKey = false; // the bookmarks window is visible and key
    };

    struct ItemState {
        bool enabled = true;
        std::optional<bool> checked;      // set for the items that carry a check mark
        std::optional<std::string> title; // set when validation retitles the item (localized)
    };

    // `action` is the command's name without the trailing colon ("stop", "recordSession").
    // Unknown commands are always enabled.
    static ItemState validate(std::string_view action, const State& state);

    // Applies validate() to every action of allActions() found in `actions` (the application's
    // "app." action map): a GSimpleAction is enabled or disabled, and a boolean-state one gets
    // its check mark. Actions that are missing or of another kind are left alone. Main thread.
    static void applyTo(GActionMap* actions, const State& state);

    // Every command of the menu bar file, in menu order, as "app." actions name them. The
    // History and Bookmarks entries made at run time (goToHistoryItem, visitLeaf) are not in it.
    static std::span<const std::string_view> allActions();
};

} // namespace snq
