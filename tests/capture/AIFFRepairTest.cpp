// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/AIFFRepair.h"

#include "capture/AIFFRecordingFile.h"

#include "platform/core/Process.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the content of an existing file. The temporary stream is closed at the end of the
// statement, so the bytes can be read back at once.
void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Each byte depends only on its index, so a shorter run is a prefix of a longer one:
// samples(176400) equals the first 176400 bytes of samples(176402). The first values are 7, 38 and
// 69, and the pattern repeats after 256 bytes.
Bytes samples(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>(i * 31 + 7);
    return bytes;
}

// Builds the two sides of the comparison, a recording cut off while open and one closed normally,
// from the same sample bytes. A repair is right when the first becomes identical to the second.
class AIFFRepairTest : public ::testing::Test {
  protected:
    // A recording whose writer stopped after `dataBytes` sample bytes without closing it (what a
    // crash or a full disk leaves): the on-disk bytes of the still-open file.
    fs::path cutOffRecording(const std::string& name, std::size_t dataBytes) {
        // The recording is written under another name and its bytes copied, so nothing that
        // happens to the open file later can touch the copy under test.
        const fs::path scratch = dir / ("open-" + name);
        std::ofstream(scratch).close();
        auto file = AIFFRecordingFile::initWithPath(scratch);
        // A non-fatal check, because the fatal ASSERT macros return without a value and cannot be
        // used in a function that returns a path.
        EXPECT_NE(file, nullptr);
        const Bytes data = samples(dataBytes);
        std::uint32_t count = static_cast<std::uint32_t>(data.size());
        EXPECT_EQ(file->writeBytes(0, data.data(), &count), 0);
        // Copied while the file object is still alive and unclosed, which is what keeps the empty
        // sizes in the header.
        writeFile(dir / name, readFile(scratch));
        return dir / name;
    }

    // The same samples (whole frames) in a recording that was closed properly.
    fs::path closedRecording(const std::string& name, std::size_t dataBytes) {
        std::ofstream(dir / name).close();
        auto file = AIFFRecordingFile::initWithPath(dir / name);
        EXPECT_NE(file, nullptr);
        const Bytes data = samples(dataBytes);
        std::uint32_t count = static_cast<std::uint32_t>(data.size());
        EXPECT_EQ(file->writeBytes(0, data.data(), &count), 0);
        // Has to come before close, which takes the sizes for the header from this total.
        file->incrementBytesWritten(count);
        EXPECT_EQ(file->close(), 0);
        return dir / name;
    }

    snq::test::TempDir dir;
};

TEST_F(AIFFRepairTest, ACutOffRecordingGetsTheHeaderOfACleanClose) {
    const fs::path cut = cutOffRecording("cut.aiff", 176402); // a partial frame at the end
    // 176402 bytes are 44100 whole frames of four bytes and two bytes of the next one.
    ASSERT_EQ(fs::file_size(cut), 4096u + 176402u);
    EXPECT_EQ(be32(readFile(cut), 22), 0u);

    EXPECT_EQ(AIFFRepair::repairFileAtPath(cut), AIFFRepair::kRepaired);
    const Bytes repaired = readFile(cut);
    // The two stray bytes are cut off the file as well as left out of the sizes.
    ASSERT_EQ(repaired.size(), 4096u + 176400u);
    EXPECT_EQ(be32(repaired, 4), 180488u);
    EXPECT_EQ(be32(repaired, 22), 44100u);
    EXPECT_EQ(be32(repaired, 4084), 176408u);

    // Comparing whole files also covers the header fields that are not checked one by one above.
    const Bytes clean = readFile(closedRecording("clean.aiff", 176400));
    EXPECT_EQ(repaired, clean);

    // A second repair changes nothing.
    EXPECT_EQ(AIFFRepair::repairFileAtPath(cut), AIFFRepair::kRepaired);
    EXPECT_EQ(readFile(cut), clean);
}

TEST_F(AIFFRepairTest, FollowsTheStandardizedPath) {
    const fs::path cut = cutOffRecording("dotted.aiff", 4000);
    // The folder must exist for the system to resolve a path that goes through it and back out.
    fs::create_directory(dir / "sub");
    EXPECT_EQ(AIFFRepair::repairFileAtPath(dir / "sub" / ".." / "." / "dotted.aiff"),
              AIFFRepair::kRepaired);
    // Read through the plain path, to show that the repair reached the same file: 4000 bytes are
    // 1000 frames.
    EXPECT_EQ(be32(readFile(cut), 22), 1000u);
}

// One file that repair must refuse. The name becomes part of the test name, so it may hold only
// letters, digits and underscores. The contents are a plain function pointer, which a lambda
// without captures converts to, so the bytes are made when the test runs and not when it is
// registered.
struct Unrepairable {
    const char* name;
    std::int32_t expected;
    Bytes (*contents)();
};

// Does the work of cutOffRecording without a fixture, for the parameter lambdas, which have none
// to use.
Bytes recordingOf(std::size_t dataBytes) {
    // Declared before the file object, so it is destroyed after it.
    snq::test::TempDir scratch;
    std::ofstream(scratch / "r.aiff").close();
    auto file = AIFFRecordingFile::initWithPath(scratch / "r.aiff");
    const Bytes data = samples(dataBytes);
    std::uint32_t count = static_cast<std::uint32_t>(data.size());
    file->writeBytes(0, data.data(), &count);
    // The bytes are read before the locals are destroyed, so they are those of a recording that is
    // still open.
    return readFile(scratch / "r.aiff");
}

// Takes the temporary directory from the fixture above and GetParam from the interface.
// TestWithParam would bring in a second copy of the Test base class.
class AIFFRepairRefuses : public AIFFRepairTest,
                          public ::testing::WithParamInterface<Unrepairable> {};

TEST_P(AIFFRepairRefuses, AndLeavesTheFileUnchanged) {
    const Bytes before = GetParam().contents();
    const fs::path path = dir / "file.aiff";
    writeFile(path, before);
    EXPECT_EQ(AIFFRepair::repairFileAtPath(path), GetParam().expected);
    // A refusal must come before any change: even a header field written and then rejected would
    // fail here.
    EXPECT_EQ(readFile(path), before);
}

// The length cases have no whole frame to save: 3 bytes are less than the 4 of one frame. The
// format cases are all longer than the 4096-byte header and hold at least one frame, so their
// length cannot be the reason for the refusal.
INSTANTIATE_TEST_SUITE_P(
    Files, AIFFRepairRefuses,
    ::testing::Values(
        Unrepairable{"HeaderOnly", AIFFRepair::kLengthError, [] { return recordingOf(0); }},
        Unrepairable{"HeaderAndAPartialFrame", AIFFRepair::kLengthError,
                     [] { return recordingOf(3); }},
        Unrepairable{"Empty", AIFFRepair::kLengthError, [] { return Bytes(); }},
        Unrepairable{"NotAnAIFFFile", AIFFRepair::kFormatError, [] { return samples(10000); }},
        Unrepairable{"NoFillerChunk", AIFFRepair::kFormatError,
                     [] {
                         Bytes b = recordingOf(400);
                         // Changes only the first letter of the FLLR id; the rest is a recording
                         // that could be repaired.
                         b[38] = 'X';
                         return b;
                     }},
        Unrepairable{"NoSoundChunkAt4080", AIFFRepair::kFormatError,
                     [] {
                         Bytes b = recordingOf(400);
                         // A lower-case letter is enough to spoil the id, since chunk ids are
                         // compared with case.
                         b[4080] = 's';
                         return b;
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AIFFRepairTest, AnAIFFFileOfAnotherProgramIsNotOurs) {
    const fs::path path = dir / "foreign.aiff";
    const auto made = snq::Process::run({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                         "sine=frequency=440:duration=0.5", "-ac", "2", "-c:a",
                                         "pcm_s16be", path.string()});
    ASSERT_TRUE(made && made->status.exited && made->status.code == 0);
    const Bytes before = readFile(path);
    // Makes sure the file is longer than a recording's header, so that it is refused for its
    // layout and not for its size.
    ASSERT_GT(before.size(), 4096u);
    EXPECT_EQ(AIFFRepair::repairFileAtPath(path), AIFFRepair::kFormatError);
    EXPECT_EQ(readFile(path), before);
}

TEST_F(AIFFRepairTest, AMissingPathIsAPathError) {
    EXPECT_EQ(AIFFRepair::repairFileAtPath(dir / "nothing.aiff"), AIFFRepair::kPathError);
    EXPECT_EQ(AIFFRepair::repairFileAtPath(""), AIFFRepair::kPathError);
}

TEST_F(AIFFRepairTest, AFileThatCannotBeOpenedForUpdatingIsAPathError) {
    // Mode 0444 takes away write permission, while 0755 on the directory lets another user reach
    // the file. Without the latter the child below could fail on the directory and pass for the
    // wrong reason.
    const fs::path path = cutOffRecording("readonly.aiff", 4000);
    const Bytes before = readFile(path);
    ::chmod(path.c_str(), 0444);
    ::chmod(dir.path().c_str(), 0755);

    std::int32_t result = 0;
    // Permission bits do not stop root, so this direct call is meaningful only for an ordinary
    // user.
    if (::geteuid() != 0) {
        result = AIFFRepair::repairFileAtPath(path);
    } else {
        // Root writes anything: repair as an ordinary user in a child process.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child reports by exit code: 0 for the expected result, 1 for another one, 2 when it
        // could not change user. It leaves through _exit, so it does not run the parent's exit
        // handlers or destroy the fixture and its directory.
        if (child == 0) {
            // The group goes first, because after setuid the process no longer has the right to
            // change it.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            ::_exit(AIFFRepair::repairFileAtPath(path) == AIFFRepair::kPathError ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 2) << "could not become an ordinary user";
        // An exit status carries only eight bits, so the child's real result is not passed on; -1
        // just stands for anything but the path error.
        result = WEXITSTATUS(status) == 0 ? AIFFRepair::kPathError : -1;
    }
    EXPECT_EQ(result, AIFFRepair::kPathError);
    EXPECT_EQ(readFile(path), before);
}

TEST(AIFFRepairText, EveryResultHasItsText) {
    // Most codes are written as numbers, so a changed constant cannot change the expectation with
    // it. The last one is unknown to the table and shows the fallback: the code in decimal and as
    // four characters, highest byte first, 0x41 being 'A'.
    const std::vector<std::pair<std::int32_t, std::string>> cases{
        {AIFFRepair::kRepaired, "OK.  Repair should have been successful"},
        {0x7061743F, "File does not exist"},
        {0x6C656E3F, "File is invalid - too small to fix"},
        {0x7268643F, "Could not read file header"},
        {0x666D743F, "File is not an Sonquill recorded AIFF file"},
        {0x6668643F, "An exception error occurred"},
        {0x41424344, "Unknown error 1094861636, 'ABCD'"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(AIFFRepair::describeResult(code), text);
}

} // namespace
