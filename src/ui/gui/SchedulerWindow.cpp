// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/gui/SchedulerWindow.h"

#include "ui/gui/InterfaceFile.h"
#include "ui/gui/WindowAlert.h"
#include "scheduling/CalendarScriptRunner.h"

#include <new>

namespace snq {

// The shared controller lives with its window until the process ends; never destroyed, as exit
// handlers run after the toolkit's wrappers are gone.
SchedulerController& SchedulerController::sharedInstance() {
    // Raw storage with placement new: a plain static object would have its destructor run at exit,
    // while a byte array has none to run. alignas is needed because a char array alone promises no
    // alignment fit for the controller.
    alignas(SchedulerController) static unsigned char storage[sizeof(SchedulerController)];
    // The static pointer's initialiser runs once, on the first call, so later calls return the
    // same controller and window.
    static SchedulerController* controller = new (storage) SchedulerController(
        std::make_unique<SchedulerWindow>(), CalendarScriptRunner::sharedInstance());
    return *controller;
}

namespace {

using Field = SchedulerController::Field;
using TimeField = SchedulerController::TimeField;

// The order must follow SchedulerController::Field: the enum's value is cast to the index into
// fields_, so a swapped pair would read and write the wrong entry.
constexpr const char* kFieldIds[] = {"myNameTextField", "myShowTextField", "myDJTextField",
                                     "myURLTextField"};
// The same rule as for kFieldIds, here for TimeField and timeFields_.
constexpr const char* kTimeFieldIds[] = {"startDateField", "startTimeField", "durationField",
                                         "endTimeField"};
// Monday is index 0 and Sunday index 6, in repeatDays() and repeatCheckBox() alike.
constexpr const char* kDayIds[] = {"repeatMonday",   "repeatTuesday", "repeatWednesday",
                                   "repeatThursday", "repeatFriday",  "repeatSaturday",
                                   "repeatSunday"};

} // namespace

// The builder makes the widgets; only the top-level window is owned here, and the other pointers
// are borrowed from it.
SchedulerWindow::SchedulerWindow() : builder_(loadInterfaceFile("Scheduler")) {
    window_.reset(requiredWidget<Gtk::Window>(builder_, "window"));
    for (std::size_t i = 0; i < fields_.size(); ++i)
        fields_[i] = requiredWidget<Gtk::Entry>(builder_, kFieldIds[i]);
    for (std::size_t i = 0; i < timeFields_.size(); ++i)
        timeFields_[i] = requiredWidget<Gtk::Entry>(builder_, kTimeFieldIds[i]);
    for (std::size_t i = 0; i < repeat_.size(); ++i)
        repeat_[i] = requiredWidget<Gtk::CheckButton>(builder_, kDayIds[i]);
    muteCheckBox_ = requiredWidget<Gtk::CheckButton>(builder_, "muteCheckBox");
    archiveCheckBox_ = requiredWidget<Gtk::CheckButton>(builder_, "archiveCheckBox");
    busySpinner_ = requiredWidget<Gtk::Spinner>(builder_, "busySpinner");
    okayButton_ = requiredWidget<Gtk::Button>(builder_, "okayButton");
    cancelButton_ = requiredWidget<Gtk::Button>(builder_, "cancelButton");
}

SchedulerWindow::~SchedulerWindow() {
    alert_.reset(); // transient for the window: goes first
    window_.reset();
}

// The handlers keep a reference to the controller, so it must stay alive as long as the widgets
// can emit signals.
void SchedulerWindow::attach(SchedulerController& controller) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const auto field = static_cast<Field>(i);
        fields_[i]->signal_changed().connect([&controller] { controller.controlTextDidChange(); });
        // Leaving a field cleans its text, as the window's text fields do on end of editing.
        fields_[i]->signal_focus_out_event().connect([&controller, field](GdkEventFocus*) {
            controller.trimTextField(field);
            // False lets GTK's own focus handling go on.
            return false;
        });
    }
    for (std::size_t i = 0; i < timeFields_.size(); ++i) {
        const auto field = static_cast<TimeField>(i);
        // Only a change that setTimeText() did not make counts as an edit; otherwise the
        // controller's own writes would call it back.
        timeFields_[i]->signal_changed().connect([this, &controller, field] {
            if (!settingTime_)
                controller.timeFieldDidChange(field);
        });
    }
    okayButton_->signal_clicked().connect([&controller] { controller.okay(); });
    cancelButton_->signal_clicked().connect([&controller] { controller.cancel(); });
    closeOnEscape(*window_);
    window_->signal_delete_event().connect([&controller](GdkEventAny*) {
        controller.cancel();
        // True stops GTK's default handling of the close request, so the controller alone decides
        // what happens to the window.
        return true;
    });
}

Gtk::Entry& SchedulerWindow::textField(Field field) {
    return *fields_[static_cast<std::size_t>(field)];
}

Gtk::Entry& SchedulerWindow::timeField(TimeField field) {
    return *timeFields_[static_cast<std::size_t>(field)];
}

std::string SchedulerWindow::fieldText(Field field) const {
    return fields_[static_cast<std::size_t>(field)]->get_text();
}

// Has no guard like setTimeText(): changing the text here also reaches controlTextDidChange().
void SchedulerWindow::setFieldText(Field field, const std::string& text) {
    textField(field).set_text(text);
}

std::string SchedulerWindow::timeText(TimeField field) const {
    return timeFields_[static_cast<std::size_t>(field)]->get_text();
}

// The entry emits "changed" inside set_text(), before it returns, so raising the flag around this
// one call is enough.
void SchedulerWindow::setTimeText(TimeField field, const std::string& text) {
    settingTime_ = true;
    timeField(field).set_text(text);
    settingTime_ = false;
}

std::array<bool, 7> SchedulerWindow::repeatDays() const {
    std::array<bool, 7> days{};
    for (std::size_t i = 0; i < days.size(); ++i)
        days[i] = repeat_[i]->get_active();
    return days;
}

// The spinner is stopped as well as hidden, so no animation runs unseen.
void SchedulerWindow::setBusy(bool busy) {
    busySpinner_->set_visible(busy);
    if (busy)
        busySpinner_->start();
    else
        busySpinner_->stop();
}

void SchedulerWindow::showWindow() {
    window_->show();
    window_->present();
}

void SchedulerWindow::closeWindow() {
    window_->hide();
}

// An alert that was dismissed may still be held in alert_, so visibility is tested too.
Gtk::Window* SchedulerWindow::alertWindow() {
    return alert_ && alert_->get_visible() ? alert_.get() : nullptr;
}

void SchedulerWindow::showAlert(const std::string& title, const std::string& message) {
    // Not modal to the loop: the library's outcome arrives from it, and nothing waits on this.
    presentWindowAlert(alert_, *window_, title, message);
}

} // namespace snq
