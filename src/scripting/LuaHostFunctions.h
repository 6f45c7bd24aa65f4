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

// A field of the table at `index` as text (numbers converted); empty when absent. Raw access: no
// metamethod of the script's table runs, so nothing here can raise.
inline std::string textField(lua_State* L, int index, const char* name) {
    lua_pushstring(L, name);
    lua_rawget(L, index);
    std::string value;
    if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        value.assign(text, length);
    }
    lua_pop(L, 1);
    return value;
}

// A field of the table at `index` as an integer; 0 when absent or not one. Raw access, as above.
inline lua_Integer integerField(lua_State* L, int index, const char* name) {
    lua_pushstring(L, name);
    lua_rawget(L, index);
    int isNumber = 0;
    const lua_Integer value = lua_tointegerx(L, -1, &isNumber);
    lua_pop(L, 1);
    return isNumber ? value : 0;
}

// nil and the message: how a host function says it failed without raising.
inline int pushFailure(lua_State* L, const std::string& message) {
    lua_pushnil(L);
    lua_pushlstring(L, message.data(), message.size());
    return 2;
}

} // namespace snq::luahost
