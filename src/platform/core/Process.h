// SPDX-License-Identifier: GPL-3.0-or-later
// A child process started from an argument vector (never through a shell), with optional pipes
// on its standard streams. Move-only; the destructor terminates a child that still runs and
// reaps it, and closes the pipes. One Process is used by one thread at a time.
#pragma once

#include "platform/core/UniqueFd.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace snq {

class Process {
  public:
    // Pty: the child's stream is the far side of a new pseudo-terminal (in raw mode), read by
    // the parent like a pipe; for tools that write progress only to a terminal. Output only.
    enum class Stdio { Inherit, Pipe, Null, Pty };
    enum class Stream { Out, Err };

    struct Options {
        std::vector<std::string> argv; // argv[0] is the executable's path
        std::filesystem::path cwd;     // empty: the parent's
        std::vector<std::pair<std::string, std::string>>
            env; // added to (or replacing in) the parent's
        Stdio in = Stdio::Inherit;
        Stdio out = Stdio::Inherit;
        Stdio err = Stdio::Inherit;
        int inFd = -1;  // when >= 0: this descriptor becomes the child's standard input
        int outFd = -1; // when >= 0: this descriptor becomes the child's standard output
    };

    struct ExitStatus {
        bool exited = false; // ended by exit(); `code` is its status
        int code = -1;
        int signal = 0; // ended by this signal (exited is false)
    };

    Process() = default;
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts the child. False (and `error`, when given, says why) if it could not be executed.
    bool start(const Options& options, std::string* error = nullptr);

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // Pipe (or pseudo-terminal) ends held by the parent; -1 when that stream is not a pipe (or
    // was closed). A pseudo-terminal reads as end of file once the child has closed its side.
    int stdinFd() const { return in_.get(); }
    int stdoutFd() const { return out_.get(); }
    int stderrFd() const { return err_.get(); }

    // One read(2) of up to `max` bytes on a pipe (EINTR retried). Empty at end of file or error.
    std::string readChunk(Stream stream, std::size_t max = 65536);
    // Everything until end of file.
    std::string readAll(Stream stream);

    // Writes all bytes to the child's standard input. False on error (a closed pipe included).
    bool writeAll(const void* bytes, std::size_t length);
    void closeStdin();

    // Not yet reaped and still running (waitpid with WNOHANG).
    bool isRunning();
    // Sends SIGTERM to a running child.
    void terminate();
    // Waits for the child's end (once reaped, later calls answer the same status).
    ExitStatus wait();
    // Waits at most `timeout` for the child's end; nullopt if it still runs then.
    std::optional<ExitStatus> waitFor(std::chrono::milliseconds timeout);
    // Asks a running child to end (SIGTERM), then kills it (SIGKILL) if it has not ended within
    // `grace`, and reaps it.
    ExitStatus stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

    // Runs argv to its end, feeding `input` on standard input when given, and collects both
    // output streams. nullopt when it could not be started.
    struct Result {
        ExitStatus status;
        std::string out;
        std::string err;
    };
    static std::optional<Result> run(const std::vector<std::string>& argv,
                                     const std::optional<std::string>& input = std::nullopt,
                                     const std::filesystem::path& cwd = {});
    // The same with the child's options given whole (its standard streams become pipes, or
    // /dev/null for an absent input, whatever `options` says). `started`, when given, sees the
    // running child before anything is read, to make it reachable by a cancel; `error` says
    // why a child could not be started.
    static std::optional<Result> run(Options options, const std::optional<std::string>& input,
                                     const std::function<void(Process&)>& started,
                                     std::string* error = nullptr);

  private:
    void reset() noexcept;
    void closeFds() noexcept;
    void record(int waitStatus);

    pid_t pid_ = -1;
    UniqueFd in_;
    UniqueFd out_;
    UniqueFd err_;
    std::optional<ExitStatus> status_;
};

} // namespace snq
