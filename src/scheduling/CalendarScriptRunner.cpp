// SPDX-License-Identifier: GPL-3.0-or-later
#include "scheduling/CalendarScriptRunner.h"

#include "platform/core/Log.h"
#include "platform/core/MainThread.h"
#include "scheduling/CalendarScriptModule.h"
#include "scripting/ScriptLibrary.h"

#include <filesystem>
#include <new>

namespace snq {

// Runs library handlers off the main thread and hands what came of them back to it. call() queues
// a job on the worker, the job fills an Outcome, and a second closure posted to the main thread
// passes that Outcome to the caller's callback. The token alive_ ties the two ends together: jobs
// hold it weakly, so a callback whose runner has gone is dropped.
CalendarScriptRunner::CalendarScriptRunner(std::string library)
    : library_(std::move(library)), alive_(std::make_shared<int>(0)) {
    // The library reaches the calendars through this module, in whichever program runs it.
    CalendarScriptModule::install();
}

CalendarScriptRunner::~CalendarScriptRunner() {
    // The token goes first, while worker_ still exists: a job that finishes during the join that
    // follows posts an outcome that finds the token expired.
    alive_.reset();
}

CalendarScriptRunner& CalendarScriptRunner::sharedInstance() {
    // Never destroyed: its worker may still be running a handler when the process ends.
    alignas(CalendarScriptRunner) static unsigned char storage[sizeof(CalendarScriptRunner)];
    static CalendarScriptRunner* runner = new (storage) CalendarScriptRunner();
    return *runner;
}

void CalendarScriptRunner::call(SubroutineEvent event, Done done) {
    worker_.post([library = library_, event = std::move(event), done = std::move(done),
                  alive = std::weak_ptr<int>(alive_)]() mutable {
        Outcome outcome;
        std::error_code ec;
        // Checked ahead of the call so that an absent library gets a status of its own, apart from
        // script errors.
        if (!std::filesystem::is_regular_file(ScriptLibrary::path(library), ec)) {
            outcome.status = kLibraryMissing;
            outcome.message =
                "the library " + ScriptLibrary::path(library).string() + " is not installed";
        } else {
            outcome.status = ScriptLibrary::call(library, event, &outcome.result, &outcome.message);
        }
        if (!outcome.ok())
            log::warning("%s %s: %s (%d)", library.c_str(), event.handlerName().c_str(),
                         outcome.message.c_str(), int(outcome.status));
        postToMainThread(
            [done = std::move(done), outcome = std::move(outcome), alive = std::move(alive)] {
                if (!alive.expired())
                    done(outcome);
            });
    });
}

} // namespace snq
