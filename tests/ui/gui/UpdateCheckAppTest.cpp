// SPDX-License-Identifier: GPL-3.0-or-later
// The update check in the running application, against a local update service: with
// AutoVersionCheck on, start-up checks silently and shows a newer version; "Check for
// Updates..." shows that there is nothing new; with AutoVersionCheck off the program does not ask
// at start.
#include "platform/core/Defaults.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "ui/gui/SonquillApplication.h"
#include "ui/gui/UpdateCheckWindow.h"
#include "fixtures/MainLoop.h"
#include "fixtures/ProgramLaunch.h"
#include "fixtures/UpdateServiceFixture.h"

#include <gtest/gtest.h>

#include <glibmm/main.h>

#include <csignal>
#include <thread>

namespace snq {
namespace {

using namespace std::chrono_literals;
using R = test::HttpFileServer::Response;

// The first check comes from start-up and the second from the menu action, both inside one
// app->run(). All steps after start-up therefore sit in a timer callback that runs in the
// application's own main loop.
TEST(UpdateCheckApp, NewerVersionAtStartThenNothingNewFromTheMenu) {
    test::HttpFileServer server;
    ASSERT_TRUE(server.ok());
    // The answer and the settings have to be in place before run(), because the first check
    // happens during start-up.
    server.set("/version.json", R::ok("application/json", test::versionDescription("2.2.340")));
    Defaults& defaults = Defaults::shared();
    defaults.setString("HomePage", "");
    defaults.setBool("AutoVersionCheck", true);
    defaults.setString("VersionCheckURL", server.url("/version.json"));

    auto app = SonquillApplication::create();
    // run() could return 0 without the callback ever firing, and none of the checks inside it
    // would have been made. This flag turns that into a failure.
    bool ran = false;
    Glib::signal_timeout().connect_once(
        [&] {
            ran = true;
            // A cast to a reference throws when the view is of another type, so there is no null
            // to test for.
            auto& window =
                dynamic_cast<UpdateCheckWindow&>(UpdateCheckController::sharedInstance().view());
            EXPECT_TRUE(test::runMainLoopUntil([&] { return window.window().get_visible(); }));
            EXPECT_EQ(server.hits("/version.json"), 1);
            // The third part of the version is shown apart from the first two: "2.2.340" reads
            // "2.2 (v340)".
            EXPECT_EQ(window.titleTextField().get_text(), "New version 2.2 (v340) available!");
            EXPECT_TRUE(window.downloadButton().get_sensitive());

            // Swapped between the two checks, so the same address now reports the running version
            // and the second check has to find nothing new.
            server.set("/version.json",
                       R::ok("application/json",
                             test::versionDescription(UpdateCheckController::runningVersion())));
            auto action = Glib::RefPtr<Gio::SimpleAction>::cast_dynamic(
                app->lookup_action("checkForNewVersion"));
            ASSERT_TRUE(action);
            EXPECT_TRUE(action->get_enabled());
            app->activate_action("checkForNewVersion");
            EXPECT_FALSE(window.window().get_visible()); // closed while checking
            EXPECT_TRUE(test::runMainLoopUntil([&] { return window.window().get_visible(); }));
            EXPECT_EQ(window.titleTextField().get_text(), "No new version");
            EXPECT_FALSE(window.downloadButton().get_sensitive());
            EXPECT_FALSE(window.visitWebSiteButton().get_sensitive());
            // Ends the main loop, which lets app->run() below return its exit code.
            app->activate_action("quit");
        },
        500);
    char name[] = "UpdateCheckAppTest";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(app->run(1, argv), 0);
    EXPECT_TRUE(ran);
    // One request from start-up and one from the menu action. A higher count would mean that
    // something else had asked as well.
    EXPECT_EQ(server.hits("/version.json"), 2);
}

// The real executable asks the update service at start only when AutoVersionCheck is on.
TEST(UpdateCheckApp, TheProgramAsksAtStartOnlyWhenAutoVersionCheckIsOn) {
    test::HttpFileServer server;
    ASSERT_TRUE(server.ok());
    server.set("/version.json",
               R::ok("application/json",
                     test::versionDescription(UpdateCheckController::runningVersion())));
    Defaults& defaults = Defaults::shared();
    defaults.setString("HomePage", "");
    defaults.setString("VersionCheckURL", server.url("/version.json"));
    // The server keeps counting across both passes, so each one compares with its own starting
    // value: with the setting on the count goes from 0 to 1, and with it off it has to stay at 1.
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        // Written before the launch, since the program decides during its start-up whether to ask.
        defaults.setBool("AutoVersionCheck", on);
        const int before = server.hits("/version.json");
        Process program;
        std::string error;
        std::string log = test::startSonquill(program, &error);
        ASSERT_TRUE(program.started()) << error;
        ASSERT_NE(log.find("started"), std::string::npos) << log;
        // The check starts during start-up; its request follows within moments.
        const auto wait = std::chrono::steady_clock::now() + (on ? 10s : 2s);
        // With the setting on, the loop ends at the first request and the 10 seconds are only an
        // upper limit. With it off, the full 2 seconds have to pass, because a request that never
        // comes can be shown only by waiting.
        while (server.hits("/version.json") == before && std::chrono::steady_clock::now() < wait)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(server.hits("/version.json") - before, on ? 1 : 0);
        ::kill(program.pid(), SIGTERM);
        // The result is empty when the program is still running after 10 seconds.
        auto status = program.waitFor(10s);
        ASSERT_TRUE(status) << "still running";
        // The program has to turn SIGTERM into an orderly exit with code 0. Being ended by the
        // signal itself does not count as `exited`.
        EXPECT_TRUE(status->exited && status->code == 0);
    }
}

} // namespace
} // namespace snq
