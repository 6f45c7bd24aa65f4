// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/MainThread.h"
#include "platform/core/Resources.h"
#include "fixtures/MainLoop.h"

#include <gtest/gtest.h>
#include <vector>

using namespace snq;

// Checks that operations posted to the main thread wait for the main loop and run in posting
// order, and that resource lookups give the expected paths. The first test counts on nothing
// running until it turns the loop itself.
TEST(MainThread, PostedOperationsRunLaterAndInOrder) {
    std::vector<int> ran;
    postToMainThread([&] {
        ran.push_back(1);
        postToMainThread([&] { ran.push_back(3); }); // queued behind 2, never inline
    });
    postToMainThread([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(Resources, ToolLookupPrefersNothingMissingAndFindsPathPrograms) {
    EXPECT_FALSE(resources::tool("no-such-tool-sonquill").has_value());
    // A relative path is refused, while the bare name "sh" below is found.
    EXPECT_FALSE(resources::tool("../bin/sh").has_value());
    auto sh = resources::tool("sh");
    ASSERT_TRUE(sh.has_value());
    EXPECT_EQ(sh->filename(), "sh");
}

TEST(Resources, PrefixComesFromTheEnvironmentInTests) {
    EXPECT_EQ(resources::shareDir(), resources::prefix() / "share" / "sonquill");
    EXPECT_FALSE(resources::bundleVersion().empty());
}
