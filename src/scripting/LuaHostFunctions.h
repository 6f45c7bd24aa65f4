// SPDX-License-Identifier: GPL-3.0-or-later
// What every C++ function offered to the Lua libraries is built from. A Lua error unwinds with
// longjmp and would skip C++ destructors, so a host function checks its arguments (which may
// raise) before any C++ object with a destructor exists, and afterwards only pushes values. C++
// exceptions never cross into Lua: `guarded` turns them into a Lua error once nothing of the
// function is left.
#pragma once

#include <lua.hpp>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace snq::luahost {

using Function = int (*)(lua_State*);

template <Function F> int guarded(lua_State* L) {
    char message[512];
    try {
        return F(L);
    } catch (const std::exception& e) {
        std::snprintf(message, sizeof message, "%s", e.what());
    }
    return luaL_error(L, "%s", message);
}

// A text argument that is used as a path or a process argument: no NUL bytes inside.
inline const char* checkText(lua_State* L, int index) {
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    if (std::strlen(text) != length)
        luaL_argerror(L, index, "contains a NUL byte");
    return text;
}

// nil and the message: how a host function says it failed without raising.
inline int pushFailure(lua_State* L, const std::string& message) {
    lua_pushnil(L);
    lua_pushlstring(L, message.data(), message.size());
    return 2;
}

} // namespace snq::luahost
