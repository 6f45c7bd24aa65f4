// SPDX-License-Identifier: GPL-3.0-or-later
// The seam between encoding and the music library: conversions, tags and playlists done by the
// handlers of the script library "iTunesMP3Encoder", run through RunCompiledScript. Every
// failure answers the runner's status and leaves a log line saying what went wrong.
// Called on the encoder pool's worker thread (and showConvertingSongs on a cancelling thread);
// calls on different threads share nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace snq {

class ScriptCancellation;

class MusicLibrary {
  public:
    static constexpr const char* kScriptName = "iTunesMP3Encoder";
    // Posted (object: the instance ID) by "showconvertingsongs"; the instance brings its
    // encoding progress window to the front.
    static constexpr const char* kShowConvertingSongsNotification = "SNQShowConvertingSongs";

    // The arguments of the library's "tagmusicfile" handler.
    struct TagMusicFileArgs {
        std::filesystem::path file;
        std::string playlist; // empty: the file is not taken into a playlist
        std::string title, album, artist, composer, comment;
        std::int64_t trackNumber = 0;
        std::int64_t year = 0;
        std::string genre;
    };

    // "addtouserplaylist": 0 when the file was taken into the library and listed in the
    // playlist. `libraryFile` receives the file the library lists: the file itself, or the
    // library's own copy of it.
    static std::int32_t addToUserPlaylist(const std::filesystem::path& file,
                                          const std::string& playlist,
                                          std::filesystem::path* libraryFile = nullptr);
    // "tagmusicfile": 0 when the tags were written (and, with a playlist, the file listed;
    // `libraryFile` as above, empty without a playlist).
    static std::int32_t tagMusicFile(const TagMusicFileArgs& args,
                                     std::filesystem::path* libraryFile = nullptr);
    // "itunesencoder": converts the file with the named encoder ("MP3 Encoder", "AAC Encoder",
    // "Lossless Encoder") into a file beside it; 0 on success. A cancel through `cancellation`
    // stops the conversion, which then fails.
    static std::int32_t convert(const std::filesystem::path& file, const std::string& playlist,
                                bool deleteSource, const std::string& encoderName,
                                bool bookmarkable, ScriptCancellation* cancellation = nullptr);
    // "showconvertingsongs": true when the handler ran.
    static bool showConvertingSongs();
    // Whether the library can play Ogg Vorbis files (decides whether Ogg results go to a playlist).
    static bool canPlayOggVorbis();

    // Whether `original` may be deleted once the library lists `libraryFile`: only when that is
    // a separate copy that exists, never when it is the original itself.
    static bool holdsSeparateCopy(const std::filesystem::path& original,
                                  const std::filesystem::path& libraryFile);

    MusicLibrary() = delete;
};

} // namespace snq
