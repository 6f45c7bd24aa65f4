// SPDX-License-Identifier: GPL-3.0-or-later
// aacwrap's stream mode: encodes headerless PCM read from a descriptor (standard input) —
// 32-bit float or 16-bit signed samples, 2 channels interleaved, 44,100 Hz — into an MPEG-4 or
// 3GPP AAC file while a recording is being captured. The file is written in fragments, so it
// stays playable up to about the last second if the process dies. Reports nothing; an error
// ends the export early.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>

namespace snq {

class ProcExporter {
  public:
    struct SourceInfo {
        std::filesystem::path output;
        std::filesystem::path atom; // the settings file
        bool aacBookmarkable = false;
        bool bigEndian = false; // the samples arrive big-endian
        bool int16 = false;     // 16-bit signed samples (the AIFF sample format) instead of float
    };

    // Exporter subtypes (four-character codes).
    static constexpr std::uint32_t kMPEG4 = 0x6d706734; // 'mpg4'
    static constexpr std::uint32_t k3GPP = 0x33677070;  // '3gpp'

    static constexpr std::size_t kBufferBytes = 524288;

    ProcExporter() = default;
    ProcExporter(const ProcExporter&) = delete;
    ProcExporter& operator=(const ProcExporter&) = delete;

    void setSourceInfo(SourceInfo info) { _sourceInfo = std::move(info); }
    void setExportQTFileType(std::uint32_t type) { _exportQTFileType = type; }
    std::uint32_t exportQTFileType() const { return _exportQTFileType; }
    // The descriptor the samples come from; run() closes it when it is done.
    void setStandardInput(int fd) { _fhInput = fd; }
    int standardInput() const { return _fhInput; }

    // Reads the samples until their end and writes the file. True when the whole export
    // worked. Holds the finished lock meanwhile.
    bool run();
    // Returns once run() is not working (at once when it has ended or never started).
    void waitUntilFinished();

  private:
    std::mutex _finishedLock; // held by run() from start to end
    SourceInfo _sourceInfo;
    int _fhInput = 0;
    std::uint32_t _exportQTFileType = kMPEG4;
};

} // namespace snq
