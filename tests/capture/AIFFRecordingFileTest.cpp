// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/AIFFRecordingFile.h"

#include "platform/core/Process.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Widens each byte before shifting, because a plain unsigned char would be promoted to int and a
// value of 0x80 or more shifted by 24 would not fit. The caller must know that at + 3 is inside
// the buffer, which is why tests assert the file size before they read fields. The bytes 00 02 C1
// 08 give 0x2C108, or 180488.
std::uint32_t be32(const std::vector<unsigned char>& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint16_t be16(const std::vector<unsigned char>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
// Takes exactly four bytes by length, since chunk ids in the file have no terminating zero.
std::string id(const std::vector<unsigned char>& b, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

// A counter signal: frame i holds i in the left channel and ~i in the right (big-endian).
std::vector<unsigned char> counterFrames(std::size_t first, std::size_t count) {
    // Four bytes a frame: two channels of 16 bits each.
    std::vector<unsigned char> bytes(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        // Wraps after 65535, so frame 65536 looks like frame 0 again. Frame 258 gives v = 0x0102
        // and w = 0xFEFD, stored as 01 02 FE FD; the two channels differ in every bit, so swapped
        // channels or bytes show up in a comparison.
        const auto v = static_cast<std::uint16_t>(first + i);
        const auto w = static_cast<std::uint16_t>(~v);
        bytes[4 * i] = static_cast<unsigned char>(v >> 8);
        bytes[4 * i + 1] = static_cast<unsigned char>(v);
        bytes[4 * i + 2] = static_cast<unsigned char>(w >> 8);
        bytes[4 * i + 3] = static_cast<unsigned char>(w);
    }
    return bytes;
}

// Tests create a recording, append counter frames, close it and then read the file back from disk,
// so they check the stored bytes and not only what the object reports about itself.
class AIFFRecordingFileTest : public ::testing::Test {
  protected:
    std::unique_ptr<AIFFRecordingFile> create(const std::string& name) {
        const fs::path path = dir / name;
        // The file has to exist before initWithPath, which returns null for a missing path.
        std::ofstream(path).close();
        return AIFFRecordingFile::initWithPath(path);
    }

    // Writes the bytes at the end of what was written, the way the capture writer does.
    OSStatus append(AIFFRecordingFile& file, const std::vector<unsigned char>& bytes) {
        // Goes in as the number of bytes wanted and comes back as the number written.
        std::uint32_t count = static_cast<std::uint32_t>(bytes.size());
        const OSStatus status = file.writeBytes(file.getBytesWritten(), bytes.data(), &count);
        // writeBytes does not move the running total itself. The count is added whatever the
        // status, so the part of a failed write that reached the file is still covered by the
        // header at close.
        file.incrementBytesWritten(count);
        return status;
    }

    // Belongs to the fixture, so it outlives the recording objects local to a test body.
    snq::test::TempDir dir;
};

TEST_F(AIFFRecordingFileTest, ClosedFileHasTheFixedHeaderAndAnnouncesItsFrames) {
    auto file = create("one-second.aiff");
    ASSERT_NE(file, nullptr);
    const auto samples = counterFrames(0, 44100);
    ASSERT_EQ(samples.size(), 176400u);
    // In two writes, as two drains would.
    ASSERT_EQ(append(*file, std::vector<unsigned char>(samples.begin(), samples.begin() + 100000)),
              0);
    // The offset comes from the total left by the first append. If that total had not moved, this
    // write would land on top of the first 100000 bytes.
    ASSERT_EQ(append(*file, std::vector<unsigned char>(samples.begin() + 100000, samples.end())),
              0);
    EXPECT_EQ(file->getBytesWritten(), 176400);
    EXPECT_EQ(file->close(), 0);
    EXPECT_TRUE(file->isClosed());

    const auto bytes = readFile(dir / "one-second.aiff");
    ASSERT_EQ(bytes.size(), 4096u + 176400u);
    EXPECT_EQ(id(bytes, 0), "FORM");
    // The FORM size leaves out its own id and size field: 4096 + 176400 - 8 = 180488.
    EXPECT_EQ(be32(bytes, 4), 180488u);
    EXPECT_EQ(id(bytes, 8), "AIFF");
    EXPECT_EQ(id(bytes, 12), "COMM");
    // The 18 bytes are channels (2), frame count (4), sample size (2) and rate (10). They start at
    // 20, so the next chunk starts at 38.
    EXPECT_EQ(be32(bytes, 16), 18u);
    EXPECT_EQ(be16(bytes, 20), 2u);
    EXPECT_EQ(be32(bytes, 22), 44100u);
    EXPECT_EQ(be16(bytes, 26), 16u);
    // AIFF stores the rate as a ten-byte extended float, not an integer, so it is compared byte
    // for byte.
    const std::vector<unsigned char> rate44100{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 28, bytes.begin() + 38), rate44100);
    EXPECT_EQ(id(bytes, 38), "FLLR");
    // The filler's data starts at 46, and 46 + 4034 = 4080. This puts SSND, with its 16 bytes of
    // id, size, offset and block size, right before the samples at 4096.
    EXPECT_EQ(be32(bytes, 42), 4034u);
    EXPECT_EQ(id(bytes, 4080), "SSND");
    // The samples plus 8 bytes for the offset and block size fields, which count as part of the
    // chunk.
    EXPECT_EQ(be32(bytes, 4084), 176408u);
    EXPECT_EQ(be32(bytes, 4088), 0u);
    EXPECT_EQ(be32(bytes, 4092), 0u);
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), bytes.begin() + 4096));
}

TEST_F(AIFFRecordingFileTest, FfprobeReadsARecordingAsBigEndianPcmAt44100HzStereo) {
    auto file = create("probe.aiff");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(append(*file, counterFrames(0, 44100)), 0);
    ASSERT_EQ(file->close(), 0);

    // An independent reader checks the header here. The case fails, and is not skipped, where
    // ffprobe cannot be run.
    const auto probe =
        snq::Process::run({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                           "stream=codec_name,sample_rate,channels,duration_ts", "-of",
                           "default=noprint_wrappers=1", (dir / "probe.aiff").string()});
    ASSERT_TRUE(probe.has_value());
    ASSERT_TRUE(probe->status.exited && probe->status.code == 0) << probe->err;
    // The newline in each pattern ends the value, so that 44100 does not also match 441000.
    EXPECT_NE(probe->out.find("codec_name=pcm_s16be\n"), std::string::npos) << probe->out;
    EXPECT_NE(probe->out.find("sample_rate=44100\n"), std::string::npos) << probe->out;
    EXPECT_NE(probe->out.find("channels=2\n"), std::string::npos) << probe->out;
    EXPECT_NE(probe->out.find("duration_ts=44100\n"), std::string::npos) << probe->out;
}

TEST_F(AIFFRecordingFileTest, AnUnclosedFileAlreadyHasTheLayoutWithEmptySizes) {
    auto file = create("open.aiff");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(append(*file, counterFrames(0, 10)), 0);
    // Read while the recording is still open: the samples must reach the file with each write and
    // not wait in a buffer for close, or a crash would lose them.
    const auto bytes = readFile(dir / "open.aiff");
    ASSERT_EQ(bytes.size(), 4096u + 40u);
    EXPECT_EQ(id(bytes, 0) + id(bytes, 8) + id(bytes, 12) + id(bytes, 38) + id(bytes, 4080),
              "FORMAIFFCOMMFLLRSSND");
    // The sizes describe a file without samples: 4096 - 8 = 4088 here, no frames in COMM, and 8 in
    // SSND for its offset and block size alone.
    EXPECT_EQ(be32(bytes, 4), 4088u);
    EXPECT_EQ(be32(bytes, 22), 0u);
    EXPECT_EQ(be32(bytes, 4084), 8u);
}

TEST_F(AIFFRecordingFileTest, AFailingWriteKeepsTheBytesBeforeIt) {
    auto file = create("limited.aiff");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(append(*file, counterFrames(0, 1000)), 0);

    // A file size limit makes the next write stop part way (EFBIG, not a full disk).
    struct sigaction ignore {
    }, old{};
    // By default SIGXFSZ ends the process. With the signal ignored, the write returns an error
    // that the code under test can handle.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without privileges.
    rlimit limited = saved;
    limited.rlim_cur = 4096 + 4000 + 1002; // room for 250 frames and a half
    ::setrlimit(RLIMIT_FSIZE, &limited);
    const auto more = counterFrames(1000, 1000);
    std::uint32_t count = static_cast<std::uint32_t>(more.size());
    // No assertion stands between setting the limit and restoring it, so an early return cannot
    // leave later tests with a small file limit.
    const OSStatus status = file->writeBytes(file->getBytesWritten(), more.data(), &count);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);

    EXPECT_EQ(status, kIOError);
    EXPECT_EQ(count, 1002u);
    // The total becomes 4000 + 1002 = 5002 bytes, and close has to cut it down to the whole
    // frames, 5000 bytes.
    file->incrementBytesWritten(count);
    ASSERT_EQ(file->close(), 0);

    // Everything before the failure is there; the half frame at the end is dropped.
    const auto bytes = readFile(dir / "limited.aiff");
    // The second block continued the counter at 1000, so the 1000 + 250 surviving frames form a
    // single run from 0.
    const auto expected = counterFrames(0, 1250);
    ASSERT_EQ(bytes.size(), 4096u + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + 4096));
    EXPECT_EQ(be32(bytes, 22), 1250u);
}

TEST_F(AIFFRecordingFileTest, WritesAfterCloseFail) {
    auto file = create("closed.aiff");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->close(), 0);
    std::uint32_t count = 4;
    const unsigned char frame[4] = {};
    EXPECT_EQ(file->writeBytes(0, frame, &count), kFileNotOpenError);
    // A refused write reports zero bytes, so a caller that adds the count without looking at the
    // status keeps a correct total.
    EXPECT_EQ(count, 0u);
}

TEST_F(AIFFRecordingFileTest, FollowsItsFileAcrossMovesAndNeverReplacesAnother) {
    auto file = create("take.aiff");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(append(*file, counterFrames(0, 5)), 0);
    ASSERT_EQ(file->close(), 0);
    EXPECT_EQ(file->fullPath(), dir / "take.aiff");

    fs::create_directory(dir / "Show");
    ASSERT_TRUE(file->moveToPath(dir / "Show" / "Show 1.aiff"));
    EXPECT_EQ(file->fullPath(), dir / "Show" / "Show 1.aiff");
    EXPECT_FALSE(fs::exists(dir / "take.aiff"));

    // Renamed behind its back: still found.
    fs::rename(dir / "Show" / "Show 1.aiff", dir / "Show" / "renamed.aiff");
    // The object cannot rely on the path it was last given; it has to find the file itself under
    // its new name.
    EXPECT_EQ(file->fullPath(), dir / "Show" / "renamed.aiff");

    // The temporary stream is destroyed at the end of this statement, so the text is on disk
    // before the move is tried.
    std::ofstream(dir / "Show" / "taken.aiff") << "keep me";
    EXPECT_FALSE(file->moveToPath(dir / "Show" / "taken.aiff"));
    EXPECT_EQ(readFile(dir / "Show" / "taken.aiff").size(), 7u);
    // The refused move leaves the recording where it was and the object still pointing to it.
    EXPECT_EQ(file->fullPath(), dir / "Show" / "renamed.aiff");
}

TEST_F(AIFFRecordingFileTest, RemoveClosesAnOpenFileFirst) {
    auto file = create("gone.aiff");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(append(*file, counterFrames(0, 5)), 0);
    EXPECT_TRUE(file->remove());
    EXPECT_TRUE(file->isClosed());
    EXPECT_FALSE(fs::exists(dir / "gone.aiff"));
    // With the file gone there is nothing to remove, and a second call reports that as failure.
    EXPECT_FALSE(file->remove());
}

TEST_F(AIFFRecordingFileTest, InitFailsWithoutAnExistingWritableFile) {
    EXPECT_EQ(AIFFRecordingFile::initWithPath(dir / "missing.aiff"), nullptr);
    // Here the path exists but is a directory, so checking for existence alone would not be
    // enough.
    fs::create_directory(dir / "folder.aiff");
    EXPECT_EQ(AIFFRecordingFile::initWithPath(dir / "folder.aiff"), nullptr);
}

} // namespace
