// SPDX-License-Identifier: GPL-3.0-or-later
// libexec/sonquill/sonquill-headless: Sonquill without windows, what `sonquill --headless [--stay]`
// runs. A program of its own so that neither GTK nor the web engine is ever loaded into it.
#include "platform/core/I18n.h"
#include "platform/core/Log.h"
#include "platform/core/SessionBus.h"
#include "app/AppController.h"
#include "app/HeadlessApplication.h"
#include "scheduling/CalendarScriptModule.h"

#include <clocale>
#include <cstdio>

int main(int argc, char* argv[]) {
    std::setlocale(LC_ALL, "");
    snq::i18n::initialize();
    std::string error;
    auto options = snq::HeadlessApplication::parseArguments(argc, argv, &error);
    if (!options) {
        std::fprintf(stderr, "sonquill: %s\n", error.c_str());
        return 2;
    }
    // From a timer or cron the bus is not in the environment, but the user's may be there.
    snq::sessionbus::useUserBus();
    snq::CalendarScriptModule::install();
    if (auto alert = snq::AppController::entryPointChecks(/*needsWebEngine*/ false)) {
        snq::log::error("%s", alert->message.c_str());
        return 1;
    }
    snq::HeadlessApplication application(*options);
    return application.run();
}
