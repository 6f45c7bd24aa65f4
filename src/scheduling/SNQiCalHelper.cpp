// SPDX-License-Identifier: GPL-3.0-or-later
// SNQiCalHelper EVENT.ics START: the calendar launcher, run by a scheduled recording's alarm (a
// systemd user timer or a crontab line) shortly before the occurrence of EVENT.ics that starts
// at START ("YYYYmmddTHHMMSSZ"). It runs the handler "launch" of its library SNQCoreLibrary,
// the copy installed in the application support folder at start-up (else the program's own),
// which hands the schedule to an instance through sonquill-remote. When no instance can take it,
// the library asks this program to start one (sonquill.launcher.startinstance, InstanceStarter);
// the launcher then stays until that instance has ended.
// Messages go to the system log (the journal) and to standard error. Exit status: 0 handed over
// (or handed over already by an earlier run), 1 not handed over, 2 a malformed call.
#include "support/MRWFFileManagerExtensions.h"
#include "platform/core/DesktopNotification.h"
#include "platform/core/I18n.h"
#include "platform/core/Log.h"
#include "platform/core/SessionBus.h"
#include "scheduling/CalendarEvent.h"
#include "scheduling/CalendarScriptModule.h"
#include "scheduling/InstanceStarter.h"
#include "scheduling/MissedRecordings.h"
#include "scripting/LuaHostFunctions.h"
#include "scripting/ScriptHost.h"
#include "scripting/ScriptLibrary.h"

#include <clocale>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

// The launcher's one starter; the library reaches it through sonquill.launcher.
snq::InstanceStarter* gStarter = nullptr;

// startinstance() -> instance ID | nil, message: an instance started and registered (blocks
// until it has, at most a minute).
int launcherStartinstance(lua_State* L) {
    std::string error;
    std::optional<std::string> id =
        gStarter ? gStarter->start(&error) : std::optional<std::string>();
    if (!gStarter)
        error = "this program cannot start instances";
    if (id) {
        lua_pushstring(L, id->c_str());
        return 1;
    }
    lua_pushnil(L);
    lua_pushstring(L, error.c_str());
    return 2;
}

const luaL_Reg kLauncherFunctions[] = {
    {"startinstance", snq::luahost::guarded<launcherStartinstance>},
    {nullptr, nullptr},
};

int openLauncherModule(lua_State* L) {
    luaL_newlib(L, kLauncherFunctions);
    return 1;
}

// START ("YYYYmmddTHHMMSSZ") in the user's local time, as the alert and notification say it;
// the text itself when it is no such time.
std::string localStart(const std::string& start) {
    std::tm t{};
    const char* end = ::strptime(start.c_str(), "%Y%m%dT%H%M%SZ", &t);
    if (end == nullptr || *end != '\0')
        return start;
    const std::time_t when = ::timegm(&t);
    std::tm local{};
    ::localtime_r(&when, &local);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%a %e %b %Y, %H:%M", &local);
    return buffer;
}

// Nothing is missed silently: the journal has the message already; the missed list shows it at
// the next start of the program, and a desktop notification says it now when one can be shown.
void reportMissed(const std::string& eventFile, const std::string& start,
                  const std::string& reason, bool onUsersBus) {
    snq::MissedRecordings::Entry entry;
    std::string ignored;
    if (auto event = snq::CalendarEvent::read(eventFile, &ignored))
        entry.title = event->summary();
    if (entry.title.empty())
        entry.title = std::filesystem::path(eventFile).stem().string();
    entry.start = localStart(start);
    entry.reason = reason;
    std::string error;
    const std::filesystem::path folder = snq::MissedRecordings::standardFolder();
    if (folder.empty() || !snq::MissedRecordings(folder).add(entry, &error))
        snq::log::error("SNQiCalHelper: the missed recording could not be listed: %s",
                        error.c_str());
    if (onUsersBus && snq::sessionbus::useUserBus())
        snq::sendDesktopNotification(
            {snq::MissedRecordings::alertTitle(1),
             entry.title + " (" + entry.start + "): " + reason, true},
            nullptr, true);
}

} // namespace

int main(int argc, char* argv[]) {
    std::setlocale(LC_ALL, "");
    snq::i18n::initialize();
    if (argc != 3) {
        std::fprintf(stderr, "usage: SNQiCalHelper EVENT.ics START\n"
                             "  START  the occurrence's start in UTC, YYYYmmddTHHMMSSZ\n");
        return 2;
    }
    snq::CalendarScriptModule::install();
    snq::InstanceStarter starter;
    gStarter = &starter;
    snq::ScriptHost::addModule("launcher", openLauncherModule);

    std::filesystem::path library = snq::ScriptLibrary::path("SNQCoreLibrary");
    if (auto support =
            snq::findSystemFolderType(snq::kApplicationSupportFolderType, snq::kUserDomain)) {
        std::error_code ec;
        const std::filesystem::path installed = *support / "sonquill" / "SNQCoreLibrary.scpt";
        if (std::filesystem::is_regular_file(installed, ec))
            library = installed;
    }

    snq::SubroutineEvent event("launch");
    event.addUnicodeText(argv[1]).addUnicodeText(argv[2]);
    snq::ScriptDescriptor result;
    std::string message;
    const snq::OSAStatus status =
        snq::ScriptLibrary::call(library.string(), event, &result, &message);
    if (status != snq::kScriptNoErr) {
        const std::string reason =
            message.empty() ? snq::scriptStatusDescription(status) : message;
        snq::log::error("SNQiCalHelper: %s %s: %s", argv[1], argv[2], reason.c_str());
        starter.stopInstance();
        // A private bus has no notification service; the user's may start one.
        reportMissed(argv[1], argv[2], reason, !starter.startedPrivateBus());
        return 1;
    }
    if (auto text = result.toText())
        snq::log::info("SNQiCalHelper: %s", text->c_str());
    if (starter.startedInstance()) {
        // The instance was started for this recording: it ends when the recording and its
        // encodings are done, and a timer's service must not end it before.
        const snq::Process::ExitStatus ended = starter.waitForInstance();
        snq::log::info("SNQiCalHelper: the instance started for the recording ended (%s %d)",
                       ended.exited ? "exit status" : "signal",
                       ended.exited ? ended.code : ended.signal);
    }
    gStarter = nullptr;
    return 0;
}
