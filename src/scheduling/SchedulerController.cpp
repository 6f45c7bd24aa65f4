// SPDX-License-Identifier: GPL-3.0-or-later
#include "scheduling/SchedulerController.h"

#include "support/MRWFStringExtensions.h"
#include "platform/core/I18n.h"
#include "platform/core/Log.h"
#include "scheduling/CalendarScriptRunner.h"

#include <algorithm>

namespace snq {

namespace {

using TimePoint = ScheduledEvent::TimePoint;

// Proposed on the first opening only; later openings keep the length that is in the field.
constexpr int kDefaultMinutes = 60;

std::string schedulerErrorTitle() {
    return _("Scheduler Error");
}

} // namespace

SchedulerController::SchedulerController(std::unique_ptr<View> view, CalendarScriptRunner& runner)
    : view_(std::move(view)), runner_(runner), alive_(std::make_shared<int>(0)) {
    // Done in the body, when every member is initialised, so the view may already call back into
    // the controller.
    view_->attach(*this);
}

// Destroying alive_ drops the only strong reference, as the callbacks hold weak ones. Outcomes
// that arrive later see it expired and leave `this` alone.
SchedulerController::~SchedulerController() = default;

void SchedulerController::showWindowForURL(const std::string& url) {
    view_->setFieldText(Field::URL, url);
    // Every opening proposes the next full hour: a date left from an earlier (or cancelled)
    // schedule would put a new one on the wrong day. The length chosen last is kept.
    const TimePoint start = ScheduledEvent::nextFullHour(std::chrono::system_clock::now());
    view_->setTimeText(TimeField::StartDate, ScheduledEvent::dateText(start));
    view_->setTimeText(TimeField::StartTime, ScheduledEvent::timeText(start));
    if (!timesFilled_) {
        timesFilled_ = true;
        view_->setTimeText(TimeField::Duration, std::to_string(kDefaultMinutes));
    }
    // The start has just moved, so the end is worked out again from the kept length, even if the
    // user edited the end last time. With a start of 15:00 and 90 minutes the end becomes 16:30.
    lengthFrom_ = TimeField::Duration;
    timeFieldDidChange(TimeField::Duration);
    controlTextDidChange();
    view_->showWindow();
}

// Looks at the raw text, where only blanks count as empty. A station of just ":" passes here, but
// trimmedText empties it and ScheduledEvent::problem then refuses the event if show and DJ are
// empty too.
bool SchedulerController::okayEnabled(std::string_view url, std::string_view station,
                                      std::string_view show, std::string_view dj) {
    auto filled = [](std::string_view text) { return !stringByTrimmingWhitespace(text).empty(); };
    return filled(url) && (filled(station) || filled(show) || filled(dj));
}

// inserting_ overrides the fields, so typing while an event is being saved cannot enable OK again.
void SchedulerController::controlTextDidChange() {
    view_->setOkayEnabled(
        !inserting_ && okayEnabled(view_->fieldText(Field::URL), view_->fieldText(Field::Station),
                                   view_->fieldText(Field::Show), view_->fieldText(Field::DJ)));
}

std::string SchedulerController::trimmedText(std::string_view text, bool stationName) {
    std::string cleaned(text);
    // The characters are removed before the trimming, so a blank they leave at an end goes too:
    // "News :" becomes "News " and then "News".
    if (stationName)
        cleaned.erase(std::remove_if(cleaned.begin(), cleaned.end(),
                                     [](char c) { return c == ':' || c == '/'; }),
                      cleaned.end());
    std::string joined;
    // A view into `cleaned`, which must not change while the loop runs.
    std::string_view rest = cleaned;
    for (;;) {
        const auto newline = rest.find('\n');
        // Without a further newline the count is npos, so substr takes the rest and the last line
        // is added before the loop ends. " Radio One \n Live " gives "Radio OneLive".
        joined += stringByTrimmingWhitespace(rest.substr(0, newline));
        if (newline == std::string_view::npos)
            break;
        rest.remove_prefix(newline + 1);
    }
    return joined;
}

void SchedulerController::trimTextField(Field field) {
    const std::string text = view_->fieldText(field);
    const std::string trimmed = trimmedText(text, field == Field::Station);
    // Writes to the field only when the trimming changed something.
    if (trimmed != text)
        view_->setFieldText(field, trimmed);
    controlTextDidChange();
}

void SchedulerController::timeFieldDidChange(TimeField field) {
    // Recorded before the start is checked, so the user's choice counts even while the start is
    // unreadable. Edits of the start's date or time leave it as it was, and the dependent field is
    // worked out again below.
    if (field == TimeField::Duration || field == TimeField::EndTime)
        lengthFrom_ = field;
    auto start = ScheduledEvent::parseLocal(view_->timeText(TimeField::StartDate),
                                            view_->timeText(TimeField::StartTime));
    // A half-typed start leaves duration and end as they are. The same goes below for an
    // unreadable duration or end: nothing is written and no alert is shown, since eventFromFields
    // reports such errors on OK.
    if (!start)
        return;
    // The field the user did not edit last follows the one they did.
    if (lengthFrom_ == TimeField::Duration) {
        if (auto minutes = ScheduledEvent::parseMinutes(view_->timeText(TimeField::Duration)))
            view_->setTimeText(TimeField::EndTime,
                               ScheduledEvent::timeText(*start + std::chrono::minutes(*minutes)));
    } else if (auto stop =
                   ScheduledEvent::stopAtTimeOfDay(*start, view_->timeText(TimeField::EndTime))) {
        // A start at 22:00 with the end "01:30" gives a stop on the next day and a duration of
        // 210.
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(*stop - *start);
        view_->setTimeText(TimeField::Duration, std::to_string(minutes.count()));
    }
}

// Reads everything from the view again and trims the names itself, so it does not depend on
// trimTextField having run. It changes neither the fields nor the controller.
std::optional<ScheduledEvent> SchedulerController::eventFromFields(TimePoint now,
                                                                   std::string* problem) const {
    // Lets each failing step return in one line; `problem` may be null.
    auto fail = [&](std::string text) -> std::optional<ScheduledEvent> {
        if (problem != nullptr)
            *problem = std::move(text);
        return std::nullopt;
    };
    ScheduledEvent event;
    event.station = trimmedText(view_->fieldText(Field::Station), true);
    event.show = trimmedText(view_->fieldText(Field::Show), false);
    event.dj = trimmedText(view_->fieldText(Field::DJ), false);
    event.url = trimmedText(view_->fieldText(Field::URL), false);
    event.mute = view_->muteBox();
    event.archive = view_->archiveBox();
    event.repeatDays = view_->repeatDays();
    auto start = ScheduledEvent::parseLocal(view_->timeText(TimeField::StartDate),
                                            view_->timeText(TimeField::StartTime));
    if (!start)
        return fail(_("The start is not a date (YYYY-MM-DD) and time (HH:MM) that exists here."));
    event.start = *start;
    // Only the field that decides the length is read. The other merely follows it, so stale or
    // unreadable text there cannot make the event fail.
    if (lengthFrom_ == TimeField::Duration) {
        auto minutes = ScheduledEvent::parseMinutes(view_->timeText(TimeField::Duration));
        if (!minutes)
            return fail(_("The duration must be a whole number of minutes from 1 to 1440."));
        event.stop = *start + std::chrono::minutes(*minutes);
    } else {
        auto stop = ScheduledEvent::stopAtTimeOfDay(*start, view_->timeText(TimeField::EndTime));
        if (!stop)
            return fail(_("The end is not a time (HH:MM)."));
        event.stop = *stop;
    }
    // Runs last because it needs the trimmed names and both instants.
    if (auto reason = event.problem(now))
        return fail(*reason);
    return event;
}

void SchedulerController::okay() {
    // The fields are cleaned first, so the window shows the texts that the event will carry.
    for (Field field : {Field::Station, Field::Show, Field::DJ, Field::URL})
        trimTextField(field);
    // The disabled button is not relied on alone: a second call during a save would otherwise
    // insert the event twice.
    if (inserting_)
        return;
    std::string problem;
    auto event = eventFromFields(std::chrono::system_clock::now(), &problem);
    if (!event) {
        // The window stays open with everything the user typed.
        view_->showAlert(schedulerErrorTitle(), problem);
        return;
    }
    _insertKWEEvent(*event);
}

// Leaves the fields as they are and does not stop a save in progress; its outcome is still handled
// below.
void SchedulerController::cancel() {
    view_->closeWindow();
}

void SchedulerController::_insertKWEEvent(const ScheduledEvent& event) {
    // Must be set before controlTextDidChange, which reads it to disable OK.
    inserting_ = true;
    view_->setBusy(true);
    controlTextDidChange();
    // The outcome may arrive after the controller is gone, when `this` would dangle. The weak
    // reference is therefore tested before any member is touched.
    runner_.call(event.newSNQEvent(), [this, alive = std::weak_ptr<int>(alive_)](
                                          const CalendarScriptRunner::Outcome& o) {
        if (alive.expired())
            return;
        // Cleared ahead of controlTextDidChange and on both paths, so OK can be enabled again
        // whether the save succeeded or failed.
        inserting_ = false;
        view_->setBusy(false);
        controlTextDidChange();
        if (!o.ok()) {
            // The window stays open, so the user can correct and retry.
            reportFailure(o, _("The scheduled recording could not be saved."));
            return;
        }
        view_->closeWindow();
        // The library answers the event's file and where its alarms went.
        const auto items = o.result.items();
        // The place is the second item of the answer. A shorter answer, or a place alarmPlaceText
        // does not know, closes the window without a notice.
        if (items.size() > 1)
            if (auto text = alarmPlaceText(items[1].toText().value_or("")))
                view_->showNotice(_("Recording Scheduled"), *text);
    });
}

std::optional<std::string> SchedulerController::alarmPlaceText(std::string_view place) {
    if (place == "systemd")
        return std::string(_("An alarm of your user's systemd starts the recording at its time, "
                             "whether Sonquill is running then or not."));
    if (place == "crontab")
        return std::string(
            _("A line of your crontab starts the recording at its time, whether Sonquill is "
              "running then or not (your user's systemd does not answer, so cron is used)."));
    return std::nullopt;
}

// Does nothing for a successful outcome, which lets run() call it without a test. A missing
// library is checked first because it gets its own message in place of `failureText`.
void SchedulerController::reportFailure(const CalendarScriptRunner::Outcome& o,
                                        const std::string& failureText) {
    if (o.status == CalendarScriptRunner::kLibraryMissing)
        view_->showAlert(schedulerErrorTitle(),
                         _("AppleScript files are missing, please install Sonquill again"));
    else if (!o.ok())
        // The library's own reason follows, so the user can act on it.
        view_->showAlert(schedulerErrorTitle(), failureText + "\n\n" + o.message);
}

// Like the two calls after it, this only builds the event and the failure text; run() handles the
// outcome.
void SchedulerController::refresh(Done done) {
    SubroutineEvent event("refreshsonquillhelpers");
    event.addText(CalendarScriptRunner::kCalendar);
    run(std::move(event), _("Failed to refresh Sonquill calendar"), std::move(done));
}

void SchedulerController::muteAllEvents(bool mute, Done done) {
    SubroutineEvent event("muteallevents");
    // The flag travels as a short of 1 or 0, the same form newSNQEvent uses for its boxes.
    event.addText(CalendarScriptRunner::kCalendar).addShort(mute ? 1 : 0);
    run(std::move(event), _("Failed to set mute option of events in Sonquill calendar"),
        std::move(done));
}

void SchedulerController::openWebCal(const std::string& url, Done done) {
    SubroutineEvent event("openwebcal");
    // The address is passed on as given, without the trimming that the window's URL field gets.
    event.addUnicodeText(url);
    run(std::move(event), _("The station calendar could not be subscribed to."), std::move(done));
}

void SchedulerController::sync() {
    // An std::function is empty until setSyncAction gives it a target, and calling an empty one
    // throws, hence the test.
    if (sync_)
        sync_();
    else
        log::warning("no station calendars window in this program");
}

void SchedulerController::run(SubroutineEvent event, std::string failureText, Done done) {
    // The text and `done` are moved into the callback because it can run after this function has
    // returned.
    runner_.call(std::move(event), [this, alive = std::weak_ptr<int>(alive_),
                                    failureText = std::move(failureText), done = std::move(done)](
                                       const CalendarScriptRunner::Outcome& o) {
        // When the controller is gone, neither the alert nor `done` follows, so a caller cannot
        // count on `done` being called.
        if (alive.expired())
            return;
        // On failure the alert is raised before `done` runs, so `done` need not tell the user
        // again.
        reportFailure(o, failureText);
        if (done)
            done(o.ok());
    });
}

} // namespace snq
