// SPDX-License-Identifier: GPL-3.0-or-later
// Repairs a recording file whose writing ended abnormally (full disk, crash, power loss): its
// header still holds the sizes of the moment it was created although the samples are on disk.
// Only files with the recording file layout (a 4,096-byte header with "FORM", "COMM", "FLLR"
// and "SSND" at fixed places, see AIFFRecordingFile) are touched; the three size fields are
// rewritten from the file's length and a trailing partial frame is cut off.
#pragma once

#include "platform/audio/AudioDevice.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

class AIFFRepair {
  public:
    // Result codes; four characters, most significant byte first.
    static constexpr std::int32_t kRepaired = 0;
    static constexpr std::int32_t kPathError =
        SNQ_FOURCC('p', 'a', 't', '?'); // missing, or not writable
    static constexpr std::int32_t kLengthError =
        SNQ_FOURCC('l', 'e', 'n', '?'); // 4,096 bytes or shorter
    static constexpr std::int32_t kReadHeaderError = SNQ_FOURCC('r', 'h', 'd', '?');
    static constexpr std::int32_t kFormatError = SNQ_FOURCC('f', 'm', 't', '?'); // not our layout
    static constexpr std::int32_t kExceptionError =
        SNQ_FOURCC('f', 'h', 'd', '?'); // failed read or write

    // Repairs the file in place; the file is changed only when the result is kRepaired.
    static std::int32_t repairFileAtPath(const std::filesystem::path& path);

    // Whether the first `size` bytes of a file are the start of a recording file's header: the
    // chunk identifiers that fall inside them are where the recording file layout has them.
    // `complete` asks for the whole 4,096-byte header.
    static bool hasRecordingHeader(const unsigned char* bytes, std::size_t size, bool complete);

    // The text shown for a result (not localised).
    static std::string describeResult(std::int32_t result);

    AIFFRepair() = delete;
};
