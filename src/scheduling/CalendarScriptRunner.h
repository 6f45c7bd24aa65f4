// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the handlers of the calendar library ("SNQiCalSyncLibrary") for the windows: each call on
// a worker thread, one after the other in the order asked, its outcome handed back on the main
// thread, so that a window stays drawn and answers while the calendar and the alarms are
// written. Made and used on the main thread.
#pragma once

#include "platform/core/WorkQueue.h"
#include "scripting/RunCompiledScript.h"

#include <functional>
#include <memory>
#include <string>

namespace snq {

class CalendarScriptRunner {
  public:
    // The status of a call whose library file is not there (the platform's "file not found").
    static constexpr OSAStatus kLibraryMissing = -43;
    static constexpr const char* kLibrary = "SNQiCalSyncLibrary";
    // The calendar of scheduled recordings, named in the handlers' arguments.
    static constexpr const char* kCalendar = "Sonquill";

    // What came of a call: the runner's status, the handler's result and, for a failure, the
    // reason in words (the script's own message for a script error).
    struct Outcome {
        OSAStatus status = kScriptNoErr;
        ScriptDescriptor result;
        std::string message;
        bool ok() const { return status == kScriptNoErr; }
    };
    using Done = std::function<void(const Outcome& outcome)>;

    // `library`: a library name, or the path of a library file (tests).
    explicit CalendarScriptRunner(std::string library = kLibrary);
    ~CalendarScriptRunner();
    CalendarScriptRunner(const CalendarScriptRunner&) = delete;
    CalendarScriptRunner& operator=(const CalendarScriptRunner&) = delete;

    // The shared runner of the program's windows.
    static CalendarScriptRunner& sharedInstance();

    // Runs the handler; `done` is called later on the main thread, never inline, and not at
    // all once the runner is gone.
    void call(SubroutineEvent event, Done done);

  private:
    std::string library_;
    std::shared_ptr<int> alive_; // expires with the runner; posted outcomes check it
    WorkQueue worker_{"snq-calendar"}; // last: joined before the fields above go
};

} // namespace snq
