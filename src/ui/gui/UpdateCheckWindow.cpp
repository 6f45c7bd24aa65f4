// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/gui/UpdateCheckWindow.h"

#include "ui/gui/InterfaceFile.h"
#include "ui/gui/SonquillApplication.h"

#include <giomm/application.h>

#include <new>

namespace snq {

namespace {

constexpr int kIconSize = 64;

// Kept outside sharedInstance so that stopSharedInstance can see whether a controller exists
// without creating one.
UpdateCheckController* sharedController = nullptr;

} // namespace

// The shared controller lives with its window until the process ends. It is never destroyed:
// exit handlers run after the toolkit's wrappers are gone, and destroying a window then is not
// safe. Its check is ended at shutdown instead (stopSharedInstance).
UpdateCheckController& UpdateCheckController::sharedInstance() {
    alignas(UpdateCheckController) static unsigned char storage[sizeof(UpdateCheckController)];
    if (sharedController == nullptr)
        sharedController = new (storage) UpdateCheckController(
            std::make_unique<UpdateCheckWindow>([](const std::string& address) {
                // The application is looked up when an address is opened, not when the window is
                // made. With no default application, or one of another type, the cast is empty and
                // the address is dropped.
                auto app = Glib::RefPtr<SonquillApplication>::cast_dynamic(
                    Gio::Application::get_default());
                if (app)
                    app->openURL(address);
            }));
    return *sharedController;
}

// Does nothing when no update check was ever asked for. The controller stays in place after the
// stop, because sharedInstance still hands it out.
void UpdateCheckController::stopSharedInstance() {
    if (sharedController != nullptr)
        sharedController->stop();
}

UpdateCheckWindow::UpdateCheckWindow(Opener opener)
    : opener_(std::move(opener)), builder_(loadInterfaceFile("UpdateCheck")) {
    // The top-level window is the caller's to delete; the widgets below belong to it and are only
    // borrowed.
    window_.reset(requiredWidget<Gtk::Window>(builder_, "window"));
    appIconImageView_ = requiredWidget<Gtk::Image>(builder_, "appIconImageView");
    titleTextField_ = requiredWidget<Gtk::Label>(builder_, "titleTextField");
    releaseNotesTextView_ = requiredWidget<Gtk::TextView>(builder_, "releaseNotesTextView");
    doNothingButton_ = requiredWidget<Gtk::Button>(builder_, "doNothingButton");
    visitWebSiteButton_ = requiredWidget<Gtk::Button>(builder_, "visitWebSiteButton");
    downloadButton_ = requiredWidget<Gtk::Button>(builder_, "downloadButton");
}

UpdateCheckWindow::~UpdateCheckWindow() = default;

// The handlers hold a reference to the controller, which must therefore outlive the window's
// signals.
void UpdateCheckWindow::attach(UpdateCheckController& controller) {
    doNothingButton_->signal_clicked().connect([&controller] { controller.doNothing(); });
    visitWebSiteButton_->signal_clicked().connect([&controller] { controller.visitWebSite(); });
    downloadButton_->signal_clicked().connect([&controller] { controller.download(); });
    // True keeps GTK from destroying the window, so closing it is the same as pressing the Close
    // button and it can be shown again.
    window_->signal_delete_event().connect([&controller](GdkEventAny*) {
        controller.doNothing();
        return true;
    });
    closeOnEscape(*window_); // closing is Close
}

// The one window is reused, so each call sets every field again; anything left out would still
// show the previous result. All of it is filled in before show(), so old text does not flash up.
void UpdateCheckWindow::showWindow(const UpdateCheckController::Display& display) {
    // scale_simple returns a new 64 by 64 picture and leaves the named image as it was.
    appIconImageView_->set(SonquillApplication::namedImage("NSApplicationIcon")
                               ->scale_simple(kIconSize, kIconSize, Gdk::INTERP_BILINEAR));
    window_->set_title(display.title);
    titleTextField_->set_text(display.headline);
    releaseNotesTextView_->get_buffer()->set_text(display.releaseNotes);
    // Download and the web site button share one flag, so they are usable together or not at all.
    downloadButton_->set_sensitive(display.actionButtonsEnabled);
    visitWebSiteButton_->set_sensitive(display.actionButtonsEnabled);
    // With nothing to download, Close is the button Return presses.
    (display.actionButtonsEnabled ? downloadButton_ : doNothingButton_)->grab_focus();
    window_->show();
    window_->present();
}

void UpdateCheckWindow::closeWindow() {
    window_->hide();
}

void UpdateCheckWindow::openURL(const std::string& address) {
    // Calling an empty std::function throws, so a window made without an opener ignores the
    // request.
    if (opener_)
        opener_(address);
}

} // namespace snq
