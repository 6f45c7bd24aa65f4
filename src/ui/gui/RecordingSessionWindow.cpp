// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/gui/RecordingSessionWindow.h"

#include "ui/gui/InterfaceFile.h"

#include "platform/core/Resources.h"

#include <new>

namespace snq {

// The shared controller lives with its window until the process ends. It is never destroyed:
// exit handlers run after the toolkit's wrappers are gone, and destroying a window then is not
// safe.
RecordingSessionController& RecordingSessionController::sharedInstance() {
    alignas(RecordingSessionController) static unsigned char
        storage[sizeof(RecordingSessionController)];
    static RecordingSessionController* controller =
        new (storage) RecordingSessionController(std::make_unique<RecordingSessionWindow>());
    return *controller;
}

RecordingSessionWindow::RecordingSessionWindow()
    : builder_(loadInterfaceFile("InputRecordingSessionNames")) {
    window_.reset(requiredWidget<Gtk::Window>(builder_, "window"));
    oDurationPanel_.reset(requiredWidget<Gtk::Window>(builder_, "oDurationPanel"));
    broadcasterNameTextField_ = requiredWidget<Gtk::Entry>(builder_, "broadcasterNameTextField");
    showNameTextField_ = requiredWidget<Gtk::Entry>(builder_, "showNameTextField");
    djNameTextField_ = requiredWidget<Gtk::Entry>(builder_, "djNameTextField");
    broadcasterNameLabel_ = requiredWidget<Gtk::Label>(builder_, "broadcasterNameLabel");
    showNameLabel_ = requiredWidget<Gtk::Label>(builder_, "showNameLabel");
    djNameLabel_ = requiredWidget<Gtk::Label>(builder_, "djNameLabel");
    oDurationTextField_ = requiredWidget<Gtk::Entry>(builder_, "oDurationTextField");
    okayButton_ = requiredWidget<Gtk::Button>(builder_, "okayButton");
    cancelButton_ = requiredWidget<Gtk::Button>(builder_, "cancelButton");
    durationOkayButton_ = requiredWidget<Gtk::Button>(builder_, "durationOkayButton");
    durationCancelButton_ = requiredWidget<Gtk::Button>(builder_, "durationCancelButton");
    oDurationPanel_->set_transient_for(*window_);
}

RecordingSessionWindow::~RecordingSessionWindow() {
    // The panel is transient for the window and destroyed with it: destroy it first.
    oDurationPanel_.reset();
    window_.reset();
}

void RecordingSessionWindow::attach(RecordingSessionController& controller) {
    okayButton_->signal_clicked().connect([&controller] { controller.okayPressed(); });
    cancelButton_->signal_clicked().connect([&controller] { controller.cancelPressed(); });
    durationOkayButton_->signal_clicked().connect(
        [&controller] { controller.durationSheetOkayPressed(); });
    durationCancelButton_->signal_clicked().connect(
        [&controller] { controller.durationSheetCancelPressed(); });
    // Enter in the duration field is the sheet's Okay (the main window's default button is not
    // reachable while the modal sheet is up).
    oDurationTextField_->signal_activate().connect(
        [&controller] { controller.durationSheetOkayPressed(); });
    closeOnEscape(*window_);
    closeOnEscape(*oDurationPanel_);
    // Closing by the window manager: the window closes as Cancel does; the sheet as its Cancel.
    window_->signal_delete_event().connect([&controller](GdkEventAny*) {
        controller.cancelPressed();
        return true;
    });
    oDurationPanel_->signal_delete_event().connect([&controller](GdkEventAny*) {
        controller.durationSheetCancelPressed();
        return true;
    });
}

Gtk::Entry& RecordingSessionWindow::textField(RecordingSessionController::Field field) {
    switch (field) {
    case RecordingSessionController::Field::Broadcaster:
        return *broadcasterNameTextField_;
    case RecordingSessionController::Field::Show:
        return *showNameTextField_;
    case RecordingSessionController::Field::DJ:
        break;
    }
    return *djNameTextField_;
}

std::string RecordingSessionWindow::fieldText(RecordingSessionController::Field field) const {
    return const_cast<RecordingSessionWindow*>(this)->textField(field).get_text();
}

void RecordingSessionWindow::setFieldText(RecordingSessionController::Field field,
                                          const std::string& text) {
    textField(field).set_text(text);
}

void RecordingSessionWindow::showWindow() {
    window_->show();
    window_->present();
}

void RecordingSessionWindow::closeWindow() {
    oDurationPanel_->hide();
    window_->hide();
}

void RecordingSessionWindow::beginDurationSheet() {
    sheetAttached_ = true;
    oDurationPanel_->show();
    oDurationPanel_->present();
    oDurationTextField_->grab_focus();
}

void RecordingSessionWindow::endDurationSheet() {
    sheetAttached_ = false;
    oDurationPanel_->hide();
}

std::string RecordingSessionWindow::durationFieldText() const {
    return oDurationTextField_->get_text();
}

} // namespace snq
