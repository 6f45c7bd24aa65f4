// SPDX-License-Identifier: GPL-3.0-or-later
// Which menu commands are enabled, checked or retitled, from the recording state and the
// windows: the application-wide menu validation. Plain logic, no GUI. The application applies
// the answers to its "app." actions whenever the state changes or a menu opens: enabled to the
// action, `checked` as the state of the boolean-state actions (recordSession, pause, mute show
// as check items), `title` by replacing the item in the menu. recordSessionForAWhile carries its
// minutes as an int32 target and so shows no check mark of its own.
#pragma once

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

    // The state from the process-wide capture flags; the two window facts come from the caller.
    static State currentState(bool hasCurrentDocument, bool bookmarksWindowIsKey);

    // `action` is the command's name without the trailing colon ("stop", "recordSession").
    // Unknown commands are always enabled.
    static ItemState validate(std::string_view action, const State& state);

    // Every command of the menu bar file, in menu order, as "app." actions name them. The
    // History and Bookmarks entries made at run time (goToHistoryItem, visitLeaf) are not in it.
    static std::span<const std::string_view> allActions();
};

} // namespace snq
