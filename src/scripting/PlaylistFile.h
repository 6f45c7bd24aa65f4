// SPDX-License-Identifier: GPL-3.0-or-later
// The music library's playlists: extended M3U files in UTF-8 ("#EXTM3U", an "#EXTINF:<seconds>,
// <artist> - <title>" line before each entry, absolute paths). Adding an entry rewrites the file
// as a transaction under an exclusive lock on its folder, so that threads and processes adding
// at the same time lose nothing; a file listed already is not added again. A playlist that is
// not UTF-8 text, or a folder in its place, is left exactly as it is. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace snq {

class PlaylistFile {
  public:
    struct Entry {
        std::filesystem::path file; // absolute
        int seconds = -1;           // -1: unknown
        std::string artist = {};
        std::string title = {}; // empty: the file's name without extension
    };

    enum class Outcome { Added, AlreadyListed, Failed };

    // Adds the entry to the playlist at `playlist`, whose folder must exist; the file is created
    // when missing. Failed, with `error` saying why, leaves the playlist untouched.
    static Outcome add(const std::filesystem::path& playlist, const Entry& entry,
                       std::string* error = nullptr);

    // The paths a playlist lists, in order; nullopt when it cannot be read as UTF-8 text.
    static std::optional<std::vector<std::string>> entries(const std::filesystem::path& playlist,
                                                           std::string* error = nullptr);

    PlaylistFile() = delete;
};

} // namespace snq
