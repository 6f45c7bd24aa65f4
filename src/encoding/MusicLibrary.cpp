// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/encoding/MusicLibrary.h"

#include "platform/Log.h"

namespace snq {

bool MusicLibrary::isConnected() {
    return false;
}

std::int32_t MusicLibrary::addToUserPlaylist(const std::filesystem::path& file,
                                             const std::string& playlist) {
    log::info("MusicLibrary: the music library is not connected; \"%s\" was not added to the "
              "playlist \"%s\"",
              file.c_str(), playlist.c_str());
    return 0;
}

std::int32_t MusicLibrary::tagMusicFile(const TagMusicFileArgs& args) {
    log::warning("MusicLibrary: the music library is not connected; cannot tag \"%s\" (status %d)",
                 args.file.c_str(), kNotConnected);
    return kNotConnected;
}

std::int32_t MusicLibrary::convert(const std::filesystem::path& file, const std::string&, bool,
                                   const std::string& encoderName, bool) {
    log::error("MusicLibrary: the music library is not connected; cannot convert \"%s\" with %s "
               "(status %d)",
               file.c_str(), encoderName.c_str(), kNotConnected);
    return kNotConnected;
}

bool MusicLibrary::showConvertingSongs() {
    log::warning("MusicLibrary: the music library is not connected; no converting songs to show");
    return false;
}

// The players of this platform play Ogg Vorbis without a plug-in of their own.
bool MusicLibrary::canPlayOggVorbis() {
    return true;
}

} // namespace snq
