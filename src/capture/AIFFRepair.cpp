// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/AIFFRepair.h"

#include "capture/AIFFRecordingFile.h"

#include "platform/core/Log.h"
#include "platform/core/UniqueFd.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using snq::UniqueFd;

namespace {

constexpr const char* kWhere = "AIFFRepair::repairFileAtPath";

// "~" and "~/..." stand for the home folder; "." and ".." are folded away.
fs::path standardized(const fs::path& path) {
    const std::string& text = path.native();
    // "~name/..." is not expanded, and without HOME the tilde stays as it is. With HOME=/home/u,
    // "~/a.aiff" becomes /home/u/a.aiff; the min keeps substr in range for a lone "~".
    if (!text.empty() && text[0] == '~' && (text.size() == 1 || text[1] == '/')) {
        if (const char* home = std::getenv("HOME"))
            return (fs::path(home) / text.substr(std::min<std::size_t>(2, text.size())))
                .lexically_normal();
    }
    return path.lexically_normal();
}


// Writes one size field in AIFF's byte order on any host: 4104 goes out as 00 00 10 08.
bool writeBE32(const UniqueFd& fd, off_t at, std::uint32_t value) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
        static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return fd.pwriteAll(bytes, sizeof bytes, at);
}

} // namespace

// The path, length and header checks all come before the first write, so a file they refuse keeps
// its contents.
std::int32_t AIFFRepair::repairFileAtPath(const fs::path& givenPath) {
    const fs::path path = standardized(givenPath);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return kPathError;

    // A recording file never exceeds the 32-bit sizes of the format; anything longer was not
    // written by the capture writer, and cutting it to its length modulo 4 GiB would destroy it.
    if (static_cast<std::uint64_t>(st.st_size) > 0xFFFFFFFFu)
        return kFormatError;
    // Clearing the two low bits rounds down to whole 4-byte frames, which works on the file length
    // because the header is a multiple of 4 as well. 4107 bytes give 4104; 4099 give 4096, which
    // leaves no samples and is refused below.
    const std::uint32_t length = static_cast<std::uint32_t>(st.st_size) & ~std::uint32_t{3};
    if (length <= kAIFFHeaderBytes)
        return kLengthError;

    // Opened for writing from the start, so a file without write permission ends as kPathError
    // before its header is looked at.
    const UniqueFd file = UniqueFd::open(path, O_RDWR);
    if (!file)
        return kPathError;

    std::array<unsigned char, kAIFFHeaderBytes> header{};
    if (file.preadFull(header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
        return kReadHeaderError;

    if (!hasRecordingHeader(header.data(), header.size(), true))
        return kFormatError;

    // These match what makeHeader stores for the same data. A length of 4104 gives 4096 at byte 4,
    // 8 / 4 = 2 frames at byte 22, and 16 at byte 4084: 8 sample bytes plus 8 for offset and block
    // size. The chain stops at the first failure, so the errno logged belongs to that step.
    if (!writeBE32(file, 4, length - 8) ||
        !writeBE32(file, 22, (length - static_cast<std::uint32_t>(kAIFFHeaderBytes)) / 4) ||
        !writeBE32(file, 4084, length - 4088) ||
        ::ftruncate(file.get(), static_cast<off_t>(length)) != 0) {
        snq::log::error("%s : %s", kWhere, std::strerror(errno));
        return kExceptionError;
    }
    return kRepaired;
}

bool AIFFRepair::hasRecordingHeader(const unsigned char* bytes, std::size_t size, bool complete) {
    if (complete && size < kAIFFHeaderBytes)
        return false;
    static constexpr struct {
        std::size_t at;
        const char* id;
    } kIds[] = {{0, "FORM"}, {8, "AIFF"}, {12, "COMM"}, {38, "FLLR"}, {4080, "SSND"}};
    for (const auto& [at, id] : kIds) {
        // The identifiers are listed by rising position, so the first one that does not fit ends
        // the search. With 14 bytes "FORM" and "AIFF" are compared but "COMM", which ends at 16,
        // is not. Fewer than 4 bytes pass without a comparison unless `complete` is set.
        if (at + 4 > size)
            break;
        if (std::memcmp(bytes + at, id, 4) != 0)
            return false;
    }
    return true;
}

std::string AIFFRepair::describeResult(std::int32_t result) {
    switch (result) {
    case kRepaired:
        return "OK.  Repair should have been successful";
    case kPathError:
        return "File does not exist";
    case kLengthError:
        return "File is invalid - too small to fix";
    case kReadHeaderError:
        return "Could not read file header";
    case kFormatError:
        return "File is not an Sonquill recorded AIFF file";
    case kExceptionError:
        return "An exception error occurred";
    default: {
        // Shows the code as a number and as four characters, high byte first: 0x61626364 gives
        // "Unknown error 1633837924, 'abcd'".
        const auto u = static_cast<std::uint32_t>(result);
        char text[64];
        std::snprintf(text, sizeof text, "Unknown error %d, '%c%c%c%c'", result,
                      static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                      static_cast<char>(u >> 8), static_cast<char>(u));
        return text;
    }
    }
}
