// SPDX-License-Identifier: GPL-3.0-or-later
// The menu validation table: which commands are enabled and checked in each recording state.
#include "app/MenuValidation.h"


#include <gtest/gtest.h>

#include <set>

namespace snq {
namespace {

using State = MenuValidation::State;

// The arguments are all plain bools, so their order matters: recording, paused, scheduled,
// document, mute. The bookmarks flag keeps the default of State.
State state(bool recording, bool paused, bool scheduled, bool document = false, bool mute = false) {
    State s;
    s.isRecording = recording;
    s.isPaused = paused;
    s.isScheduled = scheduled;
    s.hasCurrentDocument = document;
    s.isMute = mute;
    return s;
}

// A schedule, pending or running, disables both groups of commands. Without one, exactly one group
// is enabled: recording can start only when idle, and the controls work only while recording,
// paused or not.
TEST(MenuValidationTest, RecordingCommandsByState) {
    // Columns: enabled for recordSession(+ForAWhile), stop/cancel/splitNow/pause.
    struct Case {
        const char* what;
        State state;
        bool recordEnabled, controlEnabled;
    };
    const Case cases[] = {
        {"idle", state(false, false, false), true, false},
        {"recording", state(true, false, false), false, true},
        {"paused", state(true, true, false), false, true},
        {"schedule pending", state(false, false, true), false, false},
        {"scheduled recording running", state(true, false, true), false, false},
        {"scheduled recording paused", state(true, true, true), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto action : {"recordSession", "recordSessionForAWhile"}) {
            auto item = MenuValidation::validate(action, c.state);
            EXPECT_EQ(item.enabled, c.recordEnabled) << action;
            // The check mark follows isRecording even when the item is disabled, as in a scheduled
            // recording.
            EXPECT_EQ(item.checked, std::optional<bool>(c.state.isRecording)) << action;
        }
        for (auto action : {"stop", "cancel", "splitNow", "pause"}) {
            auto item = MenuValidation::validate(action, c.state);
            EXPECT_EQ(item.enabled, c.controlEnabled) << action;
        }
        EXPECT_EQ(MenuValidation::validate("pause", c.state).checked,
                  std::optional<bool>(c.state.isPaused));
        // No value differs from false here: "stop" has no check mark at all, while "pause" has one
        // that may be off.
        EXPECT_FALSE(MenuValidation::validate("stop", c.state).checked.has_value());
    }
}

TEST(MenuValidationTest, MuteDocumentCommandsBookmarksAndOthers) {
    for (bool muted : {false, true}) {
        // The state is that of a running scheduled recording, where the recording commands are
        // disabled; mute must still work there.
        auto item = MenuValidation::validate("mute", state(true, false, true, false, muted));
        EXPECT_TRUE(item.enabled);
        EXPECT_EQ(item.checked, std::optional<bool>(muted));
    }
    // These commands depend on the document alone, so the same idle state is tried without and
    // with one.
    for (auto action : {"makeTextBigger", "makeTextSmaller", "newScheduledRecording"}) {
        EXPECT_FALSE(MenuValidation::validate(action, state(false, false, false, false)).enabled);
        EXPECT_TRUE(MenuValidation::validate(action, state(false, false, false, true)).enabled);
    }

    State bookmarks;
    bookmarks.bookmarksWindowIsKey = true;
    auto item = MenuValidation::validate("showAllBookmarks", bookmarks);
    EXPECT_TRUE(item.enabled);
    EXPECT_EQ(item.title, std::optional<std::string>("Hide all bookmarks"));
    // A default State has the bookmarks window not in front, so the title offers to show it.
    EXPECT_EQ(MenuValidation::validate("showAllBookmarks", State{}).title,
              std::optional<std::string>("Show all bookmarks"));

    // Everything else is always on, even during a scheduled recording.
    for (auto action :
         {"showProgress", "repairAIFFRecording", "showDownloads", "emptyCache", "unknown"}) {
        // A name the table does not know gets the same answer as the plain commands: enabled, with
        // no check mark and no title to set.
        auto other = MenuValidation::validate(action, state(true, true, true));
        EXPECT_TRUE(other.enabled) << action;
        EXPECT_FALSE(other.checked.has_value()) << action;
        EXPECT_FALSE(other.title.has_value()) << action;
    }
}

// The same rules are applied to real GLib actions. The group holds six of the commands and lacks
// others, such as repairAIFFRecording, so applyTo also has to cope with a map that is not
// complete.
TEST(MenuValidationTest, AppliesToTheApplicationsActions) {
    GSimpleActionGroup* group = g_simple_action_group_new();
    GActionMap* map = G_ACTION_MAP(group);
    // The map takes a reference of its own, so dropping ours leaves the group as the only owner
    // and the last unref frees the actions too.
    auto add = [&](GSimpleAction* action) {
        g_action_map_add_action(map, G_ACTION(action));
        g_object_unref(action);
    };
    // Commands with a check mark need a boolean state; "stop" and the other plain ones are made
    // without any.
    add(g_simple_action_new_stateful("recordSession", nullptr, g_variant_new_boolean(false)));
    add(g_simple_action_new("recordSessionForAWhile", G_VARIANT_TYPE_INT32));
    add(g_simple_action_new("stop", nullptr));
    add(g_simple_action_new_stateful("pause", nullptr, g_variant_new_boolean(false)));
    add(g_simple_action_new_stateful("mute", nullptr, g_variant_new_boolean(false)));
    add(g_simple_action_new("makeTextBigger", nullptr));
    auto enabled = [&](const char* name) {
        return g_action_group_get_action_enabled(G_ACTION_GROUP(group), name) != FALSE;
    };
    // Only for actions created with a state: GLib returns null for the others. The variant is a
    // new reference, so it is released here.
    auto checked = [&](const char* name) {
        GVariant* v = g_action_group_get_action_state(G_ACTION_GROUP(group), name);
        bool on = g_variant_get_boolean(v) != FALSE;
        g_variant_unref(v);
        return on;
    };

    MenuValidation::applyTo(map, state(true, true, false, false, true)); // paused and muted
    EXPECT_FALSE(enabled("recordSession"));
    EXPECT_TRUE(checked("recordSession"));
    EXPECT_FALSE(enabled("recordSessionForAWhile"));
    EXPECT_TRUE(enabled("stop"));
    EXPECT_TRUE(enabled("pause"));
    EXPECT_TRUE(checked("pause"));
    EXPECT_TRUE(checked("mute"));
    EXPECT_FALSE(enabled("makeTextBigger"));

    // The same group is used again, so everything set above has to be turned back: a version that
    // only enabled items or only set check marks would fail here.
    MenuValidation::applyTo(map, state(false, false, false, true));
    EXPECT_TRUE(enabled("recordSession"));
    EXPECT_FALSE(checked("recordSession"));
    EXPECT_TRUE(enabled("recordSessionForAWhile"));
    EXPECT_FALSE(enabled("stop"));
    EXPECT_FALSE(checked("pause"));
    EXPECT_FALSE(checked("mute"));
    EXPECT_TRUE(enabled("makeTextBigger"));
    g_object_unref(group);
}

// A set keeps one of each name, so a duplicate would make it smaller than the list. The list is
// held in a variable because begin and end must come from the same object.
TEST(MenuValidationTest, ActionListHasNoDuplicates) {
    auto actions = MenuValidation::allActions();
    std::set<std::string_view> unique(actions.begin(), actions.end());
    EXPECT_EQ(unique.size(), actions.size());
    EXPECT_TRUE(unique.contains("recordSessionForAWhile"));
    EXPECT_TRUE(unique.contains("repairAIFFRecording"));
}

} // namespace
} // namespace snq
