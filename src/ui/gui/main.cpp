// SPDX-License-Identifier: GPL-3.0-or-later
// Sonquill's entry point: the checks that must pass before the application exists (the
// "Schedules" folder, the support files, the web engine and media libraries), then the GTK
// application. Several instances may run side by side, so the application is non-unique.
// `sonquill --headless [--stay]` becomes the program without windows before anything of the
// toolkit or the web engine is initialised.
#include "platform/core/I18n.h"
#include "platform/core/Log.h"
#include "platform/core/Resources.h"
#include "app/AppController.h"
#include "app/ProgramInfo.h"
#include "ui/gui/SonquillApplication.h"
#include "scheduling/CalendarScriptModule.h"

#include <gtkmm/main.h>
#include <gtkmm/messagedialog.h>

#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Replaces this process with libexec/sonquill/sonquill-headless and the same arguments; returns
// only when that fails.
int becomeHeadless(char* argv[]) {
    const std::string program = (snq::resources::libexecDir() / "sonquill-headless").string();
    std::vector<char*> arguments{const_cast<char*>(program.c_str())};
    for (int i = 1; argv[i] != nullptr; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execv(program.c_str(), arguments.data());
    std::fprintf(stderr, "sonquill: %s cannot be started: %s\n", program.c_str(),
                 std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0)
            return becomeHeadless(argv);
    std::setlocale(LC_ALL, "");
    snq::i18n::initialize();
    // --help and --version answer before anything starts, without a display.
    if (std::string text;
        auto status = snq::programinfo::answerInformationOptions(argc, argv, text)) {
        std::fputs(text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? *status : 1;
    }
    // The calendar library's handlers run in this process (the Scheduler window, the menu's
    // refresh and mute actions).
    snq::CalendarScriptModule::install();

    if (auto alert = snq::AppController::entryPointChecks()) {
        // The program ends here; the alert needs the toolkit but no application.
        snq::log::error("%s", alert->message.c_str());
        Gtk::Main kit(argc, argv);
        Gtk::MessageDialog dialog(alert->title, false, Gtk::MESSAGE_INFO, Gtk::BUTTONS_NONE, true);
        dialog.set_secondary_text(alert->message);
        dialog.set_title(alert->title);
        for (std::size_t i = 0; i < alert->buttons.size(); ++i)
            dialog.add_button(alert->buttons[i], int(i));
        dialog.run();
        return 1;
    }

    auto app = snq::SonquillApplication::create();
    return app->run(argc, argv);
}
