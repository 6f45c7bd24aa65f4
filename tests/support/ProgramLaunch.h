// SPDX-License-Identifier: GPL-3.0-or-later
// Starts the built bin/sonquill with its error stream on a pipe and reads that stream until the
// program says it has started (or 20 s pass, or the stream ends). Returns what was read.
#pragma once

#include "platform/Process.h"
#include "platform/Resources.h"

#include <chrono>
#include <string>

namespace snq::test {

inline std::string startSonquill(Process& program, std::string* error) {
    Process::Options options;
    options.argv = {(resources::prefix() / "bin" / "sonquill").string()};
    options.err = Process::Stdio::Pipe;
    if (!program.start(options, error))
        return {};
    std::string log;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (log.find("started") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::string chunk = program.readChunk(Process::Stream::Err);
        if (chunk.empty())
            break;
        log += chunk;
    }
    return log;
}

} // namespace snq::test
