// SPDX-License-Identifier: GPL-3.0-or-later
// The update check and its window ("UpdateCheck"): a check the user asked for from the menu shows
// every outcome (the new version, "No new version", or "Error checking for new version"); the
// silent check at start shows only a newer version. The window offers the new version's
// download and its product page, both opened in the user's web browser. The decisions live
// here, free of GUI code; the window is a View. Main thread only.
#pragma once

#include "app/VersionChecker.h"

#include <memory>
#include <string>
#include <string_view>

namespace snq {

class UpdateCheckController final : public VersionChecker::Delegate {
  public:
    // What the window shows.
    struct Display {
        std::string title;    // "Sonquill - Version Check"
        std::string headline; // the outcome
        std::string releaseNotes;
        bool actionButtonsEnabled = false; // download and visit
    };

    // The window as the controller sees it. Its buttons call download(), visitWebSite() and
    // doNothing(); closing it by the window manager is doNothing().
    class View {
      public:
        virtual ~View() = default;
        // Called once by the controller that owns the view, to connect the window's controls.
        virtual void attach(UpdateCheckController& controller) { (void)controller; }
        // Fills the window (with the application's icon) and shows it in front.
        virtual void showWindow(const Display& display) = 0;
        virtual void closeWindow() = 0;
        // Opens a web address in the user's browser.
        virtual void openURL(const std::string& address) = 0;
    };

    // The shared controller with its window, made on first use (needs a display).
    static UpdateCheckController& sharedInstance();
    // Abandons the shared controller's running check, if the controller was made (at shutdown,
    // so that no check outlives the program's main loop). Makes nothing.
    static void stopSharedInstance();

    explicit UpdateCheckController(std::unique_ptr<View> view,
                                   VersionChecker::Settings settings = {});
    ~UpdateCheckController() override;
    UpdateCheckController(const UpdateCheckController&) = delete;
    UpdateCheckController& operator=(const UpdateCheckController&) = delete;

    // The running version, "%@.%@" of the short version and the build number ("2.1.312").
    static std::string runningVersion();
    // A version of exactly three parts as "2.2 (v340)"; any other as it is ("3.0").
    static std::string displayVersion(std::string_view version);
    // "Sonquill - Version Check".
    static std::string windowTitle();

    // Starts a check. One the user asked for shows every outcome; a silent one (at start) shows
    // only a newer version. The window closes first.
    void checkForNewVersion(bool userAsked);

    void versionCheckFinished(int resultCode) override;
    void versionCheckErrorOccurred(const std::string& reason) override;
    // Only when the user asked: "Error checking for new version", without notes or actions.
    void displayError();

    // The window's buttons: each closes the window; download and visit first open their
    // address in the user's browser.
    void download();
    void visitWebSite();
    void doNothing();

    // Abandons a running check (its outcome is never shown).
    void stop() { versionChecker_.cancel(); }

    bool displayNoNewVersionFlag() const { return displayNoNewVersionFlag_; }
    VersionChecker& versionChecker() { return versionChecker_; }
    View& view() { return *view_; }

  private:
    void openAndClose(const std::string& address);

    std::unique_ptr<View> view_;
    bool displayNoNewVersionFlag_ = false;
    VersionChecker versionChecker_; // goes before the view: nothing is delivered after it
};

} // namespace snq
