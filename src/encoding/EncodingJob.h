// SPDX-License-Identifier: GPL-3.0-or-later
// One job of the encoder pool (its `encode:`): chooses the path by encoder code, runs the
// encoder, follows its progress, tags, deletes the AIFF when asked, adds to the playlist and
// reports the end exactly once. Runs on the pool's worker thread only.
#pragma once

#include "platform/core/PropertyList.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

class Defaults;
class EncoderPool;
struct EncoderInfo;
enum class EncoderCode : std::int64_t;

class EncodingJob {
  public:
    EncodingJob(EncoderPool& pool, plist::Dict& job);
    void run();

    // Follows an encoder's percentages in its error output. Each chunk is matched once from its
    // start; capture group 1 of the first match is the percentage, and only a value above the
    // last one reported counts. One compiled pattern serves the whole job.
    class ProgressParser {
      public:
        explicit ProgressParser(std::string_view pattern);
        ~ProgressParser();
        ProgressParser(const ProgressParser&) = delete;
        ProgressParser& operator=(const ProgressParser&) = delete;

        bool valid() const;
        // The new percentage when this chunk raises it; nullopt otherwise.
        std::optional<int> feed(std::string_view chunk);

      private:
        struct Impl;
        std::unique_ptr<Impl> impl_;
    };

    // The command-line encoder of a path C job: the program, its arguments (bare file names;
    // the process runs in the recording's folder), the stage label and the progress pattern.
    struct Command {
        std::string program;
        std::vector<std::string> arguments;
        std::string stage;
        std::string progressPattern;
        // The encoder writes its progress only when its error output is a terminal (flac).
        bool progressOnTerminal = false;
    };
    static std::optional<Command> commandForEncoder(std::int64_t code, const std::string& inputName,
                                                    const std::string& outputName,
                                                    const Defaults& defaults);

  private:
    enum class End { Okay, Error, Terminated };

    void pathA();
    void pathB();
    void pathC();
    // Tag and playlist steps after a successful encode; false when the job has ended with them.
    bool tagStep();
    bool playlistStep();
    bool tagWhen() const;
    bool is(EncoderCode code) const;
    void deleteInput();
    // Adds a seek table to a FLAC file encoded while recording; a failure is only logged.
    void addSeekTable();
    bool playlistWhen() const;

    void stage(const std::string& text);
    void progress(int percent);
    void finish(End end, const std::string& reason = {});
    plist::Dict& record();

    EncoderPool& pool_;
    plist::Dict& job_;
    std::string guid_;
    std::string inputPath_;
    std::string outputName_;
    std::string outputPath_;
    const EncoderInfo* encoder_ = nullptr; // null for a code outside the table
    bool realTime_ = false;
    bool addToPlaylist_ = false;
    bool deleteAIFF_ = false;
    bool finished_ = false;
};

} // namespace snq
