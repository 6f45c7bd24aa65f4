// SPDX-License-Identifier: GPL-3.0-or-later
#include "scripting/ScriptHost.h"

#include "support/MRWFFileManagerExtensions.h"
#include "support/MRWFStringExtensions.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Defaults.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "platform/core/UserFolders.h"
#include "scripting/LuaHostFunctions.h"
#include "scripting/MusicFileTags.h"
#include "scripting/PlaylistFile.h"
#include "scripting/ScriptCancellation.h"

#include <lua.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace snq {

namespace fs = std::filesystem;

// Host functions follow the rule of LuaHostFunctions.h.
namespace {

using luahost::checkText;
using luahost::guarded;
using luahost::integerField;
using luahost::pushFailure;
using luahost::textField;

// How a write that never replaces a file answers: true; or nil and the failure, with "exists"
// third when the target was already there.
int pushWriteResult(lua_State* L, const std::string& failure, bool exists) {
    // An empty failure is the sign of success here, so a caller whose write went wrong has to
    // arrive with a message; the return value is the number of Lua results pushed.
    if (failure.empty()) {
        lua_pushboolean(L, 1);
        return 1;
    }
    // The nil and the message are already on the stack as two results, so "exists" pushed after
    // them becomes the third. A library can test that value instead of comparing message texts.
    pushFailure(L, failure);
    if (!exists)
        return 2;
    lua_pushliteral(L, "exists");
    return 3;
}

// The length is passed along, so a text with zero bytes in it reaches Lua whole. Answers 1, the
// count of results, so that a host function can return this call directly.
int pushString(lua_State* L, const std::string& text) {
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

std::string quoted(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

// ---- processes ------------------------------------------------------------------------------

int hostRun(lua_State* L) {
    // The work is split in two. The arguments are checked first, while only plain values exist,
    // because a Lua error may leave the function without running C++ destructors. The strings and
    // options that own memory are built afterwards, in the inner block.
    luaL_checktype(L, 1, LUA_TTABLE);
    // The raw length ignores a __len metamethod, and the raw reads below ignore __index, so no
    // library code runs while the vector is walked.
    const lua_Integer count = static_cast<lua_Integer>(lua_rawlen(L, 1));
    if (count < 1)
        luaL_argerror(L, 1, "the argument vector is empty");
    for (lua_Integer i = 1; i <= count; ++i) {
        lua_rawgeti(L, 1, i);
        // The type itself is tested, so numbers are refused although Lua could convert them:
        // {"convert", 5} raises "argument 2 of the vector is not a text". The second pass relies
        // on this, as lua_tostring on a real string converts nothing.
        if (lua_type(L, -1) != LUA_TSTRING)
            luaL_error(L, "argument %d of the vector is not a text", static_cast<int>(i));
        checkText(L, -1);
        lua_pop(L, 1);
    }
    const char* input = nullptr;
    std::size_t inputLength = 0;
    const char* cwd = nullptr;
    if (!lua_isnoneornil(L, 2)) {
        luaL_checktype(L, 2, LUA_TTABLE);
        // Neither field is popped. The pointers input and cwd refer to memory owned by Lua
        // strings, and the stack slots keep those strings from being collected until the process
        // has run.
        if (lua_getfield(L, 2, "input") != LUA_TNIL)
            input = luaL_checklstring(L, -1, &inputLength); // stays on the stack
        if (lua_getfield(L, 2, "cwd") != LUA_TNIL)
            cwd = checkText(L, -1);
    }

    ScriptHost::Call* call = ScriptHost::call(L);
    ScriptCancellation* cancellation = call != nullptr ? call->cancellation : nullptr;
    std::optional<Process::Result> result;
    std::string failure;
    {
        Process::Options options;
        // Second pass over the vector, now copying each text into the options. It must follow the
        // checking pass, which guarantees at least one element, so argv[0] exists below.
        for (lua_Integer i = 1; i <= count; ++i) {
            lua_rawgeti(L, 1, i);
            options.argv.emplace_back(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        if (cwd != nullptr)
            options.cwd = cwd;
        // Only a bare name is looked up; "./convert" contains a slash and is used as it stands. A
        // name that is not found sets the failure, which skips the start below.
        if (options.argv[0].find('/') == std::string::npos) {
            if (auto found = resources::tool(options.argv[0]))
                options.argv[0] = found->string();
            else
                failure = "cannot find the program \"" + options.argv[0] + "\"";
        }
        // Refuses to start anything once the call is cancelled. A cancel that comes after this
        // test is met by the answer of watch() in the callback.
        if (failure.empty() && cancellation != nullptr && cancellation->cancelled())
            failure = "the call was cancelled";
        if (failure.empty()) {
            pid_t pid = -1;
            std::string why;
            // An empty result means that there is no outcome to report, and the reason is then in
            // why. No input field passes nullopt, while an empty text still passes a string of
            // length zero.
            result = Process::run(
                std::move(options),
                input != nullptr ? std::optional<std::string>(std::string(input, inputLength))
                                 : std::nullopt,
                [&](Process& child) {
                    // The child is only at hand inside this callback, so its process ID is kept
                    // for the unwatch() after the run. If the callback is never reached, pid stays
                    // -1 and there is nothing to unwatch.
                    pid = child.pid();
                    // When watch() answers false the process is ended here at once. This closes
                    // the gap between the cancellation test above and the moment the process
                    // becomes known to the cancellation.
                    if (cancellation != nullptr && !cancellation->watch(pid))
                        child.terminate();
                },
                &why);
            // Once the run is over the system may give the same process ID to another program, so
            // a later cancel must no longer find it in the watch.
            if (cancellation != nullptr && pid > 0)
                cancellation->unwatch(pid);
            if (!result)
                failure = why;
        }
    }
    if (!result)
        return pushFailure(L, failure);

    // A program that ran and failed is still a result, not a nil answer. An exit with status 3
    // gives ok = false and code = 3; an end by signal 15 gives ok = false and signal = 15 with no
    // code field. Only an exit with status 0 sets ok to true.
    lua_createtable(L, 0, 5);
    lua_pushboolean(L, result->status.exited && result->status.code == 0);
    lua_setfield(L, -2, "ok");
    if (result->status.exited) {
        lua_pushinteger(L, result->status.code);
        lua_setfield(L, -2, "code");
    } else {
        lua_pushinteger(L, result->status.signal);
        lua_setfield(L, -2, "signal");
    }
    lua_pushlstring(L, result->out.data(), result->out.size());
    lua_setfield(L, -2, "out");
    lua_pushlstring(L, result->err.data(), result->err.size());
    lua_setfield(L, -2, "err");
    return 1;
}

int hostTool(lua_State* L) {
    const char* name = checkText(L, 1);
    // The same lookup that run() uses for a bare name, so a library can ask beforehand whether a
    // program is there. A missing tool is a plain nil without a message.
    std::optional<fs::path> found = resources::tool(name);
    if (!found) {
        lua_pushnil(L);
        return 1;
    }
    return pushString(L, found->string());
}

// ---- files ----------------------------------------------------------------------------------

int hostFiletype(lua_State* L) {
    const char* path = checkText(L, 1);
    std::error_code ec;
    const fs::file_type type = fs::status(path, ec).type();
    // Nil stands both for a path that does not exist and for one that cannot be examined. As links
    // are followed, a link whose target is gone counts as missing too.
    if (type == fs::file_type::not_found || type == fs::file_type::none || ec)
        lua_pushnil(L);
    else
        lua_pushstring(L, type == fs::file_type::regular     ? "file"
                          : type == fs::file_type::directory ? "folder"
                                                             : "other");
    return 1;
}

int hostSize(lua_State* L) {
    const char* path = checkText(L, 1);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec)
        return pushFailure(L, quoted(path) + ": " + ec.message());
    lua_pushinteger(L, static_cast<lua_Integer>(size));
    return 1;
}

int hostMkdirs(lua_State* L) {
    const char* path = checkText(L, 1);
    if (!createDirectoriesAtPath(path))
        return pushFailure(L, "cannot create the folder " + quoted(path) + ": " +
                                  std::strerror(errno));
    lua_pushboolean(L, 1);
    return 1;
}

int hostRemove(lua_State* L) {
    // For a symbolic link the link itself goes, not the file it points to.
    const char* path = checkText(L, 1);
    // A file or an empty folder only: a library never removes a tree by mistake.
    if (::remove(path) != 0)
        return pushFailure(L, "cannot remove " + quoted(path) + ": " + std::strerror(errno));
    lua_pushboolean(L, 1);
    return 1;
}

int hostRename(lua_State* L) {
    const char* from = checkText(L, 1);
    const char* to = checkText(L, 2);
    // The system call cannot move a file from one file system to another; that case answers nil
    // and the message, and the library has to copy and remove instead.
    if (::rename(from, to) != 0)
        return pushFailure(L, "cannot rename " + quoted(from) + " to " + quoted(to) + ": " +
                                  std::strerror(errno));
    lua_pushboolean(L, 1);
    return 1;
}

int hostCopy(lua_State* L) {
    const char* from = checkText(L, 1);
    const char* to = checkText(L, 2);
    std::string failure;
    bool exists = false;
    {
        // The input is opened in binary mode and the output is committed only after the last
        // block, so a copy that breaks off halfway never appears under the target's name.
        std::ifstream in(from, std::ios::binary);
        AtomicFile out{fs::path(to)};
        if (!in) {
            failure = "cannot read " + quoted(from) + ": " + std::strerror(errno);
        } else if (!out.ok()) {
            failure = out.error();
        } else {
            char buffer[1 << 16];
            while (failure.empty() && in) {
                // The last read usually comes up short and puts the stream in a failed state, yet
                // its bytes still count. A file of 70000 bytes is read as 65536 and then 4464;
                // gcount() gives the 4464 to write, and the loop ends on its next test. Hence
                // bad() is tested here and not fail().
                in.read(buffer, sizeof buffer);
                if (in.bad())
                    failure = "cannot read " + quoted(from);
                else if (!out.write(
                             std::string_view(buffer, static_cast<std::size_t>(in.gcount()))))
                    failure = out.error();
            }
            // The commit is tried only if every block was read and written. An existing target
            // makes it fail, and targetExists() tells that case from other errors such as a full
            // disk.
            if (failure.empty() && !out.commitWithoutReplacing()) {
                exists = out.targetExists();
                failure = exists ? quoted(to) + " exists" : out.error();
            }
        }
    }
    return pushWriteResult(L, failure, exists);
}

// Files read whole by a library are its own small files; a limit keeps a mistaken path from
// filling the memory.
constexpr std::uintmax_t kMaxReadSize = 64 << 20;

int hostReadfile(lua_State* L) {
    const char* path = checkText(L, 1);
    std::string failure;
    std::string text;
    {
        std::error_code ec;
        // The size is asked before anything is read, so a file that is too large costs no memory.
        const std::uintmax_t size = fs::file_size(path, ec);
        if (ec) {
            failure = quoted(path) + ": " + ec.message();
        } else if (size > kMaxReadSize) {
            failure = quoted(path) + " is too large to read whole";
        } else {
            std::ifstream in(path, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), {});
            if (in.bad())
                failure = "cannot read " + quoted(path);
        }
    }
    if (!failure.empty())
        return pushFailure(L, failure);
    return pushString(L, text);
}

int hostWritefile(lua_State* L) {
    const char* path = checkText(L, 1);
    std::size_t length = 0;
    // The text is taken with its length, so it may hold zero bytes and may be empty.
    const char* text = luaL_checklstring(L, 2, &length);
    std::string why;
    // In contrast to createfile, this replaces a file that is already there.
    if (!writeFileAtomically(path, std::string_view(text, length), &why))
        return pushFailure(L, why);
    lua_pushboolean(L, 1);
    return 1;
}

int hostCreatefile(lua_State* L) {
    const char* path = checkText(L, 1);
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, 2, &length);
    std::string failure;
    bool exists = false;
    {
        AtomicFile out{fs::path(path)};
        // Each step runs only if the one before it succeeded, and the first failure is the one
        // reported. Nothing is committed after a failed write.
        if (!out.ok())
            failure = out.error();
        else if (!out.write(std::string_view(text, length)))
            failure = out.error();
        else if (!out.commitWithoutReplacing()) {
            // Of several processes creating the same path, those that lose end up here with exists
            // set, and learn from the third result that another holds the claim.
            exists = out.targetExists();
            failure = exists ? quoted(path) + " exists" : out.error();
        }
    }
    return pushWriteResult(L, failure, exists);
}

int hostEntries(lua_State* L) {
    const char* path = checkText(L, 1);
    std::vector<std::string> names;
    std::string failure;
    {
        std::error_code ec;
        // The error code forms of the constructor and of increment() are used so that an
        // unreadable folder ends the loop with ec set instead of throwing. The iterator leaves out
        // "." and "..".
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        if (ec)
            failure = "cannot read the folder " + quoted(path) + ": " + ec.message();
        // The order is by bytes, not by language: "B" comes before "a". It makes the answer
        // independent of the order in which the file system lists the names.
        std::sort(names.begin(), names.end());
    }
    if (!failure.empty())
        return pushFailure(L, failure);
    lua_createtable(L, static_cast<int>(names.size()), 0);
    lua_Integer i = 0;
    for (const std::string& name : names) {
        lua_pushlstring(L, name.data(), name.size());
        // lua_rawseti pops the name, so the table is on top again for the next round; Lua
        // sequences start at 1, hence the increment before use.
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

int hostRealpath(lua_State* L) {
    const char* path = checkText(L, 1);
    std::error_code ec;
    // Every part of the path has to exist, since links are resolved on disk; a path that is yet to
    // be created answers nil and a message.
    const fs::path real = fs::canonical(path, ec);
    if (ec)
        return pushFailure(L, quoted(path) + ": " + ec.message());
    return pushString(L, real.string());
}

int hostSamefile(lua_State* L) {
    const char* a = checkText(L, 1);
    const char* b = checkText(L, 2);
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    // An error, for instance a missing file, counts as "not the same" and is not reported apart.
    lua_pushboolean(L, same && !ec);
    return 1;
}

int hostSamecontent(lua_State* L) {
    const char* a = checkText(L, 1);
    const char* b = checkText(L, 2);
    bool same = false;
    {
        std::error_code ec1, ec2;
        // Different sizes settle the question without opening the files. A size that cannot be
        // read makes the answer false, never an error.
        if (fs::file_size(a, ec1) == fs::file_size(b, ec2) && !ec1 && !ec2) {
            std::ifstream in1(a, std::ios::binary), in2(b, std::ios::binary);
            same = static_cast<bool>(in1) && static_cast<bool>(in2);
            char buffer1[1 << 15], buffer2[1 << 15];
            while (same && in1 && in2) {
                in1.read(buffer1, sizeof buffer1);
                in2.read(buffer2, sizeof buffer2);
                // The counts are compared before the bytes, so memcmp looks only at what both
                // reads delivered. Two empty files yield zero bytes on each side and count as
                // equal.
                same = in1.gcount() == in2.gcount() && !in1.bad() && !in2.bad() &&
                       std::memcmp(buffer1, buffer2, static_cast<std::size_t>(in1.gcount())) == 0;
            }
        }
    }
    lua_pushboolean(L, same);
    return 1;
}

int hostCleanname(lua_State* L) {
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    std::size_t placeholderLength = 0;
    const char* placeholder = luaL_checklstring(L, 2, &placeholderLength);
    return pushString(L, stringByCleaningName(std::string_view(text, length),
                                              std::string_view(placeholder, placeholderLength)));
}

int hostFolder(lua_State* L) {
    static const char* const kinds[] = {"music",   "home",     "temp", "data",
                                        "scripts", "programs", nullptr};
    // The answer is the index in kinds, so the order of that list and the case numbers below must
    // be changed together; "programs", index 5, is taken by the default branch. An unknown or
    // missing kind raises a Lua error.
    const int kind = luaL_checkoption(L, 1, nullptr, kinds);
    std::optional<fs::path> folder;
    switch (kind) {
    case 0:
        folder = findSystemFolderType(kMusicDocumentsFolderType, kUserDomain);
        break;
    case 1:
        folder = homeFolder();
        break;
    case 2:
        folder = findSystemFolderType(kTemporaryFolderType, kUserDomain);
        break;
    case 3:
        // If the system folder is not found, folder stays empty and the function answers "no such
        // folder". The path is only put together here, not created.
        if (auto data = findSystemFolderType(kApplicationSupportFolderType, kUserDomain))
            folder = *data / "sonquill";
        break;
    case 4:
        folder = resources::shareDir() / "Scripts";
        break;
    default:
        folder = resources::prefix() / "bin";
        break;
    }
    if (!folder)
        return pushFailure(L, "no such folder");
    return pushString(L, folder->string());
}

// ---- tags -----------------------------------------------------------------------------------

int hostReadtags(lua_State* L) {
    const char* path = checkText(L, 1);
    std::string why;
    std::optional<MusicFileTags::Contents> contents = MusicFileTags::read(path, &why);
    if (!contents)
        return pushFailure(L, why);
    const MusicTags& tags = contents->tags;
    lua_createtable(L, 0, 9);
    // Pointers to the names and members avoid copying the six texts; they stay valid because
    // contents lives until the function returns. With the three numbers below they fill the nine
    // fields reserved above.
    const std::pair<const char*, const std::string*> texts[] = {
        {"title", &tags.title},       {"album", &tags.album},     {"artist", &tags.artist},
        {"composer", &tags.composer}, {"comment", &tags.comment}, {"genre", &tags.genre}};
    for (const auto& [name, value] : texts) {
        lua_pushlstring(L, value->data(), value->size());
        lua_setfield(L, -2, name);
    }
    lua_pushinteger(L, tags.track);
    lua_setfield(L, -2, "track");
    lua_pushinteger(L, tags.year);
    lua_setfield(L, -2, "year");
    lua_pushinteger(L, contents->seconds);
    lua_setfield(L, -2, "seconds");
    return 1;
}

int hostWritetags(lua_State* L) {
    const char* path = checkText(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    std::string why;
    bool written = false;
    {
        // A fresh set of tags is filled from the table alone; the tags already in the file are not
        // read first in this function.
        MusicTags tags;
        tags.title = textField(L, 2, "title");
        tags.album = textField(L, 2, "album");
        tags.artist = textField(L, 2, "artist");
        tags.composer = textField(L, 2, "composer");
        tags.comment = textField(L, 2, "comment");
        tags.genre = textField(L, 2, "genre");
        tags.track = integerField(L, 2, "track");
        tags.year = integerField(L, 2, "year");
        written = MusicFileTags::write(path, tags, &why);
    }
    if (!written)
        return pushFailure(L, why);
    lua_pushboolean(L, 1);
    return 1;
}

// ---- playlists ------------------------------------------------------------------------------

int hostAddtoplaylist(lua_State* L) {
    const char* playlist = checkText(L, 1);
    const char* file = checkText(L, 2);
    // With a table as third argument the file's tags are not read at all, so fields missing from
    // it are not filled in from the file.
    const bool hasInfo = !lua_isnoneornil(L, 3);
    if (hasInfo)
        luaL_checktype(L, 3, LUA_TTABLE);
    std::string why;
    PlaylistFile::Outcome outcome = PlaylistFile::Outcome::Failed;
    {
        PlaylistFile::Entry entry;
        entry.file = file;
        if (hasInfo) {
            lua_pushliteral(L, "seconds");
            lua_rawget(L, 3);
            int isNumber = 0;
            // A number without an exact integer value is not rounded: 200 and 200.0 give 200, but
            // 200.5 leaves isNumber at 0 and the entry gets -1, as it does when the field is
            // missing.
            const lua_Integer seconds = lua_tointegerx(L, -1, &isNumber);
            lua_pop(L, 1);
            entry.seconds = isNumber ? static_cast<int>(seconds) : -1;
            entry.artist = textField(L, 3, "artist");
            entry.title = textField(L, 3, "title");
        } else if (auto contents = MusicFileTags::read(file)) {
            entry.seconds = contents->seconds;
            entry.artist = contents->tags.artist;
            entry.title = contents->tags.title;
        }
        outcome = PlaylistFile::add(playlist, entry, &why);
    }
    if (outcome == PlaylistFile::Outcome::Failed)
        return pushFailure(L, why);
    // "listed" is the outcome that is neither Added nor Failed. It counts as a success, so it
    // comes without a message.
    lua_pushstring(L, outcome == PlaylistFile::Outcome::Added ? "added" : "listed");
    return 1;
}

int hostPlaylistentries(lua_State* L) {
    const char* playlist = checkText(L, 1);
    std::string why;
    std::optional<std::vector<std::string>> entries = PlaylistFile::entries(playlist, &why);
    if (!entries)
        return pushFailure(L, why);
    lua_createtable(L, static_cast<int>(entries->size()), 0);
    lua_Integer i = 0;
    for (const std::string& entry : *entries) {
        lua_pushlstring(L, entry.data(), entry.size());
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

// ---- the program ----------------------------------------------------------------------------

int hostPost(lua_State* L) {
    const char* name = checkText(L, 1);
    const char* object = lua_isnoneornil(L, 2) ? "" : checkText(L, 2);
    const bool hasInfo = !lua_isnoneornil(L, 3);
    if (hasInfo)
        luaL_checktype(L, 3, LUA_TTABLE);
    bool posted = false;
    {
        plist::Dict userInfo;
        if (hasInfo) {
            lua_pushnil(L);
            while (lua_next(L, 3) != 0) {
                // The type is tested before lua_tostring because that call would turn a number key
                // into a string in place, and lua_next would then lose its way through the table.
                // Entries with other keys are skipped.
                if (lua_type(L, -2) == LUA_TSTRING) {
                    const std::string key = lua_tostring(L, -2);
                    switch (lua_type(L, -1)) {
                    case LUA_TBOOLEAN:
                        userInfo[key] = plist::Value(lua_toboolean(L, -1) != 0);
                        break;
                    case LUA_TNUMBER:
                        // Lua keeps integers and floats apart, and so does the notification: 3 is
                        // sent as an integer and 3.0 as a floating-point number.
                        if (lua_isinteger(L, -1))
                            userInfo[key] =
                                plist::Value(static_cast<long long>(lua_tointeger(L, -1)));
                        else
                            userInfo[key] = plist::Value(lua_tonumber(L, -1));
                        break;
                    case LUA_TSTRING: {
                        std::size_t length = 0;
                        const char* text = lua_tolstring(L, -1, &length);
                        userInfo[key] = plist::Value(std::string(text, length));
                        break;
                    }
                    default:
                        break; // only values that cross process boundaries
                    }
                }
                // Pops the value but leaves the key, which lua_next needs to find the following
                // entry. This also has to happen for entries that were skipped.
                lua_pop(L, 1);
            }
        }
        posted = NotificationCenter::shared().post(name, object, userInfo);
    }
    lua_pushboolean(L, posted);
    return 1;
}

int hostPreference(lua_State* L) {
    const char* key = checkText(L, 1);
    std::optional<plist::Value> value = Defaults::shared().objectForKey(key);
    if (!value) {
        lua_pushnil(L);
        return 1;
    }
    // The types are tried in turn and the first that matches decides. A value of some other kind
    // ends as nil, which a library cannot tell from a key that is not set.
    if (auto b = value->get<bool>())
        lua_pushboolean(L, *b);
    else if (auto i = value->get<std::int64_t>())
        lua_pushinteger(L, *i);
    else if (auto d = value->get<double>())
        lua_pushnumber(L, *d);
    else if (auto s = value->get<std::string>())
        lua_pushlstring(L, s->data(), s->size());
    else
        lua_pushnil(L);
    return 1;
}

int hostInstanceid(lua_State* L) {
    // The process ID makes the text differ between instances running at the same time; process
    // 4711 gives "SNQ4711".
    lua_pushfstring(L, "SNQ%d", static_cast<int>(::getpid()));
    return 1;
}

int hostLog(lua_State* L) {
    static const char* const levels[] = {"info", "warning", "error", nullptr};
    const int level = luaL_checkoption(L, 1, nullptr, levels);
    const char* text = luaL_checkstring(L, 2);
    // The level is the index in levels, so both have to keep the same order. The text is passed as
    // an argument and not as the format, so a percent sign in it does no harm.
    if (level == 0)
        log::info("script: %s", text);
    else if (level == 1)
        log::warning("script: %s", text);
    else
        log::error("script: %s", text);
    return 0;
}

// print(...) of a library goes to the log, not to the program's standard output.
int hostPrint(lua_State* L) {
    // The arguments are counted before the buffer is set up, because the buffer may use stack
    // slots of its own and would be counted along.
    const int n = lua_gettop(L);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (int i = 1; i <= n; ++i) {
        if (i > 1)
            luaL_addchar(&buffer, '\t');
        // Converts the way Lua's own print does, with __tostring honoured, so tables and nil can
        // be printed too. The text it pushes is taken off again by luaL_addvalue.
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&buffer);
    }
    luaL_pushresult(&buffer);
    log::info("script: %s", lua_tostring(L, -1));
    return 0;
}

int hostCancelled(lua_State* L) {
    ScriptHost::Call* call = ScriptHost::call(L);
    // Without a call or a cancellation the answer is false, so a library also works in a state
    // that nobody can cancel.
    lua_pushboolean(L, call != nullptr && call->cancellation != nullptr &&
                           call->cancellation->cancelled());
    return 1;
}

// Sleeps in short slices so that a cancel ends the wait soon.
int hostSleep(lua_State* L) {
    const lua_Number seconds = luaL_checknumber(L, 1);
    // Written as a negated range so that NaN is refused as well: every comparison with NaN is
    // false, which "seconds < 0 || seconds > 60" would let pass.
    if (!(seconds >= 0 && seconds <= 60))
        luaL_argerror(L, 1, "from 0 to 60 seconds");
    ScriptHost::Call* call = ScriptHost::call(L);
    // The end is fixed once on the steady clock, so slices that run over do not add up and a
    // change of the system time has no effect. Fractions of a millisecond are dropped.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    bool cancelled = false;
    while (!cancelled && std::chrono::steady_clock::now() < until) {
        // The last slice is cut to what is left: 0.125 seconds become waits of about 50, 50 and 25
        // milliseconds. A cancel is therefore noticed after about 50 milliseconds at the latest.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
        cancelled =
            call != nullptr && call->cancellation != nullptr && call->cancellation->cancelled();
    }
    lua_pushboolean(L, !cancelled);
    return 1;
}

// The names here are what the libraries call, so renaming one breaks them. The four entries
// without guarded keep only plain values in their own frames, with no destructors to run. The
// empty pair at the end stops luaL_newlib.
const luaL_Reg kHostFunctions[] = {
    {"run", guarded<hostRun>},
    {"tool", guarded<hostTool>},
    {"filetype", guarded<hostFiletype>},
    {"size", guarded<hostSize>},
    {"mkdirs", guarded<hostMkdirs>},
    {"remove", guarded<hostRemove>},
    {"rename", guarded<hostRename>},
    {"copy", guarded<hostCopy>},
    {"readfile", guarded<hostReadfile>},
    {"writefile", guarded<hostWritefile>},
    {"createfile", guarded<hostCreatefile>},
    {"entries", guarded<hostEntries>},
    {"realpath", guarded<hostRealpath>},
    {"samefile", guarded<hostSamefile>},
    {"samecontent", guarded<hostSamecontent>},
    {"cleanname", guarded<hostCleanname>},
    {"folder", guarded<hostFolder>},
    {"readtags", guarded<hostReadtags>},
    {"writetags", guarded<hostWritetags>},
    {"addtoplaylist", guarded<hostAddtoplaylist>},
    {"playlistentries", guarded<hostPlaylistentries>},
    {"post", guarded<hostPost>},
    {"preference", guarded<hostPreference>},
    {"instanceid", hostInstanceid},
    {"log", hostLog},
    {"cancelled", hostCancelled},
    {"sleep", hostSleep},
    {nullptr, nullptr},
};

// Removes the named fields of the table on top of the stack.
void removeFields(lua_State* L, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        // Assigning nil is how Lua deletes a field. With the nil on top the table is at -2, and
        // lua_setfield pops the nil, so the stack is unchanged after each name.
        lua_pushnil(L);
        lua_setfield(L, -2, name);
    }
}

// The modules of the layers above, added at start (addModule).
std::mutex gModulesLock;
// Read and changed only with gModulesLock held. The names are copies, so a caller's text need not
// outlive the call to addModule; the order of adding is the order of opening.
std::vector<std::pair<std::string, ScriptHost::ModuleOpener>> gModules;

} // namespace

void ScriptHost::addModule(const char* name, ModuleOpener open) {
    std::lock_guard lock(gModulesLock);
    // A known name gets the new opener in its old place, so no name is ever listed twice. States
    // that are already open keep the functions they were given.
    for (auto& [existing, opener] : gModules)
        if (existing == name) {
            opener = open;
            return;
        }
    gModules.emplace_back(name, open);
}

// The call pointer goes first into the extra space that Lua reserves in front of each state, from
// where call() fetches it. The state stores only the pointer, so the Call object has to outlive
// it.
void ScriptHost::open(lua_State* L, Call* call) {
    *static_cast<Call**>(lua_getextraspace(L)) = call;

    // What is not listed is absent from the state: without the io, package and debug libraries
    // there is no io table, no require and no debug table.
    const luaL_Reg libraries[] = {
        {LUA_GNAME, luaopen_base},        {LUA_TABLIBNAME, luaopen_table},
        {LUA_STRLIBNAME, luaopen_string}, {LUA_MATHLIBNAME, luaopen_math},
        {LUA_UTF8LIBNAME, luaopen_utf8},  {LUA_COLIBNAME, luaopen_coroutine},
        {LUA_OSLIBNAME, luaopen_os},
    };
    for (const luaL_Reg& library : libraries) {
        // The last argument makes each library a global as well. The call also leaves the
        // library's table on the stack, which the pop removes.
        luaL_requiref(L, library.name, library.func, 1);
        lua_pop(L, 1);
    }

    // Loading code from files or binary chunks, ending the process, running commands, and the
    // process-wide locale are not a library's business.
    lua_pushglobaltable(L);
    removeFields(L, {"dofile", "loadfile", "load"});
    lua_pushcfunction(L, hostPrint);
    lua_setfield(L, -2, "print");
    lua_pop(L, 1);
    lua_getglobal(L, LUA_OSLIBNAME);
    // Of the os library this leaves clock, date, difftime, getenv and time. Files are removed and
    // renamed through the host module instead.
    removeFields(L, {"execute", "exit", "remove", "rename", "tmpname", "setlocale"});
    lua_pop(L, 1);

    // The new table stays on top of the stack while the modules are added to it, until
    // lua_setglobal takes it off at the end.
    luaL_newlib(L, kHostFunctions);
    // The list is copied under the lock and the openers run after it is released, so an opener may
    // take its time, or even call addModule, without blocking on this lock.
    std::vector<std::pair<std::string, ModuleOpener>> modules;
    {
        std::lock_guard lock(gModulesLock);
        modules = gModules;
    }
    // Opened unprotected, as the libraries above are: an opener only builds a table of
    // functions (a memory error here ends the state, which the runner reports).
    for (const auto& [name, open] : modules) {
        // The opener has to leave exactly one value, its table, on top; lua_setfield then stores
        // it in the host module. A module that has the name of a host function takes that
        // function's place.
        open(L);
        lua_setfield(L, -2, name.c_str());
    }
    lua_setglobal(L, "sonquill");
}

// Works inside coroutines too, since Lua gives each new thread a copy of the main thread's extra
// space. It is valid only after open() has run on the state, and answers null if open() was given
// null, which is why the callers test it.
ScriptHost::Call* ScriptHost::call(lua_State* L) {
    return *static_cast<Call**>(lua_getextraspace(L));
}

} // namespace snq
