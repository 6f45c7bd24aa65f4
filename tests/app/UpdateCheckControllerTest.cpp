// SPDX-License-Identifier: GPL-3.0-or-later
// The update check's decisions against a local update service, with a view that records what
// the window would show: the silent check shows only a newer version, the check from the menu
// every outcome; the version as the headline writes it; Download and Visit open their address
// and close the window.
#include "app/UpdateCheckController.h"

#include "platform/core/Defaults.h"
#include "platform/core/Resources.h"
#include "fixtures/MainLoop.h"
#include "fixtures/UpdateServiceFixture.h"
#include "app/VersionNumber.h"

#include <gtest/gtest.h>

#include <optional>

namespace snq {
namespace {

using namespace std::chrono_literals;
using R = test::HttpFileServer::Response;

// Kept apart from the view because the controller takes ownership of the view, so the tests need a
// place of their own to read from. The log keeps the order of the calls, while `shown` holds the
// display of the latest "show" and stays empty when the window was not shown.
struct Events {
    std::vector<std::string> log; // "close", "show", "open <address>"
    std::optional<UpdateCheckController::Display> shown;
};

// Holds a reference to the Events it fills, so that object must outlive the view and must not be
// replaced by another one.
class RecordingView final : public UpdateCheckController::View {
  public:
    explicit RecordingView(Events& events) : events_(events) {}
    void showWindow(const UpdateCheckController::Display& display) override {
        events_.log.push_back("show");
        events_.shown = display;
    }
    void closeWindow() override { events_.log.push_back("close"); }
    void openURL(const std::string& address) override { events_.log.push_back("open " + address); }

  private:
    Events& events_;
};

// A version of exactly three parts is written as the first two with the third as a build in
// brackets: "2.2.340" becomes "2.2 (v340)". With one, two or four parts it is shown unchanged.
TEST(UpdateCheckTexts, VersionTitleAndRunningVersion) {
    const std::pair<const char*, const char*> versions[] = {{"2.2.340", "2.2 (v340)"},
                                                            {"3.0", "3.0"},
                                                            {"7", "7"},
                                                            {"1.2.3.4", "1.2.3.4"},
                                                            {"10.0.1", "10.0 (v1)"}};
    for (const auto& [version, shown] : versions)
        EXPECT_EQ(UpdateCheckController::displayVersion(version), shown);
    EXPECT_EQ(UpdateCheckController::windowTitle(), "Sonquill - Version Check");
    EXPECT_EQ(UpdateCheckController::runningVersion(),
              resources::shortVersionString() + "." + resources::bundleVersion());
    // The joined text must parse as a version, since the checker answers kInvalidRunningVersion
    // when it cannot read the program's own version.
    EXPECT_TRUE(VersionNumber::parse(UpdateCheckController::runningVersion()));
}

class UpdateCheckControllerTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        // The service is the user default's, as in the program.
        Defaults::shared().setString("VersionCheckURL", server_.url("/version.json"));
        // The controller is built once per test, after the address is set, and owns the view. The
        // view writes into the fixture's events_, where the test reads it.
        controller_ =
            std::make_unique<UpdateCheckController>(std::make_unique<RecordingView>(events_));
    }
    // The defaults are shared by the whole process, so the address is removed again lest a later
    // test inherit it.
    void TearDown() override { Defaults::shared().removeObjectForKey("VersionCheckURL"); }

    // A second call replaces the body at the same path, so one test can run several checks with
    // different answers.
    void serve(const std::string& body) {
        server_.set("/version.json", R::ok("application/json", body));
    }

    // Runs one check to its end and answers whether the window was shown.
    bool runCheck(bool userAsked) {
        // Assigning empties the object in place, so the view's reference stays good and the result
        // speaks of this check alone.
        events_ = {};
        controller_->checkForNewVersion(userAsked);
        EXPECT_EQ(controller_->displayNoNewVersionFlag(), userAsked);
        // The main loop has not run since the check began, so no outcome has been delivered and
        // the log holds the closing of the old window and nothing else.
        EXPECT_EQ(events_.log, std::vector<std::string>{"close"}); // closed first
        EXPECT_TRUE(test::runMainLoopUntil(
            [&] { return !controller_->versionChecker().isChecking(); }, 15s));
        // Goes on serving the loop briefly after the check has ended, so that a window shown a
        // moment late is still recorded. A result of false relies on this.
        test::spinMainLoop(20ms);
        return events_.shown.has_value();
    }

    // Members are destroyed in reverse order: the controller goes first with its view, then the
    // events the view refers to, then the server.
    test::HttpFileServer server_;
    Events events_;
    std::unique_ptr<UpdateCheckController> controller_;
};

// Each round asks twice, first for a three-part version and then for "3.0", so the headline is
// seen both with and without the build in brackets.
TEST_F(UpdateCheckControllerTest, ANewerVersionIsShownForBothKindsOfCheck) {
    for (const bool userAsked : {false, true}) {
        serve(test::versionDescription("2.2.340", "https://sonquill.org/get/2.2.340",
                                       "Splits on the dot"));
        // Asserted rather than expected, because the lines below read through the optional.
        ASSERT_TRUE(runCheck(userAsked));
        EXPECT_EQ(events_.shown->title, "Sonquill - Version Check");
        EXPECT_EQ(events_.shown->headline, "New version 2.2 (v340) available!");
        EXPECT_EQ(events_.shown->releaseNotes, "Splits on the dot");
        EXPECT_TRUE(events_.shown->actionButtonsEnabled);

        serve(test::versionDescription("3.0"));
        ASSERT_TRUE(runCheck(userAsked));
        EXPECT_EQ(events_.shown->headline, "New version 3.0 available!");
    }
}

// Each case runs twice against the same answer: the silent check must leave the window unshown,
// and the asked one must show it with the case's headline, no notes and the action buttons
// disabled.
TEST_F(UpdateCheckControllerTest, NothingNewOrAFailureOnlyWhenTheUserAsked) {
    const std::string running = UpdateCheckController::runningVersion();
    test::LoopbackSocket closed(false);
    const struct {
        const char* what;
        std::string body; // empty: the service is down
        const char* headline;
    } cases[] = {
        {"same version", test::versionDescription(running), "No new version"},
        {"older version", test::versionDescription("0.0.1"), "No new version"},
        {"HTML", "<html>Update service</html>", "Error checking for new version"},
        {"missing fields", R"({"version": "99.0"})", "Error checking for new version"},
        {"2.x", test::versionDescription("2.x"), "Error checking for new version"},
        {"javascript: download", test::versionDescription("99.0", "javascript:alert(1)"),
         "Error checking for new version"},
        {"service down", "", "Error checking for new version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The address is changed after the controller was built and still takes effect, so it has
        // to be looked up for each check and not kept from construction.
        Defaults::shared().setString("VersionCheckURL", c.body.empty()
                                                            ? closed.url("/version.json")
                                                            : server_.url("/version.json"));
        serve(c.body);
        EXPECT_FALSE(runCheck(false)); // silent at start
        ASSERT_TRUE(runCheck(true));   // from the menu
        EXPECT_EQ(events_.shown->headline, c.headline);
        EXPECT_EQ(events_.shown->title, "Sonquill - Version Check");
        EXPECT_EQ(events_.shown->releaseNotes, "");
        EXPECT_FALSE(events_.shown->actionButtonsEnabled);
    }
}

TEST_F(UpdateCheckControllerTest, DownloadAndVisitOpenTheirAddressAndCloseTheWindow) {
    serve(R"({"version": "2.2.340", "notes": "n", "download": "https://sonquill.org/get",
              "page": "https://sonquill.org/product"})");
    // The check must finish first, as it supplies the two addresses that the buttons open. The log
    // is then cleared of its "close" and "show".
    ASSERT_TRUE(runCheck(true));
    events_.log.clear();
    controller_->download();
    controller_->visitWebSite();
    controller_->doNothing();
    // Download and Visit log two entries each, opening before closing, and doNothing() only
    // closes, which makes five.
    EXPECT_EQ(events_.log,
              (std::vector<std::string>{"open https://sonquill.org/get", "close",
                                        "open https://sonquill.org/product", "close", "close"}));

    // After "No new version" there is nothing to open.
    serve(test::versionDescription(UpdateCheckController::runningVersion()));
    // The same controller still had a download address from the check before. A check that finds
    // nothing new must drop it, so download() now only closes the window.
    ASSERT_TRUE(runCheck(true));
    events_.log.clear();
    controller_->download();
    EXPECT_EQ(events_.log, std::vector<std::string>{"close"});
}

} // namespace
} // namespace snq
