-- SPDX-License-Identifier: GPL-3.0-or-later
-- The windows' side of the calendar library, for their tests: every handler appends a line with
-- its name and arguments ("name|arg|arg...") to the file named by SNQ_CALENDAR_PROBE, and fails
-- with a message when SNQ_CALENDAR_PROBE_FAIL names it ("name", or "name:first argument"). "getcalendartitles" answers the titles
-- listed, separated by "|", in SNQ_CALENDAR_PROBE_TITLES.
local host = sonquill

local function record(name, ...)
  local parts = { name }
  for i = 1, select("#", ...) do
    parts[#parts + 1] = tostring(select(i, ...))
  end
  local file = os.getenv("SNQ_CALENDAR_PROBE")
  if file then
    local before = host.readfile(file) or ""
    assert(host.writefile(file, before .. table.concat(parts, "|") .. "\n"))
  end
  local fail = os.getenv("SNQ_CALENDAR_PROBE_FAIL")
  if fail == name or fail == name .. ":" .. tostring((...)) then
    error("the calendar folder is a file", 0)
  end
end

local function handler(name)
  return function(...) record(name, ...) end
end

return {
  -- Answers as the library does when SNQ_CALENDAR_PROBE_ALARMS names where the alarms went.
  newsnqevent = function(...)
    record("newsnqevent", ...)
    local place = os.getenv("SNQ_CALENDAR_PROBE_ALARMS")
    if place then
      return { "probe.ics", place }
    end
  end,
  refreshsonquillhelpers = handler("refreshsonquillhelpers"),
  muteallevents = handler("muteallevents"),
  openwebcal = handler("openwebcal"),
  newcalendar = handler("newcalendar"),
  insertcalendarevents = handler("insertcalendarevents"),
  getcalendartitles = function()
    record("getcalendartitles")
    local titles = {}
    for title in string.gmatch(os.getenv("SNQ_CALENDAR_PROBE_TITLES") or "", "[^|]+") do
      titles[#titles + 1] = title
    end
    return titles
  end,
}
