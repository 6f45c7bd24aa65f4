// SPDX-License-Identifier: GPL-3.0-or-later
// aacwrap's file mode and configure mode: converts an AIFF file into an MPEG-4 or 3GPP AAC file
// beside it, reporting progress by system-wide notifications, and edits the custom export
// settings. One per process (aacwrap is single-threaded).
#pragma once

#include "platform/core/PropertyList.h"
#include "aacwrap/AACSettingsFile.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace snq {

class MP4Converter {
  public:
    // Exporter index of convertFrom().
    enum Encoder : int { kEncoderMPEG4 = 0, kEncoder3GPP = 1 };

    // Messages of the progress procedure.
    enum ProgressMessage : std::int16_t {
        movieProgressOpen = 0,
        movieProgressUpdatePercent = 1,
        movieProgressClose = 2,
    };
    using Fixed = std::int32_t; // 16.16 fixed point: 0x10000 is 1.0

    // Where notifications go: the system-wide notification centre unless a test says otherwise.
    using Poster = std::function<void(std::string_view name, const plist::Dict& userInfo)>;
    // Shows the settings for editing; nullopt when the user cancels.
    using SettingsEditor =
        std::function<std::optional<AACSettings>(const AACSettings& shown, std::string_view type)>;

    static MP4Converter& sharedInstance();
    MP4Converter();
    MP4Converter(const MP4Converter&) = delete;
    MP4Converter& operator=(const MP4Converter&) = delete;

    void setPoster(Poster poster);

    // Converts the AIFF file `input` into `output` through a temporary file named like the GUID
    // in the output's folder (a fresh unique string when `guid` is empty). True on success. When
    // the export itself has started, whatever it wrote ends up at `output`, even after a
    // failure; a failure before that leaves nothing there.
    bool convertFrom(const std::filesystem::path& input, const std::filesystem::path& output,
                     int withEncoder, const std::filesystem::path& withAACSettings,
                     std::string withGUID, bool withBookmarks);

    // Shows the settings of `settings` (or the standard ones when it does not exist) for the
    // exporter "mpg4" or "3gpp" and writes the accepted ones to it atomically. A settings file
    // that cannot be read shows nothing; a cancelled editor leaves the file as it was.
    bool configureExporter(std::string_view subtype, const std::filesystem::path& settings,
                           const SettingsEditor& editor);

    // The export's progress procedure. Posts the start notification on open and a progress
    // notification for each new even percentage above 0. Always lets the export go on (0).
    std::int16_t progressCallbackMovie(std::int16_t message, std::int16_t whatOperation,
                                       Fixed percentDone, plist::Dict& refcon);

    const std::string& guid() const { return _guid; }

    // A globally unique string, for a conversion started without a GUID.
    static std::string newUniqueString();

  private:
    void post(std::string_view name, const plist::Dict& userInfo);

    std::string _guid;
    int lastPercent_ = 0; // the last percentage posted in this process
    Poster poster_;
};

} // namespace snq
