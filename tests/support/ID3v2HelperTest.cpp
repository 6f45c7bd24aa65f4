// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ID3v2Helper.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

using namespace snq;
using Bytes = ID3v2Helper::Bytes;

namespace {

// Checks ID3v2Helper at two levels: the exact bytes of the tags and frames it builds, and the
// insertion of a tag in front of a file's content. The byte tests compare against literal arrays
// or frames built separately. The file tests write known content to a temporary folder, insert a
// tag, read the whole file back and compare it with the tag followed by the old content.
Bytes readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& p, const Bytes& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Content that differs at every position within a block and between blocks, so a block written
// to the wrong place or in the wrong order shows.
Bytes counterBytes(std::size_t size) {
    Bytes b(size);
    // The i * 7 part repeats every 256 bytes, and i / 251 shifts it as the position grows. Byte 0
    // is 0, while byte 32768 is 130, because 32768 * 7 is a multiple of 256 and 32768 / 251 is
    // 130.
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    return b;
}

TEST(ID3v2Helper, SingleTitleFrameIsByteExact) {
    // The tag size 0x13 is 19: a 10-byte frame header and 9 bytes of body. The body is one
    // encoding byte, two for the byte-order mark, four for "Hi" and two for the terminator, which
    // is the 0x09 in the frame header.
    const Bytes expected{0x49, 0x44, 0x33, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13,
                         0x54, 0x49, 0x54, 0x32, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00,
                         0x01, 0xFF, 0xFE, 0x48, 0x00, 0x69, 0x00, 0x00, 0x00};
    EXPECT_EQ(ID3v2Helper::createTagForDictionary({{"TIT2", "Hi"}}), expected);
}

TEST(ID3v2Helper, SyncSafeSizesAreSevenBitsPerByteMostSignificantFirst) {
    struct Case {
        std::uint32_t value;
        std::array<std::uint8_t, 4> bytes;
    };
    // 200 is 1 * 128 + 72, hence 0x01 0x48. 127 is the last value that fits one byte, and 128 the
    // first to carry into the next.
    const Case cases[] = {
        {200, {0x00, 0x00, 0x01, 0x48}},
        {0, {0x00, 0x00, 0x00, 0x00}},
        {127, {0x00, 0x00, 0x00, 0x7F}},
        {128, {0x00, 0x00, 0x01, 0x00}},
        {0x0FFFFFFF, {0x7F, 0x7F, 0x7F, 0x7F}},
        {0xF0000001, {0x00, 0x00, 0x00, 0x01}}, // bits 28-31 dropped
    };
    for (const auto& c : cases) {
        std::uint32_t packed = ID3v2Helper::_convertIntToSyncSafeInt(c.value);
        std::array<std::uint8_t, 4> inMemory;
        // Compares the bytes as they lie in memory, so the packed integer must already be in file
        // order, whatever order the host uses for integers.
        std::memcpy(inMemory.data(), &packed, 4);
        EXPECT_EQ(inMemory, c.bytes) << c.value;
    }
}

TEST(ID3v2Helper, TagHeaderCarriesTheFramesLengthAndFramesFollowInOrder) {
    // 200 bytes of frames: two frames of 15 + 2u bytes with u1 + u2 = 85 code units.
    ID3v2Helper::FrameTexts frames{{"TALB", std::string(40, 'a')}, {"TIT2", std::string(45, 'b')}};
    Bytes tag = ID3v2Helper::createTagForDictionary(frames);
    // 10 bytes of tag header and 200 of frames. The size field checked next holds 200, since the
    // header does not count itself.
    ASSERT_EQ(tag.size(), 210u);
    EXPECT_EQ(Bytes(tag.begin() + 6, tag.begin() + 10), (Bytes{0x00, 0x00, 0x01, 0x48}));
    Bytes first = ID3v2Helper::_create230FrameWithID("TALB", std::string(40, 'a'));
    Bytes second = ID3v2Helper::_create230FrameWithID("TIT2", std::string(45, 'b'));
    EXPECT_EQ(Bytes(tag.begin() + 10, tag.begin() + 10 + first.size()), first);
    // Measured from the end, so this also shows that nothing, such as padding, follows the last
    // frame.
    EXPECT_EQ(Bytes(tag.end() - second.size(), tag.end()), second);
}

TEST(ID3v2Helper, NonAsciiTextIsUtf16LittleEndianWithSurrogatesAndReplacement) {
    struct Case {
        std::string text;
        Bytes encoded; // after the byte-order mark
    };
    const Case cases[] = {
        {"\xC3\xA9", {0xE9, 0x00}},                     // é
        {"\xE2\x82\xAC", {0xAC, 0x20}},                 // €
        {"\xF0\x9F\x98\x80", {0x3D, 0xD8, 0x00, 0xDE}}, // U+1F600 as a surrogate pair
        {"a\xFF"
         "b",
         {0x61, 0x00, 0xFD, 0xFF, 0x62, 0x00}}, // invalid byte
        {"", {}},                               // mark only
    };
    for (const auto& c : cases) {
        Bytes frame = ID3v2Helper::_create230FrameWithID("TPE1", c.text);
        // The frame size counts the encoded text plus five bytes: the encoding byte, the
        // byte-order mark and the terminator. For é that is 2 + 5 = 7. Only the lowest size byte
        // is filled in, so a case must stay below 256 in total.
        Bytes expected{
            'T', 'P', 'E',  '1',  0,   0, 0, static_cast<std::uint8_t>(c.encoded.size() + 5),
            0,   0,   0x01, 0xFF, 0xFE};
        expected.insert(expected.end(), c.encoded.begin(), c.encoded.end());
        // The terminator is one UTF-16 unit, thus two zero bytes, and it is present even for the
        // empty text.
        expected.push_back(0);
        expected.push_back(0);
        EXPECT_EQ(frame, expected) << c.text;
    }
}

TEST(ID3v2Helper, InsertionMovesTheContentByExactlyTheTagLength) {
    // 100000 bytes: three full blocks and a remainder of 1696; 65536: exactly two blocks;
    // 32767/32769: around one block; 0: an empty file receives just the tag.
    ID3v2Helper::FrameTexts frames{{"TALB", std::string(65, 'x')}, {"TIT2", std::string(65, 'y')}};
    Bytes tag = ID3v2Helper::createTagForDictionary(frames);
    // 10 for the header and twice 15 + 2 * 65 = 145 for the frames. The length is no multiple of
    // the block size, so moved blocks land across block borders.
    ASSERT_EQ(tag.size(), 300u);
    test::TempDir dir;
    for (std::size_t size : {std::size_t{100000}, std::size_t{65536}, std::size_t{32767},
                             std::size_t{32769}, std::size_t{1}, std::size_t{0}}) {
        auto file = dir / ("f" + std::to_string(size) + ".mp3");
        Bytes content = counterBytes(size);
        writeFile(file, content);
        ASSERT_TRUE(ID3v2Helper::insertTagAtStartOfFile(file, tag)) << size;
        Bytes expected = tag;
        expected.insert(expected.end(), content.begin(), content.end());
        Bytes actual = readFile(file);
        // The length is asserted first, so a lost or extra piece is reported as a size and not as
        // a mere difference.
        ASSERT_EQ(actual.size(), size + 300) << size;
        // Comparing inside EXPECT_TRUE keeps a failure from printing both byte arrays.
        EXPECT_TRUE(actual == expected) << "content differs for size " << size;
    }
}

TEST(ID3v2Helper, ASecondTagGoesInFrontOfAnExistingOne) {
    test::TempDir dir;
    auto file = dir / "tagged.mp3";
    Bytes old = ID3v2Helper::createTagForDictionary({{"TIT2", "old"}});
    Bytes audio = counterBytes(5000);
    // The old tag is treated as plain content: the expected file is the new tag, the old tag and
    // the audio, with nothing merged or replaced.
    Bytes content = old;
    content.insert(content.end(), audio.begin(), audio.end());
    writeFile(file, content);
    Bytes fresh = ID3v2Helper::createTagForDictionary({{"TIT2", "new"}});
    ASSERT_TRUE(ID3v2Helper::insertTagAtStartOfFile(file, fresh));
    Bytes expected = fresh;
    expected.insert(expected.end(), content.begin(), content.end());
    EXPECT_TRUE(readFile(file) == expected);
}

TEST(ID3v2Helper, InsertionFailsForAFileThatCannotBeOpened) {
    test::TempDir dir;
    Bytes tag = ID3v2Helper::createTagForDictionary({{"TIT2", "x"}});
    // The file has to exist already: a missing path gives false, whereas an existing empty file
    // receives the tag, as the size 0 case above shows.
    EXPECT_FALSE(ID3v2Helper::insertTagAtStartOfFile(dir / "missing.mp3", tag));
    EXPECT_FALSE(ID3v2Helper::insertTagAtStartOfFile(dir.path(), tag)); // a folder
}

} // namespace
