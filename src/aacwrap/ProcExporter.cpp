// SPDX-License-Identifier: GPL-3.0-or-later
#include "aacwrap/ProcExporter.h"

#include "platform/core/Log.h"
#include "platform/core/UniqueFd.h"
#include "aacwrap/AACSettingsFile.h"
#include "aacwrap/MP4AudioWriter.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <utility>

namespace snq {
namespace {

// Puts `size` bytes of samples of `width` bytes into the other byte order, in place. The buffer
// is aligned for the widest sample.
void swapSamples(std::uint8_t* bytes, std::size_t size, std::size_t width) {
    if (width == 2) {
        auto* words = reinterpret_cast<std::uint16_t*>(bytes);
        for (std::size_t i = 0; i < size / 2; ++i)
            words[i] = __builtin_bswap16(words[i]);
        return;
    }
    auto* words = reinterpret_cast<std::uint32_t*>(bytes);
    for (std::size_t i = 0; i < size / 4; ++i)
        words[i] = __builtin_bswap32(words[i]);
}

} // namespace

bool ProcExporter::run() {
    std::lock_guard<std::mutex> finished(_finishedLock);
    // The input closes when run() ends, however it ends: the feeder then sees a broken pipe
    // rather than a reader that never reads again.
    const UniqueFd input(std::exchange(_fhInput, -1));

    if (_exportQTFileType != kMPEG4 && _exportQTFileType != k3GPP)
        return false;
    std::string error;
    const auto settings = AACSettingsFile::read(_sourceInfo.atom, &error);
    if (!settings) {
        log::error("aacwrap: settings %s: %s", _sourceInfo.atom.c_str(), error.c_str());
        return false;
    }

    MP4AudioWriter writer;
    MP4AudioWriter::Options options;
    options.output = _sourceInfo.output;
    options.container = _exportQTFileType == k3GPP ? MP4AudioWriter::Container::ThreeGPP
                                                   : MP4AudioWriter::Container::MPEG4;
    options.bookmarkable = _sourceInfo.aacBookmarkable && _exportQTFileType == kMPEG4;
    options.fragmented = true;
    options.settings = *settings;
    options.inputSampleFormat = _sourceInfo.int16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
    options.inputChannels = 2;
    options.inputSampleRate = 44100;
    if (!writer.open(options, &error)) {
        log::error("aacwrap: %s", error.c_str());
        return false;
    }

    const bool swap = _sourceInfo.bigEndian != (std::endian::native == std::endian::big);
    const std::size_t sampleBytes = _sourceInfo.int16 ? 2 : 4;
    const std::size_t frameBytes = 2 * sampleBytes;
    // Aligned for the float words; `pending` bytes of an incomplete frame stay at the front.
    auto buffer = std::make_unique<std::uint32_t[]>(kBufferBytes / sizeof(std::uint32_t));
    auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.get());
    std::size_t pending = 0;
    for (;;) {
        const ssize_t n = UniqueFd::readSome(input.get(), bytes + pending, kBufferBytes - pending);
        if (n < 0) {
            log::error("aacwrap: reading the samples: %s", std::strerror(errno));
            break; // the export ends early; what was written stays playable
        }
        if (n == 0)
            break;
        pending += static_cast<std::size_t>(n);
        const std::size_t frames = pending / frameBytes;
        if (frames == 0)
            continue;
        const std::size_t used = frames * frameBytes;
        if (swap)
            swapSamples(bytes, used, sampleBytes);
        const std::uint8_t* planes[1] = {bytes};
        if (!writer.write(planes, static_cast<int>(frames), &error)) {
            log::error("aacwrap: %s", error.c_str());
            return false;
        }
        std::memmove(bytes, bytes + used, pending - used);
        pending -= used;
    }
    if (!writer.finish(&error)) {
        log::error("aacwrap: %s", error.c_str());
        return false;
    }
    return true;
}

void ProcExporter::waitUntilFinished() {
    std::lock_guard<std::mutex> finished(_finishedLock);
}

} // namespace snq
