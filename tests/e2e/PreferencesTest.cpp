// SPDX-License-Identifier: GPL-3.0-or-later
// Preferences as a user meets them, end to end under Xvfb and a session bus of the test's own:
// the window opens from the menu and from sonquill-remote; the encoder chosen in the Recording
// pane, and one written by sonquill-defaults while the program runs, make the next recording
// (the test player's signal through the real capture engine and encoders) without a restart.
// And the real executable loads all four pane modules.
#include "platform/core/Defaults.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "app/AppController.h"
#include "capture/capture_flags.h"
#include "encoding/EncoderPool.h"
#include "ui/gui/PrefsWindow.h"
#include "ui/gui/SonquillApplication.h"
#include "ui/prefpanes/PrefPane.h"
#include "fixtures/MainLoop.h"
#include "fixtures/TempDir.h"
#include "fixtures/WidgetTree.h"
#include "fixtures/test_player.h"

#include <gtest/gtest.h>

#include <glibmm/main.h>
#include <gtkmm/comboboxtext.h>

#include <poll.h>

using namespace snq;
using namespace snq::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> filesWithExtension(const fs::path& dir, const std::string& extension) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == extension)
            out.push_back(it->path());
    return out;
}

std::string tool(const char* name) {
    return (resources::prefix() / "bin" / name).string();
}

} // namespace

TEST(Preferences, ThePanesAndTheToolChangeTheNextRecordingWithoutARestart) {
    TempDir download;
    Defaults& defaults = Defaults::shared();
    defaults.setString("HomePage", ""); // no outside address
    defaults.setString("DownloadPath", download.path().string());
    defaults.setInteger("Encoder", 2);
    defaults.setBool("RealTimeEncoding", false);
    defaults.setBool("DeleteAIFF", true);
    defaults.setInteger("SplitMethod", 1);
    defaults.setBool("ShowProgressWindow", false);

    auto app = SonquillApplication::create();
    TestPlayer player;
    bool finished = false;
    Glib::signal_timeout().connect_once(
        [&] {
            // Closes the program whatever happens below.
            struct Quit {
                Glib::RefPtr<SonquillApplication>& app;
                ~Quit() { app->activate_action("quit"); }
            } quit{app};
            ASSERT_TRUE(app->controller());
            auto pool = [] {
                return EncoderPool::sharedInstance().count() == 0 &&
                       !EncoderPool::sharedInstance().isEncoding();
            };
            auto recordAWhile = [&] {
                app->controller()->record();
                ASSERT_EQ(gIsRecording.load(), 1);
                spinMainLoop(1500ms);
                app->controller()->stop();
                ASSERT_EQ(gIsRecording.load(), 0);
            };

            // Preferences… from the menu, and MP3 chosen in the Recording pane.
            auto enabled = Glib::RefPtr<Gio::SimpleAction>::cast_dynamic(
                app->lookup_action("showPreferences"));
            ASSERT_TRUE(enabled && enabled->get_enabled());
            app->activate_action("showPreferences");
            PrefsWindow& prefs = PrefsWindow::sharedInstance();
            ASSERT_TRUE(prefs.window().get_visible());
            ASSERT_EQ(prefs.currentPaneIdentifier(), "SNQ.GeneralPrefPane");
            auto* encoder =
                widgetWithId<Gtk::ComboBoxText>(*prefs.currentPane()->mainView(), "encoderPopUp");
            ASSERT_NE(encoder, nullptr);
            EXPECT_EQ(encoder->get_active_text(), "AIFF");
            encoder->set_active_id("3");
            ASSERT_EQ(encoder->get_active_text(), "MP3 (LAME)");

            ASSERT_EQ(player.open(), kAudioHardwareNoError);
            ASSERT_EQ(player.start(), kAudioHardwareNoError);
            spinMainLoop(200ms);
            recordAWhile();
            ASSERT_TRUE(runMainLoopUntil(
                [&] { return pool() && !filesWithExtension(download.path(), ".mp3").empty(); },
                60s));
            auto mp3 = filesWithExtension(download.path(), ".mp3");
            ASSERT_EQ(mp3.size(), 1u);
            EXPECT_GT(fs::file_size(mp3[0]), 4000u);
            EXPECT_TRUE(filesWithExtension(download.path(), ".aiff").empty());

            // sonquill-defaults while the program runs: the pane and the next recording follow.
            auto written = Process::run({tool("sonquill-defaults"), "write", "Encoder", "4"});
            ASSERT_TRUE(written);
            ASSERT_EQ(written->status.code, 0) << written->err;
            ASSERT_TRUE(runMainLoopUntil([&] { return encoder->get_active_id() == "4"; }, 5s));
            EXPECT_EQ(defaults.integerForKey("Encoder"), 4);
            recordAWhile();
            ASSERT_TRUE(runMainLoopUntil(
                [&] { return pool() && !filesWithExtension(download.path(), ".ogg").empty(); },
                60s));
            EXPECT_EQ(filesWithExtension(download.path(), ".mp3").size(), 1u);
            EXPECT_EQ(filesWithExtension(download.path(), ".ogg").size(), 1u);
            player.stop();
            player.close();

            // sonquill-remote showPreferences opens the closed window with the general pane.
            prefs.selectPrefPaneWithBundleID("SNQ.WebMediaPrefPane");
            prefs.window().hide();
            // The client waits for this process's answer: the main loop runs meanwhile.
            Process remote;
            Process::Options options;
            options.argv = {tool("sonquill-remote"), "showPreferences"};
            ASSERT_TRUE(remote.start(options));
            ASSERT_TRUE(runMainLoopUntil([&] { return !remote.isRunning(); }, 10s));
            EXPECT_EQ(remote.wait().code, 0);
            EXPECT_TRUE(prefs.window().get_visible());
            EXPECT_EQ(prefs.currentPaneIdentifier(), "SNQ.GeneralPrefPane");
            finished = true;
        },
        1500);
    char name[] = "PreferencesTest";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(app->run(1, argv), 0);
    EXPECT_TRUE(finished);
    for (const char* key : {"DownloadPath", "Encoder", "RealTimeEncoding", "DeleteAIFF",
                            "SplitMethod", "ShowProgressWindow"})
        defaults.removeObjectForKey(key);
}

// The program itself, not a test program: its preferences window loads every pane module.
TEST(Preferences, TheProgramLoadsEveryPane) {
    Defaults::shared().setString("HomePage", "");
    Process program;
    Process::Options options;
    options.argv = {tool("sonquill")};
    options.err = Process::Stdio::Pipe;
    std::string error;
    ASSERT_TRUE(program.start(options, &error)) << error;
    std::string log;
    // The log, until `text` appears or 20 s pass; never blocks on a silent program.
    auto waitFor = [&](const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (log.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{program.stderrFd(), POLLIN, 0};
            if (::poll(&fd, 1, 200) <= 0)
                continue;
            const std::string chunk = program.readChunk(Process::Stream::Err);
            if (chunk.empty())
                break;
            log += chunk;
        }
        return log.find(text) != std::string::npos;
    };
    ASSERT_TRUE(waitFor("started")) << log;
    auto remote = Process::run({tool("sonquill-remote"), "showPreferences"});
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->status.code, 0) << remote->err;
    EXPECT_TRUE(waitFor("Preferences: 4 panes loaded (SNQ.AACPrefPane, SNQ.LAMEPrefPane, "
                        "SNQ.GeneralPrefPane, SNQ.WebMediaPrefPane)"))
        << log;
    EXPECT_EQ(log.find("left out"), std::string::npos) << log;
    ASSERT_TRUE(Process::run({tool("sonquill-remote"), "terminateSNQ"}));
    auto status = program.waitFor(15s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(status->code, 0);
}
