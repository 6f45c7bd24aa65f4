// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/UpdateCheckController.h"

#include "platform/core/I18n.h"
#include "platform/core/Log.h"
#include "platform/core/Resources.h"
#include "app/UpdateAddresses.h"

#include <glib.h>

namespace snq {
namespace {

// The program's name as its windows show it ("CFBundleExecutable").
constexpr const char* kApplicationName = "Sonquill";

// The localised text with "%@" replaced by `argument`.
std::string withArgument(const char* localised, std::string_view argument) {
    std::string text(localised);
    // Only the first "%@" is replaced; a translation without one comes back unchanged.
    if (const std::size_t at = text.find("%@"); at != std::string::npos)
        text.replace(at, 2, argument);
    return text;
}

} // namespace

UpdateCheckController::UpdateCheckController(std::unique_ptr<View> view,
                                             VersionChecker::Settings settings)
    : view_(std::move(view)), versionChecker_(*this, std::move(settings)) {
    // Called last, when the view and the checker both exist, because attach() gets a reference to
    // this controller.
    view_->attach(*this);
}

UpdateCheckController::~UpdateCheckController() {
    // Blocks until the worker threads have ended, while the view is still there.
    versionChecker_.cancel();
}

std::string UpdateCheckController::runningVersion() {
    return resources::shortVersionString() + "." + resources::bundleVersion();
}

std::string UpdateCheckController::displayVersion(std::string_view version) {
    const std::size_t first = version.find('.');
    const std::size_t second =
        first == std::string_view::npos ? first : version.find('.', first + 1);
    if (second == std::string_view::npos || version.find('.', second + 1) != std::string_view::npos)
        return std::string(version);
    return std::string(version.substr(0, second)) + " (v" +
           std::string(version.substr(second + 1)) + ")";
}

std::string UpdateCheckController::windowTitle() {
    return std::string(kApplicationName) + " - " + _("Version Check");
}

void UpdateCheckController::checkForNewVersion(bool userAsked) {
    // The outcome arrives later and is judged by this flag. Starting another check overwrites it,
    // which fits because checkVersion() abandons the earlier check and its outcome is not shown.
    displayNoNewVersionFlag_ = userAsked;
    view_->closeWindow();
    versionChecker_.checkVersion(runningVersion());
}

void UpdateCheckController::versionCheckFinished(int resultCode) {
    // deliver() stores the new description before it calls here, so the version and notes read
    // below belong to this check.
    if (resultCode == VersionChecker::kNewVersionAvailable) {
        // Shown for silent checks too.
        view_->showWindow({windowTitle(),
                           withArgument(_("New version %@ available!"),
                                        displayVersion(versionChecker_.newVersion())),
                           versionChecker_.releaseNotes(), true});
        return;
    }
    if (!displayNoNewVersionFlag_)
        return;
    // An invalid running version or an invalid description also arrives here, not in
    // versionCheckErrorOccurred(), and is shown to the user as an error.
    if (resultCode == VersionChecker::kNoNewVersion)
        view_->showWindow({windowTitle(), _("No new version"), "", false});
    else
        displayError();
}

void UpdateCheckController::versionCheckErrorOccurred(const std::string&) {
    if (displayNoNewVersionFlag_)
        displayError();
}

void UpdateCheckController::displayError() {
    view_->showWindow({windowTitle(), _("Error checking for new version"), "", false});
}

// An empty address fails the test too. The window closes whether or not anything was opened.
void UpdateCheckController::openAndClose(const std::string& address) {
    // The description's addresses were checked when it arrived; they are outside input, so
    // once more before anything opens them.
    if (update_addresses::isWebAddress(address))
        view_->openURL(address);
    else
        log::warning("update check: \"%s\" is not a web address; not opened", address.c_str());
    view_->closeWindow();
}

void UpdateCheckController::download() {
    openAndClose(versionChecker_.downloadURL());
}

void UpdateCheckController::visitWebSite() {
    openAndClose(versionChecker_.productPageURL());
}

void UpdateCheckController::doNothing() {
    view_->closeWindow();
}

} // namespace snq
