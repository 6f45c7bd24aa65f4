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
#include "platform/core/Log.h"
#include "scheduling/CalendarScriptModule.h"
#include "scheduling/InstanceStarter.h"
#include "scripting/LuaHostFunctions.h"
#include "scripting/ScriptHost.h"
#include "scripting/ScriptLibrary.h"

#include <clocale>
#include <cstdio>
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

} // namespace

int main(int argc, char* argv[]) {
    std::setlocale(LC_ALL, "");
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
        snq::log::error("SNQiCalHelper: %s %s: %s", argv[1], argv[2],
                        message.empty() ? snq::scriptStatusDescription(status).c_str()
                                        : message.c_str());
        starter.stopInstance();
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
