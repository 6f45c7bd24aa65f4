// SPDX-License-Identifier: GPL-3.0-or-later
// What a script library may use, opened in each fresh Lua state by the runner: the safe parts
// of the standard libraries and the host module `sonquill`, through which the libraries reach
// the program. Functions that can fail answer nil and a message (Lua's custom), so a handler
// decides what is an error; arguments of the wrong type raise one.
//
//   Processes (started from an argument vector, never through a shell)
//     run(argv [, {input = text, cwd = path}])  -> {ok, code, signal, out, err} | nil, message
//         argv[1] without a "/" is looked up in the program's tool folder, then on PATH.
//         A cancelled call ends the process and refuses new ones.
//     tool(name)                     -> path | nil
//   Files (paths are UTF-8 texts)
//     filetype(path)                 -> "file" | "folder" | "other" | nil (links followed)
//     size(path)                     -> bytes | nil, message
//     mkdirs(path)                   -> true | nil, message      (every missing folder)
//     remove(path)                   -> true | nil, message      (a file or an empty folder)
//     rename(from, to)               -> true | nil, message      (replaces `to`)
//     copy(from, to)                 -> true | nil, message, "exists"
//         written as a transaction; never replaces an existing `to`
//     createfile(path, text)         -> true | nil, message, "exists"
//         written as a transaction; never replaces an existing file (a claim several
//         processes may race for: exactly one wins)
//     entries(folder)                -> {name, ...} sorted | nil, message
//     readfile(path)                 -> text | nil, message
//     writefile(path, text)          -> true | nil, message      (written as a transaction)
//     realpath(path)                 -> absolute path without links | nil, message
//     samefile(a, b)                 -> whether both name the same file
//     samecontent(a, b)              -> whether both files hold the same bytes
//     cleanname(text, placeholder)   -> text usable as one file name (no "/" or ":")
//     folder(kind)                   -> "music" (XDG music folder, else ~/Music), "home",
//                                       "temp", "data" (the program's application support
//                                       folder), "scripts" (the compiled libraries),
//                                       "programs" (the program's own bin/ folder)
//   Tags (TagLib: MP3, MPEG-4, AIFF, Ogg Vorbis, FLAC)
//     readtags(path)   -> {title, album, artist, composer, comment, genre, track, year,
//                          seconds} | nil, message
//     writetags(path, {title = ..., ..., track = n, year = n}) -> true | nil, message
//   Playlists (extended M3U in UTF-8, PlaylistFile.h)
//     addtoplaylist(playlist, file [, {seconds, artist, title}]) -> "added" | "listed" |
//         nil, message   (without the third argument the file's own tags are used)
//     playlistentries(playlist)      -> {path, ...} | nil, message
//   The program
//     post(name [, object [, userinfo]]) -> true | false   (system-wide notification;
//                                       userinfo values: texts, numbers, booleans)
//     preference(key)                -> the user default's value (text, number, boolean) | nil
//     instanceid()                   -> "SNQ" and the process ID
//     log(level, text)               -> level "info", "warning" or "error"; print() logs too
//     cancelled()                    -> whether the call has been cancelled
//     sleep(seconds)                 -> true | false when cancelled (at most 60 s a call)
//   Modules the program adds (addModule below) appear as sonquill.<name>.
#pragma once

struct lua_State;

namespace snq {

class ScriptCancellation;

class ScriptHost {
  public:
    // What the host functions of one call need; lives as long as the call's state.
    struct Call {
        ScriptCancellation* cancellation = nullptr;
    };

    // Opens the libraries and the module in a fresh state (and remembers `call` in it).
    static void open(lua_State* L, Call* call);
    static Call* call(lua_State* L);

    // Adds a module of functions, opened in every later state as sonquill.<name>: `open`
    // pushes the module's table. For the layers above this one (the calendars), which the
    // runner cannot know; called once at start, before any call runs, by each program that
    // runs their libraries. Adding a name again replaces it.
    using ModuleOpener = int (*)(lua_State*);
    static void addModule(const char* name, ModuleOpener open);

    ScriptHost() = delete;
};

} // namespace snq
