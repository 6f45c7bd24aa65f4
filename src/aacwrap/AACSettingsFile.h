// SPDX-License-Identifier: GPL-3.0-or-later
// The AAC export settings files ("*.dat"): the standard ones among the resources, the custom
// "m4a.custom.dat" and "3gpp.custom.dat" written by aacwrap's configure mode. Read by aacwrap,
// chosen by the program. A small text format of "key value" lines:
//
//   # Sonquill AAC export settings
//   bitrate 128        kbit/s
//   channels 2         1 or 2
//   quality better     "better" (quicker search) or "best"
//   samplerate 44100   Hz, a rate AAC supports
//
// Blank lines, lines starting with '#' and unknown keys are ignored, so that later versions can
// add keys. "bitrate" and "channels" are required; quality defaults to "better" and the sample
// rate to 44100. No state: safe from any thread.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace snq {

struct AACSettings {
    enum class Quality { Better, Best };

    int bitRate = 128; // kbit/s
    int channels = 2;
    Quality quality = Quality::Better;
    int sampleRate = 44100;

    bool operator==(const AACSettings&) const = default;
};

class AACSettingsFile {
  public:
    // What the AAC preference pane offers; a standard file exists for each combination.
    static constexpr std::array<int, 9> kStandardBitRates{32, 48, 64, 96, 128, 160, 192, 256, 320};
    static constexpr std::array<int, 13> kSampleRates{
        7350, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
    static constexpr int kMinBitRate = 8;
    static constexpr int kMaxBitRate = 512;
    static constexpr std::string_view kExtension = ".dat";
    static constexpr std::string_view k3GPPStandardName = "3gpp.standard";

    // "Stereo"/"Mono" and "Better"/"Best", as the pane and the resource names spell them.
    static std::string_view channelName(int channels);
    static std::string_view qualityName(AACSettings::Quality quality);

    // The resource name of a standard setting, "128.Stereo.Better" (without the extension).
    static std::string standardName(const AACSettings& settings);
    // The reverse: the settings a standard name stands for; nullopt for anything else (including
    // names that would reach outside the resource folder).
    static std::optional<AACSettings> fromStandardName(std::string_view name);
    // The settings of "3gpp.standard".
    static AACSettings standard3GPP();

    // The settings as they are encoded: AAC carries at most 6 bits per sample and channel
    // (about 264 kbit/s for one channel at 44,100 Hz), so a higher bit rate is lowered to that.
    // The standard files hold their effective settings ("320.Mono.Better" holds 264 kbit/s).
    static AACSettings effective(AACSettings settings);

    // True when a setting can be encoded (channels 1 or 2, bit rate and sample rate in range).
    static bool isValid(const AACSettings& settings, std::string* error = nullptr);

    static std::optional<AACSettings> parse(std::string_view text, std::string* error = nullptr);
    static std::string format(const AACSettings& settings);

    // nullopt (and why, in `error`) when the file cannot be read or is not a valid settings file.
    static std::optional<AACSettings> read(const std::filesystem::path& file,
                                           std::string* error = nullptr);
    // Writes a temporary file beside `file`, flushes it to disk and renames it into place: the
    // old file stays whole until the new one is complete.
    static bool writeAtomically(const std::filesystem::path& file, const AACSettings& settings,
                                std::string* error = nullptr);
};

} // namespace snq
