// SPDX-License-Identifier: GPL-3.0-or-later
// The scripting commands (what sonquill-remote and the calendar launcher send): the interface
// org.sonquill.Sonquill.Scripting at /org/sonquill/Sonquill, one method per command, each taking
// its arguments as a{sv} under the keys "snqid", "value", "toURL", "fromDate", "toDate",
// "timezone", "deltadate", "offset", "formatstring", "broadcastername", "showname", "djname".
// A command that names another running instance in "snqid" is forwarded to it over the instance
// protocol; without "snqid", with an empty one, with this instance's own ID or with the ID of no
// running instance it is carried out here, without bus traffic to any other instance.
//
// Every argument comes from outside the program: its type is checked, an address must be an
// http(s), mms, rtsp, rtmp or webcal address, and the names that become folder names are
// cleaned. A refused argument is answered with org.freedesktop.DBus.Error.InvalidArgs.
//
// Main thread only. Answers from other instances are awaited without blocking the main loop.
#pragma once

#include "platform/core/PropertyList.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace snq {

class SNQApplication;

class ScriptingCommands {
  public:
    static constexpr const char* kInterface = "org.sonquill.Sonquill.Scripting";
    static constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

    // What a command answers.
    enum class Answer { None, Boolean, DateOrText, IDList };
    struct Command {
        const char* name; // as scripts name it: "startRecording", "isMute", ...
        Answer answer;
    };
    static const std::vector<Command>& commands();
    static const Command* findCommand(std::string_view name);

    // Exports the interface on the connection (not owned; it outlives this object).
    ScriptingCommands(SNQApplication& application, GDBusConnection* connection);
    // Withdraws it; answers still awaited from other instances are dropped.
    ~ScriptingCommands();
    ScriptingCommands(const ScriptingCommands&) = delete;
    ScriptingCommands& operator=(const ScriptingCommands&) = delete;

    bool isExported() const;

    // ---- argument checks, shared with the instance protocol ---------------------------------

    // Outside input is bounded before anything else looks at it: the encoded a{sv} as a whole,
    // and every string argument by its key (addresses 64 KiB, names 4 KiB, dates and zones
    // 256 bytes, "snqid" 64 bytes, any other key 4 KiB).
    static constexpr std::size_t kMaxArgumentsBytes = 256 * 1024;
    static std::size_t maxStringBytes(std::string_view key);
    // False (and a short `error` that names the key but never repeats the value) when a string
    // argument is longer than its bound.
    static bool checkArgumentSizes(const plist::Dict& dict, std::string* error);
    // Outside text for an error message: at most 64 bytes of it, cut at a character boundary,
    // with "..." when cut, so that an answer never carries a caller's megabytes back.
    static std::string excerpt(std::string_view text);

    // An address with a host and the scheme http, https, mms (mmsh, mmst), rtsp, rtmp or webcal.
    static bool isAcceptableURL(std::string_view url);
    // "station:<station id>": a station of the station directory, which the instance looks up.
    static bool isDirectoryStation(std::string_view url);
    // "broadcastername", "showname" and "djname", when present, must be strings; each is cleaned
    // as the recording session window cleans names (":" and "/" removed; a name of nothing but
    // dots counts as not given and becomes empty). False (and `error`) for a wrong type.
    static bool cleanNames(plist::Dict& dict, std::string* error);
    // "fromDate" and "toDate" must both be present, each a date or a string in the calendar
    // format "%Y%m%d %H%M%S %Z"; strings are replaced by the dates they name. "closewindow", when
    // present, must be a boolean. False (and `error`) otherwise.
    static bool parseScheduleDates(plist::Dict& dict, std::string* error);
    // The computeDateTime command: "timezone" (calendar-format string), "deltadate" (a date or a
    // calendar-format string, optional), "offset" (whole seconds, optional), "formatstring"
    // (boolean, optional). The answer is a date, or its calendar-format text in the system zone
    // when "formatstring" is true. nullopt (and `error`) for a wrong or unresolvable argument.
    static std::optional<plist::Value> computeDateTime(const plist::Dict& arguments,
                                                       std::string* error);

    // ---- property-list values on the bus ------------------------------------------------------
    // Dictionaries travel as a{sv}; a date has no D-Bus type of its own and travels as the tuple
    // (d) of seconds since 1970, so that it arrives as a date.

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace snq
