// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one handler of a compiled script library. A library is Lua 5.4 bytecode (compiled from
// resources/Scripts/ by luac5.4) whose chunk returns a table of handlers keyed by their
// lower-case names; each handler is a function, or a table { args = {...}, run = function }
// whose `args` lists the types it takes ("utxt", "TEXT", "shor"; a trailing "?" marks an
// optional one; both text types are accepted for either). The arguments arrive as Lua strings
// (UTF-8) and integers; the handler's return value becomes the result.
//
// Every call runs in a fresh Lua state that is closed before the call returns: nothing is kept
// between calls, so calls from several threads at once share nothing. The state offers the
// base, string, table, math, utf8 and coroutine libraries, a reduced os (clock, date, time,
// difftime, getenv) and the host module `sonquill` (ScriptHost.h); no io, no package loading,
// nothing that runs a shell or ends the process.
#pragma once

#include "scripting/ScriptDescriptor.h"
#include "scripting/SubroutineEvent.h"

#include <cstdint>
#include <string>

namespace snq {

class ScriptCancellation;

using OSAStatus = std::int32_t;

inline constexpr OSAStatus kScriptNoErr = 0;
inline constexpr OSAStatus kScriptComponentUnavailable = -50; // no state could be made
inline constexpr OSAStatus errAECoercionFail = -1700;         // a result that is no value
inline constexpr OSAStatus errOSACorruptData = -1702;         // empty or damaged library
inline constexpr OSAStatus errAEEventNotHandled = -1708;      // no handler of that name
inline constexpr OSAStatus errOSABadStorageType = -1752;      // not a compiled library
inline constexpr OSAStatus errOSAScriptError = -1753;         // the script raised an error

// Runs the handler named by `event` in the library `script` (a 'scpt' descriptor holding the
// library file's bytes). Loading answers errOSABadStorageType for data that is not a compiled
// library and errOSACorruptData for an empty or damaged one; a library whose top level or
// handler raises an error, or a call with arguments that do not fit the handler, answers
// errOSAScriptError. When `result` is given it is first made null, then receives the error
// message as 'TEXT' for errOSAScriptError, or the handler's return value on success (texts as
// 'utxt', integers as 'shor' or 'long', other numbers 'doub', booleans, tables as lists).
// `cancellation`, when given, lets another thread stop the call. Logs nothing. Any thread.
OSAStatus RunCompiledScript(const ScriptDescriptor& script, const SubroutineEvent& event,
                            ScriptDescriptor* result = nullptr,
                            ScriptCancellation* cancellation = nullptr);

// A short English description of a status, for log lines and the command-line runner.
std::string scriptStatusDescription(OSAStatus status);

} // namespace snq
