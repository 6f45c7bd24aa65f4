// SPDX-License-Identifier: GPL-3.0-or-later
#include "scheduling/SyncICalController.h"

#include "platform/core/I18n.h"
#include "platform/core/Log.h"
#include "scheduling/CalendarScriptRunner.h"

#include <algorithm>

namespace snq {

namespace {

using Outcome = CalendarScriptRunner::Outcome;

// Drives the calendars window through chains of asynchronous library calls, each step starting the
// next from its outcome callback and ending in a Done that clears the busy state. Listing fills
// the data source and reloads the table; copying takes the ticked titles from it, optionally
// empties the target calendar, inserts one title per call and finishes with a refresh. The
// callbacks hold a weak pointer to alive_ and return without calling Done once the controller is
// gone, because Done itself uses the controller. busy_ keeps a listing and a copy started from the
// window from overlapping.
std::string errorTitle() {
    return _("Scheduler Error");
}

std::string missingLibraryText() {
    return _("AppleScript files are missing, please install Sonquill again");
}

// The localized text with its one "%s" filled in afterwards.
std::string fill(const std::string& text, const std::string& value) {
    // Only the first "%s" is replaced, and a text without one comes back unchanged: "from %s into"
    // with "Jazz" gives "from Jazz into". The value is not scanned again, so a "%s" inside a title
    // stays as it is.
    std::string out = text;
    if (auto at = out.find("%s"); at != std::string::npos)
        out.replace(at, 2, value);
    return out;
}

} // namespace

SyncICalController::SyncICalController(std::unique_ptr<View> view, CalendarScriptRunner& runner)
    : view_(std::move(view)), runner_(runner), alive_(std::make_shared<int>(0)) {
    // Last in the constructor, so the members are ready if the view calls back while connecting.
    view_->attach(*this);
}

// Destroying alive_ is what makes the weak pointers in pending callbacks expire.
SyncICalController::~SyncICalController() = default;

// The flag and the window change together here; the member is set first, so isBusy() is already
// right when the view is told.
void SyncICalController::setBusy(bool busy) {
    busy_ = busy;
    view_->setBusy(busy);
}

std::vector<std::string>
SyncICalController::tableTitles(const std::vector<std::string>& libraryTitles) {
    // Reversed, then filtered: the titles A, Sonquill, B become B, A. An empty list stays empty.
    std::vector<std::string> titles(libraryTitles.rbegin(), libraryTitles.rend());
    // The program's own calendar is never a source.
    titles.erase(std::remove(titles.begin(), titles.end(), CalendarScriptRunner::kCalendar),
                 titles.end());
    return titles;
}

void SyncICalController::showWindow() {
    view_->showWindow();
    if (busy_)
        return; // the listing or a copy is under way; its end updates the window
    // Comes after the busy check, so reopening the window during a copy leaves the box alone.
    view_->setDeleteBox(false);
    setBusy(true);
    // The lambda may use the controller unguarded, because getCalendarsFromICal calls it only
    // after its own check of alive_.
    getCalendarsFromICal([this](bool ok) {
        setBusy(false);
        if (!ok)
            view_->closeWindow();
    });
}

void SyncICalController::getCalendarsFromICal(Done done) {
    runner_.call(SubroutineEvent("getcalendartitles"),
                 [this, alive = std::weak_ptr<int>(alive_), done](const Outcome& outcome) {
                     if (alive.expired())
                         return;
                     if (outcome.status == CalendarScriptRunner::kLibraryMissing)
                         view_->showAlert(errorTitle(), missingLibraryText());
                     if (!outcome.ok())
                         return done(false);
                     std::vector<std::string> titles;
                     // An answer that is itself a text counts as one title; otherwise the titles
                     // are its items, and items without text are skipped.
                     if (auto single = outcome.result.toText())
                         titles.push_back(*single);
                     for (const ScriptDescriptor& item : outcome.result.items())
                         if (auto text = item.toText())
                             titles.push_back(*text);
                     // setNames also drops the old ticks, so the table is reloaded only
                     // afterwards, before done ends the busy state.
                     dataSource_.setNames(tableTitles(titles));
                     view_->reloadTable();
                     done(true);
                 });
}

void SyncICalController::okay() {
    if (busy_)
        return;
    // With the box unticked nothing gets deleted, so the copy starts without a question.
    if (!view_->deleteBox())
        return sync();
    view_->askToDelete(
        _("Delete every scheduled recording in the Sonquill calendar?"),
        _("All events of the Sonquill calendar and their alarms are deleted before the station "
          "calendars are copied. This cannot be undone."),
        [this, alive = std::weak_ptr<int>(alive_)](bool yes) {
            // The question does not block, so by the time it is answered the controller may be
            // gone or other work may have begun; both are checked again.
            if (!alive.expired() && yes && !busy_)
                sync();
        });
}

void SyncICalController::sync() {
    // Set before the work starts, so the callback's setBusy(false) comes after it even if an
    // outcome arrives at once.
    setBusy(true);
    doSync([this](bool ok) {
        setBusy(false);
        // A failure leaves the window open with its ticks, so the user can try again.
        if (ok)
            view_->closeWindow();
    });
}

// Only closes the window. A library call under way is not stopped, and its outcome is still
// handled.
void SyncICalController::cancel() {
    view_->closeWindow();
}

void SyncICalController::doSync(Done done) {
    // What the window shows now is what is copied, whatever is ticked while the library works.
    std::vector<std::string> titles = dataSource_.active();
    // The box is read again here, not passed from okay(), so a direct caller of doSync gets the
    // emptying without a question.
    if (!view_->deleteBox())
        return insertNext(std::move(titles), 0, std::move(done));
    SubroutineEvent empty("newcalendar");
    empty.addText(CalendarScriptRunner::kCalendar).addShort(1);
    // The titles and done move into the callback, which is mutable so that it can move them on to
    // insertNext.
    runner_.call(std::move(empty), [this, alive = std::weak_ptr<int>(alive_),
                                    titles = std::move(titles),
                                    done = std::move(done)](const Outcome& outcome) mutable {
        if (alive.expired())
            return;
        if (!outcome.ok()) {
            view_->showAlert(errorTitle(), outcome.status == CalendarScriptRunner::kLibraryMissing
                                               ? missingLibraryText()
                                               : _("Failed to delete events in Sonquill calendar"));
            return done(false);
        }
        // Emptied once: the box does not stay ticked for the next copy.
        view_->setDeleteBox(false);
        insertNext(std::move(titles), 0, std::move(done));
    });
}

// Copies titles[next] and calls itself with the next index once that copy succeeded. With two
// titles it runs for 0 and 1, and at 2 goes on to the refresh; with no titles it refreshes
// straight away.
void SyncICalController::insertNext(std::vector<std::string> titles, std::size_t next, Done done) {
    if (next >= titles.size())
        return refreshAfterCopy(std::move(done));
    SubroutineEvent insert("insertcalendarevents");
    // The title must be read before the call below moves the vector into its callback.
    insert.addUnicodeText(titles[next]).addText(CalendarScriptRunner::kCalendar);
    runner_.call(std::move(insert), [this, alive = std::weak_ptr<int>(alive_),
                                     titles = std::move(titles), next,
                                     done = std::move(done)](const Outcome& outcome) mutable {
        if (alive.expired())
            return;
        if (!outcome.ok()) {
            // The calendars before this one stay copied; those after it are not tried.
            view_->showAlert(errorTitle(),
                             outcome.status == CalendarScriptRunner::kLibraryMissing
                                 ? missingLibraryText()
                                 : fill(_("Failed to insert events from %s into Sonquill calendar"),
                                        titles[next]));
            return done(false);
        }
        insertNext(std::move(titles), next + 1, std::move(done));
    });
}

// Last step of the copy. When it fails the events are already inserted, but done still gets false,
// so the window stays open.
void SyncICalController::refreshAfterCopy(Done done) {
    SubroutineEvent refresh("refreshsonquillhelpers");
    refresh.addText(CalendarScriptRunner::kCalendar);
    runner_.call(std::move(refresh), [this, alive = std::weak_ptr<int>(alive_),
                                      done = std::move(done)](const Outcome& outcome) {
        if (alive.expired())
            return;
        if (!outcome.ok())
            view_->showAlert(errorTitle(), outcome.status == CalendarScriptRunner::kLibraryMissing
                                               ? missingLibraryText()
                                               : _("Failed to refresh Sonquill calendar"));
        done(outcome.ok());
    });
}

} // namespace snq
