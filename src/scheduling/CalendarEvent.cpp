// SPDX-License-Identifier: GPL-3.0-or-later
#include "scheduling/CalendarEvent.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/OutsideText.h"
#include "remote/RemoteDateTime.h"
#include "support/MRWFStringExtensions.h"

#include <libical/ical.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

namespace snq {

namespace {

// Files read here are single events or station calendars; anything larger is not one.
constexpr std::uintmax_t kMaxCalendarSize = 16 << 20;

// A string libical allocated for the caller.
struct IcalString {
    explicit IcalString(char* text) : text_(text) {}
    ~IcalString() {
        if (text_ != nullptr)
            icalmemory_free_buffer(text_);
    }
    IcalString(const IcalString&) = delete;
    IcalString& operator=(const IcalString&) = delete;
    std::string str() const { return text_ != nullptr ? std::string(text_) : std::string(); }

  private:
    char* text_;
};

icaltimezone* utc() {
    return icaltimezone_get_utc_timezone();
}

// The zone a time is read in: its own, else (a floating time) the user's.
icaltimezone* zoneOf(const icaltimetype& time) {
    if (time.zone != nullptr)
        return const_cast<icaltimezone*>(time.zone);
    if (icaltime_is_utc(time))
        return utc();
    const std::string local = RemoteDateTime::systemTimeZoneName();
    icaltimezone* zone = local.empty() ? nullptr : icaltimezone_get_builtin_timezone(local.c_str());
    return zone != nullptr ? zone : utc();
}

// The zone's offset from UTC at an instant, in seconds.
int offsetAt(icaltimezone* zone, std::int64_t seconds) {
    icaltimetype instant = icaltime_from_timet_with_zone(static_cast<time_t>(seconds), 0, utc());
    int daylight = 0;
    return icaltimezone_get_utc_offset_of_utc_time(zone, &instant, &daylight);
}

// The instant of a time in its zone (a date: its midnight), as calendar programs read it: a
// wall-clock time skipped when the clocks go forward counts with the offset before the change
// (02:30 is then 03:30 summer time), one repeated when they go back is the first of the two.
std::int64_t secondsOf(const icaltimetype& time) {
    icaltimezone* zone = zoneOf(time);
    icaltimetype wall = time;
    wall.zone = nullptr;
    if (wall.is_date) {
        wall.is_date = 0;
        wall.hour = wall.minute = wall.second = 0;
    }
    // The wall-clock time read as if it were UTC; offsets change at most once in two days.
    const auto asUtc = static_cast<std::int64_t>(icaltime_as_timet_with_zone(wall, utc()));
    if (zone == utc())
        return asUtc;
    const int before = offsetAt(zone, asUtc - 86400);
    const int after = offsetAt(zone, asUtc + 86400);
    std::int64_t found = asUtc - before; // skipped: the offset before the change
    bool any = false;
    for (const int offset : {before, after}) {
        const std::int64_t candidate = asUtc - offset;
        if (offsetAt(zone, candidate) == offset && (!any || candidate < found)) {
            found = candidate;
            any = true;
        }
    }
    return found;
}

// The time of a date-time property read in its TZID's zone (the calendar's own definition,
// else the tz database's), UTC or floating.
icaltimetype timeOfProperty(icalcomponent* calendar, icalproperty* property, icaltimetype time) {
    if (icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER)) {
        const char* name = icalparameter_get_tzid(tzid);
        icaltimezone* zone = name != nullptr ? icalcomponent_get_timezone(calendar, name) : nullptr;
        if (zone == nullptr && name != nullptr)
            zone = icaltimezone_get_builtin_timezone(name);
        if (zone != nullptr)
            time.zone = zone;
    }
    return time;
}

std::string uppercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string newUid() {
    std::random_device device;
    std::uniform_int_distribution<unsigned> hex(0, 15);
    std::string uid;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20)
            uid += '-';
        uid += "0123456789abcdef"[hex(device)];
    }
    return uid + "@sonquill";
}

// The first parse error inside `component`, or empty.
std::string firstError(icalcomponent* component) {
    for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY);
         p != nullptr; p = icalcomponent_get_next_property(component, ICAL_XLICERROR_PROPERTY))
        return icalproperty_get_xlicerror(p);
    for (icalcomponent* c = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT);
         c != nullptr; c = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
        std::string inner = firstError(c);
        if (!inner.empty())
            return inner;
    }
    return {};
}

// Why an event cannot be a scheduled time, or empty.
std::string checkEvent(icalcomponent* event) {
    std::string error = firstError(event);
    if (!error.empty())
        return "malformed event: " + error;
    const char* uid = icalcomponent_get_uid(event);
    if (uid == nullptr || *uid == '\0')
        return "the event has no UID";
    if (icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY) == nullptr)
        return "the event has no start time";
    const icaltimetype start = icalcomponent_get_dtstart(event);
    if (icaltime_is_null_time(start) || !icaltime_is_valid_time(start))
        return "the event's start time is not valid";
    if (icalproperty* rrule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype rule = icalproperty_get_rrule(rrule);
        if (rule.freq == ICAL_NO_RECURRENCE)
            return "the event's RRULE is malformed";
    }
    const icaltimetype end = icalcomponent_get_dtend(event);
    if (!icaltime_is_null_time(end) && secondsOf(end) < secondsOf(start))
        return "the event ends before it starts";
    return {};
}

// Whether an event is one changed instance of a repeating one.
bool isInstance(icalcomponent* event) {
    return icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;
}

icalcomponent* firstEvent(icalcomponent* calendar) {
    return icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
}

bool isCalendar(icalcomponent* root) {
    return root != nullptr && icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT;
}

icalproperty* findProperty(icalcomponent* event, std::string_view name) {
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY); p != nullptr;
         p = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
        const char* own = icalproperty_isa(p) == ICAL_X_PROPERTY
                              ? icalproperty_get_x_name(p)
                              : icalproperty_get_property_name(p);
        if (own != nullptr && isEqualIgnoringCase(own, name))
            return p;
    }
    return nullptr;
}

std::optional<std::string> readWhole(const std::filesystem::path& file, std::string* error) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) {
        *error = "\"" + file.string() + "\": " + ec.message();
        return std::nullopt;
    }
    if (size > kMaxCalendarSize) {
        *error = "\"" + file.string() + "\" is too large for a calendar";
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) {
        *error = "cannot read \"" + file.string() + "\"";
        return std::nullopt;
    }
    return text;
}

// The zone's name as written in TZID: its tz database name, as other calendar programs expect
// (libical's own zones carry a prefix of their maker).
std::string tzidOf(icaltimezone* zone) {
    const char* location = icaltimezone_get_location(zone);
    return location != nullptr && *location != '\0' ? location : icaltimezone_get_tzid(zone);
}

// Adds the time property with its zone (and the zone's definition to the calendar once).
void addTime(icalcomponent* calendar, icalcomponent* event, icalproperty_kind kind,
             std::int64_t seconds, icaltimezone* zone) {
    // The wall-clock time in the zone; libical leaves it marked as UTC.
    icaltimetype time = icaltime_from_timet_with_zone(static_cast<time_t>(seconds), 0, zone);
    if (zone != utc())
        time.zone = zone;
    icalproperty* property = kind == ICAL_DTSTART_PROPERTY ? icalproperty_new_dtstart(time)
                                                           : icalproperty_new_dtend(time);
    if (zone != utc()) {
        const std::string tzid = tzidOf(zone);
        icalproperty_remove_parameter_by_kind(property, ICAL_TZID_PARAMETER);
        icalproperty_add_parameter(property, icalparameter_new_tzid(tzid.c_str()));
        if (icalcomponent_get_timezone(calendar, tzid.c_str()) == nullptr) {
            icalcomponent* definition = icalcomponent_new_clone(icaltimezone_get_component(zone));
            icalproperty* id = icalcomponent_get_first_property(definition, ICAL_TZID_PROPERTY);
            if (id != nullptr)
                icalproperty_set_tzid(id, tzid.c_str());
            icalcomponent_add_component(calendar, definition);
        }
    }
    icalcomponent_add_property(event, property);
}

// Repeats every second or minute: alarms and recordings cannot follow them, and expanding one
// over a few days already makes thousands of occurrences.
bool tooFrequent(icalrecurrencetype_frequency frequency) {
    return frequency == ICAL_SECONDLY_RECURRENCE || frequency == ICAL_MINUTELY_RECURRENCE;
}

// What one event's expansion may take, whatever its rule says.
constexpr std::size_t kMaxExpansionSteps = 200'000;
constexpr auto kExpansionBudget = std::chrono::milliseconds(250);

// A property's value as the text it stands for: the iCalendar escapes (backslash, newline,
// comma, semicolon) undone once, as they were applied once when it was written.
std::string valueText(icalproperty* p) {
    const icalvalue* value = icalproperty_get_value(p);
    const char* text = nullptr;
    if (value != nullptr && icalvalue_isa(value) == ICAL_X_VALUE)
        text = icalvalue_get_x(value);
    else if (value != nullptr && icalvalue_isa(value) == ICAL_TEXT_VALUE)
        text = icalvalue_get_text(value);
    if (text != nullptr)
        return text;
    IcalString escaped(icalproperty_get_value_as_string_r(p));
    return escaped.str();
}

} // namespace

void CalendarEvent::Deleter::operator()(icalcomponent_impl* component) const {
    icalcomponent_free(component);
}

CalendarEvent::CalendarEvent(Component calendar) : calendar_(std::move(calendar)) {}
CalendarEvent::CalendarEvent(const CalendarEvent& other)
    : calendar_(icalcomponent_new_clone(other.calendar_.get())) {}
CalendarEvent& CalendarEvent::operator=(const CalendarEvent& other) {
    if (this != &other)
        calendar_.reset(icalcomponent_new_clone(other.calendar_.get()));
    return *this;
}
CalendarEvent::CalendarEvent(CalendarEvent&&) noexcept = default;
CalendarEvent& CalendarEvent::operator=(CalendarEvent&&) noexcept = default;
CalendarEvent::~CalendarEvent() = default;

icalcomponent_impl* CalendarEvent::event() const {
    return firstEvent(calendar_.get());
}

std::optional<CalendarEvent> CalendarEvent::parse(std::string_view text, std::string* error) {
    // Values from outside (a hand-made or foreign file) reach names and the launcher as UTF-8.
    const std::string copy = utf8FromOutside(text);
    Component root(icalparser_parse_string(copy.c_str()));
    if (!isCalendar(root.get())) {
        *error = "not an iCalendar object (no VCALENDAR)";
        return std::nullopt;
    }
    icalcomponent* event = firstEvent(root.get());
    if (event == nullptr) {
        *error = "the calendar holds no event";
        return std::nullopt;
    }
    if (std::string why = checkEvent(event); !why.empty()) {
        *error = why;
        return std::nullopt;
    }
    return CalendarEvent(std::move(root));
}

std::optional<CalendarEvent> CalendarEvent::read(const std::filesystem::path& file,
                                                 std::string* error) {
    std::optional<std::string> text = readWhole(file, error);
    if (!text)
        return std::nullopt;
    std::optional<CalendarEvent> event = parse(*text, error);
    if (!event)
        *error = "\"" + file.string() + "\": " + *error;
    return event;
}

std::optional<CalendarEvent> CalendarEvent::make(const Fields& fields, std::string* error) {
    icaltimezone* zone = utc();
    if (!fields.zone.empty() && fields.zone != "UTC") {
        zone = icaltimezone_get_builtin_timezone(fields.zone.c_str());
        if (zone == nullptr) {
            *error = "unknown time zone \"" + fields.zone + "\"";
            return std::nullopt;
        }
    }
    if (fields.stop <= fields.start) {
        *error = "the stop is not after the start";
        return std::nullopt;
    }
    Component calendar(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
    icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar.get(),
                               icalproperty_new_prodid("-//Sonquill//Sonquill//EN"));
    icalcomponent* event = icalcomponent_new(ICAL_VEVENT_COMPONENT);
    icalcomponent_add_component(calendar.get(), event);
    icalcomponent_add_property(
        event, icalproperty_new_uid(fields.uid.empty() ? newUid().c_str() : fields.uid.c_str()));
    icalcomponent_add_property(event,
                               icalproperty_new_dtstamp(icaltime_current_time_with_zone(utc())));
    icalcomponent_add_property(event, icalproperty_new_summary(fields.summary.c_str()));
    addTime(calendar.get(), event, ICAL_DTSTART_PROPERTY, fields.start, zone);
    addTime(calendar.get(), event, ICAL_DTEND_PROPERTY, fields.stop, zone);
    if (!fields.rrule.empty()) {
        const icalrecurrencetype rule = icalrecurrencetype_from_string(fields.rrule.c_str());
        if (tooFrequent(rule.freq)) {
            *error = "the repeat rule \"" + fields.rrule +
                     "\" repeats more often than recordings can be started for it (every " +
                     (rule.freq == ICAL_SECONDLY_RECURRENCE ? "second" : "minute") + ")";
            return std::nullopt;
        }
        icalerror_clear_errno();
        if (rule.freq == ICAL_NO_RECURRENCE) {
            *error = "malformed repeat rule \"" + fields.rrule + "\"";
            return std::nullopt;
        }
        icalcomponent_add_property(event, icalproperty_new_rrule(rule));
    }
    if (!fields.url.empty())
        icalcomponent_add_property(event, icalproperty_new_url(fields.url.c_str()));
    CalendarEvent made(std::move(calendar));
    for (const auto& [name, value] : fields.properties)
        made.setProperty(name, value);
    return made;
}

std::optional<std::vector<CalendarEvent>>
CalendarEvent::splitCalendar(std::string_view text, int* skipped, std::string* error) {
    const std::string copy(text);
    Component root(icalparser_parse_string(copy.c_str()));
    if (!isCalendar(root.get())) {
        *error = "not an iCalendar object (no VCALENDAR)";
        return std::nullopt;
    }
    *skipped = 0;
    // libical keeps one iteration position per component: the events are gathered first, as
    // copying the zones below iterates the same calendar.
    std::vector<icalcomponent*> found;
    for (icalcomponent* event = firstEvent(root.get()); event != nullptr;
         event = icalcomponent_get_next_component(root.get(), ICAL_VEVENT_COMPONENT))
        found.push_back(event);
    // A repeating event and its changed or cancelled instances (RECURRENCE-ID) share a UID
    // and stay together, the repeating one first, as one event's file holds them.
    std::vector<std::vector<icalcomponent*>> groups;
    for (icalcomponent* event : found) {
        if (std::string why = checkEvent(event); !why.empty()) {
            if ((*skipped)++ == 0)
                *error = why;
            continue;
        }
        const std::string uid = icalcomponent_get_uid(event);
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
            return uid == icalcomponent_get_uid(g.front());
        });
        if (group == groups.end())
            groups.push_back({event});
        else if (isInstance(group->front()) && !isInstance(event))
            group->insert(group->begin(), event);
        else
            group->push_back(event);
    }
    std::vector<CalendarEvent> events;
    for (const std::vector<icalcomponent*>& group : groups) {
        // A calendar of its own: the properties of the whole calendar, its zones, this event.
        Component single(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
        for (icalproperty* p = icalcomponent_get_first_property(root.get(), ICAL_ANY_PROPERTY);
             p != nullptr; p = icalcomponent_get_next_property(root.get(), ICAL_ANY_PROPERTY))
            icalcomponent_add_property(single.get(), icalproperty_new_clone(p));
        for (icalcomponent* c =
                 icalcomponent_get_first_component(root.get(), ICAL_VTIMEZONE_COMPONENT);
             c != nullptr;
             c = icalcomponent_get_next_component(root.get(), ICAL_VTIMEZONE_COMPONENT))
            icalcomponent_add_component(single.get(), icalcomponent_new_clone(c));
        for (icalcomponent* event : group)
            icalcomponent_add_component(single.get(), icalcomponent_new_clone(event));
        events.push_back(CalendarEvent(std::move(single)));
    }
    return events;
}

std::string CalendarEvent::uid() const {
    const char* uid = icalcomponent_get_uid(event());
    return uid != nullptr ? uid : "";
}

std::string CalendarEvent::summary() const {
    const char* summary = icalcomponent_get_summary(event());
    return summary != nullptr ? summary : "";
}

std::int64_t CalendarEvent::start() const {
    return secondsOf(icalcomponent_get_dtstart(event()));
}

std::int64_t CalendarEvent::stop() const {
    const icaltimetype end = icalcomponent_get_dtend(event());
    if (icaltime_is_null_time(end))
        return start();
    return secondsOf(end);
}

std::string CalendarEvent::zone() const {
    const icaltimetype time = icalcomponent_get_dtstart(event());
    if (time.zone == nullptr || icaltime_is_utc(time))
        return {};
    const char* location = icaltimezone_get_location(const_cast<icaltimezone*>(time.zone));
    if (location != nullptr && *location != '\0')
        return location;
    const char* tzid = icaltimezone_get_tzid(const_cast<icaltimezone*>(time.zone));
    return tzid != nullptr ? tzid : "";
}

std::string CalendarEvent::rrule() const {
    icalproperty* p = icalcomponent_get_first_property(event(), ICAL_RRULE_PROPERTY);
    if (p == nullptr)
        return {};
    IcalString text(icalproperty_get_value_as_string_r(p));
    return text.str();
}

std::string CalendarEvent::url() const {
    icalproperty* p = icalcomponent_get_first_property(event(), ICAL_URL_PROPERTY);
    const char* url = p != nullptr ? icalproperty_get_url(p) : nullptr;
    return url != nullptr ? url : "";
}

std::string CalendarEvent::organizerName() const {
    icalproperty* p = icalcomponent_get_first_property(event(), ICAL_ORGANIZER_PROPERTY);
    icalparameter* cn =
        p != nullptr ? icalproperty_get_first_parameter(p, ICAL_CN_PARAMETER) : nullptr;
    const char* name = cn != nullptr ? icalparameter_get_cn(cn) : nullptr;
    return name != nullptr ? name : "";
}

std::optional<std::string> CalendarEvent::property(std::string_view name) const {
    icalproperty* p = findProperty(event(), name);
    if (p == nullptr)
        p = findProperty(calendar_.get(), name); // X-WR-CALNAME and the like
    if (p == nullptr)
        return std::nullopt;
    return valueText(p);
}

std::vector<std::pair<std::string, std::string>> CalendarEvent::xProperties() const {
    std::vector<std::pair<std::string, std::string>> found;
    for (icalcomponent* component : {event(), calendar_.get()})
        for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_X_PROPERTY);
             p != nullptr; p = icalcomponent_get_next_property(component, ICAL_X_PROPERTY)) {
            const char* name = icalproperty_get_x_name(p);
            if (name == nullptr)
                continue;
            found.emplace_back(uppercase(name), valueText(p));
        }
    return found;
}

void CalendarEvent::setProperty(std::string_view name, const std::optional<std::string>& value) {
    icalcomponent* e = event();
    while (icalproperty* p = findProperty(e, name)) {
        icalcomponent_remove_property(e, p);
        icalproperty_free(p);
    }
    // An empty value is no value to iCalendar readers (libical drops such a line): absent.
    if (!value || value->empty())
        return;
    icalproperty* p = icalproperty_new_x(value->c_str());
    icalproperty_set_x_name(p, std::string(name).c_str());
    icalcomponent_add_property(e, p);
}

void CalendarEvent::setUid(std::string_view uid) {
    // The changed instances kept with the event share its UID.
    const std::string text(uid);
    for (icalcomponent* e = firstEvent(calendar_.get()); e != nullptr;
         e = icalcomponent_get_next_component(calendar_.get(), ICAL_VEVENT_COMPONENT))
        icalcomponent_set_uid(e, text.c_str());
}

void CalendarEvent::setSummary(std::string_view summary) {
    icalcomponent_set_summary(event(), std::string(summary).c_str());
}

std::optional<std::string> CalendarEvent::repeatProblem() const {
    icalcomponent* e = event();
    for (icalproperty* p = icalcomponent_get_first_property(e, ICAL_RRULE_PROPERTY); p != nullptr;
         p = icalcomponent_get_next_property(e, ICAL_RRULE_PROPERTY))
        if (const icalrecurrencetype rule = icalproperty_get_rrule(p); tooFrequent(rule.freq))
            return std::string("the event repeats every ") +
                   (rule.freq == ICAL_SECONDLY_RECURRENCE ? "second" : "minute") +
                   ", more often than recordings can be started for it";
    return std::nullopt;
}

std::vector<CalendarEvent::Occurrence>
CalendarEvent::occurrences(std::int64_t from, std::int64_t to, std::size_t limit) const {
    // The repeats are expanded in wall-clock time and each is then placed in the start's zone
    // here: libical's own expansion misplaces a repeat after a daylight-saving change by an
    // hour, and reads floating times as UTC.
    icalcomponent* e = event();
    const icaltimetype dtstart = icalcomponent_get_dtstart(e);
    const std::int64_t length = stop() - start();
    std::vector<std::int64_t> excluded;
    std::vector<icaltimetype> excludedDays;
    for (icalproperty* p = icalcomponent_get_first_property(e, ICAL_EXDATE_PROPERTY); p != nullptr;
         p = icalcomponent_get_next_property(e, ICAL_EXDATE_PROPERTY)) {
        const icaltimetype time = timeOfProperty(calendar_.get(), p, icalproperty_get_exdate(p));
        if (time.is_date)
            excludedDays.push_back(time);
        else
            excluded.push_back(secondsOf(time));
    }
    std::vector<std::int64_t> starts;
    auto consider = [&](const icaltimetype& time) {
        const std::int64_t at = secondsOf(time);
        if (at + length < from - 86400 || at >= to)
            return;
        if (std::find(excluded.begin(), excluded.end(), at) != excluded.end())
            return;
        for (const icaltimetype& day : excludedDays)
            if (day.year == time.year && day.month == time.month && day.day == time.day)
                return;
        starts.push_back(at);
    };
    bool repeats = false;
    for (icalproperty* p = icalcomponent_get_first_property(e, ICAL_RRULE_PROPERTY); p != nullptr;
         p = icalcomponent_get_next_property(e, ICAL_RRULE_PROPERTY)) {
        repeats = true;
        // Without its zone: libical moves every repeat after a skipped hour by an hour.
        icaltimetype wall = dtstart;
        wall.zone = nullptr;
        // and an UNTIL in UTC then becomes the wall-clock time it is in the start's zone.
        icalrecurrencetype rule = icalproperty_get_rrule(p);
        if (!icaltime_is_null_time(rule.until) && !rule.until.is_date &&
            icaltime_is_utc(rule.until) && zoneOf(dtstart) != utc()) {
            rule.until = icaltime_from_timet_with_zone(
                icaltime_as_timet_with_zone(rule.until, utc()), 0, zoneOf(dtstart));
            rule.until.zone = nullptr;
        }
        if (tooFrequent(rule.freq))
            continue; // refused: see repeatProblem()
        icalrecur_iterator* it = icalrecur_iterator_new(rule, wall);
        if (it == nullptr)
            continue;
        // The expansion starts at the window, not at the event's first occurrence (which may
        // lie decades back); a rule with a COUNT has to be counted from its start.
        const std::int64_t windowStart = from - length - 2 * 86400;
        if (rule.count == 0 && windowStart > secondsOf(dtstart)) {
            icaltimetype begin = icaltime_from_timet_with_zone(time_t(windowStart), 0,
                                                               zoneOf(dtstart));
            begin.zone = nullptr;
            begin.is_date = dtstart.is_date;
            icalrecur_iterator_set_start(it, begin);
        }
        // Bounded in steps and in time, whatever the rule: a refresh never hangs on one event.
        const auto deadline = std::chrono::steady_clock::now() + kExpansionBudget;
        std::size_t steps = 0;
        // A day's margin: wall-clock order is instant order but for an hour at a change.
        for (icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t);
             t = icalrecur_iterator_next(it)) {
            t.zone = dtstart.zone;
            if (secondsOf(t) >= to + 86400 || starts.size() > limit)
                break;
            consider(t);
            if (++steps % 256 == 0 &&
                (steps >= kMaxExpansionSteps || std::chrono::steady_clock::now() > deadline))
                break;
        }
        icalrecur_iterator_free(it);
    }
    if (!repeats)
        consider(dtstart);
    for (icalproperty* p = icalcomponent_get_first_property(e, ICAL_RDATE_PROPERTY); p != nullptr;
         p = icalcomponent_get_next_property(e, ICAL_RDATE_PROPERTY)) {
        const icaldatetimeperiodtype rdate = icalproperty_get_rdate(p);
        const icaltimetype time =
            icaltime_is_null_time(rdate.time) ? rdate.period.start : rdate.time;
        if (!icaltime_is_null_time(time))
            consider(timeOfProperty(calendar_.get(), p, time));
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::vector<Occurrence> all;
    for (const std::int64_t at : starts)
        all.push_back({at, at + length});
    // Changed instances kept with the event replace the occurrence they name; cancelled ones
    // only take it away.
    std::vector<icalcomponent*> instances;
    for (icalcomponent* c = firstEvent(calendar_.get()); c != nullptr;
         c = icalcomponent_get_next_component(calendar_.get(), ICAL_VEVENT_COMPONENT))
        if (c != e && isInstance(c))
            instances.push_back(c);
    for (icalcomponent* instance : instances) {
        icalproperty* id = icalcomponent_get_first_property(instance, ICAL_RECURRENCEID_PROPERTY);
        const std::int64_t replaced =
            secondsOf(timeOfProperty(calendar_.get(), id, icalproperty_get_recurrenceid(id)));
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [&](const Occurrence& o) { return o.start == replaced; }),
                  all.end());
        if (icalcomponent_get_status(instance) == ICAL_STATUS_CANCELLED)
            continue;
        const std::int64_t begins = secondsOf(icalcomponent_get_dtstart(instance));
        const icaltimetype end = icalcomponent_get_dtend(instance);
        all.push_back({begins, icaltime_is_null_time(end) ? begins + length : secondsOf(end)});
    }
    std::sort(all.begin(), all.end(),
              [](const Occurrence& a, const Occurrence& b) { return a.start < b.start; });
    std::vector<Occurrence> found;
    for (const Occurrence& o : all)
        if (o.start >= from && o.start < to && found.size() < limit)
            found.push_back(o);
    return found;
}

std::string CalendarEvent::text() const {
    IcalString text(icalcomponent_as_ical_string_r(calendar_.get()));
    return text.str();
}

bool CalendarEvent::write(const std::filesystem::path& file, std::string* error) const {
    return writeFileAtomically(file, text(), error);
}

} // namespace snq
