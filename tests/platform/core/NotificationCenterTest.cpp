// SPDX-License-Identifier: GPL-3.0-or-later
// Runs under its own session bus (dbus-run-session).
#include "platform/core/NotificationCenter.h"
#include "platform/core/Process.h"
#include "fixtures/MainLoop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace snq;
using namespace std::chrono_literals;

namespace {

// Checks that a notification posted from another thread or another process reaches its observer,
// and that a removed observer hears nothing more. A test registers through watch(), posts, then
// turns the main loop until the record it got back fills up, because delivery needs the loop to
// run. The centre is shared by the whole process, so the fixture keeps the observer ids and
// unregisters them after each test.
struct Received {
    std::vector<Notification> notes;
    std::vector<std::thread::id> threads;
};

class NotificationCenterTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // The callbacks hold raw pointers into received_, which dies with the fixture, so they
        // must be unregistered before that.
        for (auto id : ids_)
            NotificationCenter::shared().removeObserver(id);
    }
    Received& watch(const std::string& name) {
        // Each record has its own allocation, so the returned reference and the captured pointer
        // stay valid when a later watch() makes the vector grow.
        auto& r = received_.emplace_back(std::make_unique<Received>());
        Received* target = r.get();
        ids_.push_back(NotificationCenter::shared().observe(name, [target](const Notification& n) {
            target->notes.push_back(n);
            target->threads.push_back(std::this_thread::get_id());
        }));
        return *target;
    }
    std::vector<std::unique_ptr<Received>> received_;
    // A test that removes an observer itself must also drop the id here, or TearDown() would
    // remove it a second time.
    std::vector<NotificationCenter::ObserverId> ids_;
};

TEST_F(NotificationCenterTest, PostFromAThreadReachesTheObserverOnTheMainThread) {
    Received& got = watch("SNQ_TEST_THREAD");
    Received& other = watch("SNQ_TEST_OTHER");

    plist::Dict nested{{"inner", plist::Value("x")}};
    plist::Dict info{{"GUID", plist::Value("SNQ1-2")},
                     {"PROGRESS", plist::Value(42)},
                     {"ratio", plist::Value(0.5)},
                     {"flag", plist::Value(true)},
                     {"OUTPUT", plist::Value("Ünïcødé = ok.mp3")},
                     {"nested", plist::Value(nested)}};
    bool posted = false;
    std::thread poster(
        [&] { posted = NotificationCenter::shared().post("SNQ_TEST_THREAD", "obj", info); });
    // The main thread blocks here, so post() has to finish without the main loop turning. The join
    // also makes it valid to read posted afterwards.
    poster.join();
    ASSERT_TRUE(posted);

    ASSERT_TRUE(test::runMainLoopUntil([&] { return !got.notes.empty(); }));
    // Waits a little longer so that a second delivery would show up before the count is compared
    // with exactly one.
    test::spinMainLoop(100ms);
    ASSERT_EQ(got.notes.size(), 1u);
    EXPECT_EQ(got.threads[0], std::this_thread::get_id());
    EXPECT_EQ(got.notes[0].name, "SNQ_TEST_THREAD");
    EXPECT_EQ(got.notes[0].object, "obj");
    EXPECT_EQ(got.notes[0].userInfo, info);
    EXPECT_TRUE(other.notes.empty());
}

TEST_F(NotificationCenterTest, PostFromAChildProcessReachesTheObserver) {
    Received& got = watch("SNQ_TEST_CHILD");
    auto result = Process::run({"/usr/bin/gdbus", "emit", "--session", "--object-path",
                                "/org/sonquill/Sonquill/Notifications", "--signal",
                                "org.sonquill.Sonquill.Notifications.Post", "SNQ_TEST_CHILD",
                                "SNQ99-1", "{'PROGRESS': <int64 7>, 'OUTPUT': <'a.ogg'>}"});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status.code, 0) << result->err;
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !got.notes.empty(); }));
    EXPECT_EQ(got.notes[0].object, "SNQ99-1");
    EXPECT_EQ(got.notes[0].userInfo.at("PROGRESS"), plist::Value(7));
    EXPECT_EQ(got.notes[0].userInfo.at("OUTPUT"), plist::Value("a.ogg"));
}

TEST_F(NotificationCenterTest, RemovedObserverHearsNothingMore) {
    Received& got = watch("SNQ_TEST_REMOVE");
    ASSERT_TRUE(NotificationCenter::shared().post("SNQ_TEST_REMOVE"));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return got.notes.size() == 1; }));
    NotificationCenter::shared().removeObserver(ids_.back());
    ids_.pop_back();
    // Posted and removed before the main loop turns: the queued signal must not be delivered.
    ASSERT_TRUE(NotificationCenter::shared().post("SNQ_TEST_REMOVE"));
    // Nothing is expected to arrive, so there is no condition to wait for; the loop simply runs
    // for a fixed time.
    test::spinMainLoop(300ms);
    EXPECT_EQ(got.notes.size(), 1u);
}

} // namespace
