// SPDX-License-Identifier: GPL-3.0-or-later
// The descriptive tags of a music file, read and written with TagLib: MP3 (ID3v2), MPEG-4,
// AIFF (its ID3 chunk), Ogg Vorbis and FLAC, chosen by the file's extension. Writing replaces
// the eight fields below and keeps every other tag of the file; an empty text or a zero number
// removes its field. Safe from any thread, one file at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace snq {

struct MusicTags {
    std::string title, album, artist, composer, comment, genre;
    std::int64_t track = 0;
    std::int64_t year = 0;
};

class MusicFileTags {
  public:
    // False, with `error` saying why, when the file cannot be opened as one of the formats above
    // or the tags cannot be saved.
    static bool write(const std::filesystem::path& file, const MusicTags& tags,
                      std::string* error = nullptr);

    struct Contents {
        MusicTags tags;
        int seconds = -1; // playing time; -1 when unknown
    };
    static std::optional<Contents> read(const std::filesystem::path& file,
                                        std::string* error = nullptr);

    MusicFileTags() = delete;
};

} // namespace snq
