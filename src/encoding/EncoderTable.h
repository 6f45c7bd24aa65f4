// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder codes and what each one means, in one place: the value of the user default
// Encoder, of the job key RecordingJobEncoderKey and of the recording pane's menu tags. The
// pool, the jobs, real-time encoding, tagging and recording control read their facts from here.
#pragma once

#include "platform/core/PreferenceKeys.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace snq {

// Stored as a plain integer; a value outside the table is possible (an old or damaged setting)
// and means "no encoder" everywhere.
enum class EncoderCode : std::int64_t {
    MP4AAC = 0,        // the AAC export helper
    ITunesMP3 = 1,     // converted by the music library
    AIFF = 2,          // the recording itself
    LameMP3 = 3,       // lame
    OggVorbis = 4,     // oggenc
    ThreeGPP = 5,      // the AAC export helper
    FLAC = 6,          // flac
    AppleLossless = 7, // converted by the music library
    ITunesAAC = 8,     // converted by the music library
};

// How a queued job of a code is turned into its result when it was not encoded while recording.
enum class EncodePath {
    Helper,       // the AAC export helper program, file mode
    MusicLibrary, // converted by the music library
    CommandLine,  // lame, oggenc or flac, file to file
    KeepAIFF,     // the recording is the result
};

struct EncoderInfo {
    EncoderCode code;
    std::string_view title;     // the menu title
    std::string_view extension; // of the output file
    EncodePath path;
    bool realTime;             // can also be encoded while recording
    bool bookmarkableAAC;      // the job carries the BookmarkableMP4AAC setting
    const char* tagPreference; // the user default that says whether to tag; null: never tagged
    std::string_view libraryEncoder; // EncodePath::MusicLibrary: the library's encoder name
};

inline constexpr std::array<EncoderInfo, 9> kEncoders{{
    {EncoderCode::MP4AAC, "MP4 (AAC)", "m4a", EncodePath::Helper, true, true,
     prefkey::kITunesTaggingMP4, ""},
    {EncoderCode::ITunesMP3, "MP3 (iTunes)", "mp3", EncodePath::MusicLibrary, false, false,
     prefkey::kITunesTaggingMP3, "MP3 Encoder"},
    {EncoderCode::AIFF, "AIFF", "aiff", EncodePath::KeepAIFF, false, false,
     prefkey::kITunesTaggingAIFF, ""},
    {EncoderCode::LameMP3, "MP3 (LAME)", "mp3", EncodePath::CommandLine, true, false,
     prefkey::kITunesTaggingMP3, ""},
    {EncoderCode::OggVorbis, "Ogg Vorbis", "ogg", EncodePath::CommandLine, true, false,
     prefkey::kTaggingVorbis, ""},
    {EncoderCode::ThreeGPP, "3GPP", "3gpp", EncodePath::Helper, false, false, nullptr, ""},
    {EncoderCode::FLAC, "FLAC", "flac", EncodePath::CommandLine, true, false, prefkey::kTaggingFlac,
     ""},
    {EncoderCode::AppleLossless, "Apple Lossless (iTunes)", "m4a", EncodePath::MusicLibrary, false,
     false, prefkey::kTaggingAppleLossless, "Lossless Encoder"},
    {EncoderCode::ITunesAAC, "AAC (iTunes)", "m4a", EncodePath::MusicLibrary, false, true,
     prefkey::kITunesTaggingMP4, "AAC Encoder"},
}};

// The entry of a code, or null for a code outside the table.
constexpr const EncoderInfo* encoderInfo(std::int64_t code) {
    if (code < 0 || code >= static_cast<std::int64_t>(kEncoders.size()))
        return nullptr;
    return &kEncoders[static_cast<std::size_t>(code)];
}
constexpr const EncoderInfo* encoderInfo(EncoderCode code) {
    return encoderInfo(static_cast<std::int64_t>(code));
}

// The table is indexed by code.
static_assert([] {
    for (std::size_t i = 0; i < kEncoders.size(); ++i)
        if (static_cast<std::size_t>(kEncoders[i].code) != i)
            return false;
    return true;
}());

} // namespace snq
