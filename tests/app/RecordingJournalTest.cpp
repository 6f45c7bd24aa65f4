// SPDX-License-Identifier: GPL-3.0-or-later
// The journal of recordings in progress read back as outside input: recovery acts only on the
// recording and standby files the program makes below its download folder, and of two
// instances starting together only one takes over a journal.
#include "platform/core/PropertyList.h"
#include "app/RecordingJournal.h"
#include "capture/AIFFRecordingFile.h"
#include "encoding/EncoderPool.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace snq {
namespace {

namespace fs = std::filesystem;

// No process has this ID: its journals are left over.
constexpr pid_t kGone = 2147483646;

// Missing parent folders are created first, since opening a stream does not create them. An
// existing file is overwritten.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A recording as a crash leaves it: the writer's header, still saying it is empty, and a
// second of samples after it.
void writeCrashedRecording(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).close();
    // Destroying the writer at once leaves its header and no samples.
    AIFFRecordingFile::initWithPath(path).reset();
    // Append mode keeps the header. The 44100 * 4 = 176,400 bytes go in behind the writer's back,
    // so the sizes in the header do not count them.
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(44100 * 4, '\x11');
}

// The defaults describe a recording that is not encoded live, with encoder 2, which the cases
// below use for AIFF files.
plist::Dict job(bool live = false, int encoder = 2) {
    return {{jobkey::kEncoder, plist::Value(std::int64_t(encoder))},
            {jobkey::kRealTimeEncoding, plist::Value(live)}};
}

// Paths are compared as written, without looking at the disk, so a path has to come back in the
// spelling it was given.
bool contains(const std::vector<fs::path>& paths, const fs::path& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// A file is kept when its place, its kind and its job all fit. Most of the refused files break a
// single one of these conditions, so each condition is seen to work by itself.
TEST(RecordingJournalTest, RecoveryKeepsOnlyTheProgramsOwnFilesBelowItsDownloadFolder) {
    test::TempDir dir;
    const fs::path music = dir / "music";
    const fs::path documents = dir / "Documents";
    writeCrashedRecording(music / "Station" / "001 - Morning.aiff");
    writeCrashedRecording(documents / "elsewhere.aiff");
    writeText(documents / "notes.txt", "my notes");
    writeText(music / "not-a-recording.aiff", "FORM but nothing else of a recording");
    writeText(music / "talk.wav", "RIFF....WAVE");
    writeText(music / "002 - Live.mp3", "ID3");
    writeText(music / "song.ogg", "OggS");
    std::ofstream(music / "empty.aiff").close();
    // The target is a genuine recording, so its contents give no reason to refuse it. It is the
    // link that leads out of the folder.
    fs::create_symlink(documents / "elsewhere.aiff", music / "link.aiff");
    fs::create_directory_symlink(documents, music / "linked-folder");
    // Standbys.
    writeCrashedRecording(music / "Station" / "002.tmp");
    writeText(music / "003.tmp.mp3", "");
    writeText(music / "plain.tmp", "a file of the user's that happens to end in .tmp");
    fs::create_directories(music / "empty-folder");
    fs::create_symlink(documents / "notes.txt", music / "notes-link.tmp");
    // Has the same contents as the standby that is kept; only its place outside the music folder
    // differs.
    writeCrashedRecording(documents / "outside.tmp");

    struct Case {
        fs::path path;
        plist::Dict job;
        bool kept;
    };
    // The path with ".." begins with the music folder as text but leads into Documents, so
    // comparing prefixes would not do. "002 - Live.mp3" is listed twice: encoder 3 makes it a live
    // recording to keep, encoder 2 does not.
    const Case segments[] = {
        {music / "Station" / "001 - Morning.aiff", job(), true},
        {music / "empty.aiff", job(), true}, // nothing written yet: nothing to lose
        {documents / "notes.txt", job(false, 3), false},
        {documents / "elsewhere.aiff", job(), false},
        {music / ".." / "Documents" / "elsewhere.aiff", job(), false},
        {music / "not-a-recording.aiff", job(), false},
        {music / "talk.wav", job(false, 3), false},
        {music / "link.aiff", job(), false},
        {music / "linked-folder" / "elsewhere.aiff", job(), false},
        {music / "Station", job(), false},
        {"relative/001.aiff", job(), false},
        {music / "002 - Live.mp3", job(true, 3), true},
        {music / "song.ogg", job(true, 3), false}, // not the live encoder's file
        {music / "002 - Live.mp3", job(true, 2), false}, // AIFF is never encoded live
    };
    // Standbys carry no job, so place and contents have to decide. 002.tmp holds a recording's
    // header and 003.tmp.mp3 is empty; both are kept, while plain.tmp holds ordinary text and is
    // refused.
    const struct {
        fs::path path;
        bool kept;
    } standbys[] = {
        {music / "Station" / "002.tmp", true},  {music / "003.tmp.mp3", true},
        {music / "plain.tmp", false},           {music / "empty-folder", false},
        {music / "notes-link.tmp", false},      {documents / "outside.tmp", false},
        {documents / "notes.txt", false},
    };

    RecordingJournal::State state;
    for (const Case& c : segments)
        state.segments.push_back({c.path, c.job});
    for (const auto& s : standbys)
        state.standbys.push_back(s.path);
    state.downloadFolders = {music};

    // A journal of an earlier version names no folder: the present one stands in.
    RecordingJournal::State old = state;
    old.downloadFolders.clear();
    // The first pair has a useless fallback, which shows that the folder named in the journal is
    // the one used. The second names no folder, so the same results can come only from the
    // fallback. Both must agree on every case.
    for (const auto& [given, fallback] :
         {std::pair{state, fs::path("/nowhere")}, std::pair{old, music}}) {
        const RecordingJournal::State own = RecordingJournal::ownFiles(given, fallback);
        for (const Case& c : segments) {
            // The job is compared along with the path, because one path is listed with two jobs
            // and just one of these entries is kept.
            const bool kept = std::any_of(own.segments.begin(), own.segments.end(), [&](auto& s) {
                return s.path == c.path && s.job == c.job;
            });
            EXPECT_EQ(kept, c.kept) << c.path;
        }
        for (const auto& s : standbys)
            EXPECT_EQ(contains(own.standbys, s.path), s.kept) << s.path;
    }
    // Nothing at all outside the journal's folders, even the program's own files.
    EXPECT_EQ(RecordingJournal::ownFiles(state, music).segments.size(), 3u);
    // The fallback passed here is the folder that holds the files. Empty results show that it is
    // not added to the folders a journal names itself.
    RecordingJournal::State moved = state;
    moved.downloadFolders = {dir / "other"};
    const RecordingJournal::State none = RecordingJournal::ownFiles(moved, music);
    EXPECT_TRUE(none.segments.empty());
    EXPECT_TRUE(none.standbys.empty());
    // Checking touches nothing.
    EXPECT_TRUE(fs::exists(music / "empty-folder"));
    // "my notes" is eight bytes long, so the refused file still has its full contents.
    EXPECT_EQ(fs::file_size(documents / "notes.txt"), 8u);
}

// Writes the journal of process `pid` with one segment.
void writeJournal(const fs::path& folder, pid_t pid, const fs::path& segment) {
    RecordingJournal::State state;
    state.segments.push_back({segment, job()});
    fs::create_directories(folder);
    // The file name carries the process ID of the journal's owner, which is how a left-over
    // journal can be told from that of a running instance.
    ASSERT_TRUE(plist::writeFileAtomically(folder / (std::to_string(pid) + ".plist"),
                                           RecordingJournal::toDict(state)));
}

TEST(RecordingJournalTest, TheJournalIsTheUsersAloneWhateverTheUmask) {
    test::TempDir dir;
    // Neither of the two folder levels exists yet, so write() has to create them.
    const fs::path folder = dir / "support" / "Recordings in progress";
    RecordingJournal journal(folder, ::getpid());
    RecordingJournal::State state;
    state.segments.push_back({dir / "music" / "001.aiff", job()});
    // With a mask of 0 no permission bits are taken away, so the modes checked below come from the
    // journal's own code. The mask belongs to the whole process and is put back before the first
    // ASSERT, which could leave the test early.
    const mode_t before = ::umask(0);
    const bool written = journal.write(state);
    ::umask(before);
    ASSERT_TRUE(written);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / (std::to_string(::getpid()) + ".plist")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RecordingJournalTest, AJournalLockedByAnotherInstanceIsLeftToIt) {
    test::TempDir dir;
    const fs::path folder = dir / "Recordings in progress";
    writeJournal(folder, kGone, "/music/001.aiff");
    const fs::path file = folder / (std::to_string(kGone) + ".plist");
    {
        const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        // A flock lock belongs to the open file, not to the process. The second open made by
        // takeLeftOver() therefore conflicts with this one, and a single process can play both
        // instances.
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        // The lock is released further down in this same thread, so the call has to pass over the
        // journal; waiting for the lock would hang the test.
        EXPECT_TRUE(RecordingJournal::takeLeftOver(folder, ::getpid()).empty());
        EXPECT_TRUE(fs::exists(file));
        ::close(held);
    }
    // Closing the descriptor released the lock, so the same call now gets the journal and removes
    // its file.
    const auto taken = RecordingJournal::takeLeftOver(folder, ::getpid());
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].segments.at(0).path, "/music/001.aiff");
    EXPECT_FALSE(fs::exists(file));
}

TEST(RecordingJournalTest, TwoInstancesTakingOverAtOnceTakeEachJournalOnce) {
    test::TempDir dir;
    const fs::path folder = dir / "Recordings in progress";
    constexpr int kJournals = 200;
    // Each journal needs a process ID of its own, as the ID is the file name. Counting down from
    // kGone gives 200 different ones, all close to the largest value and so not in use.
    for (int i = 0; i < kJournals; ++i)
        writeJournal(folder, kGone - i, "/music/" + std::to_string(i) + ".aiff");

    // Each thread fills its own vector and both are read after the joins, so the results need no
    // lock.
    std::vector<RecordingJournal::State> first, second;
    std::atomic<bool> go{false};
    std::thread a([&] {
        // Both threads spin until the flag is set, so that they start as close together as
        // possible. Without it the first could empty the folder before the second began, and there
        // would be no contest.
        while (!go.load()) {
        }
        first = RecordingJournal::takeLeftOver(folder, ::getpid());
    });
    std::thread b([&] {
        while (!go.load()) {
        }
        second = RecordingJournal::takeLeftOver(folder, ::getpid());
    });
    go.store(true);
    a.join();
    b.join();
    std::vector<std::string> paths;
    for (const auto* states : {&first, &second})
        for (const auto& state : *states)
            paths.push_back(state.segments.at(0).path.string());
    // Sorting puts equal paths side by side, which std::unique needs in order to find them.
    std::sort(paths.begin(), paths.end());
    // A journal lost by both threads would make the count too small. One taken twice would make it
    // too large and also show up as a pair of equal neighbours in the next check.
    EXPECT_EQ(paths.size(), std::size_t(kJournals));
    EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end());
    // Every journal was removed when it was taken, and no helper files stay behind.
    EXPECT_TRUE(fs::is_empty(folder));
}

} // namespace
} // namespace snq
