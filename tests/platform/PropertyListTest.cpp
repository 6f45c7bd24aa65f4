// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PropertyList.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <plist/plist.h>
#include <sys/stat.h>

using namespace snq;
namespace fs = std::filesystem;

namespace {

// Holds one value of each kind, with edge cases among them. 9007199254740993 is 2^53 + 1, which a
// double cannot hold: passing through one would turn it into 9007199254740992.
plist::Dict sample() {
    // Mixes UTF-8 letters with characters that XML has to escape; the empty string must come back
    // as a string too.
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

// Reads raw bytes without newline conversion, so that two readings can be compared exactly.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(PropertyList, XmlRoundTripKeepsEveryTypeAndValue) {
    plist::Value original(sample());
    std::string xml = plist::toXml(original);
    EXPECT_NE(xml.find("<plist"), std::string::npos);
    // The sign must survive in the text: written as unsigned 64-bit, -1 would read
    // 18446744073709551615.
    EXPECT_NE(xml.find("<integer>-1</integer>"), std::string::npos) << xml;
    auto parsed = plist::parse(xml);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, original);
    // Reals stay reals even when whole, integers stay integers.
    EXPECT_TRUE(parsed->find("Quality")->is<double>());
    EXPECT_TRUE(parsed->find("Count")->is<std::int64_t>());
}

TEST(PropertyList, BinaryFilesAreReadToo) {
    // Built with libplist directly, so the reader is tested on data that the plist wrapper did not
    // write.
    plist_t dict = plist_new_dict();
    // The dictionary takes over the new node, so freeing dict below frees its items as well.
    plist_dict_set_item(dict, "Encoder", plist_new_uint(3));
    plist_dict_set_item(dict, "HomePage", plist_new_string("http://localhost/"));
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bin, &length);
    plist_free(dict);
    // The length has to be passed along, since binary data may contain zero bytes.
    auto parsed = plist::parse(std::string_view(bin, length));
    // Freed before the values are read, so the parsed value must not point into this buffer.
    plist_to_bin_free(bin);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->find("Encoder")->toInteger(), 3);
    EXPECT_EQ(parsed->find("HomePage")->toString(), "http://localhost/");
}

TEST(PropertyList, WhatIsNotAPropertyListIsRefused) {
    // Empty input, plain text, XML cut off inside a key, and the binary signature followed by a
    // broken body.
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
    // Conversion cuts towards zero: 2.75 gives 2 and -2.75 gives -2, where rounding down would
    // give -3.
    EXPECT_EQ(r.toInteger(), 2);
    EXPECT_EQ(plist::Value(-2.75).toInteger(), -2);
    // Far beyond the 64-bit integer range of about 9.2e18, so there is no value rather than a
    // wrong one.
    EXPECT_FALSE(plist::Value(1e300).toInteger().has_value());
    // Text is not parsed as a number, and the next two lines keep booleans and numbers apart in
    // both directions.
    EXPECT_FALSE(s.toInteger().has_value());
    EXPECT_FALSE(i.toBool().has_value());
    EXPECT_FALSE(b.toInteger().has_value());
    EXPECT_FALSE(i.toString().has_value());
    EXPECT_EQ(a.toStringArray(), (std::vector<std::string>{"x", "y"}));
    // One element that is not a string refuses the whole array; "x" is not returned alone.
    EXPECT_FALSE(mixed.toStringArray().has_value());
    // Looking up a key in something other than a dictionary gives a null pointer.
    EXPECT_EQ(i.find("x"), nullptr);
}

TEST(PropertyList, AtomicWriteReplacesTheFileAndLeavesNothingBehind) {
    test::TempDir dir;
    auto file = dir / "sub" / "folder" / "settings.plist"; // folders are made as needed
    ASSERT_TRUE(plist::writeFileAtomically(file, plist::Value(sample())));
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(plist::writeFileAtomically(file, plist::Value(plist::Dict{{"Only", 1}})));
    EXPECT_EQ(plist::readFile(file), plist::Value(plist::Dict{{"Only", 1}}));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0640u); // an existing file's mode is kept
    // Counts everything beside the file, so a leftover temporary file would make it two.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(PropertyList, AtomicWriteThroughALinkUpdatesItsTarget) {
    test::TempDir dir;
    fs::create_directory(dir / "dotfiles");
    auto target = dir / "dotfiles" / "real.plist";
    ASSERT_TRUE(plist::writeFileAtomically(target, plist::Value(plist::Dict{{"A", 1}})));
    fs::create_symlink(target, dir / "link.plist");
    // Renaming a new file over the link would replace the link itself. The checks below want both:
    // the link still a link, and the new value in its target.
    ASSERT_TRUE(
        plist::writeFileAtomically(dir / "link.plist", plist::Value(plist::Dict{{"A", 2}})));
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
    // Keeps the folder from being empty, so that it cannot be cleared away by a simple removal.
    fs::create_directory(dir / "blocked.plist" / "inside");
    EXPECT_FALSE(plist::writeFileAtomically(dir / "blocked.plist", plist::Value(plist::Dict{})));
    EXPECT_EQ(slurp(file), before);
    // Only the top level is listed: settings.plist and blocked.plist make two, and the folder
    // inside is not counted.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 2u); // no temporary file left behind
}
