// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppControllerRemoteTarget.h"

#include "platform/core/Log.h"
#include "app/AppController.h"

#include <utility>

namespace snq {

// Carries out the commands of SNQApplication::Delegate by forwarding each one to the controller,
// held by reference, or to a function in windows_. Those functions are tested before the call,
// since calling an empty std::function throws std::bad_function_call. muteChanged hands on no
// command of its own and has the controller refresh its display.
AppControllerRemoteTarget::AppControllerRemoteTarget(AppController& controller, Windows windows)
    : controller_(controller), windows_(std::move(windows)) {}

bool AppControllerRemoteTarget::recordSessionWithDict(const plist::Dict& dict) {
    // The one command with a result: the controller's bool goes back to the caller unchanged.
    return controller_.recordSessionWithDict(dict);
}

void AppControllerRemoteTarget::stop() {
    controller_.stop();
}

void AppControllerRemoteTarget::splitNow() {
    controller_.splitNow();
}

void AppControllerRemoteTarget::showDownloads() {
    controller_.showDownloads();
}

void AppControllerRemoteTarget::showPreferences() {
    if (windows_.showPreferences)
        windows_.showPreferences();
    else
        log::warning("remote showPreferences: no preferences window in this program");
}

void AppControllerRemoteTarget::terminate() {
    // Without a function this logs and returns, so the program keeps running.
    if (windows_.terminate)
        windows_.terminate();
    else
        log::warning("remote terminateSNQ: the application gave no way to quit");
}

void AppControllerRemoteTarget::connectURLAsString(const std::string& url) {
    if (windows_.connectURLAsString)
        windows_.connectURLAsString(url);
    else
        log::warning("remote connectToURL: no browser window in this program");
}

void AppControllerRemoteTarget::arrangeInFront() {
    // With no function set this does nothing and writes no log line, unlike the three window
    // commands above.
    if (windows_.arrangeInFront)
        windows_.arrangeInFront();
}

void AppControllerRemoteTarget::scheduleRecordingWithDict(const plist::Dict& schedule) {
    // The controller's acceptance decides; a refused schedule is not answered to anyone (the
    // command was one-way).
    controller_.scheduleRecordingWithDict(schedule);
}

void AppControllerRemoteTarget::newKWETask() {
    controller_.newKWETask();
}

void AppControllerRemoteTarget::muteChanged() {
    // The windows' toggles, the menus' check marks and the action buttons.
    controller_.updateDisplay();
}

} // namespace snq
