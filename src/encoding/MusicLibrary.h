// SPDX-License-Identifier: GPL-3.0-or-later
// The seam between encoding and the music library (playlists, conversions and tagging of files
// the library converts). The library's script is not connected yet: adding to a playlist
// answers success without doing anything, and the operations that need the library's own
// work answer kNotConnected. Every call logs that the library is not connected.
// Called on the encoder pool's worker thread (and showConvertingSongs on a cancelling thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace snq {

class MusicLibrary {
  public:
    // Status of an operation that needs the library's script, which is not there (as for a
    // missing file: fnfErr).
    static constexpr std::int32_t kNotConnected = -43;

    // The arguments of the library's "tagmusicfile" handler.
    struct TagMusicFileArgs {
        std::filesystem::path file;
        std::string playlist; // empty: the file is not taken into a playlist
        std::string title, album, artist, composer, comment;
        std::int64_t trackNumber = 0;
        std::int64_t year = 0;
        std::string genre;
    };

    // Whether a library is there to take files; until it is, nothing may be deleted on the
    // grounds that the library keeps its own copy.
    static bool isConnected();

    // "addtouserplaylist": 0 when the file was added.
    static std::int32_t addToUserPlaylist(const std::filesystem::path& file,
                                          const std::string& playlist);
    // "tagmusicfile": 0 when the tags were written.
    static std::int32_t tagMusicFile(const TagMusicFileArgs& args);
    // "itunesencoder": converts the file with the named encoder; 0 on success.
    static std::int32_t convert(const std::filesystem::path& file, const std::string& playlist,
                                bool deleteSource, const std::string& encoderName,
                                bool bookmarkable);
    // "showconvertingsongs": true when the handler ran.
    static bool showConvertingSongs();
    // Whether the library can play Ogg Vorbis files (decides whether Ogg results go to a playlist).
    static bool canPlayOggVorbis();

    MusicLibrary() = delete;
};

} // namespace snq
