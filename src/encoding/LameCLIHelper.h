// SPDX-License-Identifier: GPL-3.0-or-later
// The MP3 settings as the argument list of the `lame` command-line encoder, the search for a
// `lame` executable, and its version banner. Class operations only, no state. The operations
// without a Settings argument read the shared user defaults (LamePreset, LameEncoding,
// LameVBRQuality, LameBitrate, LameChannels, LamePath).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace snq {

class Defaults;

class LameCLIHelper {
  public:
    // The LAME user defaults, as the argument builder reads them.
    struct Settings {
        std::int64_t preset = 0;     // 0 none (custom), 1 r3mix, 2..10 the named presets
        std::int64_t encoding = 0;   // with preset 0: 0 VBR, 1 CBR, 2 ABR
        std::int64_t vbrQuality = 3; // after "-V"
        std::int64_t bitrate = 128;  // kbit/s, CBR and ABR
        std::int64_t channels = 0;   // 0 stereo, 1 mono
        static Settings fromDefaults(const Defaults& defaults);
    };

    // Puts the encoding options in front of the strings already in `args`; answers `args`.
    static std::vector<std::string>& computeArgsWith(std::vector<std::string>& args);
    static std::vector<std::string>& computeArgsWith(std::vector<std::string>& args,
                                                     const Settings& settings);

    // File to file: the options, then `source`, then `destination`.
    static std::vector<std::string> computeArgsWithSource(const std::string& source,
                                                          const std::string& destination);
    static std::vector<std::string> computeArgsWithSource(const std::string& source,
                                                          const std::string& destination,
                                                          const Settings& settings);

    // A live stream: headerless 16-bit PCM at 44.1 kHz on standard input, MP3 on standard
    // output, no progress output.
    static std::vector<std::string> computeRealTimeArgs();
    static std::vector<std::string> computeRealTimeArgs(const Settings& settings);

    // The first of the fixed candidates that exists (file or folder), else the first `lame` on
    // PATH; nullopt when there is none.
    static std::optional<std::string> findLameExecutable();
    static std::optional<std::string>
    findLameExecutable(const std::vector<std::filesystem::path>& candidates);

    // The banner `lame` writes on standard error when started without arguments, if it begins
    // with "LAME" (any case). Without an argument: the executable named by LamePath.
    static std::optional<std::string> getLameExecutableVersion();
    static std::optional<std::string> getLameExecutableVersion(const std::string& lamePath);
};

// The class as the LAME preference pane finds it in the running program, by name: the pane looks
// up the symbol "SNQLameCLIHelperClass" when it is first shown and carries no copy of the class.
struct LameCLIHelperClass {
    std::optional<std::string> (*findLameExecutable)();
    std::optional<std::string> (*getLameExecutableVersion)(const std::string& lamePath);
};

} // namespace snq

extern "C" const snq::LameCLIHelperClass SNQLameCLIHelperClass;
