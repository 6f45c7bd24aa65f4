// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/PropertyList.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <vector>
#include <plist/plist.h>
#include <sys/stat.h>

using namespace snq;
namespace fs = std::filesystem;

namespace {

// Tests how property lists are read, written and refused. Values go out through toXml() or
// writeFileAtomically() and come back through parse() or readFile(), and the result is compared
// with what went in. Damaged input must give an empty result, so the helpers further down assemble
// binary lists byte by byte and hand them straight to parse(). Tests that touch files work in a
// temporary folder of their own, which lets them count its entries to prove that no extra file
// remains.
plist::Dict sample() {
    plist::Dict inner{{"Name", "Radio \xC3\xA9t\xC3\xA9 <&>"}, {"Empty", ""}};
    return plist::Dict{
        {"Flag", true},
        {"Off", false},
        {"Count", 42},
        {"Negative", -1},
        {"Big", 9007199254740993LL},
        {"Ratio", 0.1},
        {"Quality", 3.0},
        {"Strings", plist::Array{"wm", "wmv", "asx"}},
        {"EmptyArray", plist::Array{}},
        {"Nested", inner},
        {"Bytes", plist::Data{0, 1, 2, 0xff}},
        {"When", plist::Date{1700000000}}, // the XML form keeps whole seconds
    };
}

// Reads raw bytes, so files can be compared without parsing. A file that cannot be opened gives an
// empty string.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(PropertyList, XmlRoundTripKeepsEveryTypeAndValue) {
    // The sample's "Big" is 2^53 + 1, which a double cannot hold: an integer passed through a real
    // on the way would come back as 9007199254740992 and fail the comparison.
    plist::Value original(sample());
    std::string xml = plist::toXml(original);
    EXPECT_NE(xml.find("<plist"), std::string::npos);
    EXPECT_NE(xml.find("<integer>-1</integer>"), std::string::npos) << xml;
    auto parsed = plist::parse(xml);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, original);
    // Reals stay reals even when whole, integers stay integers.
    EXPECT_TRUE(parsed->find("Quality")->is<double>());
    EXPECT_TRUE(parsed->find("Count")->is<std::int64_t>());
}

TEST(PropertyList, BinaryFilesAreReadToo) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "Encoder", plist_new_uint(3));
    plist_dict_set_item(dict, "HomePage", plist_new_string("http://localhost/"));
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bin, &length);
    plist_free(dict);
    auto parsed = plist::parse(std::string_view(bin, length));
    // The buffer came from libplist and goes back to it. It is released before the values are
    // read, so the parsed result must not point into it.
    plist_to_bin_free(bin);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->find("Encoder")->toInteger(), 3);
    EXPECT_EQ(parsed->find("HomePage")->toString(), "http://localhost/");
}

TEST(PropertyList, WhatIsNotAPropertyListIsRefused) {
    // In turn: no bytes at all, plain text, XML cut off inside a key, and the binary signature
    // followed by nonsense.
    for (std::string_view bytes : {std::string_view(""), std::string_view("not a plist"),
                                   std::string_view("<?xml version=\"1.0\"?><plist><dict><key>a"),
                                   std::string_view("bplist00\x01\x02garbage")}) {
        EXPECT_FALSE(plist::parse(bytes).has_value()) << bytes;
    }
}

TEST(PropertyList, TypedReadsConvertOnlyBetweenNumbers) {
    const plist::Value i(7), r(2.75), b(true), s("7"), a(plist::Array{"x", "y"}),
        mixed(plist::Array{"x", 1});
    EXPECT_EQ(i.toReal(), 7.0);
    // The fraction is cut off towards zero: 2.75 gives 2, and -2.75 below gives -2, where rounding
    // down would give -3.
    EXPECT_EQ(r.toInteger(), 2);
    EXPECT_EQ(plist::Value(-2.75).toInteger(), -2);
    // 1e300 lies far outside the 64-bit integer range, so the read gives no value instead of an
    // overflowed one.
    EXPECT_FALSE(plist::Value(1e300).toInteger().has_value());
    // Text is not parsed as a number, even when it holds only digits.
    EXPECT_FALSE(s.toInteger().has_value());
    EXPECT_FALSE(i.toBool().has_value());
    EXPECT_FALSE(b.toInteger().has_value());
    EXPECT_FALSE(i.toString().has_value());
    EXPECT_EQ(a.toStringArray(), (std::vector<std::string>{"x", "y"}));
    // One element that is not a string refuses the whole array; it is not skipped to return a
    // shorter list.
    EXPECT_FALSE(mixed.toStringArray().has_value());
    // Looking up a key in something other than a dictionary gives null.
    EXPECT_EQ(i.find("x"), nullptr);
}

TEST(PropertyList, AtomicWriteReplacesTheFileAndLeavesNothingBehind) {
    test::TempDir dir;
    auto file = dir / "sub" / "folder" / "settings.plist"; // folders are made as needed
    ASSERT_TRUE(plist::writeFileAtomically(file, plist::Value(sample())));
    // 0640 differs from the 0600 a new file gets, so the check below can tell a kept mode from a
    // fresh one.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(plist::writeFileAtomically(file, plist::Value(plist::Dict{{"Only", 1}})));
    EXPECT_EQ(plist::readFile(file), plist::Value(plist::Dict{{"Only", 1}}));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u); // an existing file's mode is kept
    // Counts what lies beside the file: a leftover temporary file would make it two.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(PropertyList, AStateFileIsTheUsersAloneWhateverTheUmask) {
    test::TempDir dir;
    // With the umask cleared, the modes seen below come from the writer alone. The umask belongs
    // to the whole process, so it is restored before the first assertion, which could leave the
    // test early.
    const mode_t before = ::umask(0);
    const auto fresh = dir / "fresh.plist";
    const auto shared = dir / "shared.plist";
    const bool wrote = plist::writeFileAtomically(fresh, plist::Value(sample()));
    std::ofstream(shared) << "x";
    ::chmod(shared.c_str(), 0666);
    const bool rewrote = plist::writeFileAtomically(shared, plist::Value(sample()));
    ::umask(before);
    ASSERT_TRUE(wrote && rewrote);
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    // The file had 0666: the write bits of group and others are dropped and their read bits stay,
    // which gives 0644.
    EXPECT_EQ(st.st_mode & 0777, 0644u); // never writable by others
}

TEST(PropertyList, AtomicWriteThroughALinkUpdatesItsTarget) {
    test::TempDir dir;
    fs::create_directory(dir / "dotfiles");
    auto target = dir / "dotfiles" / "real.plist";
    ASSERT_TRUE(plist::writeFileAtomically(target, plist::Value(plist::Dict{{"A", 1}})));
    fs::create_symlink(target, dir / "link.plist");
    ASSERT_TRUE(
        plist::writeFileAtomically(dir / "link.plist", plist::Value(plist::Dict{{"A", 2}})));
    // Renaming a new file over the link's own path would turn the link into a plain file, so the
    // write has to land on the target.
    EXPECT_TRUE(fs::is_symlink(dir / "link.plist"));
    EXPECT_EQ(plist::readFile(target)->find("A")->toInteger(), 2);
}

TEST(PropertyList, AFailedWriteKeepsTheOldFile) {
    test::TempDir dir;
    auto file = dir / "settings.plist";
    ASSERT_TRUE(plist::writeFileAtomically(file, plist::Value(plist::Dict{{"A", 1}})));
    const std::string before = slurp(file);
    // A folder standing where the file should be renamed: the write cannot succeed.
    fs::create_directory(dir / "blocked.plist");
    // Makes the blocking folder non-empty, so it could not be cleared away by a plain rmdir
    // either.
    fs::create_directory(dir / "blocked.plist" / "inside");
    EXPECT_FALSE(plist::writeFileAtomically(dir / "blocked.plist", plist::Value(plist::Dict{})));
    EXPECT_EQ(slurp(file), before);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
        ++entries;
    // The two are settings.plist and the blocked.plist folder.
    EXPECT_EQ(entries, 2u); // no temporary file left behind
}

namespace {

// A binary property list of one dictionary {key: value}, both written as UTF-16 strings.
std::string binaryDictOfUtf16(std::u16string key, std::u16string value) {
    auto utf16 = [](const std::u16string& text) {
        // The high half of the marker byte says UTF-16 string and the low half counts its 16-bit
        // units, not bytes: three units give 0x63. A low half of 15 would mean that a separate
        // length follows, so the text must stay below 15 units.
        std::string object(1, static_cast<char>(0x60 | text.size()));
        for (char16_t u : text) {
            // Binary property lists store their numbers and UTF-16 units with the high byte first.
            object += static_cast<char>(u >> 8);
            object += static_cast<char>(u & 0xff);
        }
        return object;
    };
    std::string bin = "bplist00";
    std::vector<unsigned char> offsets;
    // Each offset is noted just before its object is appended. With a key and a value of three
    // units each, the objects start at 8, 11 and 18 and the table at 25. Offsets are a single byte
    // here, so the whole list must stay under 256 bytes.
    offsets.push_back(static_cast<unsigned char>(bin.size()));
    bin += "\xD1\x01\x02"; // a dictionary of one entry: key object 1, value object 2
    offsets.push_back(static_cast<unsigned char>(bin.size()));
    bin += utf16(key);
    offsets.push_back(static_cast<unsigned char>(bin.size()));
    bin += utf16(value);
    const auto table = static_cast<unsigned char>(bin.size());
    for (unsigned char o : offsets)
        bin += static_cast<char>(o);
    // The last 32 bytes describe the rest: byte 6 is the width of an offset, byte 7 the width of
    // an object reference, and then come three 8-byte numbers, the object count, the top object
    // and the table's position. Small values need only the last byte of each, and the top object
    // stays 0, the dictionary.
    std::string trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = 3;
    trailer[31] = static_cast<char>(table);
    return bin + trailer;
}

} // namespace

TEST(PropertyList, TextWithANulByteIsDamageNotAnAbort) {
    using namespace std::string_literals;
    // Each of these made libplist assert and abort the whole program.
    const std::string cases[] = {
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>a\0b</string></plist>"s,
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a\0b</key>"
        "<string>x</string></dict></plist>"s,
        binaryDictOfUtf16(u"k\u00e9\0y"s, u"v"s),
        binaryDictOfUtf16(u"k"s, u"v\u00e9\0w"s),
    };
    // The s suffix on the literals keeps the bytes after the NUL; without it the strings would end
    // there and test something else.
    for (const auto& bytes : cases)
        EXPECT_FALSE(plist::parse(bytes).has_value());
    // The same shapes without the NUL are read.
    auto good = plist::parse(binaryDictOfUtf16(u"k\u00e9y", u"v\u00e9w"));
    ASSERT_TRUE(good.has_value());
    // The UTF-16 unit 00E9 comes back as the UTF-8 bytes C3 A9.
    EXPECT_EQ(good->find("k\xC3\xA9y")->toString(), "v\xC3\xA9w");
}

TEST(PropertyList, DatesKeepTheirInstantAcrossTheWholeCalendar) {
    // 1933 to 2068 used to be all that survived a write (32-bit seconds since 2001).
    const double cases[] = {
        -62135596800.0, // 0001-01-01
        -30636384833.0, // 0999-03-04 05:06:07, written with a four-digit year
        -2208988800.0,  // 1900-01-01
        0.0,            // 1970
        1700000000.0,   // 2023
        4102444800.0,   // 2100-01-01
        253402300799.0, // 9999-12-31 23:59:59
    };
    for (double seconds : cases) {
        SCOPED_TRACE(seconds);
        const std::string xml = plist::toXml(plist::Value(plist::Date{seconds}));
        auto back = plist::parse(xml);
        ASSERT_TRUE(back.has_value()) << xml;
        ASSERT_TRUE(back->is<plist::Date>()) << xml;
        // Exact comparison of doubles works because each case is a whole number of seconds far
        // below 2^53.
        EXPECT_EQ(back->get<plist::Date>()->secondsSince1970, seconds) << xml;
    }
    // Beyond the four-digit years a date is held at the limit, never wrapped around.
    auto far = plist::parse(plist::toXml(plist::Value(plist::Date{1e15})));
    ASSERT_TRUE(far.has_value());
    // 1e15 seconds lies millions of years ahead, so it comes back as the last second of the year
    // 9999.
    EXPECT_EQ(far->get<plist::Date>()->secondsSince1970, 253402300799.0);
}

TEST(PropertyList, ABinaryDateThatIsNoNumberIsRefused) {
    std::string bin = "bplist00\x33\x7f\xf8\0\0\0\0\0\0\x08"; // a NaN date
    std::string trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = 1;
    trailer[31] = 17;
    EXPECT_FALSE(plist::parse(bin + trailer).has_value());
}

TEST(PropertyList, ADamagedFileIsMovedAsideUnderADatedName) {
    test::TempDir dir;
    const fs::path file = dir / "history.plist";
    std::ofstream(file) << "first";
    const fs::path first = plist::moveDamagedFileAside(file);
    ASSERT_FALSE(first.empty());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(first.filename().string().starts_with("history.plist.damaged-"));
    EXPECT_EQ(slurp(first), "first");

    std::ofstream(file) << "second";
    // The file was recreated under the same name right away, so the two moves may fall within the
    // same second; the new names must differ all the same.
    const fs::path second = plist::moveDamagedFileAside(file);
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, first);
    EXPECT_EQ(slurp(first), "first"); // an earlier copy is never replaced
    EXPECT_EQ(slurp(second), "second");

    // With no file to move, the returned path is empty.
    EXPECT_TRUE(plist::moveDamagedFileAside(dir / "missing.plist").empty());
}

namespace {

// Writes the lowest `bytes` bytes of the value, highest first: 260 in four bytes becomes 00 00 01
// 04.
void appendBigEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

// A binary property list of `count` arrays; array i holds the objects `refs(i)` names.
std::string binaryArrays(std::size_t count,
                         const std::function<std::vector<std::uint64_t>(std::size_t)>& refs) {
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (std::size_t i = 0; i < count; ++i) {
        // An array with one reference takes five bytes, so in the "deep" case below array i starts
        // at 8 + 5 * i. The table then begins at 1,000,004, which is why offsets are four bytes
        // wide.
        offsets.push_back(out.size());
        const auto held = refs(i);
        // The low half of the marker holds the element count, so refs() must return fewer than 15
        // references.
        out.push_back(char(0xA0 | held.size()));
        for (std::uint64_t ref : held)
            appendBigEndian(out, ref, 4);
    }
    // Taken before the offsets are appended, since the trailer must point at the start of the
    // table.
    const std::uint64_t table = out.size();
    for (std::uint64_t offset : offsets)
        appendBigEndian(out, offset, 4);
    // These six bytes, the two widths and the three 8-byte numbers add up to the 32 bytes of the
    // trailer.
    out.append(6, '\0');
    out.push_back(4); // offset size
    out.push_back(4); // reference size
    appendBigEndian(out, count, 8);
    appendBigEndian(out, 0, 8); // the top object
    appendBigEndian(out, table, 8);
    return out;
}

} // namespace

TEST(PropertyList, BinaryNestingThatWouldOverflowTheStackIsDamage) {
    // The readable field is the expected outcome, and the name only labels a failure.
    struct Case {
        const char* name;
        std::size_t count;
        std::function<std::vector<std::uint64_t>(std::size_t)> refs;
        bool readable;
    };
    const Case cases[] = {
        // 200,000 arrays, each inside the one before: the stack of libplist's reader overflows.
        {"deep", 200000,
         [](std::size_t i) { return i + 1 < 200000 ? std::vector<std::uint64_t>{i + 1}
                                                   : std::vector<std::uint64_t>{}; },
         false},
        // An array that holds itself.
        {"loop", 2, [](std::size_t i) { return std::vector<std::uint64_t>{i == 0 ? 1u : 0u}; },
         false},
        // 40 arrays, each holding the next twice: a tree of 2^40 nodes from 40 objects.
        {"shared", 40,
         [](std::size_t i) { return i + 1 < 40 ? std::vector<std::uint64_t>{i + 1, i + 1}
                                               : std::vector<std::uint64_t>{}; },
         false},
        // Nesting and sharing within reason are read as before.
        {"fine", 100,
         [](std::size_t i) { return i + 1 < 100 ? std::vector<std::uint64_t>{i + 1}
                                                : std::vector<std::uint64_t>{}; },
         true},
        {"shallow", 10,
         [](std::size_t i) { return i + 1 < 10 ? std::vector<std::uint64_t>{i + 1, i + 1}
                                               : std::vector<std::uint64_t>{}; },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two readable cases mark what a limit in parse() must still let through: 100 levels
        // of nesting, and sharing that unfolds 10 objects into 1 + 2 + ... + 512 = 1,023 nodes.
        EXPECT_EQ(plist::parse(binaryArrays(c.count, c.refs)).has_value(), c.readable);
    }
}
