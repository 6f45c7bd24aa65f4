-- SPDX-License-Identifier: GPL-3.0-or-later
-- SNQCoreLibrary: what the calendar launcher SNQiCalHelper does when an alarm goes off.
--
--   launch(utxt event file, utxt start "YYYYmmddTHHMMSSZ") -> what was done, in words
--       hands the occurrence of the event that starts then to an instance, through
--       sonquill-remote: snqIDs and reserveForScheduling on a free instance (newSNQ and a wait
--       of at most 30 s for the new one when every instance is busy), connectToURL with the
--       event's address, mute as the event says, and scheduleRecording with the occurrence's
--       times, the names, and "closewindow" = the archive option. When no instance runs (or no
--       session bus is there), or none can be had otherwise, the launcher starts one itself
--       (sonquill.launcher.startinstance: with windows in the user's graphical session, else
--       without), which ends once the recording is done.
--
-- Each occurrence is handed over once: a claim file in the "Schedules" folder of the
-- application support folder is created first, and a second run for the same occurrence finds
-- it and does nothing. A run that fails takes its claim back, so a later run may try again.

local host = sonquill
local cal = sonquill.calendar
if cal == nil then
  error("this program offers no calendars to the script libraries (sonquill.calendar)", 0)
end

local NEW_INSTANCE_WAIT = 30 -- seconds

local function fail(message)
  error(message, 0)
end

local function must(value, message, ...)
  if value == nil then
    fail(message)
  end
  return value, message, ...
end

local function trim(text)
  return (text:gsub("^%s+", ""):gsub("%s+$", ""))
end

local function remoteProgram()
  local path = host.folder("programs") .. "/sonquill-remote"
  if host.filetype(path) == "file" then
    return path
  end
  return "sonquill-remote"
end

-- Runs one command; its answer, or nil, the message and the exit status.
local function remote(command, ...)
  local result, message = host.run({ remoteProgram(), command, ... })
  if result == nil then
    return nil, "sonquill-remote cannot be run: " .. tostring(message), -1
  end
  if not result.ok then
    local err = trim(result.err):gsub("\n.*", "")
    return nil, err ~= "" and err or ("sonquill-remote " .. command .. " failed"), result.code
  end
  return trim(result.out)
end

-- The running instances' IDs, or nil and why there are none to ask (no instance, no bus).
local function instanceIDs()
  local answer, message = remote("snqIDs")
  if answer == nil then
    return nil, message
  end
  local ids = {}
  for id in answer:gmatch("%S+") do
    ids[#ids + 1] = id
  end
  return ids
end

local function reserve(id)
  return remote("reserveForScheduling", "--snqid", id) == "true"
end

-- An instance this launcher starts for the schedule, reserved; `why` says why none of the
-- running ones took it.
local function startedInstance(why)
  local launcher = host.launcher
  if launcher == nil then
    fail("no Sonquill instance can take the recording: " .. why)
  end
  local id, message = launcher.startinstance()
  if id == nil then
    fail("no Sonquill instance can take the recording (" .. why ..
         ") and none could be started: " .. message)
  end
  if not reserve(id) then
    fail("the Sonquill instance " .. id .. " started for the recording could not be reserved")
  end
  return id
end

-- A free instance, reserved for this schedule.
local function reservedInstance()
  local ids, why = instanceIDs()
  if ids == nil then
    return startedInstance(why)
  end
  if #ids == 0 then
    return startedInstance("none is running")
  end
  local known = {}
  for _, id in ipairs(ids) do
    if reserve(id) then
      return id
    end
    known[id] = true
  end
  -- A running instance starts the new one in its own session, with its display.
  local _, message = remote("newSNQ")
  if message then
    return startedInstance("every instance is busy and none started another: " .. message)
  end
  local waited = 0
  while waited < NEW_INSTANCE_WAIT do
    host.sleep(0.5)
    waited = waited + 0.5
    for _, id in ipairs(instanceIDs() or {}) do
      if not known[id] then
        if reserve(id) then
          return id
        end
        known[id] = true
      end
    end
  end
  return startedInstance("every instance is busy and a new one did not start within " ..
                         NEW_INSTANCE_WAIT .. " s")
end

local function launch(file, startText)
  local event = must(cal.read(file))
  local x = event.x
  local url = trim(x["X-SONQUILL-URL"] or "")
  if url == "" then
    fail('the event "' .. event.summary .. '" has no station address (X-SONQUILL-URL)')
  end
  local start = must(cal.parsedate(startText))
  local occurrence = must(cal.occurrences(file, start, start + 1))[1]
  if occurrence == nil then
    fail(startText .. ' is not the start of an occurrence of "' .. event.summary .. '"')
  end
  local stop = occurrence.stop
  if stop <= os.time() then
    fail('the occurrence of "' .. event.summary .. '" ended at ' .. cal.formatdate(stop))
  end

  local schedules = host.folder("data") .. "/Schedules"
  must(host.mkdirs(schedules))
  local claim = schedules .. "/" .. cal.safename(event.uid) .. "-" .. startText .. ".claim"
  local claimed, why, exists = host.createfile(claim, host.instanceid() .. "\n")
  if not claimed then
    if exists then
      return 'the occurrence of "' .. event.summary .. '" at ' .. cal.formatdate(start) ..
             " was handed over already"
    end
    fail(why)
  end

  local ok, outcome = pcall(function()
    local id = reservedInstance()
    local _, message = remote("connectToURL", "--snqid", id, "--toURL", url)
    if message then
      fail("the station could not be loaded in " .. id .. ": " .. message)
    end
    _, message = remote("mute", "--snqid", id, "--value",
                        x["X-SONQUILL-MUTE"] == "1" and "true" or "false")
    if message then
      fail("muting could not be set in " .. id .. ": " .. message)
    end
    local answer
    answer, message = remote("scheduleRecording", "--snqid", id,
                             "--fromDate", cal.formatdate(start, "UTC"),
                             "--toDate", cal.formatdate(stop, "UTC"),
                             "--broadcastername", x["X-SONQUILL-STATION"] or "",
                             "--showname", x["X-SONQUILL-SHOW"] or "",
                             "--djname", x["X-SONQUILL-DJ"] or "",
                             "--closewindow", x["X-SONQUILL-ARCHIVE"] == "1" and "true" or "false")
    if answer ~= "true" then
      fail(id .. " did not take the schedule" .. (message and (": " .. message) or ""))
    end
    return '"' .. event.summary .. '" from ' .. cal.formatdate(start) .. " to " ..
           cal.formatdate(stop) .. " handed over to " .. id
  end)
  if not ok then
    host.remove(claim)
    fail(outcome)
  end
  host.log("info", outcome)
  return outcome
end

return {
  launch = {
    args = { "utxt", "utxt" },
    run = launch,
  },
}
