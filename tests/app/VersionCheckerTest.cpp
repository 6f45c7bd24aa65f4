// SPDX-License-Identifier: GPL-3.0-or-later
// The version-check client against a local update service: the result codes for newer, equal
// and older versions, every kind of bad answer, the address rules, the limits, and that only
// the latest check is delivered, on the main loop.
#include "app/VersionChecker.h"

#include "platform/core/Defaults.h"
#include "platform/core/MainThread.h"
#include "fixtures/MainLoop.h"
#include "fixtures/UpdateServiceFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace snq {
namespace {

using namespace std::chrono_literals;
using R = test::HttpFileServer::Response;

// What the checker told its delegate, in order: a result code, or -1 for an error report.
class Recorder final : public VersionChecker::Delegate {
  public:
    void versionCheckFinished(int resultCode) override {
        EXPECT_EQ(std::this_thread::get_id(), mainThread_);
        codes.push_back(resultCode);
    }
    void versionCheckErrorOccurred(const std::string& reason) override {
        EXPECT_EQ(std::this_thread::get_id(), mainThread_);
        codes.push_back(-1);
        reasons.push_back(reason);
    }

    std::vector<int> codes;
    std::vector<std::string> reasons;

  private:
    std::thread::id mainThread_ = std::this_thread::get_id();
};

class VersionCheckerTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server_.ok()); }

    // One check against `address`, run to its outcome.
    int check(const std::string& address, const std::string& running = "2.1.312",
              VersionChecker::Settings settings = {}) {
        settings.address = address;
        recorder_ = {};
        checker_ = std::make_unique<VersionChecker>(recorder_, settings);
        checker_->checkVersion(running);
        EXPECT_TRUE(test::runMainLoopUntil([&] { return !recorder_.codes.empty(); }, 15s));
        EXPECT_FALSE(checker_->isChecking());
        return recorder_.codes.empty() ? -100 : recorder_.codes.front();
    }

    test::HttpFileServer server_;
    Recorder recorder_;
    std::unique_ptr<VersionChecker> checker_;
};

TEST_F(VersionCheckerTest, NewerEqualAndOlderVersions) {
    const struct {
        const char* version;
        int code;
    } cases[] = {{"2.2.340", VersionChecker::kNewVersionAvailable},
                 {"2.1.313", VersionChecker::kNewVersionAvailable},
                 {"3.0", VersionChecker::kNewVersionAvailable},
                 {"2.1.312", VersionChecker::kNoNewVersion},
                 {"2.1.312.0", VersionChecker::kNoNewVersion},
                 {"2.1", VersionChecker::kNoNewVersion},
                 {"1.9.999", VersionChecker::kNoNewVersion}};
    for (const auto& c : cases) {
        server_.set("/version.json",
                    R::ok("application/json",
                          test::versionDescription(c.version, "https://sonquill.org/get/x")));
        EXPECT_EQ(check(server_.url("/version.json")), c.code) << c.version;
        ASSERT_EQ(recorder_.codes.size(), 1u);
        if (c.code == VersionChecker::kNewVersionAvailable) {
            EXPECT_EQ(checker_->newVersion(), c.version);
            EXPECT_EQ(checker_->releaseNotes(), "What is new");
            EXPECT_EQ(checker_->downloadURL(), "https://sonquill.org/get/x");
            EXPECT_EQ(checker_->productPageURL(), "https://sonquill.org/");
        } else {
            EXPECT_EQ(checker_->newVersion(), ""); // only a newer version is answered
        }
    }
}

TEST_F(VersionCheckerTest, BadAnswersAreInvalidDescriptions) {
    const std::string bad[] = {
        "<html><body>Moved</body></html>",
        R"({"version": "2.2.340", "notes": "n", "page": "https://sonquill.org/"})",
        test::versionDescription("2.x"),
        test::versionDescription("2.2.340", "javascript:alert(document.cookie)"),
        "",
    };
    for (const std::string& body : bad) {
        server_.set("/bad.json", R::ok("application/json", body));
        EXPECT_EQ(check(server_.url("/bad.json")), VersionChecker::kInvalidDescription) << body;
        EXPECT_EQ(checker_->downloadURL(), "");
    }
    // The program's own version must be a version too.
    server_.set("/version.json", R::ok("application/json", test::versionDescription("2.2.340")));
    EXPECT_EQ(check(server_.url("/version.json"), "0.1.x"), VersionChecker::kInvalidRunningVersion);
    EXPECT_EQ(server_.hits("/version.json"), 0);
}

TEST_F(VersionCheckerTest, FailedFetchesAreErrors) {
    test::LoopbackSocket closed(false);
    ASSERT_TRUE(closed.ok());
    server_.set("/redirect", R::redirect(server_.url("/version.json")));
    server_.set("/version.json", R::ok("application/json", test::versionDescription("2.2.340")));
    const struct {
        std::string address;
        const char* why;
    } cases[] = {
        {server_.url("/missing.json"), "404"},
        {closed.url("/version.json"), "connect"},
        // Plain http is for this machine only: refused before anything is sent.
        {"http://sonquill.org/version.json", "refused"},
        {"ftp://127.0.0.1/version.json", "refused"},
        {"", "no update service address"},
        // A redirect may lead to https only.
        {server_.url("/redirect"), "Protocol \"http\" not supported"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(c.address), -1) << c.address;
        ASSERT_EQ(recorder_.reasons.size(), 1u);
        EXPECT_NE(recorder_.reasons[0].find(c.why), std::string::npos)
            << c.address << " -> " << recorder_.reasons[0];
    }
    EXPECT_EQ(server_.hits("/version.json"), 0);
}

TEST_F(VersionCheckerTest, AnswersAbove64KiBAreRefused) {
    const std::string description = test::versionDescription("2.2.340");
    // Padded to just under the limit it is read; 10 MB with or without a length are not.
    server_.set(
        "/fits.json",
        R::ok("application/json", description + std::string(64 * 1024 - description.size(), ' ')));
    EXPECT_EQ(check(server_.url("/fits.json")), VersionChecker::kNewVersionAvailable);
    server_.set("/big.json", R::ok("application/json", description + std::string(10 << 20, ' ')));
    server_.set("/endless.json", R::endlessStream("application/json", description));
    for (const char* path : {"/big.json", "/endless.json"}) {
        EXPECT_EQ(check(server_.url(path)), -1) << path;
        EXPECT_NE(recorder_.reasons[0].find("larger than 65536 bytes"), std::string::npos)
            << recorder_.reasons[0];
    }
}

TEST_F(VersionCheckerTest, AServiceThatNeverAnswersTimesOutWithoutHoldingTheMainLoop) {
    test::LoopbackSocket silent(true);
    ASSERT_TRUE(silent.ok());
    VersionChecker::Settings settings;
    settings.address = silent.url("/version.json");
    settings.timeout = 500ms;
    VersionChecker checker(recorder_, settings);
    EXPECT_EQ(settings.maxBytes, 64u * 1024u);
    EXPECT_EQ(VersionChecker::Settings{}.timeout, 10s);

    checker.checkVersion("2.1.312");
    // The main loop goes on serving while the check waits.
    bool served = false;
    postToMainThread([&] { served = true; });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return served; }));
    EXPECT_TRUE(checker.isChecking());
    EXPECT_TRUE(recorder_.codes.empty());

    ASSERT_TRUE(test::runMainLoopUntil([&] { return !recorder_.codes.empty(); }, 10s));
    EXPECT_EQ(recorder_.codes, std::vector<int>{-1});
    EXPECT_NE(recorder_.reasons[0].find("timed out"), std::string::npos) << recorder_.reasons[0];
}

TEST_F(VersionCheckerTest, OnlyTheLatestCheckIsDeliveredAndNoneAfterCancel) {
    test::LoopbackSocket silent(true);
    ASSERT_TRUE(silent.ok());
    server_.set("/version.json", R::ok("application/json", test::versionDescription("2.2.340")));

    // The address is the user default when the settings name none.
    Defaults::shared().setString("VersionCheckURL", silent.url("/version.json"));
    VersionChecker checker(recorder_);
    EXPECT_EQ(checker.serviceAddress(), silent.url("/version.json"));
    checker.checkVersion("2.1.312"); // hangs on the silent service
    Defaults::shared().setString("VersionCheckURL", server_.url("/version.json"));
    checker.checkVersion("2.1.312"); // abandons the first
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !recorder_.codes.empty(); }));
    test::spinMainLoop(200ms);
    EXPECT_EQ(recorder_.codes, std::vector<int>{VersionChecker::kNewVersionAvailable});
    EXPECT_EQ(checker.newVersion(), "2.2.340");

    // Cancelled: the check's thread is gone at once and its outcome never comes.
    Defaults::shared().setString("VersionCheckURL", silent.url("/version.json"));
    checker.checkVersion("2.1.312");
    EXPECT_TRUE(checker.isChecking());
    EXPECT_EQ(checker.newVersion(), ""); // a new check forgets the last one's answer
    checker.cancel();
    EXPECT_FALSE(checker.isChecking());
    test::spinMainLoop(200ms);
    EXPECT_EQ(recorder_.codes.size(), 1u);

    // A checker destroyed during a check posts nothing into the void.
    {
        VersionChecker doomed(recorder_);
        doomed.checkVersion("2.1.312");
    }
    test::spinMainLoop(200ms);
    EXPECT_EQ(recorder_.codes.size(), 1u);
    Defaults::shared().removeObjectForKey("VersionCheckURL");
}

} // namespace
} // namespace snq
