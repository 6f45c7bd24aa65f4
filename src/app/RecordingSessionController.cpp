// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/RecordingSessionController.h"

#include "support/MRWFStringExtensions.h"
#include "platform/core/Log.h"

#include "platform/core/I18n.h"
#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

namespace snq {

namespace {

// The sheet's return codes: 1 accepted, -1 closed because the window was shown again, 0 cancelled.
constexpr int kSheetAccepted = 1;
// The window's own Cancel never uses this code; only the sheet's Cancel does. Any code other than
// kSheetAccepted leaves the duration as it was.
constexpr int kSheetCancelled = 0;
constexpr int kSheetSuperseded = -1;

} // namespace

// The view must not be null: it is used at once. attach() receives a controller whose constructor
// is still running, but whose members are all initialised by then, so the view may keep the
// reference.
RecordingSessionController::RecordingSessionController(std::unique_ptr<View> view)
    : view_(std::move(view)) {
    view_->attach(*this);
}

RecordingSessionController::~RecordingSessionController() = default;

void RecordingSessionController::showWindow() {
    // A sheet left attached from an earlier timed command is dropped; its duration is not taken.
    if (view_->isDurationSheetAttached())
        closeDurationSheet(kSheetSuperseded);
    view_->showWindow();
}

// showWindow() comes first because it ends a sheet that is still attached; the new sheet then
// begins on a window that has none.
void RecordingSessionController::showWindowAndDurationSheet() {
    showWindow();
    view_->beginDurationSheet();
}

// An entry that parses to 0, such as "abc", "0" or "-5", leaves the sheet open with its text, and
// the duration stays unchanged.
void RecordingSessionController::durationSheetOkayPressed() {
    if (parseDuration(view_->durationFieldText()) > 0)
        closeDurationSheet(kSheetAccepted);
}

// The sheet is hidden before its result is handled, and an accepted duration is read from the
// field after that. A view must therefore still return the entered text once endDurationSheet()
// has run.
void RecordingSessionController::closeDurationSheet(int returnCode) {
    view_->endDurationSheet();
    durationSheetDidEnd(returnCode);
}

void RecordingSessionController::durationSheetDidEnd(int returnCode) {
    if (returnCode == kSheetAccepted)
        setDuration(parseDuration(view_->durationFieldText()));
}

void RecordingSessionController::durationSheetCancelPressed() {
    // Without a duration there is nothing to record for a while: the whole window goes.
    closeDurationSheet(kSheetCancelled);
    cancelPressed();
}

// The window is closed before either action starts. A delegate takes precedence over the record
// action, which runs only when no delegate is set.
void RecordingSessionController::okayPressed() {
    view_->closeWindow();
    if (mDelegate_ != nullptr) {
        // The delegate serves this one timed session only; cleared before the call so that a
        // delegate which sets up the next session is not forgotten.
        Delegate* delegate = std::exchange(mDelegate_, nullptr);
        delegate->recordSessionForAWhileCallback();
    } else if (record_) {
        record_();
    } else {
        log::warning("Recording session accepted, but nothing is set to start the recording");
    }
}

void RecordingSessionController::cancelPressed() {
    view_->closeWindow();
}

// The field keeps the text as typed; cleaning happens at each read, so a change in the window
// counts from the next call on. The replacement for a missing name is translated.
std::string RecordingSessionController::broadcasterName() const {
    return stringByCleaningName(view_->fieldText(Field::Broadcaster), _("Unknown Broadcaster"));
}

std::string RecordingSessionController::enteredBroadcasterName() const {
    return stringByCleaningName(view_->fieldText(Field::Broadcaster), "");
}

std::string RecordingSessionController::showName() const {
    return stringByCleaningName(view_->fieldText(Field::Show), _("Unknown Show"));
}

std::string RecordingSessionController::djName() const {
    return stringByCleaningName(view_->fieldText(Field::DJ), _("Unknown DJ"));
}

// The view's field is the only place the name is stored: the controller holds no copy, and the
// text goes in uncleaned.
void RecordingSessionController::setBroadcasterName(std::string_view name) {
    view_->setFieldText(Field::Broadcaster, std::string(name));
}

void RecordingSessionController::setShowName(std::string_view name) {
    view_->setFieldText(Field::Show, std::string(name));
}

void RecordingSessionController::setDJName(std::string_view name) {
    view_->setFieldText(Field::DJ, std::string(name));
}

// Works on the view in place, without copying: trims blanks, drops one plus sign, then insists on
// digits alone. " +90 " gives 90, while "1.5", "90 min" and "-5" give 0.
std::int32_t RecordingSessionController::parseDuration(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    // std::from_chars accepts no leading plus, so it is removed here. Only one goes: "++5" still
    // fails the digit check.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // The empty test is needed because all_of is true for an empty range. The digit test also
    // turns away a minus sign, which from_chars would accept.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    std::int32_t minutes = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), minutes);
    // Digits alone can still overflow: 2147483647 is the largest value accepted, and 2147483648
    // gives 0.
    if (ec != std::errc() || end != text.data() + text.size())
        return 0;
    return minutes > 0 ? minutes : 0;
}

// The enumerator's value is the index, so fields_ needs one string for each Field.
std::string RecordingSessionController::NamesOnlyView::fieldText(Field field) const {
    return fields_[static_cast<int>(field)];
}

void RecordingSessionController::NamesOnlyView::setFieldText(Field field, const std::string& text) {
    fields_[static_cast<int>(field)] = text;
}

void RecordingSessionController::NamesOnlyView::showWindow() {
    log::warning("no recording session window to show");
}

} // namespace snq
