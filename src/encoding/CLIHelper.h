// SPDX-License-Identifier: GPL-3.0-or-later
// The bundled command-line tools (oggenc, vorbiscomment, flac, metaflac) and the version banner
// of any command. Class operations only, no state. The version operations start the tool and
// wait for its first output: call them off the real-time paths.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace snq {

class CLIHelper {
  public:
    // The tool in the program's tool folder, else on PATH; nullopt when there is none.
    static std::optional<std::string> oggencPath();
    static std::optional<std::string> vorbiscommentPath();
    static std::optional<std::string> flacPath();
    static std::optional<std::string> metaflacPath();

    static std::optional<std::string> oggencVersion();
    static std::optional<std::string> vorbiscommentVersion();
    static std::optional<std::string> flacVersion();
    static std::optional<std::string> metaflacVersion();

    // Runs `commandPath` (with `argument` as its only argument when given) and answers the
    // first chunk it writes on standard error (`useStdErr`) or standard output, decoded as ISO
    // Latin-1, when it begins with `prefixFilter` compared without regard to case (any text
    // passes without a filter). nullopt when there is no command, it cannot be started, writes
    // nothing (within `patience`) or writes something else. The tool is ended afterwards.
    static std::optional<std::string>
    getVersionOfCommand(const std::optional<std::string>& commandPath,
                        const std::optional<std::string>& argument,
                        const std::optional<std::string>& prefixFilter, bool useStdErr,
                        std::chrono::milliseconds patience = std::chrono::seconds(5));

    // `VorbisCompression` as oggenc's -q takes it: 3.0 gives "3", 2.5 gives "2.5".
    static std::string oggencQualityArgument(double quality);
};

} // namespace snq
