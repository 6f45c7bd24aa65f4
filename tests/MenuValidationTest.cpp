// SPDX-License-Identifier: GPL-3.0-or-later
// The menu validation table: which commands are enabled and checked in each recording state.
#include "src/MenuValidation.h"

#include "src/capture_flags.h"

#include <gtest/gtest.h>

#include <set>

namespace snq {
namespace {

using State = MenuValidation::State;

// Checks MenuValidation by handing it made-up states and comparing the enabled flag, check mark
// and title it answers for each action name. state() builds most of these states from positional
// flags, in the order recording, paused, scheduled, document, mute, and leaves the bookmarks flag
// at its default. One test sets the global capture flags instead and looks at the State that
// currentState() makes of them.
State state(bool recording, bool paused, bool scheduled, bool document = false, bool mute = false) {
    State s;
    s.isRecording = recording;
    s.isPaused = paused;
    s.isScheduled = scheduled;
    s.hasCurrentDocument = document;
    s.isMute = mute;
    return s;
}

TEST(MenuValidationTest, RecordingCommandsByState) {
    // Columns: enabled for recordSession(+ForAWhile), stop/cancel/splitNow/pause.
    struct Case {
        const char* what;
        State state;
        bool recordEnabled, controlEnabled;
    };
    // The scheduled flag overrides the others: while it is set both groups are off, whether the
    // recording is still pending, running or paused.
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
            // The check mark follows isRecording even where the command is disabled: a running
            // scheduled recording gives enabled false but checked true.
            EXPECT_EQ(item.checked, std::optional<bool>(c.state.isRecording)) << action;
        }
        for (auto action : {"stop", "cancel", "splitNow", "pause"}) {
            auto item = MenuValidation::validate(action, c.state);
            EXPECT_EQ(item.enabled, c.controlEnabled) << action;
        }
        // checked is an optional with three meanings: pause answers false while not paused,
        // whereas stop answers no value at all.
        EXPECT_EQ(MenuValidation::validate("pause", c.state).checked,
                  std::optional<bool>(c.state.isPaused));
        EXPECT_FALSE(MenuValidation::validate("stop", c.state).checked.has_value());
    }
}

TEST(MenuValidationTest, MuteDocumentCommandsBookmarksAndOthers) {
    for (bool muted : {false, true}) {
        // A scheduled recording is running here, the state in which stop and pause are off, so
        // mute must not depend on the scheduled flag.
        auto item = MenuValidation::validate("mute", state(true, false, true, false, muted));
        EXPECT_TRUE(item.enabled);
        EXPECT_EQ(item.checked, std::optional<bool>(muted));
    }
    // Only the document flag differs between the two calls, so it alone decides.
    for (auto action : {"makeTextBigger", "makeTextSmaller", "newScheduledRecording"}) {
        EXPECT_FALSE(MenuValidation::validate(action, state(false, false, false, false)).enabled);
        EXPECT_TRUE(MenuValidation::validate(action, state(false, false, false, true)).enabled);
    }

    State bookmarks;
    bookmarks.bookmarksWindowIsKey = true;
    auto item = MenuValidation::validate("showAllBookmarks", bookmarks);
    EXPECT_TRUE(item.enabled);
    EXPECT_EQ(item.title, std::optional<std::string>("Hide all bookmarks"));
    EXPECT_EQ(MenuValidation::validate("showAllBookmarks", State{}).title,
              std::optional<std::string>("Show all bookmarks"));

    // Everything else is always on, even during a scheduled recording.
    for (auto action :
         {"showProgress", "repairAIFFRecording", "showDownloads", "emptyCache", "unknown"}) {
        auto other = MenuValidation::validate(action, state(true, true, true));
        EXPECT_TRUE(other.enabled) << action;
        EXPECT_FALSE(other.checked.has_value()) << action;
        EXPECT_FALSE(other.title.has_value()) << action;
    }
}

TEST(MenuValidationTest, CurrentStateReadsTheCaptureFlags) {
    gIsRecording = 1;
    // Kept unlike the other flags, so that reading paused from one of them would show.
    gIsPaused = 0;
    gIsMute = 1;
    gIsScheduled = 1;
    State s = MenuValidation::currentState(true, false);
    EXPECT_TRUE(s.isRecording);
    EXPECT_FALSE(s.isPaused);
    EXPECT_TRUE(s.isMute);
    EXPECT_TRUE(s.isScheduled);
    EXPECT_TRUE(s.hasCurrentDocument);
    EXPECT_FALSE(s.bookmarksWindowIsKey);
    // The flags outlive the test, so they go back to 0 for later ones; gIsPaused is 0 already. A
    // failed EXPECT does not return early, so this line is still reached.
    gIsRecording = gIsMute = gIsScheduled = 0;
}

TEST(MenuValidationTest, ActionListHasNoDuplicates) {
    auto actions = MenuValidation::allActions();
    std::set<std::string_view> unique(actions.begin(), actions.end());
    // A set drops repeats, so a name listed twice would make it smaller than the list.
    EXPECT_EQ(unique.size(), actions.size());
    EXPECT_TRUE(unique.contains("recordSessionForAWhile"));
    EXPECT_TRUE(unique.contains("repairAIFFRecording"));
}

} // namespace
} // namespace snq
