// SPDX-License-Identifier: GPL-3.0-or-later
// Version numbers: what parses, and the numeric part-by-part order.
#include "app/VersionNumber.h"

#include <gtest/gtest.h>

namespace snq {
namespace {

// Each part must be one or more digits, so an empty text, a doubled dot, a dot at either end, a
// sign or a blank is refused. Leading zeros are accepted, and the limit is 16 parts.
TEST(VersionNumber, ParsesDigitsSeparatedByDotsOnly) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"2.2.340", true},
        {"3.0", true},
        {"7", true},
        {"010.2", true},
        {"2.x", false},
        {"2.2b1", false},
        {"", false},
        {"2..2", false},
        {"2.", false},
        {".2", false},
        {" 2.2", false},
        {"2.2 ", false},
        {"-1.0", false},
        {"+1.0", false},
        {"1,0", false},
        {"99999999999999999999.1", false}, // above 2^63
        {"1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1", true},
        {"1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1", false}, // 17 parts
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionNumber::parse(c.text).has_value(), c.valid) << '"' << c.text << '"';
    // Leading zeros do not make a part octal: "0340" is read as 340.
    EXPECT_EQ(VersionNumber::parse("2.10.0340")->parts(), (std::vector<std::uint64_t>{2, 10, 340}));
}

// Parts are compared as numbers, so 2.10 comes after 2.9, though as text it would come before. A
// missing part counts as zero: "2.2" equals "2.2.0" but is below "2.2.1".
TEST(VersionNumber, ComparesNumericallyPartByPart) {
    const struct {
        const char* a;
        const char* b;
        int order; // a against b
    } cases[] = {
        {"2.2.340", "2.1.312", 1}, {"2.10", "2.9", 1},     {"2.2", "2.2.0", 0},
        {"2.2.1", "2.2", 1},       {"3.0", "2.99.999", 1}, {"1.02", "1.2", 0},
        {"0.1.1", "0.1.1", 0},     {"0.1", "0.1.1", -1},   {"10", "9.9.9", 1},
    };
    for (const auto& c : cases) {
        const auto a = VersionNumber::parse(c.a), b = VersionNumber::parse(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        // The result of <=> is folded to 1, 0 or -1 to match the table. Equality is checked on its
        // own below, as the two operators must agree.
        const auto order = *a <=> *b;
        EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(*a == *b, c.order == 0) << c.a << " vs " << c.b;
    }
}

} // namespace
} // namespace snq
