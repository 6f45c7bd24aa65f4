// SPDX-License-Identifier: GPL-3.0-or-later
// One recording file being written: an AIFF file in the AIFF sample format whose header is
// always 4,096 bytes ("FORM", "COMM", "FLLR" filler, "SSND" at 4,080; samples from 4,096), so
// that a file left unfinished by a crash or a full disk can be repaired from its length alone
// (AIFFRepair). The sizes in the header are completed by close().
//
// Threads: the capture writer thread alone writes samples and counts them; recording control
// creates, closes, moves and removes the file once the writer has let go of it. The count is
// atomic, so the main thread may read it at any time (it only ever grows while the writer holds
// the file, except for a title cut). claimIfEmpty lets recording control take a file the writer
// has not written into yet without waiting for the writer.
#pragma once

#include "platform/core/FileReference.h"
#include "platform/core/UniqueFd.h"
#include "platform/audio/AudioDevice.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

// 44,100 Hz, 16-bit signed big-endian, 2 channels interleaved: every recording file and every
// converted stream.
inline constexpr AudioStreamBasicDescription kAIFFSampleFormat{
    44100.0,
    kAudioFormatLinearPCM,
    kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
    4,
    1,
    4,
    2,
    16,
    0};

inline constexpr std::size_t kAIFFHeaderBytes = 4096;

// Write statuses, as the platform's file services report them.
inline constexpr OSStatus kDiskFullError = -34;    // no room left on the volume
inline constexpr OSStatus kIOError = -36;          // any other failing read or write
inline constexpr OSStatus kFileNotOpenError = -38; // the file has been closed

class AIFFRecordingFile {
  public:
    // Makes the existing file an empty AIFF file in the AIFF sample format. Null when the file
    // cannot be found, opened for writing or initialised.
    static std::unique_ptr<AIFFRecordingFile> initWithFSRef(const snq::FileReference& file);
    static std::unique_ptr<AIFFRecordingFile> initWithPath(const std::filesystem::path& path);

    // Closes the file if that has not happened yet.
    ~AIFFRecordingFile();
    AIFFRecordingFile(const AIFFRecordingFile&) = delete;
    AIFFRecordingFile& operator=(const AIFFRecordingFile&) = delete;

    // Sample bytes written so far, which is also where the next write goes in the sound data.
    std::int64_t getBytesWritten() const { return _bytesWritten.load(std::memory_order_acquire); }
    // Writer thread only.
    void incrementBytesWritten(std::int64_t count) {
        _bytesWritten.store(_bytesWritten.load(std::memory_order_relaxed) + count,
                            std::memory_order_release);
    }

    // The writer marks the file while it takes samples for it (beginWriting, false once the file
    // has been claimed: the samples are then left for whatever output comes next) and unmarks it
    // after writing them (endWriting).
    bool beginWriting() {
        int expected = kFree;
        return _claim.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel);
    }
    void endWriting() { _claim.store(kFree, std::memory_order_release); }
    // Recording control (any thread but the writer): true when the file holds no samples and the
    // writer is not taking any for it; the writer then never writes into it again.
    bool claimIfEmpty() {
        if (getBytesWritten() != 0)
            return false;
        int expected = kFree;
        if (!_claim.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel))
            return false;
        if (getBytesWritten() != 0) { // written between the two looks
            _claim.store(kFree, std::memory_order_release);
            return false;
        }
        return true;
    }

    // Writes sample bytes at `startingByte` of the sound data. *ioNumBytes goes in as the count
    // and comes back as the number of bytes actually written (all of them on success; those
    // before the failure otherwise, which stay in the file). 0, kDiskFullError, kIOError or
    // kFileNotOpenError.
    OSStatus writeBytes(std::int64_t startingByte, const void* bytes, std::uint32_t* ioNumBytes);
    // Reads sample bytes back from `startingByte` of the sound data (the capture writer looks
    // for a pause in what it wrote). The bytes read; fewer at the end of the data or on failure.
    std::size_t readBytes(std::int64_t startingByte, void* bytes, std::size_t count) const;
    // Drops the sample bytes from `count` on (a whole number of frames): the capture writer has
    // copied them into the next file. The file is cut to that length when it is closed.
    void truncateBytesWritten(std::int64_t count) {
        if (count >= 0 && count < getBytesWritten())
            _bytesWritten.store(count, std::memory_order_release);
    }

    // Completes the header from the bytes written and closes the file. The file ends after the
    // last whole frame, exactly as AIFFRepair would leave it.
    OSStatus close();
    bool isClosed() const { return _isClosed; }

    // Closes the file if needed, then deletes it.
    bool remove();

    // Where the file is now (it is followed across moves and renames); empty when it cannot be
    // found any more.
    std::filesystem::path fullPath() const;

    // Moves the file; never replaces an existing file. Across file systems only once closed.
    bool moveToPath(const std::filesystem::path& path);

    const AudioStreamBasicDescription& format() const { return _aiffFormat; }

    // Test seam: pretends `count` sample bytes were already written, so that the size limit can
    // be reached without writing gigabytes (the file becomes sparse).
    void setBytesWrittenForTesting(std::int64_t count) { _bytesWritten.store(count); }

    // Only initWithFSRef makes one (the key cannot be made elsewhere).
    class Key {
        Key() = default;
        friend class AIFFRecordingFile;
    };
    AIFFRecordingFile(Key, snq::FileReference alias, snq::UniqueFd fd);

  private:
    snq::FileReference _alias;
    bool _isClosed = false;
    snq::UniqueFd _fd; // the stand-in for the platform's audio-file handle
    std::atomic<std::int64_t> _bytesWritten{0};
    static constexpr int kFree = 0, kWriting = 1, kClaimed = 2;
    std::atomic<int> _claim{kFree};
    AudioStreamBasicDescription _aiffFormat = kAIFFSampleFormat;
};
