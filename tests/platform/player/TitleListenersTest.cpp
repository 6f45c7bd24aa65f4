// SPDX-License-Identifier: GPL-3.0-or-later
// Listeners added and removed while a title is being told: one removed by an earlier listener
// is not called, one added meanwhile waits for the next title, and one may remove itself.
#include "platform/player/TitleListeners.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace snq;

TEST(TitleListenersTest, ListenersChangedDuringACallAreHonouredAtOnce) {
    std::vector<std::string> calls;
    TitleListeners::Id second = 0;
    TitleListeners::Id added = 0;
    TitleListeners::Id self = 0;
    const TitleListeners::Id first = TitleListeners::add([&](const StreamTitleEvent&) {
        calls.push_back("first");
        if (second != 0) {
            TitleListeners::remove(second);
            second = 0;
        }
        if (added == 0)
            added = TitleListeners::add([&](const StreamTitleEvent&) { calls.push_back("added"); });
    });
    second = TitleListeners::add([&](const StreamTitleEvent&) { calls.push_back("second"); });
    self = TitleListeners::add([&](const StreamTitleEvent&) {
        calls.push_back("self");
        TitleListeners::remove(self);
    });

    TitleListeners::tell(StreamTitleEvent{});
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "self"}));
    calls.clear();
    TitleListeners::tell(StreamTitleEvent{});
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
    TitleListeners::remove(first);
    TitleListeners::remove(added);
}
