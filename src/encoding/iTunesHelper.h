// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the descriptive tags of a finished recording into its output file and hands files to
// the music library. By encoder code: 0 MPEG-4 metadata (TagLib), 3 an ID3v2.3 tag put in front
// of the MP3, 4 vorbiscomment, 6 metaflac; other codes go to the music library. Runs on the
// encoder pool's worker thread and blocks it until the tool has finished.
#pragma once

#include "platform/core/PropertyList.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace snq {

class Defaults;

class iTunesHelper {
  public:
    // Reads the user defaults of the process.
    static iTunesHelper& sharedInstance();
    explicit iTunesHelper(const Defaults& defaults);

    // 0 when the file at RecordingTagFilePathKey was tagged (or there was nothing to do);
    // non-zero on failure.
    std::int32_t tagJob(const plist::Dict& job) const;
    // 0 when the file was added to the "Sonquill" playlist.
    std::int32_t addToPlaylist(const plist::Dict& job) const;
    bool showConvertingSongs() const;

    // The Vorbis comment / FLAC tag text: ALBUM, ARTIST, TITLE, TRACKNUMBER and GENRE lines.
    // Line breaks inside a value are folded into spaces: each line is one field, so a value
    // must not be able to add another.
    static std::string vorbisCommentText(std::string_view album, std::string_view artist,
                                         std::string_view title, std::int64_t trackNumber);

  private:
    bool addToPlaylistDecision(const plist::Dict& job) const;
    // iTunesAddToPlaylistAndDelete: the program's file goes once the library holds a copy of
    // its own (`libraryFile`); the only copy of a recording is never deleted.
    void deleteIfTakenByLibrary(const plist::Dict& job,
                                const std::filesystem::path& libraryFile) const;

    const Defaults& defaults_;
};

} // namespace snq
