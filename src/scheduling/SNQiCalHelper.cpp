// SPDX-License-Identifier: GPL-3.0-or-later
// SNQiCalHelper EVENT.ics START: the calendar launcher, run by a scheduled recording's alarm (a
// systemd user timer or a crontab line) shortly before the occurrence of EVENT.ics that starts
// at START ("YYYYmmddTHHMMSSZ"). It runs the handler "launch" of its library SNQCoreLibrary,
// the copy installed in the application support folder at start-up (else the program's own),
// which hands the schedule to an instance through sonquill-remote.
// Messages go to standard error (the journal, under systemd). Exit status: 0 handed over (or
// handed over already by an earlier run), 1 not handed over, 2 a malformed call.
#include "support/MRWFFileManagerExtensions.h"
#include "scheduling/CalendarScriptModule.h"
#include "scripting/ScriptLibrary.h"

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char* argv[]) {
    std::setlocale(LC_ALL, "");
    if (argc != 3) {
        std::fprintf(stderr, "usage: SNQiCalHelper EVENT.ics START\n"
                             "  START  the occurrence's start in UTC, YYYYmmddTHHMMSSZ\n");
        return 2;
    }
    snq::CalendarScriptModule::install();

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
        std::fprintf(stderr, "SNQiCalHelper: %s %s: %s\n", argv[1], argv[2],
                     message.empty() ? snq::scriptStatusDescription(status).c_str()
                                     : message.c_str());
        return 1;
    }
    if (auto text = result.toText())
        std::fprintf(stderr, "SNQiCalHelper: %s\n", text->c_str());
    return 0;
}
