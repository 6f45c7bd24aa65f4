// SPDX-License-Identifier: GPL-3.0-or-later
// Developer tool, not a test: runs the application on the current display with a browser
// window, the menu bar and the encoding progress window holding two jobs (one being encoded,
// one waiting), saves a picture of the whole screen as PNG to the path given, and quits.
// Run it under Xvfb and a session bus:  xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session --
// AppScreenshot out.png
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "src/gui/MyDocument.h"
#include "src/gui/ProgressController.h"
#include "src/gui/SonquillApplication.h"

#include <gdkmm/pixbuf.h>
#include <gdkmm/window.h>
#include <glibmm/main.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    const std::string output = argv[1];
    // Preferences and data of a throw-away home, so the user's own are never touched; the
    // picture shows the program itself, not whatever page the home address would bring in.
    char home[] = "/tmp/snqshot-XXXXXX";
    if (::mkdtemp(home) == nullptr)
        return 1;
    ::setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (std::string(home) + "/cache").c_str(), 1);
    snq::Defaults::shared().setString("HomePage", "");
    snq::Defaults::shared().setBool("AutoVersionCheck", false);
    auto app = snq::SonquillApplication::create();
    int status = 1;
    Glib::signal_timeout().connect_once(
        [&] {
            if (app->documents().empty())
                return;
            auto& doc = *app->documents().front();
            doc.documentWindow().move(20, 40);
            doc.documentWindow().resize(900, 600);
            doc.locationTextField().set_text("http://127.0.0.1:8000/stream.mp3");
            doc.locationTextField().setIsShowingProgressBar(true);
            doc.locationTextField().setProgressBarValue(0.6);
            app->controller()->record(); // nothing plays: the yellow state
            app->showProgressWindow();
            auto& progress = snq::ProgressController::sharedInstance().window();
            progress.move(480, 420);
            const std::string id = "SNQ" + std::to_string(::getpid());
            auto post = [&](const char* name, const std::string& guid, const char* input,
                            snq::plist::Value value) {
                snq::plist::Dict record{{"GUID", guid},
                                        {"INPUT", std::string(input)},
                                        {"OUTPUT", std::string(input).substr(0, 3) + ".mp3"},
                                        {"PROGRESS", std::move(value)}};
                snq::NotificationCenter::shared().post(name, {}, record);
            };
            post("SNQ_ENCODING_START_NOTIFICATION", id + "-1", "001 - 09.45AM-10.15AM.aiff",
                 "Queue");
            post("SNQ_ENCODING_START_NOTIFICATION", id + "-2", "002 - 10.15AM-10.45AM.aiff",
                 "Queue");
            post("SNQ_ENCODING_PROGRESS_NOTIFICATION", id + "-1", "001 - 09.45AM-10.15AM.aiff", 42);
        },
        800);
    Glib::signal_timeout().connect_once(
        [&] {
            auto root = Gdk::Window::get_default_root_window();
            auto shot = Gdk::Pixbuf::create(root, 0, 0, root->get_width(), root->get_height());
            shot->save(output, "png");
            status = 0;
            if (app->controller())
                app->controller()->cancel();
            app->activate_action("quit");
        },
        2500);
    char* args[] = {argv[0], nullptr};
    app->run(1, args);
    return status;
}
