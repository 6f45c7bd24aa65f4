// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/gui/SchedulingSheetWindow.h"

#include "ui/gui/InterfaceFile.h"

namespace snq {

// Loads the sheet's widgets, passes their clicks and toggles to the controller, and keeps the
// window over a browser window. beginSheet() takes the parent from documents_.frontWindow and
// keeps it in parent_, which is what being attached means. endSheet() and the hiding of the parent
// both go through detach(), which clears parent_.
SchedulingSheetWindow::SchedulingSheetWindow(Documents documents)
    : documents_(std::move(documents)), builder_(loadInterfaceFile("SchedulingSheet")) {
    window_.reset(requiredWidget<Gtk::Window>(builder_, "window"));
    cancelCheckbox_ = requiredWidget<Gtk::CheckButton>(builder_, "cancelCheckbox");
    closeWindowsCheckbox_ = requiredWidget<Gtk::CheckButton>(builder_, "closeWindowsCheckbox");
    cancelButton_ = requiredWidget<Gtk::Button>(builder_, "cancelButton");
    nameLabelTextField_ = requiredWidget<Gtk::Label>(builder_, "nameLabelTextField");
    startLabelTextField_ = requiredWidget<Gtk::Label>(builder_, "startLabelTextField");
    stopLabelTextField_ = requiredWidget<Gtk::Label>(builder_, "stopLabelTextField");
}

SchedulingSheetWindow::~SchedulingSheetWindow() {
    // The parent may hide later, and its handler would call into a destroyed sheet.
    parentHidden_.disconnect();
    window_.reset();
}

void SchedulingSheetWindow::attach(SchedulingSheetController& controller) {
    cancelCheckbox_->signal_toggled().connect(
        [&controller] { controller.updateCancelRecording(); });
    closeWindowsCheckbox_->signal_toggled().connect(
        [&controller] { controller.updateCloseWindows(); });
    cancelButton_->signal_clicked().connect([&controller] { controller.cancelSheet(); });
    // The sheet goes with its schedule, not with the window manager's close button.
    window_->signal_delete_event().connect([](GdkEventAny*) { return true; });
}

bool SchedulingSheetWindow::hasWindowForSheet() const {
    return documents_.frontWindow && documents_.frontWindow() != nullptr;
}

void SchedulingSheetWindow::beginSheet() {
    // Drops an earlier parent and its hide handler first, so at most one parent is watched.
    detach();
    parent_ = documents_.frontWindow ? documents_.frontWindow() : nullptr;
    if (parent_ == nullptr)
        return;
    window_->set_transient_for(*parent_);
    parentHidden_ = parent_->signal_hide().connect([this] { detach(); });
    window_->show();
    window_->present();
}

void SchedulingSheetWindow::endSheet(bool closeWindow) {
    // Copied first, because detach() clears parent_. Detaching before the close also means that
    // the parent's hiding no longer calls back here.
    Gtk::Window* parent = parent_;
    detach();
    if (closeWindow && parent != nullptr && documents_.closeWindow)
        documents_.closeWindow(*parent);
}

// May be called when nothing is attached: the disconnect and the hide then change nothing.
void SchedulingSheetWindow::detach() {
    parentHidden_.disconnect();
    window_->hide();
    if (parent_ != nullptr)
        window_->unset_transient_for();
    parent_ = nullptr;
}

} // namespace snq
