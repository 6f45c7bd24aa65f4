// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MenuValidation.h"


#include "platform/core/I18n.h"
#include <array>
#include <string>

namespace snq {

namespace {

// applyTo() touches only the names listed here, so a command missing from this table keeps its
// state even if validate() has a rule for it.
constexpr auto kActions = std::to_array<std::string_view>({
    // Application
    "showAbout",
    "showPreferences",
    "checkForNewVersion",
    "newKWETask",
    "quit",
    // File
    "newDocument",
    "newScheduledRecording",
    "findStations",
    "close",
    "showDownloads",
    "repairAIFFRecording",
    // View
    "makeTextBigger",
    "makeTextSmaller",
    // Recording
    "recordSession",
    "recordSessionForAWhile",
    "stop",
    "cancel",
    "splitNow",
    "pause",
    "mute",
    // Scheduler
    "refreshScheduledRecordings",
    "syncScheduledRecordings",
    "muteAllScheduledRecordings",
    "unmuteAllScheduledRecordings",
    // History
    "clearHistory",
    // Bookmarks
    "showAllBookmarks",
    "addBookmark",
    "addBookmarkFolder",
    // Browser
    "blockPopUpWindows",
    "emptyCache",
    // Window
    "showProgress",
    "minimize",
    "arrangeInFront",
    // Help
    "displayHelp",
    "displayWebsite",
    "displayMailingList",
    "displaySonquillCalendars",
    "displayReleaseNotes",
    "displayLicense",
    "displayAcknowledgments",
});

} // namespace

// The item starts enabled, without check mark or title, and each branch changes only the fields it
// has a rule for. An unset `checked` differs from false: it tells applyTo() to leave the action's
// state alone.
MenuValidation::ItemState MenuValidation::validate(std::string_view action, const State& state) {
    ItemState item;
    // While a scheduled recording is pending or running, the schedule alone starts and stops
    // recordings: the hand commands are off even during its recording.
    if (action == "recordSession" || action == "recordSessionForAWhile") {
        // During a scheduled recording, with both flags set, this gives a checked but disabled
        // item, and stop, cancel, splitNow and pause are disabled too.
        item.checked = state.isRecording;
        item.enabled = !state.isScheduled && !state.isRecording;
    } else if (action == "stop" || action == "cancel" || action == "splitNow") {
        item.enabled = !state.isScheduled && state.isRecording;
    } else if (action == "pause") {
        item.checked = state.isPaused;
        item.enabled = !state.isScheduled && state.isRecording;
    } else if (action == "mute") {
        // `enabled` keeps its default, so muting works with or without a recording or a schedule.
        item.checked = state.isMute;
    } else if (action == "makeTextBigger" || action == "makeTextSmaller" ||
               action == "newScheduledRecording") {
        item.enabled = state.hasCurrentDocument;
    } else if (action == "showAllBookmarks") {
        // The title names what the command would do next, so it offers hiding while the window is
        // key.
        item.title = state.bookmarksWindowIsKey ? _("Hide all bookmarks") : _("Show all bookmarks");
    }
    return item;
}

// Carries over the enabled flag and the check mark only; a title from validate() is not used here.
void MenuValidation::applyTo(GActionMap* actions, const State& state) {
    for (std::string_view name : kActions) {
        // The lookup needs a null-terminated string, which a string_view does not promise, hence
        // the copy.
        std::string key(name);
        GAction* action = g_action_map_lookup_action(actions, key.c_str());
        if (action == nullptr || !G_IS_SIMPLE_ACTION(action))
            continue;
        ItemState item = validate(name, state);
        g_simple_action_set_enabled(G_SIMPLE_ACTION(action), item.enabled);
        // The type is null for an action without state. Both tests are needed because a
        // GSimpleAction's state must keep its type. Setting the state directly shows the mark
        // without sending a change request that would run the command, and the floating boolean is
        // taken over by the call.
        const GVariantType* stateType = g_action_get_state_type(action);
        if (item.checked && stateType != nullptr &&
            g_variant_type_equal(stateType, G_VARIANT_TYPE_BOOLEAN))
            g_simple_action_set_state(G_SIMPLE_ACTION(action),
                                      g_variant_new_boolean(*item.checked));
    }
}

// The span refers to the constant table, which has static storage, so it stays valid for the whole
// process.
std::span<const std::string_view> MenuValidation::allActions() {
    return kActions;
}

} // namespace snq
