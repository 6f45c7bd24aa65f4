-- SPDX-License-Identifier: GPL-3.0-or-later
-- Handlers that show what the runner does with arguments, results, errors and cancels.
local host = sonquill

return {
  noop = function() end,

  -- Each argument as its Lua type and value.
  echo = function(...)
    local out = {}
    for i = 1, select("#", ...) do
      local value = select(i, ...)
      out[#out + 1] = { math.type(value) or type(value), value }
    end
    return out
  end,

  sum = {
    args = { "shor", "shor" },
    run = function(a, b) return a + b end,
  },

  greet = {
    args = { "utxt", "TEXT?" },
    run = function(name, greeting) return (greeting or "Hello") .. ", " .. name end,
  },

  results = function()
    return { "text", 7, 70000, 2.5, true, { "inner", 1 } }
  end,

  notavalue = function() return function() end end,

  fail = function() error("the handler failed on purpose", 0) end,
  failwithposition = function() error("with a position") end,
  failwithtable = function() error({ message = "a table's message" }) end,

  -- Which of the dangerous functions a library can see.
  sandbox = function()
    local seen = {}
    local probes = {
      io = io, package = package, require = require, debug = debug, load = load,
      loadfile = loadfile, dofile = dofile, ["os.execute"] = os.execute,
      ["os.exit"] = os.exit, ["os.remove"] = os.remove, ["os.rename"] = os.rename,
      ["os.tmpname"] = os.tmpname, ["os.setlocale"] = os.setlocale,
    }
    for name, value in pairs(probes) do
      if value ~= nil then seen[#seen + 1] = name end
    end
    table.sort(seen)
    return seen
  end,

  -- Runs a program from a vector; its exit code and output.
  run = function(...)
    local result, message = host.run({ ... })
    if not result then error(message, 0) end
    return { result.ok, result.code or -1, result.out, result.err }
  end,

  sleep = {
    args = { "TEXT" },
    run = function(seconds)
      local result, message = host.run({ "sleep", seconds })
      if not result then error(message, 0) end
      if not result.ok then error("sleep ended early", 0) end
    end,
  },

  spin = function()
    while true do end
  end,
}
