// SPDX-License-Identifier: GPL-3.0-or-later
// The list of missed scheduled recordings: entries from several launchers kept apart, read
// oldest first, taken off the list once shown; a damaged entry is kept and passed over.
#include "scheduling/MissedRecordings.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace snq {
namespace {

TEST(MissedRecordingsTest, EntriesAreKeptApartReadInOrderAndTakenOnce) {
    test::TempDir dir;
    const auto folder = dir.path() / "Missed recordings";
    MissedRecordings first(folder), second(folder);
    EXPECT_TRUE(first.entries().empty()); // no folder yet
    ASSERT_TRUE(first.add({"Radio A – Early", "Mon 1 Jun 2026, 06:00", "no bus"}));
    ASSERT_TRUE(second.add({"Radio B – Late", "Mon 1 Jun 2026, 22:00", "refused"}));
    std::ofstream(folder / "00000000000000000000-1.plist") << "not a property list";

    const auto listed = first.entries();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].title, "Radio A – Early");
    EXPECT_EQ(listed[1].reason, "refused");
    EXPECT_EQ(MissedRecordings::alertText(listed),
              "Radio A – Early (Mon 1 Jun 2026, 06:00):\nno bus\n\n"
              "Radio B – Late (Mon 1 Jun 2026, 22:00):\nrefused");

    EXPECT_EQ(second.take().size(), 2u);
    EXPECT_TRUE(first.take().empty());
    EXPECT_TRUE(std::filesystem::exists(folder / "00000000000000000000-1.plist"));
}

} // namespace
} // namespace snq
