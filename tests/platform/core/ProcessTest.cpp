// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/Process.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace snq;
using namespace std::chrono_literals;

TEST(Process, CatEchoesItsInputThroughPipes) {
    Process p;
    Process::Options o;
    o.argv = {"/bin/cat"};
    o.in = o.out = Process::Stdio::Pipe;
    ASSERT_TRUE(p.start(o));
    const std::string text = "first line\nsecond line\n";
    ASSERT_TRUE(p.writeAll(text.data(), text.size()));
    p.closeStdin();
    EXPECT_EQ(p.readAll(Process::Stream::Out), text);
    auto status = p.wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    // A reaped child keeps answering the same status.
    EXPECT_FALSE(p.isRunning());
    EXPECT_EQ(p.wait().code, 0);
}

TEST(Process, RunCollectsBothStreamsAndTheExitCode) {
    struct Case {
        std::vector<std::string> argv;
        std::string out, err;
        int code;
    };
    const Case cases[] = {
        {{"/bin/sh", "-c", "printf out; printf err >&2; exit 3"}, "out", "err", 3},
        {{"/bin/true"}, "", "", 0},
        {{"false"}, "", "", 1}, // a bare name is looked up on PATH
    };
    for (const auto& c : cases) {
        auto r = Process::run(c.argv);
        ASSERT_TRUE(r.has_value()) << c.argv[0];
        EXPECT_EQ(r->out, c.out);
        EXPECT_EQ(r->err, c.err);
        EXPECT_TRUE(r->status.exited);
        EXPECT_EQ(r->status.code, c.code);
    }
}

TEST(Process, RunFeedsLargeInputWhileDrainingOutput) {
    // Larger than any pipe buffer in both directions: feeding without draining would deadlock.
    std::string input(4 << 20, 'x');
    for (std::size_t i = 0; i < input.size(); i += 4093)
        input[i] = '\n';
    auto r = Process::run({"/bin/cat"}, input);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->out.size(), input.size());
    EXPECT_TRUE(r->out == input);
}

TEST(Process, WritingToAChildThatStoppedReadingFailsInsteadOfKillingUs) {
    Process p;
    Process::Options o;
    o.argv = {"/bin/true"};
    o.in = Process::Stdio::Pipe;
    ASSERT_TRUE(p.start(o));
    p.wait();
    const std::string text(1 << 16, 'a');
    EXPECT_FALSE(p.writeAll(text.data(), text.size()));
    // The SIGPIPE raised by that write was consumed, not left pending for the thread.
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(Process, ASignalEndingTheChildIsReported) {
    Process p;
    Process::Options o;
    o.argv = {"/bin/sleep", "30"};
    ASSERT_TRUE(p.start(o));
    EXPECT_TRUE(p.isRunning());
    EXPECT_FALSE(p.waitFor(50ms).has_value());
    p.terminate();
    auto status = p.wait();
    EXPECT_FALSE(status.exited);
    EXPECT_EQ(status.signal, SIGTERM);
    EXPECT_FALSE(p.isRunning());
}

TEST(Process, StopKillsAChildThatIgnoresTerm) {
    Process p;
    Process::Options o;
    // The shell only runs `exec sleep` after the trap is set; "ready" says when that is.
    o.argv = {"/bin/sh", "-c", "trap '' TERM; echo ready; exec /bin/sleep 30"};
    o.out = Process::Stdio::Pipe;
    ASSERT_TRUE(p.start(o));
    EXPECT_EQ(p.readChunk(Process::Stream::Out), "ready\n");
    auto status = p.stop(200ms);
    EXPECT_EQ(status.signal, SIGKILL);
}

TEST(Process, AMissingExecutableFailsToStartWithAReason) {
    for (const char* name : {"/nonexistent/sonquill-tool", "sonquill-no-such-tool"}) {
        Process p;
        Process::Options o;
        o.argv = {name};
        std::string error;
        EXPECT_FALSE(p.start(o, &error)) << name;
        EXPECT_NE(error.find("sonquill"), std::string::npos) << error;
        EXPECT_FALSE(p.started());
        EXPECT_FALSE(Process::run({name}).has_value());
    }
    // A file without execute permission: the reason comes back from the child's execve.
    test::TempDir dir;
    auto plain = dir / "plain-file";
    {
        int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    Process p;
    Process::Options o;
    o.argv = {plain.string()};
    std::string error;
    EXPECT_FALSE(p.start(o, &error));
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
}

TEST(Process, RunsInTheGivenFolderWithTheGivenEnvironment) {
    test::TempDir dir;
    auto r = Process::run({"/bin/pwd"}, std::nullopt, dir.path());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->out, std::filesystem::canonical(dir.path()).string() + "\n");

    Process p;
    Process::Options o;
    o.argv = {"/bin/sh", "-c", "printf '%s|%s' \"$SNQ_TEST_ADDED\" \"$HOME\""};
    o.env = {{"SNQ_TEST_ADDED", "a value"}, {"HOME", "/replaced"}};
    o.out = Process::Stdio::Pipe;
    ASSERT_TRUE(p.start(o));
    EXPECT_EQ(p.readAll(Process::Stream::Out), "a value|/replaced");

    Process q;
    o.cwd = dir / "missing";
    std::string error;
    EXPECT_FALSE(q.start(o, &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

TEST(Process, ADescriptorCanBeTheChildsInputAndNullGivesEndOfFile) {
    test::TempDir dir;
    auto file = dir / "in.txt";
    {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "from a file", 11), 11);
        ::close(fd);
    }
    int fd = ::open(file.c_str(), O_RDONLY);
    Process p;
    Process::Options o;
    o.argv = {"/bin/cat"};
    o.inFd = fd;
    o.out = Process::Stdio::Pipe;
    ASSERT_TRUE(p.start(o));
    ::close(fd);
    EXPECT_EQ(p.readAll(Process::Stream::Out), "from a file");

    Process q;
    o.inFd = -1;
    o.in = Process::Stdio::Null;
    ASSERT_TRUE(q.start(o));
    EXPECT_EQ(q.readAll(Process::Stream::Out), "");
    EXPECT_EQ(q.wait().code, 0);
}

// A tool that writes progress only to a terminal sees one, its bytes arrive unchanged (raw mode:
// no CR added), and everything it wrote is read before the end of file.
TEST(Process, APseudoTerminalStreamLooksLikeATerminalAndReadsLikeAPipe) {
    Process p;
    Process::Options o;
    o.argv = {"/bin/sh", "-c", "test -t 2 && printf 'tty 50%%\\rline\\n' >&2; exit 3"};
    o.err = Process::Stdio::Pty;
    ASSERT_TRUE(p.start(o));
    EXPECT_EQ(p.readAll(Process::Stream::Err), "tty 50%\rline\n");
    EXPECT_EQ(p.wait().code, 3);

    Process q;
    o.in = Process::Stdio::Pty; // a terminal as input is not offered
    std::string error;
    EXPECT_FALSE(q.start(o, &error));
    EXPECT_NE(error.find("pseudo-terminal"), std::string::npos) << error;
}

TEST(Process, ChildrenInheritNoStrayDescriptors) {
    // Opened without close-on-exec on purpose: the child still must not see it.
    int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    auto r = Process::run(
        {"/bin/sh", "-c",
         "test -e /proc/self/fd/" + std::to_string(fd) + " && echo leaked || echo clean"});
    ::close(fd);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->out, "clean\n");
}

TEST(Process, DestroyingOrMovingARunningProcessEndsIt) {
    pid_t pid;
    {
        Process p;
        Process::Options o;
        o.argv = {"/bin/sleep", "30"};
        ASSERT_TRUE(p.start(o));
        Process moved = std::move(p);
        EXPECT_FALSE(p.started());
        pid = moved.pid();
        EXPECT_TRUE(moved.isRunning());
    }
    // Reaped by the destructor: the pid no longer names our child.
    EXPECT_EQ(::kill(pid, 0), -1);
}
