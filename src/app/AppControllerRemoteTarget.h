// SPDX-License-Identifier: GPL-3.0-or-later
// The application's side of the instance registry: SNQApplication's delegate carried out by the
// application controller, and by the windows for what the controller does not own (browser
// windows, preferences, bringing windows to the front, quitting). The windows' parts are given
// as functions by the GTK shell, so this class stays free of GUI code. Main thread only.
#pragma once

#include "remote/SNQApplication.h"

#include <functional>
#include <string>

namespace snq {

class AppController;

class AppControllerRemoteTarget final : public SNQApplication::Delegate {
  public:
    // What the shell does. An empty function leaves that command logged and otherwise ignored.
    struct Windows {
        // Opens a browser window when none is open, then loads the address in the front one.
        std::function<void(const std::string& url)> connectURLAsString;
        std::function<void()> showPreferences;
        // Brings every window of the application to the front.
        std::function<void()> arrangeInFront;
        // The normal quit path: the quit question when something would be lost, then the quit.
        std::function<void()> terminate;
    };

    // Both must outlive this object.
    AppControllerRemoteTarget(AppController& controller, Windows windows);

    bool recordSessionWithDict(const plist::Dict& dict) override;
    void stop() override;
    void splitNow() override;
    void showDownloads() override;
    void showPreferences() override;
    void terminate() override;
    void connectURLAsString(const std::string& url) override;
    void arrangeInFront() override;
    void scheduleRecordingWithDict(const plist::Dict& schedule) override;
    void newKWETask() override;
    void muteChanged() override;

  private:
    AppController& controller_;
    Windows windows_;
};

} // namespace snq
