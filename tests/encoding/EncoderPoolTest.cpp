// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder pool with real encoders under its own session bus: order, GUIDs, cancels and stop.
#include "aacwrap/AACExport.h"
#include "encoding/EncoderPool.h"
#include "fixtures/AiffFixture.h"
#include "fixtures/EncodingTestSupport.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <set>

using namespace snq;
using namespace snq::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class EncoderPoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        encodingDefaults();
        // Slow enough Ogg Vorbis that a long recording is still being encoded when it is cancelled.
        defaults_.set("VorbisCompression", plist::Value(10.0));
        pool_ = std::make_unique<EncoderPool>(EncoderPool::Options{"", &encodingDefaults()});
    }

    fs::path recording(const std::string& name, double seconds) {
        fs::path p = dir_ / name;
        writeAiff(p, makeStereoSignal(seconds));
        return p;
    }
    // Ten minutes of sound: oggenc needs several seconds for it even on a fast, idle machine, so
    // a cancel within the first seconds always meets it running. The job never gets further.
    fs::path longRecording(const std::string& name) { return recording(name, 600.0); }

    bool encodingStarted(const std::string& guid) {
        return runMainLoopUntil([&] {
            for (const auto& n : notes_.forGuid(guid))
                if (n.name == encodingnote::kProgress)
                    return true;
            return false;
        });
    }

    TempDir dir_;
    ScopedDefaults defaults_;
    EncodingNotifications notes_;
    std::unique_ptr<EncoderPool> pool_;
};

TEST(EncoderPoolStatic, OutputExtensionByEncoderCode) {
    const std::pair<int, const char*> table[] = {{0, "m4a"}, {1, "mp3"},  {2, "aiff"}, {3, "mp3"},
                                                 {4, "ogg"}, {5, "3gpp"}, {6, "flac"}, {7, "m4a"},
                                                 {8, "m4a"}, {9, ""},     {-1, ""}};
    for (auto [code, extension] : table)
        EXPECT_EQ(EncoderPool::extensionForEncoder(code), extension) << code;
}

TEST_F(EncoderPoolTest, JobsRunOneAfterTheOtherOldestFirstWithDistinctGuids) {
    std::vector<std::string> guids;
    for (int i = 0; i < 3; ++i)
        guids.push_back(
            pool_->push(makeJob(recording("order" + std::to_string(i) + ".aiff", 0.5), 6)));

    // "SNQ<pid>-<seconds>", a repeat within the same second with "-2", "-3", ...
    const std::regex form("SNQ" + std::to_string(::getpid()) + R"(-\d+(-\d+)?)");
    for (const auto& g : guids)
        EXPECT_TRUE(std::regex_match(g, form)) << g;
    EXPECT_EQ(std::set<std::string>(guids.begin(), guids.end()).size(), 3u);
    if (guids[1].rfind(guids[0], 0) == 0) {
        EXPECT_EQ(guids[1], guids[0] + "-2");
    }

    for (const auto& g : guids)
        ASSERT_TRUE(notes_.waitForFinish(g));
    // Every job's notifications come as one block: START of all three first (push), then each
    // job from its first stage to its FINISH before the next one begins.
    std::vector<std::string> order;
    for (const auto& n : notes_.all())
        if (n.name != encodingnote::kStart && (order.empty() || order.back() != n.guid()))
            order.push_back(n.guid());
    EXPECT_EQ(order, guids);
    for (const auto& g : guids)
        EXPECT_EQ(notes_.finishes(g)[0].progressText(), "Okay");
}

TEST_F(EncoderPoolTest, CancellingAWaitingJobThenTheRunningOne) {
    fs::path first = longRecording("running.aiff");
    fs::path second = recording("waiting.aiff", 0.5);
    std::string running = pool_->push(makeJob(first, 4));
    std::string waiting = pool_->push(makeJob(second, 4));
    ASSERT_TRUE(encodingStarted(running));
    EXPECT_TRUE(pool_->isEncoding());
    EXPECT_EQ(pool_->count(), 1u);

    pool_->terminateGuid("SNQ0-0"); // unknown: nothing happens
    pool_->terminateGuid(waiting);
    EXPECT_EQ(pool_->count(), 0u);
    ASSERT_TRUE(notes_.waitForFinish(waiting, 2s));
    auto finish = notes_.finishes(waiting);
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(finish[0].progressText(), "Terminated");
    EXPECT_EQ(finish[0].text("OUTPUT"), "waiting.ogg");

    pool_->terminateGuid(running);
    ASSERT_TRUE(notes_.waitForFinish(running, 10s));
    EXPECT_EQ(notes_.finishes(running)[0].progressText(), "Terminated");

    // Neither recording was touched; the waiting one was never encoded.
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_FALSE(fs::exists(dir_ / "waiting.ogg"));
    spinMainLoop(200ms);
    EXPECT_EQ(notes_.finishes(waiting).size(), 1u);
    EXPECT_EQ(notes_.finishes(running).size(), 1u);
}

TEST_F(EncoderPoolTest, TerminateEndsTheRunningJobAndDropsTheOthers) {
    fs::path first = longRecording("stop1.aiff");
    fs::path second = recording("stop2.aiff", 0.5);
    std::string running = pool_->push(makeJob(first, 4));
    std::string queued = pool_->push(makeJob(second, 4));
    ASSERT_TRUE(encodingStarted(running));

    pool_->terminate();
    ASSERT_TRUE(notes_.waitForFinish(running, 10s));
    EXPECT_EQ(notes_.finishes(running)[0].progressText(), "Terminated");

    // A job pushed after the stop is announced but never encoded.
    fs::path third = recording("stop3.aiff", 0.5);
    std::string late = pool_->push(makeJob(third, 4));
    ASSERT_TRUE(runMainLoopUntil([&] { return !notes_.forGuid(late).empty(); }));
    EXPECT_EQ(notes_.forGuid(late)[0].progressText(), "Queue");

    spinMainLoop(1s);
    EXPECT_TRUE(notes_.finishes(queued).empty());
    EXPECT_TRUE(notes_.finishes(late).empty());
    EXPECT_FALSE(fs::exists(dir_ / "stop2.ogg"));
    EXPECT_FALSE(fs::exists(dir_ / "stop3.ogg"));
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_FALSE(pool_->isEncoding());
}

// The AAC export helper's pid among this process's children (by its command name).
pid_t helperChild() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state, ppid;
        if (stat >> pid >> comm >> state >> ppid && comm == "(aacwrap)" &&
            ppid == std::to_string(::getpid()))
            return static_cast<pid_t>(std::stol(pid));
    }
    return 0;
}

TEST_F(EncoderPoolTest, HelperKilledFromOutsideEndsAsErrorWithinAHeartbeat) {
    if (!fs::exists(AACExport::aacwrapPath()))
        GTEST_SKIP() << "no AAC export helper in this build";
    fs::path aiff = recording("killed.aiff", 150.0);
    std::string guid = pool_->push(makeJob(aiff, 0));
    pid_t helper = 0;
    ASSERT_TRUE(runMainLoopUntil([&] { return (helper = helperChild()) > 0; }));
    ::kill(helper, SIGKILL); // no "aacwrapTerminated" comes from a helper killed like this
    auto killedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(notes_.waitForFinish(guid, 10s));
    EXPECT_LE(std::chrono::steady_clock::now() - killedAt, 6s);
    EXPECT_EQ(notes_.finishes(guid)[0].progressText(), "Error");
    EXPECT_TRUE(fs::exists(aiff));
}

TEST_F(EncoderPoolTest, CancellingTheHelperEndsAsTerminated) {
    if (!fs::exists(AACExport::aacwrapPath()))
        GTEST_SKIP() << "no AAC export helper in this build";
    fs::path aiff = recording("cancelled.aiff", 150.0);
    std::string guid = pool_->push(makeJob(aiff, 0));
    // Someone else's helper ending does not release this job.
    NotificationCenter::shared().post(encodingnote::kAacwrapTerminated, "SNQ1-1");
    ASSERT_TRUE(runMainLoopUntil([&] { return helperChild() > 0; }));
    pool_->terminateGuid(guid);
    ASSERT_TRUE(notes_.waitForFinish(guid, 10s));
    EXPECT_EQ(notes_.finishes(guid)[0].progressText(), "Terminated");
    EXPECT_TRUE(fs::exists(aiff));
}

} // namespace
