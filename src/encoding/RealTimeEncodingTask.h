// SPDX-License-Identifier: GPL-3.0-or-later
// A live encoder: an encoder process whose standard input is a pipe fed by the capture writer and
// whose output goes straight into the target file. All of them (3 lame, 4 oggenc, 6 flac and 0,
// the AAC export helper in stream mode) read 16-bit signed big-endian stereo PCM at 44,100 Hz:
// the stream an AIFF recording is written from, converted from whatever the device plays.
// Created on the main thread and closed on a worker; the input descriptor is written by the
// capture writer thread, which must have let go of it before closeTask or closeTaskAndRemove.
#pragma once

#include "platform/core/Process.h"
#include "platform/core/UniqueFd.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace snq {

class Defaults;

class RealTimeEncodingTask {
  public:
    // Starts the encoder for `path` + "." + the code's extension, reading the encoder settings
    // and the download folder from `defaults` (the process's by default). nullptr, with no file
    // left behind, when the code is not supported, the target cannot be created (a file is
    // there already) or the encoder cannot be launched.
    static std::unique_ptr<RealTimeEncodingTask> initWithEncoder(std::int64_t encoder,
                                                                 const std::filesystem::path& path);
    static std::unique_ptr<RealTimeEncodingTask> initWithEncoder(std::int64_t encoder,
                                                                 const std::filesystem::path& path,
                                                                 const Defaults& defaults);

    // Closes like closeTask.
    ~RealTimeEncodingTask();
    RealTimeEncodingTask(const RealTimeEncodingTask&) = delete;
    RealTimeEncodingTask& operator=(const RealTimeEncodingTask&) = delete;

    // The writing end of the encoder's input pipe (close-on-exec); -1 once closed.
    int inputFileHandle() const { return _inputFH.get(); }
    const std::filesystem::path& targetPath() const { return _targetPath; }
    const std::string& pathExtension() const { return _pathExtension; }

    // Ends the input and waits for the encoder to finish its file; the file stays. With
    // `abandon` (an encoder that went away or stopped reading), it is ended instead of waited
    // for: asked to stop, then killed after two seconds. Blocking.
    void closeTask(bool abandon = false);
    // The same, then removes the file and the folders that became empty, up to but never
    // including the download folder.
    void closeTaskAndRemove(bool abandon = false);

    // The encoder's program and arguments for a code and target file; empty for unsupported
    // codes.
    static std::vector<std::string> commandLine(std::int64_t encoder, const Defaults& defaults,
                                                const std::filesystem::path& target = {});

    // Only initWithEncoder makes one.
    class Key {
        friend class RealTimeEncodingTask;
        Key() = default;
    };
    RealTimeEncodingTask(Key, std::string extension, std::filesystem::path downloadFolder);

  private:
    void _cleanUpAndRemoveTarget(bool remove, bool abandon = false);

    Process _task;     // the encoder process, reaped by _cleanUpAndRemoveTarget
    UniqueFd _inputFH; // writing end of the input pipe
    std::filesystem::path _targetPath;
    std::string _pathExtension;
    std::filesystem::path downloadFolder_; // never removed
};

} // namespace snq
