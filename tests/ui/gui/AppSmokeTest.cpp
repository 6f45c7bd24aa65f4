// SPDX-License-Identifier: GPL-3.0-or-later
// The program under Xvfb and its own session bus: the application starts with its menu bar and
// a browser window, shows the recording state on the window's action button, and quits cleanly;
// and the real executable starts and ends cleanly on SIGTERM.
#include "platform/core/Defaults.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "capture/capture_flags.h"
#include "ui/gui/MyDocument.h"
#include "ui/gui/SonquillApplication.h"
#include "fixtures/ProgramLaunch.h"

#include <gtest/gtest.h>

#include <glibmm/main.h>
#include <gtkmm/messagedialog.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace snq;
using namespace std::chrono_literals;

namespace {

// The first window of a run loads the home page, and start-up asks the update service; both
// presets are outside addresses: here there is no home page and no update check, for this
// process and for the programs it starts (they read the same defaults file).
class NoHomePage final : public ::testing::Environment {
  public:
    void SetUp() override {
        Defaults::shared().setString("HomePage", "");
        Defaults::shared().setBool("AutoVersionCheck", false);
    }
};
[[maybe_unused]] ::testing::Environment* const kNoHomePage =
    ::testing::AddGlobalTestEnvironment(new NoHomePage); // gtest takes ownership

TEST(AppSmoke, MenuBarAndADocumentWindowThenAQuietQuit) {
    auto app = SonquillApplication::create();
    bool checked = false;
    Glib::signal_timeout().connect_once(
        [&] {
            checked = true;
            ASSERT_TRUE(app->get_menubar());
            EXPECT_GE(app->get_menubar()->get_n_items(), 8);
            ASSERT_EQ(app->documents().size(), 1u);
            MyDocument& doc = *app->documents().front();
            EXPECT_TRUE(doc.documentWindow().get_visible());
            EXPECT_TRUE(doc.documentWindow().get_show_menubar());
            EXPECT_EQ(doc.actionButton().get_menu_model(), app->actionMenu());
            ASSERT_TRUE(app->controller());

            // Menu validation follows the recording state.
            auto enabled = [&](const char* name) {
                auto action =
                    Glib::RefPtr<Gio::SimpleAction>::cast_dynamic(app->lookup_action(name));
                return action && action->get_enabled();
            };
            EXPECT_TRUE(enabled("recordSession"));
            EXPECT_FALSE(enabled("stop"));
            EXPECT_FALSE(enabled("pause"));
            EXPECT_TRUE(enabled("mute"));
            const auto stopKeys = app->get_accels_for_action("app.stop");
            ASSERT_EQ(stopKeys.size(), 1u);
            EXPECT_EQ(stopKeys[0], "<Primary>period");
            EXPECT_EQ(app->get_accels_for_action("app.recordSessionForAWhile(0)").size(), 1u);

            // Idle: the light blue button. Recording with nothing playing: yellow.
            auto idle = doc.actionButtonImage();
            ASSERT_TRUE(idle);
            app->controller()->record();
            EXPECT_EQ(gIsRecording.load(), 1);
            EXPECT_TRUE(enabled("stop"));
            EXPECT_FALSE(enabled("recordSession"));
            auto recording = doc.actionButtonImage();
            ASSERT_TRUE(recording);
            EXPECT_NE(recording, idle);
            const auto yellow = SonquillApplication::namedImage("actionbuttonYellow");
            EXPECT_EQ(recording->get_width(), yellow->get_width());
            app->controller()->pause();
            EXPECT_NE(doc.actionButtonImage(), recording); // the pause overlay

            // Quit during the recording: the question comes as a message dialog; "No" keeps
            // the program and its recording.
            std::string asked;
            Glib::signal_timeout().connect_once(
                [&] {
                    for (Gtk::Window* w : Gtk::Window::list_toplevels())
                        if (auto* dialog = dynamic_cast<Gtk::MessageDialog*>(w);
                            dialog != nullptr && dialog->get_visible()) {
                            asked = dialog->property_secondary_text().get_value();
                            dialog->response(0);
                        }
                },
                300);
            app->activate_action("quit");
            EXPECT_EQ(asked,
                      "Current recording will be deleted.\n\nAre you sure you want to quit?");
            EXPECT_EQ(gIsRecording.load(), 1);
            EXPECT_EQ(app->documents().size(), 1u);
            app->controller()->cancel();
            EXPECT_EQ(gIsRecording.load(), 0);
            EXPECT_FALSE(enabled("stop"));

            app->activate_action("quit");
        },
        1500);
    char name[] = "AppSmokeTest";
    char* argv[] = {name, nullptr};
    const int status = app->run(1, argv);
    EXPECT_TRUE(checked);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(app->controller(), nullptr); // shut down: the capture engine is stopped
}

// The real executable, ended by SIGTERM or by sonquill-remote's terminateSNQ (the instance is
// published on the session bus and idle, so no question is asked).
TEST(AppSmoke, TheProgramStartsAnswersRemotelyAndEndsCleanly) {
    for (const bool bySignal : {true, false}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "terminateSNQ");
        Process program;
        std::string error;
        std::string log = test::startSonquill(program, &error);
        ASSERT_TRUE(program.started()) << error;
        ASSERT_NE(log.find("Sonquill"), std::string::npos) << log;
        ASSERT_NE(log.find("started"), std::string::npos) << log;

        const std::string remote = (resources::prefix() / "bin" / "sonquill-remote").string();
        auto answer = Process::run({remote, "isRecording"});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->out, "false\n") << answer->err;
        if (bySignal)
            ::kill(program.pid(), SIGTERM);
        else
            ASSERT_TRUE(Process::run({remote, "terminateSNQ"}));
        auto status = program.waitFor(10s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(status->exited) << "signal " << status->signal;
        EXPECT_EQ(status->code, 0);
    }
}

} // namespace

namespace {

// Processes running the program's executable, other than this test.
std::vector<pid_t> programInstances() {
    std::vector<pid_t> out;
    const std::filesystem::path program = resources::prefix() / "bin" / "sonquill";
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code ec;
        auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
        if (ec || !std::filesystem::equivalent(exe, program, ec))
            continue;
        // Only those started from this test (same home), not another test's.
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        const std::string env{std::istreambuf_iterator<char>(environ),
                              std::istreambuf_iterator<char>()};
        if (env.find(std::string("HOME=") + std::getenv("HOME") + '\0') != std::string::npos)
            out.push_back(pid_t(std::stol(name)));
    }
    return out;
}

// Alive and not a zombie waiting to be reaped.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, comm, state;
    if (!(stat >> id >> comm >> state))
        return false;
    return state != "Z" && state != "X";
}

class QuietView final : public AppController::View {
  public:
    int runAlert(const AppController::Alert&) override { return 0; }
    void displayRecordingState(const AppController::DisplayState&) override {}
    void showProgressWindow() override {}
    void showRepairPanel() override {}
    void openFile(const std::filesystem::path&) override {}
    void openURL(const std::string&) override {}
    void terminate() override {}
};

TEST(AppSmoke, ANewInstanceRunsOnItsOwn) {
    ASSERT_TRUE(programInstances().empty());
    QuietView view;
    AppController controller(view);
    controller.newKWETask();
    std::vector<pid_t> instances;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (instances.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        instances = programInstances();
    }
    ASSERT_EQ(instances.size(), 1u);
    // Not this process's child: it outlives this instance.
    std::ifstream stat("/proc/" + std::to_string(instances[0]) + "/stat");
    std::string pid, comm, state;
    pid_t parent = 0;
    stat >> pid >> comm >> state >> parent;
    EXPECT_NE(parent, ::getpid());
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(running(instances[0])) << "the new instance ended by itself";
    ::kill(instances[0], SIGTERM);
    const auto gone = std::chrono::steady_clock::now() + 10s;
    while (running(instances[0]) && std::chrono::steady_clock::now() < gone)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(running(instances[0]));
}

} // namespace
