// SPDX-License-Identifier: GPL-3.0-or-later
// The calendars as the script libraries see them: the module sonquill.calendar of the host
// module (ScriptHost.h), through which "SNQiCalSyncLibrary" and the launcher's library read and
// write events. Functions that can fail answer nil and a message; times are seconds since 1970.
//
//   folder()                        -> the calendars folder
//   list()                          -> {{folder, title, subscription}, ...} | nil, message
//   find(title)                     -> calendar | nil [, message]
//   create(title)                   -> calendar (found or made) | nil, message
//   createnew(title)                -> a new calendar, whatever others are titled | nil, message
//   setsubscription(folder, address) -> true | nil, message
//   events(folder)                  -> {file, ...} (the ".ics" files) | nil, message
//   read(file)                      -> event | nil, message
//       event: {file, uid, summary, start, stop, zone, rrule, url, organizer,
//               x = {["X-SONQUILL-URL"] = text, ...}}
//   write(folder, fields)           -> file | nil, message
//       fields: {uid, summary, start, stop, zone, rrule, url, x = {NAME = text, ...}}; the file
//       is <folder>/<safename(uid)>.ics, written as a transaction
//   setproperty(file, name, value)  -> true | nil, message  (value nil removes it)
//   occurrences(file, from, to)     -> {{start, stop}, ...} starting in [from, to) | nil, message
//   split(text)                     -> {{uid, text}, ...} one calendar per event, skipped,
//                                      reason | nil, message   (for subscribed calendars)
//   copy(file, folder, fields)      -> file | nil, message: the event with everything it has
//                                      (times, zones, repeats, exceptions) under fields.uid,
//                                      with fields.summary and the texts of fields.x
//   fetch(address)                  -> text, http address | nil, message (CalendarFetch.h)
//   safename(text)                  -> text usable as a file name and in a unit name
//   parsedate(text)                 -> seconds | nil, message  ("%Y%m%d %H%M%S %Z" or
//                                      "YYYYmmddTHHMMSSZ")
//   formatdate(seconds [, zone])    -> "%Y%m%d %H%M%S %Z" in the zone (default: the user's)
//   systemzone()                    -> the user's tz database name, or ""
#pragma once

namespace snq::CalendarScriptModule {

// Adds the module to every later script call of this process (ScriptHost::addModule).
void install();

} // namespace snq::CalendarScriptModule
