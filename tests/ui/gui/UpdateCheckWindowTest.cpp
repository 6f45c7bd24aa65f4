// SPDX-License-Identifier: GPL-3.0-or-later
// The update check's window under Xvfb, driven by its controller against a local update
// service: what it shows for each outcome, which buttons it offers, and what Download, Visit Web
// Site and closing do.
#include "ui/gui/UpdateCheckWindow.h"

#include "platform/core/Defaults.h"
#include "fixtures/MainLoop.h"
#include "fixtures/UpdateServiceFixture.h"
#include "fixtures/WidgetTree.h"

#include <gtest/gtest.h>
#include <gtkmm/main.h>

namespace snq {
namespace {

using namespace std::chrono_literals;
using R = test::HttpFileServer::Response;

// The controller owns the window, and the tests look at it through a raw pointer. Addresses the
// window would open go into a list, so Download and Visit Web Site can be checked without starting
// a browser.
class UpdateCheckWindowTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { static Gtk::Main kit; }

    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        Defaults::shared().setString("VersionCheckURL", server_.url("/version.json"));
        auto window = std::make_unique<UpdateCheckWindow>(
            [this](const std::string& address) { opened_.push_back(address); });
        // Taken before the move below, which leaves the local pointer empty. It stays valid only
        // as long as controller_ keeps the window.
        window_ = window.get();
        controller_ = std::make_unique<UpdateCheckController>(std::move(window));
    }
    // The shared defaults outlive the fixture, so the address of this test's server is removed
    // again.
    void TearDown() override { Defaults::shared().removeObjectForKey("VersionCheckURL"); }

    // Serves `body`, runs a check to its end and answers whether the window is up.
    bool check(const std::string& body, bool userAsked) {
        server_.set("/version.json", R::ok("application/json", body));
        // This only starts the check. The answer arrives through the main loop, which is why the
        // window can still be seen closed on the next line.
        controller_->checkForNewVersion(userAsked);
        EXPECT_FALSE(window_->window().get_visible()); // closed while checking
        EXPECT_TRUE(test::runMainLoopUntil(
            [&] { return !controller_->versionChecker().isChecking(); }, 15s));
        // Gives work that is still queued when the checker goes idle a chance to run before the
        // visibility is read. That matters most for the checks that expect no window.
        test::spinMainLoop(50ms);
        return window_->window().get_visible();
    }

    std::string notes() { return window_->releaseNotesTextView().get_buffer()->get_text(); }

    // Members are destroyed in reverse order, so the controller and its window go first, while the
    // list their callback writes to and the server still exist.
    test::HttpFileServer server_;
    std::vector<std::string> opened_;
    UpdateCheckWindow* window_ = nullptr;
    std::unique_ptr<UpdateCheckController> controller_;
};

TEST_F(UpdateCheckWindowTest, ANewVersionWithItsNotesAndDownload) {
    // A check nobody asked for still shows its window when there is a newer version; the user's
    // request matters only for the other outcomes.
    ASSERT_TRUE(check(test::versionDescription("2.2.340", "https://sonquill.org/get/2.2.340",
                                               "Splits on the dot."),
                      false));
    EXPECT_EQ(window_->window().get_title(), "Sonquill - Version Check");
    EXPECT_EQ(window_->titleTextField().get_text(), "New version 2.2 (v340) available!");
    EXPECT_EQ(notes(), "Splits on the dot.");
    EXPECT_TRUE(window_->downloadButton().get_sensitive());
    EXPECT_TRUE(window_->visitWebSiteButton().get_sensitive());
    EXPECT_TRUE(window_->doNothingButton().get_sensitive());
    EXPECT_TRUE(window_->appIconImageView().get_pixbuf());

    window_->downloadButton().clicked();
    // Download opens the address from the version description, and it is the only one opened so
    // far. Visit Web Site adds a second entry further down, which is why that check looks at
    // back().
    EXPECT_EQ(opened_, std::vector<std::string>{"https://sonquill.org/get/2.2.340"});
    EXPECT_FALSE(window_->window().get_visible());
    test::spinMainLoop(100ms);
    EXPECT_FALSE(window_->window().get_visible()); // not again until the next check

    ASSERT_TRUE(check(test::versionDescription("3.0"), true));
    // With only two parts in the version there is no "(v...)" to show, unlike "2.2.340" above.
    EXPECT_EQ(window_->titleTextField().get_text(), "New version 3.0 available!");
    window_->visitWebSiteButton().clicked();
    EXPECT_EQ(opened_.back(), "https://sonquill.org/");
    EXPECT_FALSE(window_->window().get_visible());
}

TEST_F(UpdateCheckWindowTest, NoNewVersionAndErrorsOnlyFromTheMenu) {
    // Built from the running version, so the test keeps its meaning when the program's version
    // changes.
    const std::string same = test::versionDescription(UpdateCheckController::runningVersion());
    // The same answer is given twice: the silent check leaves the window closed, and the one the
    // user asked for shows it.
    EXPECT_FALSE(check(same, false));

    ASSERT_TRUE(check(same, true));
    EXPECT_EQ(window_->titleTextField().get_text(), "No new version");
    EXPECT_EQ(notes(), "");
    EXPECT_FALSE(window_->downloadButton().get_sensitive());
    EXPECT_FALSE(window_->visitWebSiteButton().get_sensitive());
    window_->doNothingButton().clicked();
    EXPECT_FALSE(window_->window().get_visible());

    // A new version's notes do not linger into the error shown next.
    ASSERT_TRUE(check(test::versionDescription("9.0"), true));
    EXPECT_EQ(notes(), "What is new");
    test::LoopbackSocket closed(false);
    // From here on the checks go to this address and no longer to server_, so the body passed to
    // check() has no effect and the outcome is the error.
    Defaults::shared().setString("VersionCheckURL", closed.url("/version.json"));
    EXPECT_FALSE(check("", false));
    ASSERT_TRUE(check("", true));
    EXPECT_EQ(window_->titleTextField().get_text(), "Error checking for new version");
    EXPECT_EQ(notes(), "");
    EXPECT_FALSE(window_->downloadButton().get_sensitive());
    EXPECT_FALSE(window_->visitWebSiteButton().get_sensitive());

    // Closing by the window manager is Close.
    GdkEventAny event{};
    // GdkEventAny is the common head of all GDK events, and a delete event carries nothing beyond
    // it, so the cast below is enough to imitate the window manager's request.
    event.type = GDK_DELETE;
    window_->window().event(reinterpret_cast<GdkEvent*>(&event));
    EXPECT_FALSE(window_->window().get_visible());
    // So is Escape.
    ASSERT_TRUE(check("", true));
    test::pressEscape(window_->window());
    test::spinMainLoop(50ms);
    EXPECT_FALSE(window_->window().get_visible());
    // Covers the whole test: neither the Close button, the window manager nor Escape may open an
    // address.
    EXPECT_TRUE(opened_.empty());
}

} // namespace
} // namespace snq
