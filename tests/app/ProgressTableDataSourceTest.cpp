// SPDX-License-Identifier: GPL-3.0-or-later
// The progress table's rows and texts, from progress records as the encoding notifications
// carry them.
#include "app/ProgressTableDataSource.h"

#include <gtest/gtest.h>

namespace snq {
namespace {

using plist::Dict;
using plist::Value;

constexpr std::string_view kPercent = ProgressTableDataSource::kPercentColumn;
constexpr std::string_view kFormat = ProgressTableDataSource::kFormatColumn;
constexpr std::string_view kName = ProgressTableDataSource::kNameColumn;

// A null progress leaves PROGRESS out of the record instead of storing a null, which is how a
// record without any progress report looks. The input path is made up from the output name.
Dict record(const std::string& guid, const std::string& output, Value progress) {
    Dict d{{"GUID", guid}, {"INPUT", "/music/Sessions/" + output + ".aiff"}, {"OUTPUT", output}};
    if (!progress.isNull())
        d.emplace("PROGRESS", std::move(progress));
    return d;
}

class ProgressTableDataSourceTest : public testing::Test {
  protected:
    // The fixture is built anew for each test, so every test starts with an empty table for the
    // instance SNQ12.
    ProgressTableDataSource table{"SNQ12"};
};

// A job belongs to the table when the part of its GUID before the hyphen equals the instance ID as
// a whole. SNQ123 and SNQ1 are near misses in both directions: a plain prefix comparison would let
// SNQ123 in.
TEST_F(ProgressTableDataSourceTest, OnlyThisInstancesJobsGetRows) {
    table.addProgress(record("SNQ99-1700000000", "a.mp3", "Queue"));  // another instance
    table.addProgress(record("SNQ123-1700000000", "b.mp3", "Queue")); // same leading digits
    // Sent through updateProgress() on purpose: that method can create rows too, so it needs the
    // same filter as addProgress().
    table.updateProgress(record("SNQ1-1700000000", "c.mp3", 10));
    table.addProgress(record("SNQ12", "d.mp3", "Queue")); // no time part
    table.addProgress(Dict{{"OUTPUT", "e.mp3"}});         // no GUID at all
    EXPECT_EQ(table.numberOfRows(), 0u);

    table.addProgress(record("SNQ12-1700000000", "mine.mp3", "Queue"));
    ASSERT_EQ(table.numberOfRows(), 1u);
    EXPECT_EQ(table.guidForRow(0), "SNQ12-1700000000");

    // Another instance's job must not leave a finished mark behind either, even though it has no
    // row here.
    table.finishProgress(record("SNQ123-1700000000", "b.mp3", "Okay"));
    EXPECT_FALSE(table.hasFinishedEncodings());
}

// The first record seen for a GUID creates its row, whichever method brings it. Later records for
// that GUID change the row's contents but not its position.
TEST_F(ProgressTableDataSourceTest, RowsKeepOrderOfFirstAppearanceAndShowTheLatestRecord) {
    table.addProgress(record("SNQ12-1", "Show 001.mp3", "Queue"));
    table.updateProgress(record("SNQ12-2", "Show 002.ogg", 5)); // first seen as PROGRESS
    table.updateProgress(record("SNQ12-1", "Show 001.mp3", 50));
    // This record has no PROGRESS, so the 50 from the line before disappears with the old record,
    // and the format changes from mp3 to m4a.
    table.addProgress(Dict{{"GUID", "SNQ12-1"}, {"OUTPUT", "Show 001.m4a"}}); // helper's START

    ASSERT_EQ(table.numberOfRows(), 2u);
    EXPECT_EQ(table.guidForRow(0), "SNQ12-1");
    EXPECT_EQ(table.guidForRow(1), "SNQ12-2");
    // The helper's own START replaces the whole record: no progress text until the next report.
    EXPECT_EQ(table.objectValue(kPercent, 0), "");
    EXPECT_EQ(table.objectValue(kFormat, 0), "m4a");
    EXPECT_EQ(table.objectValue(kPercent, 1), "5 %");
    // Two rows exist, so row 2 is the first one past the end. Rows out of range give empty text
    // instead of failing.
    EXPECT_EQ(table.guidForRow(2), "");
    EXPECT_EQ(table.objectValue(kName, 7), "");
}

// Numbers get a percent sign and no needless decimals, so 100.0 reads "100 %", while strings are
// shown as they are. Name and format are split at the last dot: "Radio 2.5 FM - Show.m4a" keeps
// the dot in 2.5. A dot at the very start, as in ".hidden", does not begin an extension.
TEST_F(ProgressTableDataSourceTest, CellTexts) {
    struct Case {
        Value progress;
        std::string output;
        std::string percent, format, name;
    };
    const Case cases[] = {
        {42, "Radio 001.mp3", "42 %", "mp3", "Radio 001"},
        {42.5, "Radio 001.mp3", "42.5 %", "mp3", "Radio 001"},
        {100.0, "Radio 001.flac", "100 %", "flac", "Radio 001"},
        {"Tagging", "Radio 001.ogg", "Tagging", "ogg", "Radio 001"},
        {"Queue", "Radio 001", "Queue", "", "Radio 001"},
        // After a failure the reason comes first; the extension is still the output's.
        {"Error", "Encoder failed... Radio 001.mp3", "Error", "mp3", "Encoder failed... Radio 001"},
        {"Okay", "Radio 2.5 FM - Show.m4a", "Okay", "m4a", "Radio 2.5 FM - Show"},
        {"Okay", ".hidden", "Okay", "", ".hidden"},
        {Value(), "x.mp3", "", "mp3", "x"},
    };
    for (const Case& c : cases) {
        // A table of its own for each case, so row 0 is this case's record and nothing is left
        // from the case before.
        ProgressTableDataSource t("SNQ12");
        t.addProgress(record("SNQ12-1", c.output, c.progress));
        SCOPED_TRACE(c.output + " / " + c.percent);
        EXPECT_EQ(t.objectValue(kPercent, 0), c.percent);
        EXPECT_EQ(t.objectValue(kFormat, 0), c.format);
        EXPECT_EQ(t.objectValue(kName, 0), c.name);
        // An unknown column gives empty text, like a row out of range.
        EXPECT_EQ(t.objectValue("OTHER", 0), "");
    }
}

TEST_F(ProgressTableDataSourceTest, ClearRemovesOnlyFinishedRowsAndFinishedRowsCannotBeCancelled) {
    for (int i = 1; i <= 4; ++i)
        table.addProgress(
            record("SNQ12-" + std::to_string(i), "s" + std::to_string(i) + ".mp3", "Queue"));
    table.finishProgress(record("SNQ12-2", "s2.mp3", "Okay"));
    table.finishProgress(record("SNQ12-4", "s4.mp3", "Terminated"));
    // The repeated report must neither add a row nor leave a second mark that would outlast
    // clearing.
    table.finishProgress(record("SNQ12-4", "s4.mp3", "Terminated")); // reported twice

    EXPECT_TRUE(table.hasFinishedEncodings());
    EXPECT_FALSE(table.isFinishedForRow(0));
    EXPECT_TRUE(table.isFinishedForRow(1));
    // Rows 1 and 3 are finished and row 9 does not exist. All three are left out without an error,
    // so a selection can be passed in as it is.
    EXPECT_EQ(table.cancellableGuidsForRows({0, 1, 2, 3, 9}),
              (std::vector<std::string>{"SNQ12-1", "SNQ12-3"}));

    table.clearFinishedEncodings();
    EXPECT_FALSE(table.hasFinishedEncodings());
    ASSERT_EQ(table.numberOfRows(), 2u);
    EXPECT_EQ(table.guidForRow(0), "SNQ12-1");
    EXPECT_EQ(table.guidForRow(1), "SNQ12-3");
    // s3 was in row 2 and moves up to row 1 when s2 is cleared, so texts as well as GUIDs have to
    // follow the new row numbers.
    EXPECT_EQ(table.objectValue(kName, 1), "s3");

    // A cleared job that reports again comes back as a new row at the end.
    table.updateProgress(record("SNQ12-2", "s2.mp3", "Okay"));
    EXPECT_EQ(table.guidForRow(2), "SNQ12-2");
    // Clearing forgot the finished mark along with the row. The text "Okay" does not bring it
    // back, because the record came through updateProgress() and not finishProgress().
    EXPECT_FALSE(table.isFinishedForRow(2));
}

TEST(ProgressTableDataSourceInstance, CurrentInstanceIDIsSNQAndThePid) {
    // The process ID tells instances running at the same time apart, which the filter on GUIDs
    // relies on.
    EXPECT_EQ(ProgressTableDataSource::currentInstanceID(), "SNQ" + std::to_string(::getpid()));
}

} // namespace
} // namespace snq
