// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/Process.h"

#include "platform/core/Resources.h"
#include "platform/core/SigpipeBlock.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace snq {
namespace {

// A pair of close-on-exec pipe ends; the child's end is made its standard stream by dup2, which
// clears the flag on the copy only, so no other child ever inherits either end.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
    bool open() { return UniqueFd::pipe(read, write); }
};

// A close-on-exec pseudo-terminal: `read` is the controlling side the parent keeps, `write` the
// terminal the child gets (never as its controlling terminal). Raw mode, so that what the tool
// writes arrives unchanged (no CR added before LF).
struct Pty {
    UniqueFd read;
    UniqueFd write;
    bool open() {
        read.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!read)
            return false;
        char name[128];
        if (::grantpt(read.get()) != 0 || ::unlockpt(read.get()) != 0 ||
            ::ptsname_r(read.get(), name, sizeof name) != 0)
            return false;
        write.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!write)
            return false;
        termios mode{};
        if (::tcgetattr(write.get(), &mode) == 0) {
            ::cfmakeraw(&mode);
            ::tcsetattr(write.get(), TCSANOW, &mode);
        }
        return true;
    }
};

// The parent's environment with `changes` applied (a name given there replaces the parent's).
std::vector<std::string>
buildEnvironment(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& change : changes)
            if (change.first == name)
                replaced = true;
        if (!replaced)
            env.emplace_back(entry);
    }
    for (const auto& change : changes)
        env.push_back(change.first + "=" + change.second);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// What the child reports on the error pipe when it cannot get to exec.
struct ChildFailure {
    int stage; // 0 = setting up the standard streams, 1 = changing folder, 2 = exec
    int error;
};

[[noreturn]] void childFail(int reportFd, int stage) noexcept {
    ChildFailure failure{stage, errno};
    ssize_t ignored = ::write(reportFd, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void childMain(const std::array<int, 3>& sources, const char* cwd, const char* path,
                            char* const* argv, char* const* envp, int reportFd) noexcept {
    // Dispositions set to "ignore" survive exec; a tool expects the defaults (SIGPIPE above all).
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Lift every source above 2 first, so that a source that happens to be 0, 1 or 2 (the parent
    // had closed its own) is not overwritten by an earlier dup2.
    std::array<int, 3> lifted{-1, -1, -1};
    for (int i = 0; i < 3; ++i)
        if (sources[i] >= 0 && (lifted[i] = ::fcntl(sources[i], F_DUPFD_CLOEXEC, 3)) < 0)
            childFail(reportFd, 0);
    for (int i = 0; i < 3; ++i)
        if (lifted[i] >= 0 && ::dup2(lifted[i], i) < 0)
            childFail(reportFd, 0);

    if (cwd != nullptr && ::chdir(cwd) != 0)
        childFail(reportFd, 1);

    // Descriptors opened elsewhere in the program without close-on-exec must not leak into the
    // tool (a stray copy of another child's stdin pipe would keep it from ever seeing EOF).
    ::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC);

    ::execve(path, argv, envp);
    childFail(reportFd, 2);
}

Process::ExitStatus decode(int waitStatus) {
    Process::ExitStatus s;
    if (WIFEXITED(waitStatus)) {
        s.exited = true;
        s.code = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        s.signal = WTERMSIG(waitStatus);
    }
    return s;
}

} // namespace

Process::~Process() {
    closeFds();
    if (started() && !status_)
        stop();
}

Process::Process(Process&& other) noexcept
    : pid_(other.pid_), in_(std::move(other.in_)), out_(std::move(other.out_)),
      err_(std::move(other.err_)), status_(other.status_) {
    other.reset();
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        closeFds();
        if (started() && !status_)
            stop();
        pid_ = other.pid_;
        in_ = std::move(other.in_);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
        status_ = other.status_;
        other.reset();
    }
    return *this;
}

void Process::reset() noexcept {
    pid_ = -1;
    closeFds();
    status_.reset();
}

void Process::closeFds() noexcept {
    in_.reset();
    out_.reset();
    err_.reset();
}

bool Process::start(const Options& options, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    if (started())
        return fail("process already started");
    if (options.argv.empty() || options.argv.front().empty())
        return fail("no program given");

    // argv[0] names the executable; a bare name is looked up on $PATH here, in the parent, so
    // that the child only has to call execve.
    std::string path = options.argv.front();
    if (path.find('/') == std::string::npos) {
        auto found = resources::findOnPath(path);
        if (!found)
            return fail("could not run " + path + ": not found on PATH");
        path = found->string();
    }

    // Parent ends are kept in `ours`, child ends in `theirs`; everything not handed over is
    // closed on every way out.
    std::array<UniqueFd, 3> ours;
    std::array<UniqueFd, 3> theirs;
    UniqueFd devnull;
    Pipe report;

    const Stdio modes[3] = {options.in, options.out, options.err};
    const int given[3] = {options.inFd, options.outFd, -1};
    for (int i = 0; i < 3; ++i) {
        if (given[i] >= 0)
            continue;
        if (modes[i] == Stdio::Pipe) {
            Pipe p;
            if (!p.open())
                return fail(std::string("could not create a pipe: ") + std::strerror(errno));
            ours[i] = std::move(i == 0 ? p.write : p.read);
            theirs[i] = std::move(i == 0 ? p.read : p.write);
        } else if (modes[i] == Stdio::Pty) {
            Pty p;
            if (i == 0) {
                errno = EINVAL;
                return fail(std::string("could not open a pseudo-terminal: ") + std::strerror(errno));
            }
            if (!p.open())
                return fail(std::string("could not open a pseudo-terminal: ") + std::strerror(errno));
            ours[i] = std::move(p.read);
            theirs[i] = std::move(p.write);
        } else if (modes[i] == Stdio::Null) {
            if (!devnull && !(devnull = UniqueFd::open("/dev/null", O_RDWR)))
                return fail(std::string("could not open /dev/null: ") + std::strerror(errno));
        }
    }
    std::array<int, 3> sources{-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        if (given[i] >= 0)
            sources[i] = given[i];
        else if (modes[i] == Stdio::Pipe || modes[i] == Stdio::Pty)
            sources[i] = theirs[i].get();
        else if (modes[i] == Stdio::Null)
            sources[i] = devnull.get();
    }
    if (!report.open())
        return fail(std::string("could not create a pipe: ") + std::strerror(errno));

    // Everything the child needs is built before fork: it may not allocate afterwards.
    std::vector<std::string> args = options.argv;
    std::vector<char*> argv = pointers(args);
    std::vector<std::string> envStrings = buildEnvironment(options.env);
    std::vector<char*> envp = pointers(envStrings);
    const std::string cwd = options.cwd.string();

    pid_t pid = ::fork();
    if (pid < 0)
        return fail(std::string("could not fork: ") + std::strerror(errno));
    if (pid == 0)
        childMain(sources, cwd.empty() ? nullptr : cwd.c_str(), path.c_str(), argv.data(),
                  envp.data(), report.write.get());

    for (UniqueFd& fd : theirs)
        fd.reset();
    devnull.reset();
    report.write.reset();

    // The report pipe closes on a successful exec without a byte written.
    ChildFailure failure{};
    const ssize_t n = report.read.readFull(&failure, sizeof failure);
    report.read.reset();
    if (n == static_cast<ssize_t>(sizeof failure)) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::string what;
        if (failure.stage == 0)
            what = "could not set up the standard streams of " + path;
        else if (failure.stage == 1)
            what = "could not change to the folder " + cwd + " for " + path;
        else
            what = "could not run " + path;
        return fail(what + ": " + std::strerror(failure.error));
    }

    pid_ = pid;
    in_ = std::move(ours[0]);
    out_ = std::move(ours[1]);
    err_ = std::move(ours[2]);
    status_.reset();
    return true;
}

std::string Process::readChunk(Stream stream, std::size_t max) {
    const int fd = stream == Stream::Out ? out_.get() : err_.get();
    if (fd < 0 || max == 0)
        return {};
    std::string buffer(max, '\0');
    const ssize_t n = UniqueFd::readSome(fd, buffer.data(), max);
    if (n <= 0)
        return {};
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

std::string Process::readAll(Stream stream) {
    std::string all;
    for (;;) {
        std::string chunk = readChunk(stream);
        if (chunk.empty())
            return all;
        all += chunk;
    }
}

bool Process::writeAll(const void* bytes, std::size_t length) {
    if (!in_)
        return false;
    SigpipeBlock block;
    return in_.writeAll(bytes, length);
}

void Process::closeStdin() {
    in_.reset();
}

void Process::record(int waitStatus) {
    status_ = decode(waitStatus);
}

bool Process::isRunning() {
    if (!started() || status_)
        return false;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return true;
    if (r == pid_)
        record(status);
    else
        status_ = ExitStatus{}; // someone else reaped it; the status is lost
    return false;
}

void Process::terminate() {
    // An unreaped child keeps its pid even after it ended, so the signal cannot reach a stranger.
    if (started() && !status_)
        ::kill(pid_, SIGTERM);
}

Process::ExitStatus Process::wait() {
    if (status_ || !started())
        return status_.value_or(ExitStatus{});
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == pid_)
        record(status);
    else
        status_ = ExitStatus{};
    return *status_;
}

std::optional<Process::ExitStatus> Process::waitFor(std::chrono::milliseconds timeout) {
    if (status_ || !started())
        return status_.value_or(ExitStatus{});
    if (!isRunning())
        return status_;
    // A pidfd becomes readable when the child ends: a real wait with a timeout, no polling.
    const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (!pidfd)
        return isRunning() ? std::nullopt : status_;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{pidfd.get(), POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (r < 0 && errno == EINTR)
            continue;
        break;
    }
    if (isRunning())
        return std::nullopt;
    return status_;
}

Process::ExitStatus Process::stop(std::chrono::milliseconds grace) {
    if (!started() || status_)
        return status_.value_or(ExitStatus{});
    terminate();
    if (auto s = waitFor(grace))
        return *s;
    ::kill(pid_, SIGKILL);
    return wait();
}

std::optional<Process::Result> Process::run(const std::vector<std::string>& argv,
                                            const std::optional<std::string>& input,
                                            const std::filesystem::path& cwd) {
    Options options;
    options.argv = argv;
    options.cwd = cwd;
    return run(std::move(options), input, {});
}

std::optional<Process::Result> Process::run(Options options,
                                            const std::optional<std::string>& input,
                                            const std::function<void(Process&)>& started,
                                            std::string* error) {
    options.in = input ? Stdio::Pipe : Stdio::Null;
    options.out = Stdio::Pipe;
    options.err = Stdio::Pipe;
    options.inFd = -1;
    options.outFd = -1;
    Process p;
    if (!p.start(options, error))
        return std::nullopt;
    if (started)
        started(p);

    // Feed and drain together: a child that fills one pipe while we wait on another would
    // otherwise never end.
    SigpipeBlock block;
    Result result;
    std::size_t written = 0;
    if (p.in_) {
        ::fcntl(p.in_.get(), F_SETFL, ::fcntl(p.in_.get(), F_GETFL) | O_NONBLOCK);
        if (input->empty())
            p.closeStdin();
    }
    while (p.in_ || p.out_ || p.err_) {
        pollfd fds[3] = {
            {p.in_.get(), POLLOUT, 0}, {p.out_.get(), POLLIN, 0}, {p.err_.get(), POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents != 0) {
            ssize_t n = ::write(p.in_.get(), input->data() + written, input->size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input->size())
                p.closeStdin(); // done, or the child stopped reading
        }
        for (int i = 1; i < 3; ++i) {
            if (fds[i].revents == 0)
                continue;
            UniqueFd& fd = i == 1 ? p.out_ : p.err_;
            std::string& sink = i == 1 ? result.out : result.err;
            char buffer[65536];
            ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0)
                sink.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                fd.reset();
        }
    }
    p.closeFds();
    result.status = p.wait();
    return result;
}

} // namespace snq
