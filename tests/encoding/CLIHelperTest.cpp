// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoding/CLIHelper.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>

using namespace snq;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Writes body as an executable shell script inside dir and returns its path. The script exists
// only as long as dir does, so the TempDir must outlive each run of the command.
std::string script(const test::TempDir& dir, const std::string& name, const std::string& body) {
    fs::path file = dir / name;
    // The temporary stream is closed at the end of this statement, so the script is complete and
    // no longer open for writing when it is run; Linux refuses to execute a file that is still
    // open for writing.
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    ::chmod(file.c_str(), 0755);
    return file.string();
}

} // namespace

TEST(CLIHelper, TheBundledToolsAndTheirBanners) {
    struct Tool {
        std::optional<std::string> (*path)();
        std::optional<std::string> (*version)();
        const char* name;
        const char* banner;
    };
    const Tool tools[] = {
        {&CLIHelper::oggencPath, &CLIHelper::oggencVersion, "oggenc", "oggenc from vorbis-tools"},
        {&CLIHelper::vorbiscommentPath, &CLIHelper::vorbiscommentVersion, "vorbiscomment",
         "vorbiscomment from vorbis-tools"},
        {&CLIHelper::flacPath, &CLIHelper::flacVersion, "flac", "flac "},
        {&CLIHelper::metaflacPath, &CLIHelper::metaflacVersion, "metaflac", "metaflac "},
    };
    for (const auto& tool : tools) {
        auto path = tool.path();
        ASSERT_TRUE(path.has_value()) << tool.name;
        EXPECT_EQ(fs::path(*path).filename(), tool.name);
        auto version = tool.version();
        ASSERT_TRUE(version.has_value()) << tool.name;
        // rfind with position 0 can match only at the start, so this is a prefix test and the
        // version text after the banner may vary.
        EXPECT_EQ(version->rfind(tool.banner, 0), 0u) << *version;
    }
}

TEST(CLIHelper, BannersAreFilteredByPrefixWithoutRegardToCase) {
    test::TempDir dir;
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::string> filter;
        bool useStdErr;
        std::optional<std::string> expected;
    };
    // In the Latin-1 rows the shell's printf turns \351 into the single byte 0xE9, which is C3 A9
    // in UTF-8. The filters are UTF-8 too, so they match only if the output is converted before it
    // is compared.
    const Case cases[] = {
        {"lower-case banner passes an upper-case filter", "echo 'lame version 9.9' >&2", "LAME",
         true, "lame version 9.9\n"},
        {"other text is refused", "echo 'usage: tool' >&2", "LAME", true, std::nullopt},
        {"nothing written", "exit 0", "LAME", true, std::nullopt},
        {"nothing written, no filter", "exit 3", std::nullopt, false, std::nullopt},
        {"written on the other stream", "echo 'LAME 1.0'", "LAME", true, std::nullopt},
        {"no filter takes anything", "printf 'Anything'", std::nullopt, false, "Anything"},
        {"several lines, untrimmed", "printf 'FLAC 1\\nmore\\n\\n'", "flac", false,
         "FLAC 1\nmore\n\n"},
        {"Latin-1 becomes UTF-8", "printf 'Caf\\351 1.0 \\251'", "caf\xC3\xA9", false,
         "Caf\xC3\xA9 1.0 \xC2\xA9"},
        {"Latin-1 letters compare without case", "printf '\\311t\\351'", "\xC3\xA9T", false,
         "\xC3\x89t\xC3\xA9"},
        {"shorter than the filter", "printf 'LA'", "LAME", false, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto command = script(dir, "tool" + std::to_string(n++), c.body);
        EXPECT_EQ(CLIHelper::getVersionOfCommand(command, std::nullopt, c.filter, c.useStdErr),
                  c.expected)
            << c.what;
    }
}

TEST(CLIHelper, TheArgumentIsTheOnlyOneGiven) {
    test::TempDir dir;
    // Prints the argument count and the first argument, so "0:" proves that an absent argument is
    // left out and not passed as an empty string.
    auto command = script(dir, "args", "printf '%s:%s' \"$#\" \"$1\"");
    EXPECT_EQ(CLIHelper::getVersionOfCommand(command, "--version", std::nullopt, false),
              "1:--version");
    EXPECT_EQ(CLIHelper::getVersionOfCommand(command, std::nullopt, std::nullopt, false), "0:");
}

TEST(CLIHelper, OnlyTheFirstChunkIsReadAndTheToolIsEnded) {
    test::TempDir dir;
    auto pidFile = dir / "pid";
    // The first sleep separates the two writes, and its redirection keeps it from holding the
    // output pipe open. The final exec keeps the recorded pid valid, since sleep replaces the
    // shell.
    auto command = script(
        dir, "chatty",
        "echo $$ > '" + pidFile.string() +
            "'\nprintf 'Tool 1.0'\nsleep 1 >/dev/null 2>&1\nprintf 'later text'\nexec sleep 30");
    EXPECT_EQ(CLIHelper::getVersionOfCommand(command, std::nullopt, "tool", false), "Tool 1.0");
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    // A pid of 0 must not reach kill, which would then address the test's own process group and
    // succeed.
    ASSERT_GT(pid, 0);
    // Signal 0 only asks whether the process exists. An unreaped zombie still does, so -1 needs
    // both the end and the wait.
    EXPECT_EQ(::kill(pid, 0), -1); // ended and reaped

    // A tool that never writes is given up on.
    auto silent = script(dir, "silent", "exec sleep 30");
    EXPECT_FALSE(CLIHelper::getVersionOfCommand(silent, std::nullopt, std::nullopt, false, 200ms)
                     .has_value());
}

TEST(CLIHelper, NoCommandOrOneThatCannotStartGivesNothing) {
    EXPECT_FALSE(CLIHelper::getVersionOfCommand(std::nullopt, "--version", "x", false).has_value());
    EXPECT_FALSE(CLIHelper::getVersionOfCommand("", "--version", "x", false).has_value());
    EXPECT_FALSE(
        CLIHelper::getVersionOfCommand("/nonexistent/oggenc", "--version", "x", false).has_value());
}
