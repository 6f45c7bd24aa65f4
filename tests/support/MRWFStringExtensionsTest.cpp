// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/MRWFStringExtensions.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

using namespace snq;

namespace {

// Checks conversion between UTF-8 and UTF-16 bytes, path splitting, joining and standardizing,
// name cleaning, cutting to a byte limit, lowercasing and trimming. Larger sets of cases are
// tables of input and expected output run through a loop, with the input shown on failure. The
// tests share no state, though path standardizing needs HOME to be set. This helper copies bytes
// into units with memcpy, which keeps machine order and needs no alignment of the source.
std::u16string unitsOf(const std::vector<std::uint8_t>& data) {
    std::u16string units(data.size() / 2, u'\0');
    std::memcpy(units.data(), data.data(), units.size() * 2);
    return units;
}

} // namespace

TEST(MRWFStringExtensions, UnicharsInMachineOrderWithoutMarkOrTerminator) {
    struct Case {
        const char* text;
        std::u16string units;
    };
    // For U+1F3B5, subtracting 0x10000 leaves 0xF3B5; its upper bits 0x3C give D83C and its lower
    // ten bits 0x3B5 give DFB5. A cut but well-begun sequence counts as one error, while C0 AF and
    // ED A0 80 are wrong from the second byte or earlier, so each byte is replaced. Literals are
    // split where a following letter would be read as part of the hex escape.
    const Case cases[] = {
        {"", u""},
        {"Sonquill", u"Sonquill"},
        {"Caf\xC3\xA9", u"Caf\u00E9"},           // two-byte character, one unit
        {"\xE2\x82\xAC 5", u"\u20AC 5"},         // three-byte character
        {"\xF0\x9F\x8E\xB5!", u"\xD83C\xDFB5!"}, // U+1F3B5 as a surrogate pair
        {"a\xFF"
         "b",
         u"a\uFFFDb"},                           // a byte that never starts UTF-8
        {"\xE2\x82", u"\uFFFD"},                 // truncated sequence: one replacement
        {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // an encoded surrogate is not text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto data = unicharsAsData(c.text);
        EXPECT_EQ(unitsOf(data), c.units);
        EXPECT_EQ(unicharsLengthInBytes(c.text), c.units.size() * 2);
        // unitsOf drops an odd last byte, so the size is compared separately.
        EXPECT_EQ(data.size(), c.units.size() * 2);
    }
    EXPECT_EQ(unicharsLengthInBytes("Jazz"), 8u);
    EXPECT_EQ(unicharsAsData("Sonquill").size(), 16u);
}

TEST(MRWFStringExtensions, UnicharsRoundTripAndBadUnitsAreReplaced) {
    const std::string text = "Radio \xC3\x9C"
                             "ber \xF0\x9F\x8E\xB5 Nacht";
    const auto data = unicharsAsData(text);
    EXPECT_EQ(stringFromUnichars(data.data(), data.size()), text);

    // DC00 has no high half before it and D800 has no low half after it, so each becomes one
    // U+FFFD.
    const char16_t lone[] = {u'a', 0xDC00, u'b', 0xD800};
    std::uint8_t bytes[sizeof lone + 1];
    std::memcpy(bytes, lone, sizeof lone);
    // The ninth byte is half a unit; it must yield a replacement of its own instead of being
    // dropped or read past.
    bytes[sizeof lone] = 'x';
    EXPECT_EQ(stringFromUnichars(bytes, sizeof lone), "a\xEF\xBF\xBD"
                                                      "b\xEF\xBF\xBD");
    EXPECT_EQ(stringFromUnichars(bytes, sizeof bytes), "a\xEF\xBF\xBD"
                                                       "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(MRWFStringExtensions, StandardizingPaths) {
    const char* home = std::getenv("HOME");
    // Building a string from a null pointer is undefined, so the test stops here when HOME is not
    // set.
    ASSERT_NE(home, nullptr);
    const std::string h = home;
    // The tilde is expanded only at the start of the path, and a user that does not exist leaves
    // the text as it was. A lone dot stays, although dots inside a longer path are dropped.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"/", "/"},
        {"/a/./b//c/", "/a/b/c"},
        {"/music/Sonquill/.", "/music/Sonquill"},
        {"./a/.", "a"},
        {".", "."},
        {"a/../b", "a/../b"}, // ".." is left alone: no links are resolved
        {"~", h},
        {"~/Music/Sonquill/./", h + "/Music/Sonquill"},
        {"/x/~/y", "/x/~/y"},
        {"~no-such-user-sonquill/x", "~no-such-user-sonquill/x"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(stringByStandardizingPath(in), out) << in;
}

TEST(MRWFStringExtensions, PathComponentsAndJoining) {
    using V = std::vector<std::string>;
    EXPECT_EQ(pathComponents("a/b/c"), (V{"a", "b", "c"}));
    // The leading slash is a component of its own, which lets joining restore an absolute path;
    // doubled and trailing slashes give no empty components.
    EXPECT_EQ(pathComponents("/a//b/"), (V{"/", "a", "b"}));
    EXPECT_EQ(pathComponents("."), (V{"."}));
    EXPECT_EQ(pathComponents(""), V{});
    EXPECT_EQ(pathWithComponents({"a", "b", "c"}), "a/b/c");
    EXPECT_EQ(pathWithComponents({"/", "a", "b"}), "/a/b");
    EXPECT_EQ(pathWithComponents({"."}), ".");
    EXPECT_EQ(stringByAppendingPathComponent("", "001"), "001");
    EXPECT_EQ(stringByAppendingPathComponent("/", "001"), "/001");
    EXPECT_EQ(stringByAppendingPathComponent("/m/", "001 - x"), "/m/001 - x");
    EXPECT_EQ(stringByAppendingPathComponent("/m", ""), "/m");
}

TEST(MRWFStringExtensions, CleaningNamesTurnsControlCharactersIntoSpaces) {
    // Slashes and colons vanish, while each control character becomes one space, and spaces at the
    // ends are kept. The fallback is used when nothing is left, as with ":/", and also for "..".
    // The case with a NUL passes its length, since the literal would otherwise end there.
    const std::pair<std::string, std::string> cases[] = {
        {"AC/DC: Live", "ACDC Live"},
        {"Morning\nShow", "Morning Show"},
        {"\tTabbed\x1f:", " Tabbed "},
        {std::string("Nul\0Byte", 8), "Nul Byte"},
        {"Del\x7f", "Del "},
        {"Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xC3\xA9 \xE2\x82\xAC"}, // UTF-8 is not touched
        {"..", "X"},
        {":/", "X"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(stringByCleaningName(in, "X"), out) << in;
}

TEST(MRWFStringExtensions, TruncatingAndShorteningCutAtCharacterBoundaries) {
    const std::string euros = [] {
        std::string s;
        for (int i = 0; i < 100; ++i)
            s += "\xE2\x82\xAC"; // 3 bytes each: 300 bytes
        return s;
    }();
    // Three characters take 9 bytes and a fourth would end at 12, so a limit of 10 also gives 9.
    EXPECT_EQ(stringByTruncatingToBytes(euros, 10), euros.substr(0, 9));
    EXPECT_EQ(stringByTruncatingToBytes(euros, 9), euros.substr(0, 9));
    EXPECT_EQ(stringByTruncatingToBytes("abc", 10), "abc");
    // Four bytes fit the limit, so even an incomplete last character is left alone.
    EXPECT_EQ(stringByTruncatingToBytes("ab\xE2\x82", 4), "ab\xE2\x82"); // fits whole

    const std::string shortened = stringByShorteningName(euros, 255);
    EXPECT_LE(shortened.size(), 255u);
    // Conversion turns broken bytes into U+FFFD, so finding none shows that no character was cut
    // in half.
    EXPECT_EQ(utf16FromUtf8(shortened).find(u'\uFFFD'), std::u16string::npos); // valid UTF-8
    // 243 bytes are 81 whole characters, leaving at most 12 of the 255 for what keeps shortened
    // names apart.
    EXPECT_EQ(shortened.substr(0, 243), euros.substr(0, 243));
    EXPECT_EQ(stringByShorteningName("short", 255), "short");
    // Names alike up to the cut stay apart.
    EXPECT_NE(stringByShorteningName(euros + "a", 255), stringByShorteningName(euros + "b", 255));
}

TEST(MRWFStringExtensions, LowercaseAndTrimming) {
    // Only ASCII letters change; the umlaut keeps its case.
    EXPECT_EQ(lowercaseString("HTTPS://Ex.AMPLE/Ä"), "https://ex.ample/Ä");
    // Form feed and vertical tab count as whitespace too, inner spaces stay, and text of nothing
    // but whitespace becomes empty.
    struct Case {
        const char* text;
        const char* trimmed;
    } cases[] = {{"  a b \r\n", "a b"}, {"\t\n", ""}, {"", ""}, {"x", "x"}, {"\fx\v", "x"}};
    for (const Case& c : cases)
        EXPECT_EQ(stringByTrimmingWhitespace(c.text), c.trimmed) << c.text;
}
