// SPDX-License-Identifier: GPL-3.0-or-later
// What the program needs to have aacwrap export AAC: where aacwrap is, which settings file a
// job or a live recording uses, and aacwrap's argument vectors for its three modes. Used by the
// encoding job (encoder codes 0 and 5), the real-time encoder (code 0) and the AAC preference
// pane. No state: safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

class AACExport {
  public:
    static constexpr int kEncoderMP4AAC = 0; // "MP4 (AAC)", extension "m4a"
    static constexpr int kEncoder3GPP = 5;   // "3GPP", extension "3gpp"
    // The standard setting used when `AACSettings` names none that exists.
    static constexpr std::string_view kFallbackSettingsName = "128.Stereo.Better";

    // libexec/sonquill/aacwrap (whether or not it is there: a missing helper fails at launch).
    static std::filesystem::path aacwrapPath();

    // The application support folder, $XDG_DATA_HOME/sonquill.
    static std::filesystem::path applicationSupportFolder();
    // "m4a.custom.dat" or "3gpp.custom.dat" there; `type` is "m4a" or "3gpp".
    static std::filesystem::path customSettingsPath(std::string_view type);

    // The settings file for an export of encoder code 0 or 5 (nullopt for other codes):
    //  - code 5: "3gpp.custom.dat" when it exists, else the resource "3gpp.standard.dat";
    //  - code 0 with the custom setting on: "m4a.custom.dat" when it exists, else as below;
    //  - code 0: the resource named by `aacSettingsName` (the `AACSettings` default, e.g.
    //    "128.Stereo.Better") plus ".dat"; a name that is not a standard one, or whose file is
    //    missing, gives "128.Stereo.Better.dat".
    // `customAACSettings` is `RecordingJobIsCustomAACSettingKey` for a job and the
    // `CustomAACSettings` default for a live recording.
    static std::optional<std::filesystem::path>
    settingsPath(int encoderCode, bool customAACSettings, std::string_view aacSettingsName);

    // File mode, for an encoding job: aacwrap -f INPUT -s SETTINGS -u GUID -x m4a|3gpp [-d] [-b]
    // ("-b" only for code 0). The first element is aacwrap's path. Empty for other codes.
    static std::vector<std::string> fileModeArguments(const std::filesystem::path& input,
                                                      const std::filesystem::path& settings,
                                                      std::string_view guid, int encoderCode,
                                                      bool deleteAIFF, bool bookmarkable);

    // Stream mode, for a live recording of code 0: aacwrap -f TARGET -s SETTINGS -x m4a -r [-b]
    // -i s16 -e b. It reads the stream an AIFF recording is written from: 16-bit big-endian
    // stereo at 44,100 Hz, already converted from the device's format and rate.
    static std::vector<std::string> streamModeArguments(const std::filesystem::path& target,
                                                        const std::filesystem::path& settings,
                                                        bool bookmarkable);

    // Configure mode, for the AAC pane: aacwrap -c -x TYPE.
    static std::vector<std::string> configureArguments(std::string_view type = "m4a");

    // aacwrap's exit status of a failed conversion (-2 as the system reports it).
    static constexpr int kExitFailed = 254;
};

} // namespace snq
