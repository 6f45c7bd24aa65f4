// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ID3v2Helper.h"

#include "platform/core/UniqueFd.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snq {
namespace {

// Builds an ID3v2.3 tag in memory and pushes it in front of a file's content.
// createTagForDictionary turns each text into a frame, joins the frames into a body and only then
// writes the header, because the header holds the body's size. Frame sizes are plain big-endian
// numbers, whereas the tag size is sync-safe, so the two need different encoders.
// insertTagAtStartOfFile takes the finished bytes as they are and must move the old content before
// it writes them.
void appendBigEndian32(ID3v2Helper::Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// UTF-8 to UTF-16 code units. Malformed sequences become U+FFFD rather than being dropped, so
// the text keeps its length and shape.
std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    while (i < text.size()) {
        unsigned char lead = byte(i);
        // A sequence that fails a test below keeps these two defaults: one U+FFFD is emitted and
        // only the lead byte is skipped. The bytes after it are then judged as leads themselves.
        char32_t cp = 0xFFFD;
        std::size_t length = 1;
        if (lead < 0x80) {
            cp = lead;
        } else {
            // Lead bytes C2-DF, E0-EF, F0-F4 start 2-, 3- and 4-byte sequences; others are invalid.
            std::size_t extra = lead >= 0xC2 && lead <= 0xDF   ? 1
                                : lead >= 0xE0 && lead <= 0xEF ? 2
                                : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                               : 0;
            if (extra > 0) {
                // The shifted mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for one,
                // two or three continuation bytes.
                char32_t value = lead & (0x3F >> extra);
                bool ok = true;
                for (std::size_t k = 1; k <= extra; ++k) {
                    if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) {
                        ok = false;
                        break;
                    }
                    value = (value << 6) | (byte(i + k) & 0x3F);
                }
                // Two-byte sequences need no overlong test, since the leads C0 and C1 were refused
                // above.
                bool overlong = (extra == 2 && value < 0x800) || (extra == 3 && value < 0x10000);
                bool invalid = value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF);
                if (ok && !overlong && !invalid) {
                    cp = value;
                    length = extra + 1;
                }
            }
        }
        // Code points above U+FFFF take two units. U+1F600 less 0x10000 is 0xF600, which splits
        // into D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return out;
}

} // namespace

// Seven bits go into each byte, so no byte has its top bit set: 257 becomes 00 00 02 01. The cast
// keeps that memory order on any host, so the result is to be copied out as bytes, not used as a
// number.
std::uint32_t ID3v2Helper::_convertIntToSyncSafeInt(std::uint32_t value) {
    std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>((value >> 21) & 0x7F),
                                      static_cast<std::uint8_t>((value >> 14) & 0x7F),
                                      static_cast<std::uint8_t>((value >> 7) & 0x7F),
                                      static_cast<std::uint8_t>(value & 0x7F)};
    return std::bit_cast<std::uint32_t>(bytes);
}

ID3v2Helper::Bytes ID3v2Helper::_create230FrameWithID(std::string_view frameId,
                                                      std::string_view text) {
    std::u16string units = utf8ToUtf16(text);
    // Byte-order mark FF FE, then the code units little-endian.
    const std::uint32_t textBytes = 2 + 2 * static_cast<std::uint32_t>(units.size());
    // The 3 covers the encoding byte and the two-byte terminator. "Hi" gives 2 + 4 = 6 text bytes,
    // so n is 9 and the whole frame takes 19 bytes.
    const std::uint32_t n = textBytes + 3;
    Bytes frame;
    frame.reserve(10 + n);
    // A short ID is padded with spaces and a long one is cut, which keeps the frame header at ten
    // bytes.
    for (std::size_t i = 0; i < 4; ++i)
        frame.push_back(i < frameId.size() ? static_cast<std::uint8_t>(frameId[i]) : ' ');
    appendBigEndian32(frame, n);
    frame.push_back(0x00);
    frame.push_back(0x00);
    frame.push_back(0x01);
    frame.push_back(0xFF);
    frame.push_back(0xFE);
    for (char16_t unit : units) {
        frame.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        frame.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    frame.push_back(0x00);
    frame.push_back(0x00);
    return frame;
}

ID3v2Helper::Bytes ID3v2Helper::createTagForDictionary(const FrameTexts& frames) {
    Bytes body;
    for (const auto& [id, text] : frames) {
        Bytes frame = _create230FrameWithID(id, text);
        body.insert(body.end(), frame.begin(), frame.end());
    }
    Bytes tag{'I', 'D', '3', 0x03, 0x00, 0x00};
    // The size counts the frames only, not the ten header bytes in front of them.
    std::uint32_t syncSafe = _convertIntToSyncSafeInt(static_cast<std::uint32_t>(body.size()));
    std::uint8_t sizeBytes[4];
    std::memcpy(sizeBytes, &syncSafe, 4);
    tag.insert(tag.end(), sizeBytes, sizeBytes + 4);
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

bool ID3v2Helper::insertTagAtStartOfFile(const std::filesystem::path& file, const Bytes& tag) {
    UniqueFd fd = UniqueFd::open(file, O_RDWR);
    if (!fd)
        return false;
    const off_t size = ::lseek(fd.get(), 0, SEEK_END);
    if (size < 0)
        return false;
    const off_t shift = static_cast<off_t>(tag.size());

    // The one buffer of the move; the content goes L bytes further, last block first, so that
    // no byte is overwritten before it has been read.
    std::array<std::uint8_t, kMoveBlockSize> buffer;
    // A file of 70000 bytes moves in blocks starting at 37232, 4464 and 0, the last one 4464 bytes
    // long. An empty file skips the loop and simply receives the tag.
    off_t end = size;
    while (end > 0) {
        const off_t block = static_cast<off_t>(kMoveBlockSize);
        const off_t start = end > block ? end - block : 0;
        const std::size_t length = static_cast<std::size_t>(end - start);
        if (fd.preadFull(buffer.data(), length, start) != static_cast<ssize_t>(length))
            return false;
        if (!fd.pwriteAll(buffer.data(), length, start + shift))
            return false;
        end = start;
    }
    // The tag is written last, since its place at offset 0 holds content until the move is
    // finished.
    if (!fd.pwriteAll(tag.data(), tag.size(), 0))
        return false;
    // A late write error can show only in close.
    return fd.close();
}

} // namespace snq
