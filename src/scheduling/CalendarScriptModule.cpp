// SPDX-License-Identifier: GPL-3.0-or-later
#include "scheduling/CalendarScriptModule.h"

#include "platform/core/OutsideText.h"
#include "remote/RemoteDateTime.h"
#include "scheduling/CalendarEvent.h"
#include "scheduling/CalendarFetch.h"
#include "scheduling/VdirCalendars.h"
#include "scripting/LuaHostFunctions.h"
#include "scripting/ScriptHost.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <regex>

namespace snq {

namespace fs = std::filesystem;

// Host functions follow the rule of LuaHostFunctions.h.
namespace {

using luahost::checkText;
using luahost::guarded;
using luahost::integerField;
using luahost::pushFailure;
using luahost::textField;

// Expects the table on top of the stack. Pushing the value moves the table to -2, and lua_setfield
// pops the value again, so calls can follow one another. The length is passed along, so zero bytes
// in the value survive.
void setField(lua_State* L, const char* name, const std::string& value) {
    lua_pushlstring(L, value.data(), value.size());
    lua_setfield(L, -2, name);
}

void setField(lua_State* L, const char* name, std::int64_t value) {
    lua_pushinteger(L, static_cast<lua_Integer>(value));
    lua_setfield(L, -2, name);
}

// Leaves one new table on top of the stack, which the caller returns or stores in a list.
void pushCalendar(lua_State* L, const VdirCalendars::Calendar& calendar) {
    lua_createtable(L, 0, 3);
    setField(L, "folder", calendar.folder.string());
    setField(L, "title", calendar.title);
    setField(L, "subscription", calendar.subscription);
}

int calendarFolder(lua_State* L) {
    const std::string root = VdirCalendars().root().string();
    lua_pushlstring(L, root.data(), root.size());
    return 1;
}

int calendarList(lua_State* L) {
    std::string error;
    auto calendars = VdirCalendars().list(&error);
    // Only a missing result is a failure; no calendars at all gives an empty table.
    if (!calendars)
        return pushFailure(L, error);
    lua_createtable(L, static_cast<int>(calendars->size()), 0);
    lua_Integer i = 0;
    for (const auto& calendar : *calendars) {
        pushCalendar(L, calendar);
        // Takes the calendar's table off the stack, so the list is on top again for the next
        // round. The index is raised first because Lua lists begin at 1.
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

int calendarFind(lua_State* L) {
    const char* title = checkText(L, 1);
    std::string error;
    auto calendar = VdirCalendars().find(title, &error);
    if (!calendar) {
        // find() gives nothing both for a failure and for an unknown title; the error text tells
        // them apart. An unknown title is an ordinary answer to the script, a plain nil without a
        // message.
        if (!error.empty())
            return pushFailure(L, error);
        lua_pushnil(L);
        return 1;
    }
    pushCalendar(L, *calendar);
    return 1;
}

int calendarCreate(lua_State* L) {
    const char* title = checkText(L, 1);
    std::string error;
    // Goes through findOrCreate(), whereas createnew below calls create(); the table returned has
    // the same shape.
    auto calendar = VdirCalendars().findOrCreate(title, &error);
    if (!calendar)
        return pushFailure(L, error);
    pushCalendar(L, *calendar);
    return 1;
}

int calendarEvents(lua_State* L) {
    const char* folder = checkText(L, 1);
    std::string error;
    // Gives the paths only and opens no event here; a script hands each path to read, occurrences
    // or setproperty.
    auto files = VdirCalendars::eventFiles(folder, &error);
    if (!files)
        return pushFailure(L, error);
    lua_createtable(L, static_cast<int>(files->size()), 0);
    lua_Integer i = 0;
    for (const fs::path& file : *files) {
        const std::string path = file.string();
        lua_pushlstring(L, path.data(), path.size());
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

int calendarRead(lua_State* L) {
    const char* file = checkText(L, 1);
    std::string error;
    auto event = CalendarEvent::read(file, &error);
    if (!event)
        return pushFailure(L, error);
    // Room for the ten fields set below, "x" among them; the number is only a size hint to Lua.
    lua_createtable(L, 0, 10);
    setField(L, "file", std::string(file));
    setField(L, "uid", event->uid());
    setField(L, "summary", event->summary());
    setField(L, "start", event->start());
    setField(L, "stop", event->stop());
    setField(L, "zone", event->zone());
    setField(L, "rrule", event->rrule());
    setField(L, "url", event->url());
    setField(L, "organizer", event->organizerName());
    // From here the "x" table is on top and the event's table below it, until lua_setfield stores
    // the one in the other.
    lua_createtable(L, 0, 8);
    for (const auto& [name, value] : event->xProperties()) {
        // The event's own value wins over the calendar's of the same name.
        if (lua_getfield(L, -1, name.c_str()) == LUA_TNIL) {
            // lua_getfield pushes a value even when it is nil. It must go in both branches, as
            // setField() and the next lookup expect the "x" table on top.
            lua_pop(L, 1);
            setField(L, name.c_str(), value);
        } else {
            lua_pop(L, 1);
        }
    }
    lua_setfield(L, -2, "x");
    return 1;
}

// Checks that the table at `index` maps texts to texts.
void checkTextTable(lua_State* L, int index) {
    // A nil key starts the walk. `index` must be absolute, as the key and value pushed here would
    // shift a relative one.
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        // lua_type is used because lua_isstring also accepts numbers. The callers run lua_tostring
        // on the keys, which would turn a number key into a string in place and confuse lua_next.
        if (lua_type(L, -2) != LUA_TSTRING || lua_type(L, -1) != LUA_TSTRING)
            luaL_error(L, "the x table takes texts only");
        // Drops the value and keeps the key, from which lua_next finds the next entry.
        lua_pop(L, 1);
    }
}

// Takes a folder and a table of event fields, and returns the path of the file written. An "x"
// that is not a table is passed over as if absent.
int calendarWrite(lua_State* L) {
    const char* folder = checkText(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    lua_pushliteral(L, "x");
    lua_rawget(L, 2);
    const bool hasX = lua_type(L, -1) == LUA_TTABLE;
    // An absolute index, which stays right while the loops below push keys and values.
    const int xIndex = lua_gettop(L);
    if (hasX)
        checkTextTable(L, xIndex); // before anything is built
    // These two outlive the block below, while the fields and the event are destroyed at its end,
    // before the result is pushed. A `written` still empty afterwards means that make() or write()
    // failed and left the reason in `failure`.
    std::string failure;
    std::string written;
    {
        CalendarEvent::Fields fields;
        fields.uid = textField(L, 2, "uid");
        fields.summary = textField(L, 2, "summary");
        fields.start = integerField(L, 2, "start");
        fields.stop = integerField(L, 2, "stop");
        fields.zone = textField(L, 2, "zone");
        fields.rrule = textField(L, 2, "rrule");
        fields.url = textField(L, 2, "url");
        if (hasX) {
            lua_pushnil(L);
            while (lua_next(L, xIndex) != 0) {
                fields.properties.emplace_back(lua_tostring(L, -2), lua_tostring(L, -1));
                lua_pop(L, 1);
            }
            // lua_next walks a table in no fixed order, and make() writes the properties in the
            // order given. Sorting lets the same table give the same order in the file each time.
            std::sort(fields.properties.begin(), fields.properties.end());
        }
        if (auto event = CalendarEvent::make(fields, &failure)) {
            // Asks the event for its UID, not the fields: with an empty uid field, make() has
            // chosen a new one.
            const fs::path file = VdirCalendars::eventFile(folder, event->uid());
            if (event->write(file, &failure))
                written = file.string();
        }
    }
    if (written.empty())
        return pushFailure(L, failure);
    lua_pushlstring(L, written.data(), written.size());
    return 1;
}

int calendarSetproperty(lua_State* L) {
    const char* file = checkText(L, 1);
    const char* name = checkText(L, 2);
    // A missing or nil third argument becomes nullopt, which removes the property; an empty text
    // does the same in setProperty().
    const char* value = lua_isnoneornil(L, 3) ? nullptr : checkText(L, 3);
    std::string failure;
    {
        if (auto event = CalendarEvent::read(file, &failure)) {
            event->setProperty(name,
                               value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            // Success is read from `failure` being empty, so it is cleared once the file is
            // written.
            if (event->write(file, &failure))
                failure.clear();
        }
    }
    if (!failure.empty())
        return pushFailure(L, failure);
    lua_pushboolean(L, 1);
    return 1;
}

int calendarOccurrences(lua_State* L) {
    const char* file = checkText(L, 1);
    const lua_Integer from = luaL_checkinteger(L, 2);
    const lua_Integer to = luaL_checkinteger(L, 3);
    std::string error;
    auto event = CalendarEvent::read(file, &error);
    if (!event)
        return pushFailure(L, error);
    // Asked before the expansion, because occurrences() returns an empty list for such a rule, and
    // the script would take that for an event with nothing in the window.
    if (auto problem = event->repeatProblem())
        return pushFailure(L, *problem);
    // `from` is included and `to` is not, so windows that adjoin share no occurrence. The default
    // limit applies: a daily event over a window of 1095 days gives 1000 entries, not 1095.
    const auto found = event->occurrences(from, to);
    lua_createtable(L, static_cast<int>(found.size()), 0);
    lua_Integer i = 0;
    for (const auto& occurrence : found) {
        lua_createtable(L, 0, 2);
        setField(L, "start", occurrence.start);
        setField(L, "stop", occurrence.stop);
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

int calendarSplit(lua_State* L) {
    std::size_t length = 0;
    // Taken with its length, so a zero byte does not cut the calendar short.
    const char* text = luaL_checklstring(L, 1, &length);
    int skipped = 0;
    std::string reason;
    // A station's calendar that is not UTF-8 is read as Windows-1252, so every event kept is.
    const std::string utf8 = utf8FromOutside(std::string_view(text, length));
    auto events = CalendarEvent::splitCalendar(utf8, &skipped, &reason);
    // Fails only when the text is no iCalendar at all. Single events that do not parse leave the
    // call successful and show up in the second and third results.
    if (!events)
        return pushFailure(L, reason);
    lua_createtable(L, static_cast<int>(events->size()), 0);
    lua_Integer i = 0;
    for (const CalendarEvent& event : *events) {
        lua_createtable(L, 0, 2);
        setField(L, "uid", event.uid());
        setField(L, "text", event.text());
        lua_rawseti(L, -2, ++i);
    }
    // Three results in all: the list, the number of events skipped and the first reason for
    // skipping one.
    lua_pushinteger(L, skipped);
    lua_pushlstring(L, reason.data(), reason.size());
    return 3;
}

int calendarCreatenew(lua_State* L) {
    const char* title = checkText(L, 1);
    std::string error;
    auto calendar = VdirCalendars().create(title, &error);
    if (!calendar)
        return pushFailure(L, error);
    pushCalendar(L, *calendar);
    return 1;
}

int calendarSetsubscription(lua_State* L) {
    const char* folder = checkText(L, 1);
    const char* address = checkText(L, 2);
    std::string error;
    // Static, so it works on the folder path the script passes, such as the "folder" field of a
    // calendar table.
    if (!VdirCalendars::setSubscription(folder, address, &error))
        return pushFailure(L, error);
    lua_pushboolean(L, 1);
    return 1;
}

// Writes a changed copy of an event file into a folder; the third argument holds the new "uid" and
// optionally "summary" and "x". Everything not named there stays as in the source, and the source
// file is only read.
int calendarCopy(lua_State* L) {
    const char* file = checkText(L, 1);
    const char* folder = checkText(L, 2);
    luaL_checktype(L, 3, LUA_TTABLE);
    lua_pushliteral(L, "x");
    lua_rawget(L, 3);
    const bool hasX = lua_type(L, -1) == LUA_TTABLE;
    const int xIndex = lua_gettop(L);
    if (hasX)
        checkTextTable(L, xIndex);
    std::string failure;
    std::string written;
    {
        const std::string uid = textField(L, 3, "uid");
        const std::string summary = textField(L, 3, "summary");
        // Unlike calendarWrite, no UID is made up here. The target's file name is derived from it,
        // and the source's own UID is never used as a fallback.
        if (uid.empty()) {
            failure = "the copy needs a UID";
        } else if (auto event = CalendarEvent::read(file, &failure)) {
            event->setUid(uid);
            // An absent or empty summary keeps the one of the source event.
            if (!summary.empty())
                event->setSummary(summary);
            if (hasX) {
                lua_pushnil(L);
                while (lua_next(L, xIndex) != 0) {
                    // Replaces the source's property of that name, or removes it from the copy
                    // when the text is empty. Both lua_tostring calls get real strings, as
                    // checkTextTable() has run.
                    event->setProperty(lua_tostring(L, -2), std::string(lua_tostring(L, -1)));
                    lua_pop(L, 1);
                }
            }
            const fs::path target = VdirCalendars::eventFile(folder, uid);
            if (event->write(target, &failure))
                written = target.string();
        }
    }
    if (written.empty())
        return pushFailure(L, failure);
    lua_pushlstring(L, written.data(), written.size());
    return 1;
}

int calendarFetch(lua_State* L) {
    const char* address = checkText(L, 1);
    std::string error;
    // Worked out here only to be returned as the second result; fetch() converts the original
    // address again itself. It is the address asked for, not one reached by redirects. If the
    // conversion fails, `error` is already set and nothing is downloaded.
    std::optional<std::string> http = CalendarFetch::httpAddress(address, &error);
    std::optional<std::string> text;
    if (http)
        text = CalendarFetch::fetch(address, &error);
    if (!text)
        return pushFailure(L, error);
    lua_pushlstring(L, text->data(), text->size());
    lua_pushlstring(L, http->data(), http->size());
    return 2;
}

int calendarSafename(lua_State* L) {
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const std::string safe = VdirCalendars::safeName(std::string_view(text, length));
    lua_pushlstring(L, safe.data(), safe.size());
    return 1;
}

int calendarParsedate(lua_State* L) {
    const char* text = checkText(L, 1);
    std::optional<double> seconds;
    {
        // The form the alarms pass: an instant in UTC, "20070115T210000Z".
        static const std::regex utcForm(R"((\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z)");
        std::cmatch m;
        if (std::regex_match(text, m, utcForm)) {
            std::tm t{};
            // std::tm counts years from 1900 and months from 0, so 2007 and 01 become 107 and 0.
            t.tm_year = std::stoi(m[1]) - 1900;
            t.tm_mon = std::stoi(m[2]) - 1;
            t.tm_mday = std::stoi(m[3]);
            t.tm_hour = std::stoi(m[4]);
            t.tm_min = std::stoi(m[5]);
            t.tm_sec = std::stoi(m[6]);
            // timegm() rewrites its argument into a real date instead of refusing a wrong one: 30
            // February 2007 becomes 2 March. The copy keeps what was asked, and a difference
            // leaves `seconds` empty, so the call fails.
            const std::tm asked = t;
            const time_t value = ::timegm(&t);
            // Seconds need no comparison of their own: 60 to 99 carry into the minute, which then
            // differs. "20070115T210000Z" passes and gives 1168894800.
            if (t.tm_mday == asked.tm_mday && t.tm_mon == asked.tm_mon &&
                t.tm_hour == asked.tm_hour && t.tm_min == asked.tm_min)
                seconds = static_cast<double>(value);
        } else if (auto zoned = RemoteDateTime::parseCalendarDate(text)) {
            seconds = zoned->secondsSince1970;
        }
    }
    if (!seconds)
        return pushFailure(L, std::string("not a date of the form \"%Y%m%d %H%M%S %Z\" with a "
                                          "known time zone: \"") +
                                  text + "\"");
    lua_pushinteger(L, static_cast<lua_Integer>(*seconds));
    return 1;
}

int calendarFormatdate(lua_State* L) {
    const lua_Integer seconds = luaL_checkinteger(L, 1);
    const char* zone = lua_isnoneornil(L, 2) ? "" : checkText(L, 2);
    // An unknown zone is raised as a Lua error, not returned as a failure. An absent or empty one
    // skips the check and reaches formatCalendarDate() as an empty text.
    if (*zone != '\0' && !RemoteDateTime::isKnownTimeZone(zone))
        return luaL_error(L, "unknown time zone \"%s\"", zone);
    const std::string text = RemoteDateTime::formatCalendarDate(static_cast<double>(seconds), zone);
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int calendarSystemzone(lua_State* L) {
    const std::string zone = RemoteDateTime::systemTimeZoneName();
    lua_pushlstring(L, zone.data(), zone.size());
    return 1;
}

// The names scripts see, each bound to its function through guarded. A new function needs its
// entry before the closing null pair, where Lua stops reading.
const luaL_Reg kFunctions[] = {
    {"folder", guarded<calendarFolder>},
    {"list", guarded<calendarList>},
    {"find", guarded<calendarFind>},
    {"create", guarded<calendarCreate>},
    {"createnew", guarded<calendarCreatenew>},
    {"setsubscription", guarded<calendarSetsubscription>},
    {"copy", guarded<calendarCopy>},
    {"fetch", guarded<calendarFetch>},
    {"events", guarded<calendarEvents>},
    {"read", guarded<calendarRead>},
    {"write", guarded<calendarWrite>},
    {"setproperty", guarded<calendarSetproperty>},
    {"occurrences", guarded<calendarOccurrences>},
    {"split", guarded<calendarSplit>},
    {"safename", guarded<calendarSafename>},
    {"parsedate", guarded<calendarParsedate>},
    {"formatdate", guarded<calendarFormatdate>},
    {"systemzone", guarded<calendarSystemzone>},
    {nullptr, nullptr},
};

int openModule(lua_State* L) {
    // luaL_newlib is a macro that takes the size of the array to reserve room, so kFunctions must
    // stay an array and not become a pointer.
    luaL_newlib(L, kFunctions);
    return 1;
}

} // namespace

void CalendarScriptModule::install() {
    // Only registers the opener under its name; the function table is built when openModule() is
    // called with a Lua state.
    ScriptHost::addModule("calendar", openModule);
}

} // namespace snq
