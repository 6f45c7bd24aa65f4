// SPDX-License-Identifier: GPL-3.0-or-later
// Encodes PCM to AAC (FFmpeg's own encoder) and writes it into an MPEG-4 audio file (major
// brand "M4A ", or "M4B " when bookmarkable) or a 3GPP file. The input may have any sample
// format, channel count and rate FFmpeg knows; it is converted to the settings' channels and
// rate. Used by aacwrap's file and stream modes. One thread at a time.
#pragma once

#include "aacwrap/AACSettingsFile.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace snq {

class MP4AudioWriter {
  public:
    enum class Container { MPEG4, ThreeGPP };

    struct Options {
        std::filesystem::path output; // created or truncated
        Container container = Container::MPEG4;
        bool bookmarkable = false; // MPEG-4 only
        // Written as fragments of about a second, each handed to the system as it is complete,
        // so the file stays playable up to its last fragment if the writer dies. For live
        // recordings.
        bool fragmented = false;
        AACSettings settings;
        int inputSampleFormat = 0; // an AVSampleFormat; packed formats take data[0] only
        int inputChannels = 2;
        int inputSampleRate = 44100;
    };

    MP4AudioWriter();
    ~MP4AudioWriter();
    MP4AudioWriter(MP4AudioWriter&&) noexcept;
    MP4AudioWriter& operator=(MP4AudioWriter&&) noexcept;
    MP4AudioWriter(const MP4AudioWriter&) = delete;
    MP4AudioWriter& operator=(const MP4AudioWriter&) = delete;

    // Sets up the encoder, opens the output and writes the file header.
    bool open(const Options& options, std::string* error = nullptr);
    // Encodes `frames` input frames: data[0] for packed formats, one pointer per channel for
    // planar ones.
    bool write(const std::uint8_t* const* data, int frames, std::string* error = nullptr);
    // Encodes what is still buffered, writes the end of the file and closes it.
    bool finish(std::string* error = nullptr);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace snq
