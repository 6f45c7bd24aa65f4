// SPDX-License-Identifier: GPL-3.0-or-later
#include "scripting/RunCompiledScript.h"

#include "scripting/ScriptCancellation.h"
#include "scripting/ScriptHost.h"

#include <lua.hpp>

#include <cstring>
#include <limits>
#include <optional>

namespace snq {

namespace {

// The call's own Lua state, closed on every way out.
class LuaState {
  public:
    // luaL_newstate() returns null when memory runs out, so get() can be null and must be checked
    // before use.
    LuaState() : L_(luaL_newstate()) {}
    ~LuaState() {
        if (L_ != nullptr)
            lua_close(L_);
    }
    // A copy would close the same Lua state a second time.
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;
    lua_State* get() const { return L_; }

  private:
    lua_State* L_;
};

// Nested lists deeper than this are not a handler's result but a mistake (or a cycle).
constexpr int kMaxListDepth = 32;

// How often (in virtual-machine instructions) a cancellable call looks at its cancellation.
constexpr int kCancelCheckInterval = 10000;

// Runs as a count hook on the thread that executes the script, so raising a Lua error here unwinds
// the script like an error of its own, and protectedCall() reports it as a failure.
void cancelHook(lua_State* L, lua_Debug*) {
    ScriptHost::Call* call = ScriptHost::call(L);
    if (call != nullptr && call->cancellation != nullptr && call->cancellation->cancelled())
        luaL_error(L, "the call was cancelled");
}

// The message of an error object: a text, a table's `message` field, or its printed form.
int messageHandler(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING)
        return 1;
    // The field is read with metamethods allowed, which is acceptable here because the handler
    // itself runs inside the protected call. A `message` that is not a string falls through to the
    // printed form.
    if (lua_type(L, 1) == LUA_TTABLE && lua_getfield(L, 1, "message") == LUA_TSTRING)
        return 1;
    luaL_tolstring(L, 1, nullptr);
    return 1;
}

// Runs the function under the arguments on the stack; the message stays on top on failure.
int protectedCall(lua_State* L, int arguments, int results) {
    // The index of the function to call. With the function at 2 and arguments at 3 and 4, base is
    // 4 - 2 = 2; the message handler is inserted there and moves the function up to 3. Removing it
    // after the call leaves the results, or the error message, starting at 2.
    const int base = lua_gettop(L) - arguments;
    lua_pushcfunction(L, messageHandler);
    lua_insert(L, base);
    const int rc = lua_pcall(L, arguments, results, base);
    lua_remove(L, base);
    return rc;
}

// Copies by length, so a message with zero bytes inside is not cut short. The copy is needed
// because Lua's own text is gone once the state is closed.
std::string topMessage(lua_State* L) {
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    return text != nullptr ? std::string(text, length) : std::string("unknown error");
}

// Pushes exactly one value in each branch, nil for whatever has no Lua counterpart, because
// execute() tells protectedCall() the number of arguments from the event and not from the stack. A
// list nested at kMaxListDepth also becomes nil.
void pushArgument(lua_State* L, const ScriptDescriptor& argument, int depth = 0) {
    if (argument.isText()) {
        const std::string text = *argument.toText();
        lua_pushlstring(L, text.data(), text.size());
    } else if (argument.isInteger()) {
        lua_pushinteger(L, static_cast<lua_Integer>(*argument.toInteger()));
    } else if (argument.type() == typeIEEE64BitFloatingPoint) {
        double value = 0;
        // The bytes are copied only when they make up a whole double; data of another size is
        // passed as 0.
        if (argument.data().size() == sizeof value)
            std::memcpy(&value, argument.data().data(), sizeof value);
        lua_pushnumber(L, value);
    } else if (argument.type() == typeBoolean) {
        lua_pushboolean(L, !argument.data().empty() && argument.data()[0] != 0);
    } else if (argument.type() == typeAEList && depth < kMaxListDepth) {
        lua_createtable(L, static_cast<int>(argument.items().size()), 0);
        lua_Integer i = 0;
        for (const ScriptDescriptor& item : argument.items()) {
            pushArgument(L, item, depth + 1);
            // Pops the item just pushed and stores it in the table below it. Lua lists count from
            // 1, hence the increment before use.
            lua_rawseti(L, -2, ++i);
        }
    } else {
        lua_pushnil(L);
    }
}

// The value at `index` as a descriptor; nullopt for values that are none (functions, ...).
std::optional<ScriptDescriptor> toDescriptor(lua_State* L, int index, int depth = 0) {
    switch (lua_type(L, index)) {
    case LUA_TNIL:
    case LUA_TNONE:
        return ScriptDescriptor();
    case LUA_TBOOLEAN:
        return ScriptDescriptor::boolean(lua_toboolean(L, index) != 0);
    case LUA_TNUMBER:
        // Picks the smallest integer type that holds the value: 300 becomes a short integer, 40000
        // a 32-bit one. 3000000000 fits neither and falls through to a real.
        if (lua_isinteger(L, index)) {
            const lua_Integer value = lua_tointeger(L, index);
            if (value >= std::numeric_limits<std::int16_t>::min() &&
                value <= std::numeric_limits<std::int16_t>::max())
                return ScriptDescriptor::shortInteger(static_cast<std::int16_t>(value));
            if (value >= std::numeric_limits<std::int32_t>::min() &&
                value <= std::numeric_limits<std::int32_t>::max())
                return ScriptDescriptor::integer(static_cast<std::int32_t>(value));
        }
        return ScriptDescriptor::real(static_cast<double>(lua_tonumber(L, index)));
    case LUA_TSTRING: {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return ScriptDescriptor::unicodeText(std::string_view(text, length));
    }
    case LUA_TTABLE: {
        // Also ends the walk through a table that contains itself. The outermost table has depth
        // 0, so 32 levels are accepted and a 33rd makes the whole result no value.
        if (depth >= kMaxListDepth)
            return std::nullopt;
        // The items are pushed on top of the stack, which would make a relative index such as -1
        // point at something else.
        const int table = lua_absindex(L, index);
        std::vector<ScriptDescriptor> items;
        // Only the sequence part from 1 to the raw length is taken, so a table with nothing but
        // named keys becomes an empty list.
        const lua_Integer count = static_cast<lua_Integer>(lua_rawlen(L, table));
        for (lua_Integer i = 1; i <= count; ++i) {
            lua_rawgeti(L, table, i);
            std::optional<ScriptDescriptor> item = toDescriptor(L, -1, depth + 1);
            // Popped before the check, so the stack is level again whether or not the item could
            // be converted.
            lua_pop(L, 1);
            if (!item)
                return std::nullopt;
            items.push_back(std::move(*item));
        }
        return ScriptDescriptor::list(std::move(items));
    }
    default:
        return std::nullopt;
    }
}

// Checks the event's arguments against a handler's declared `args`; the complaint, or nullopt
// when they fit.
std::optional<std::string> checkArguments(lua_State* L, int declared, const std::string& name,
                                          const std::vector<ScriptDescriptor>& arguments) {
    struct Parameter {
        std::string type;
        bool optional;
    };
    std::vector<Parameter> parameters;
    std::string signature;
    const lua_Integer count = static_cast<lua_Integer>(lua_rawlen(L, declared));
    for (lua_Integer i = 1; i <= count; ++i) {
        lua_rawgeti(L, declared, i);
        // An entry that is not a string becomes an empty type, which the check below rejects as
        // unknown.
        std::string type = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        const bool optional = !type.empty() && type.back() == '?';
        if (optional)
            type.pop_back();
        if (type != "utxt" && type != "TEXT" && type != "shor")
            return "the handler \"" + name + "\" declares an unknown argument type";
        signature += (signature.empty() ? "" : ", ") + type + (optional ? "?" : "");
        parameters.push_back({type, optional});
    }
    // Only the leading parameters without "?" are required. {"utxt", "shor?"} gives required = 1
    // out of 2, so one or two arguments fit and the complaint reads "takes 1 to 2 arguments (utxt,
    // shor?)".
    std::size_t required = 0;
    while (required < parameters.size() && !parameters[required].optional)
        ++required;
    if (arguments.size() < required || arguments.size() > parameters.size())
        return "\"" + name + "\" takes " +
               (required == parameters.size()
                    ? std::to_string(required)
                    : std::to_string(required) + " to " + std::to_string(parameters.size())) +
               " arguments (" + signature + "), not " + std::to_string(arguments.size());
    // The count check above keeps i within the parameters; optional ones that were left out are
    // simply not looked at.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const bool wantsText = parameters[i].type != "shor";
        if (wantsText ? !arguments[i].isText() : !arguments[i].isInteger())
            return "argument " + std::to_string(i + 1) + " of \"" + name + "\" must be " +
                   parameters[i].type + ", not " + ScriptDescriptor::typeName(arguments[i].type());
    }
    return std::nullopt;
}

// Loads the library and runs its top level; on success its handler table is on the stack.
OSAStatus loadLibrary(lua_State* L, const ScriptDescriptor& script, std::string& message) {
    if (script.type() != typeScript)
        return errOSABadStorageType;
    const std::vector<std::uint8_t>& bytes = script.data();
    if (bytes.empty())
        return errOSACorruptData;
    // The signature separates the two failures: data without it is no compiled library, while data
    // that has it but does not load is a damaged one.
    constexpr std::string_view signature = LUA_SIGNATURE;
    if (bytes.size() < signature.size() ||
        std::memcmp(bytes.data(), signature.data(), signature.size()) != 0)
        return errOSABadStorageType;
    // Binary chunks only: a library is compiled at build time, never text handed in.
    if (luaL_loadbufferx(L, reinterpret_cast<const char*>(bytes.data()), bytes.size(), "=library",
                         "b") != LUA_OK)
        return errOSACorruptData;
    // The chunk takes no arguments, and its one result is the handler table that execute() expects
    // on top of the stack.
    if (protectedCall(L, 0, 1) != LUA_OK) {
        message = topMessage(L);
        return errOSAScriptError;
    }
    if (lua_type(L, -1) != LUA_TTABLE)
        return errOSACorruptData;
    return kScriptNoErr;
}

// Outside a protected call only raw accesses are made: a metamethod that raised an error there
// would end the process.
int rawField(lua_State* L, int table, const char* name) {
    lua_pushstring(L, name);
    return lua_rawget(L, table);
}

// Expects the handler table on top of the stack and leaves the handler's single result there on
// success. The early returns leave their values behind, as the caller closes the state anyway.
OSAStatus execute(lua_State* L, const SubroutineEvent& event, std::string& message) {
    const int handlers = lua_gettop(L);
    lua_pushlstring(L, event.handlerName().data(), event.handlerName().size());
    const int kind = lua_rawget(L, handlers);
    if (kind == LUA_TTABLE) {
        const int entry = lua_gettop(L);
        if (rawField(L, entry, "args") == LUA_TTABLE) {
            if (auto complaint =
                    checkArguments(L, lua_gettop(L), event.handlerName(), event.arguments())) {
                message = *complaint;
                return errOSAScriptError;
            }
        }
        // Drops `args` whatever its type was; a handler that declares none is called with its
        // arguments unchecked.
        lua_pop(L, 1);
        if (rawField(L, entry, "run") != LUA_TFUNCTION)
            return errAEEventNotHandled;
        // Takes out the handler's own table so that the function lies directly under the
        // arguments, the same layout as for a plain function.
        lua_remove(L, entry);
    } else if (kind != LUA_TFUNCTION) {
        return errAEEventNotHandled;
    }
    for (const ScriptDescriptor& argument : event.arguments())
        pushArgument(L, argument);
    if (protectedCall(L, static_cast<int>(event.arguments().size()), 1) != LUA_OK) {
        message = topMessage(L);
        return errOSAScriptError;
    }
    return kScriptNoErr;
}

} // namespace

OSAStatus RunCompiledScript(const ScriptDescriptor& script, const SubroutineEvent& event,
                            ScriptDescriptor* result, ScriptCancellation* cancellation) {
    if (result != nullptr)
        *result = ScriptDescriptor();
    LuaState state;
    lua_State* L = state.get();
    if (L == nullptr)
        return kScriptComponentUnavailable;
    ScriptHost::Call call{cancellation};
    ScriptHost::open(L, &call);
    // Set before the library is loaded, so that its top level can be stopped as well as the
    // handler.
    if (cancellation != nullptr)
        lua_sethook(L, cancelHook, LUA_MASKCOUNT, kCancelCheckInterval);

    std::string message;
    OSAStatus status = loadLibrary(L, script, message);
    if (status == kScriptNoErr)
        status = execute(L, event, message);
    // Without a place for the result the return value is not converted, so a handler that returns
    // a function still counts as a success here, where it would otherwise give errAECoercionFail.
    if (result == nullptr)
        return status;
    if (status == errOSAScriptError) {
        *result = ScriptDescriptor::text(message);
    } else if (status == kScriptNoErr) {
        // Has to happen while the state is open, because the value still lies on its stack.
        std::optional<ScriptDescriptor> value = toDescriptor(L, -1);
        if (!value)
            return errAECoercionFail;
        *result = std::move(*value);
    }
    return status;
}

std::string scriptStatusDescription(OSAStatus status) {
    switch (status) {
    case kScriptNoErr:
        return "no error";
    case kScriptComponentUnavailable:
        return "no script interpreter could be made";
    case errAECoercionFail:
        return "the handler's result is not a value";
    case errOSACorruptData:
        return "the library is empty or damaged";
    case errAEEventNotHandled:
        return "the library has no such handler";
    case errOSABadStorageType:
        return "the file is not a compiled script library";
    case errOSAScriptError:
        return "the script raised an error";
    default:
        return "status " + std::to_string(status);
    }
}

} // namespace snq
