// SPDX-License-Identifier: GPL-3.0-or-later
// A child process whose standard output is read line by line: the instances of the remote
// control and scheduling tests report what they are asked to do this way. Used by one thread.
#pragma once

#include "platform/Process.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace snq::test {

class ProcessLines {
  public:
    explicit ProcessLines(std::vector<std::string> argv,
                          std::vector<std::pair<std::string, std::string>> env = {}) {
        Process::Options options;
        options.argv = std::move(argv);
        options.env = std::move(env);
        options.in = Process::Stdio::Pipe;
        options.out = Process::Stdio::Pipe;
        std::string error;
        if (!process_.start(options, &error))
            ADD_FAILURE() << "cannot start " << options.argv[0] << ": " << error;
    }
    ~ProcessLines() {
        if (process_.started())
            process_.stop(std::chrono::seconds(5));
    }
    ProcessLines(const ProcessLines&) = delete;
    ProcessLines& operator=(const ProcessLines&) = delete;

    Process& process() { return process_; }

    // The next line that starts with `prefix`, waiting at most `timeout` for it; the lines
    // before it are passed over (and kept in seen()).
    std::optional<std::string>
    waitFor(const std::string& prefix,
            std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            for (auto end = buffer_.find('\n'); end != std::string::npos;
                 end = buffer_.find('\n')) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                seen_.push_back(line);
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd{process_.stdoutFd(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            std::string chunk = process_.readChunk(Process::Stream::Out);
            if (chunk.empty())
                return std::nullopt;
            buffer_ += chunk;
        }
    }

    // Every line read so far.
    const std::vector<std::string>& seen() const { return seen_; }

  private:
    Process process_;
    std::string buffer_;
    std::vector<std::string> seen_;
};

} // namespace snq::test
