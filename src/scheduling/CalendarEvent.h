// SPDX-License-Identifier: GPL-3.0-or-later
// One event of a calendar: an iCalendar object (a VCALENDAR holding one VEVENT, with the
// VTIMEZONE its times name) as one ".ics" file of a vdir calendar. Read and written with
// libical; recurrences (RRULE, RDATE, EXDATE) are expanded by it. A scheduled recording keeps
// its six values in the properties X-SONQUILL-STATION, -SHOW, -DJ, -URL, -MUTE and -ARCHIVE.
// Times are seconds since 1970. A plain value; any thread (libical's own state is locked).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct icalcomponent_impl;

namespace snq {

class CalendarEvent {
  public:
    // What a new event is made of.
    struct Fields {
        std::string uid; // empty: a new unique one
        std::string summary;
        std::int64_t start = 0;
        std::int64_t stop = 0;
        std::string zone;  // tz database name the times are written in; empty: UTC
        std::string rrule; // "FREQ=WEEKLY;BYDAY=MO,TH" or empty
        std::string url;   // the URL property, if any
        // Further properties by name ("X-SONQUILL-STATION"), written in this order.
        std::vector<std::pair<std::string, std::string>> properties;
    };

    struct Occurrence {
        std::int64_t start = 0;
        std::int64_t stop = 0;
    };

    // Parses iCalendar text: it must be a VCALENDAR with a VEVENT that has a start and a UID,
    // an end or duration not before the start, and no malformed property (libical's parse
    // errors, a bad RRULE among them). nullopt and `error` otherwise.
    static std::optional<CalendarEvent> parse(std::string_view text, std::string* error);
    static std::optional<CalendarEvent> read(const std::filesystem::path& file, std::string* error);
    // A new event; nullopt (and `error`) for a stop not after the start, an unknown zone or a
    // malformed RRULE.
    static std::optional<CalendarEvent> make(const Fields& fields, std::string* error);

    // Every VEVENT of a calendar text (a whole subscribed calendar), each as an event of its
    // own with the calendar's time zones (a repeating event with its changed or cancelled
    // instances, which share its UID, as one); the ones that do not parse are counted in
    // `skipped` with the first reason in `error`. nullopt when the text is no iCalendar at all.
    static std::optional<std::vector<CalendarEvent>>
    splitCalendar(std::string_view text, int* skipped, std::string* error);

    CalendarEvent(const CalendarEvent& other);
    CalendarEvent& operator=(const CalendarEvent& other);
    CalendarEvent(CalendarEvent&&) noexcept;
    CalendarEvent& operator=(CalendarEvent&&) noexcept;
    ~CalendarEvent();

    std::string uid() const;
    std::string summary() const;
    std::int64_t start() const;
    std::int64_t stop() const;
    std::string zone() const; // the start's tz name ("" for UTC or floating times)
    std::string rrule() const;
    std::string url() const;
    std::string organizerName() const; // the ORGANIZER's CN
    // A property's text value by name ("X-SONQUILL-URL", "X-WR-CALNAME"); nullopt when absent.
    std::optional<std::string> property(std::string_view name) const;
    // The X- properties of the event and then of its calendar, by upper-case name.
    std::vector<std::pair<std::string, std::string>> xProperties() const;
    // Sets (replacing every earlier one) or, with nullopt or an empty text, removes a property
    // of the event (an empty value is not valid iCalendar; absent reads as empty).
    void setProperty(std::string_view name, const std::optional<std::string>& value);
    void setUid(std::string_view uid);
    void setSummary(std::string_view summary);

    // Why recordings cannot follow the event's repeats (it repeats every second or minute);
    // nullopt when they can.
    std::optional<std::string> repeatProblem() const;

    // The occurrences whose start lies in [from, to), in order; at most `limit` of them. The
    // changed instances kept with the event (RECURRENCE-ID) replace the ones they name. The
    // repeats are worked out from the window on, within a bounded number of steps and time;
    // a rule of repeatProblem() gives none.
    std::vector<Occurrence> occurrences(std::int64_t from, std::int64_t to,
                                        std::size_t limit = 1000) const;

    std::string text() const;
    // Writes text() to the file as a transaction.
    bool write(const std::filesystem::path& file, std::string* error) const;

  private:
    struct Deleter {
        void operator()(icalcomponent_impl* component) const;
    };
    using Component = std::unique_ptr<icalcomponent_impl, Deleter>;

    explicit CalendarEvent(Component calendar);
    icalcomponent_impl* event() const;

    Component calendar_; // the VCALENDAR; its first VEVENT is the event
};

} // namespace snq
