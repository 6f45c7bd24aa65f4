// SPDX-License-Identifier: GPL-3.0-or-later
// ID3v2.3 tags for the MP3 files made by lame: text frames only, each in UTF-16 with a
// byte-order mark (little-endian), no padding, no extended header, no footer. An existing tag in
// a file is neither read nor removed; a new one is put in front of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

class ID3v2Helper {
  public:
    using Bytes = std::vector<std::uint8_t>;
    // Frame ID (four characters, e.g. "TIT2") to its text (UTF-8).
    using FrameTexts = std::map<std::string, std::string, std::less<>>;

    // The complete tag: the 10-byte header and one text frame per entry, in the map's order.
    static Bytes createTagForDictionary(const FrameTexts& frames);

    // Puts `tag` in front of the file's content, in place: the content is moved towards the end
    // from its last 32 KiB block backwards through one fixed buffer, so memory use does not grow
    // with the file. False when the file cannot be opened or sought, or on a read or write
    // error (a failure during the move can leave the file partly moved).
    static bool insertTagAtStartOfFile(const std::filesystem::path& file, const Bytes& tag);

    // One frame: ID, size N (text bytes + 3, plain 32-bit), flags 0, encoding 1, the UTF-16LE
    // text with its byte-order mark FF FE, and the terminator 00 00.
    static Bytes _create230FrameWithID(std::string_view frameId, std::string_view text);

    // The four sync-safe bytes (seven bits each, bits 28-31 dropped), packed so that the value as
    // stored in memory holds them most significant first.
    static std::uint32_t _convertIntToSyncSafeInt(std::uint32_t value);

    static constexpr std::size_t kMoveBlockSize = 0x8000;

    ID3v2Helper() = delete;
};

} // namespace snq
