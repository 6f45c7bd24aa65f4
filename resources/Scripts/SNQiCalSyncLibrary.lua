-- SPDX-License-Identifier: GPL-3.0-or-later
-- SNQiCalSyncLibrary: scheduled recordings as events of the calendar "Sonquill" (vdir calendars
-- below $XDG_DATA_HOME/sonquill/calendars, through sonquill.calendar), and the alarms that run
-- the launcher for them.
--
--   newsnqevent(utxt station, utxt show, utxt DJ, utxt URL, shor mute, shor archive
--               [, utxt start, utxt stop, utxt RRULE]) -> {the event's file, where its alarms
--               are: "systemd" or "crontab"}
--       start and stop are written "%Y%m%d %H%M%S %Z"; without them the event starts at the
--       next full hour and lasts one hour. The alarms are brought up to date afterwards; when
--       that fails the event is taken back.
--   refreshsonquillhelpers(TEXT calendar) -> the number of alarms
--       one alarm per occurrence starting in the next 8 days: a systemd user timer and service
--       pair in $XDG_CONFIG_HOME/systemd/user, or, where the user manager does not answer, a
--       line in a marked block of the user's crontab
--   muteallevents(TEXT calendar, shor mute) sets X-SONQUILL-MUTE of every event, then refreshes
--   openwebcal(utxt URL) -> the calendar's title
--       fetches a station's calendar (sonquill.calendar.fetch: webcal:// as https://, or
--       http:// for 127.0.0.1 and localhost; 10 s, 5 MiB, 5 redirects) and keeps it as a
--       subscribed calendar: titled by X-WR-CALNAME (else the host), with a number added when
--       that is "Sonquill" or the title of one of the user's own calendars, its address in the
--       `subscription` file, one ".ics" file per event. The same address again updates that
--       calendar. Events without times or with a malformed RRULE are left out and counted.
--   getcalendartitles() -> the titles of all calendars, in the library's order
--   newcalendar(TEXT calendar, shor 1) empties the calendar, creating it if needed
--   insertcalendarevents(utxt source title, TEXT calendar) copies every event of the source
--       calendar into the calendar as a scheduled recording: station = the source's title,
--       show = SUMMARY, DJ = X-SONQUILL-DJ or the ORGANIZER's name, address = X-SONQUILL-URL,
--       else the URL property, else the calendar's X-SONQUILL-STREAM; events without an address
--       are skipped and counted in the log. The copy's UID is made from the source's, so
--       copying again replaces rather than duplicates; repeats and exceptions are kept.
--
-- Every failure is raised as an error whose message says why.

local host = sonquill
local cal = sonquill.calendar
if cal == nil then
  error("this program offers no calendars to the script libraries (sonquill.calendar)", 0)
end

local CALENDAR = "Sonquill"
local HORIZON = 8 * 24 * 3600 -- alarms are set this far ahead
local EARLY = 60              -- an alarm goes off this long before the start
local UNIT_PREFIX = "sonquill-"
local CRON_BEGIN = "# BEGIN Sonquill scheduled recordings (written by Sonquill; do not edit)"
local CRON_END = "# END Sonquill scheduled recordings"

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

-- ---- the events ------------------------------------------------------------------------------

local function summaryOf(station, show)
  if station ~= "" and show ~= "" then
    return station .. " \u{2013} " .. show
  end
  return station ~= "" and station or show
end

-- Whether the user's clock changes between the two instants (a daylight-saving change).
local function crossesClockChange(from, to)
  return os.date("*t", from).isdst ~= os.date("*t", to).isdst
end

local function nextFullHour(now)
  return now - now % 3600 + 3600
end

local refresh, dailyRefresh -- defined below
-- Where the last refresh put the alarms: "systemd" (user timers) or "crontab".
local alarmPlace = nil
local subscribe, titles, emptyCalendar, copyEvents

local function newEvent(station, show, dj, url, mute, archive, startText, stopText, rrule)
  station, show, dj, url = trim(station), trim(show), trim(dj), trim(url)
  rrule = trim(rrule or "")
  if url == "" then
    fail("the event needs the address of the station's page or stream")
  end
  if station == "" and show == "" and dj == "" then
    fail("the event needs a station, show or DJ name")
  end
  local now = os.time()
  local start, stop
  startText, stopText = trim(startText or ""), trim(stopText or "")
  if startText == "" and stopText == "" then
    start = nextFullHour(now)
    stop = start + 3600
  elseif startText == "" or stopText == "" then
    fail("give both the start and the stop, or neither")
  else
    start = must(cal.parsedate(startText))
    stop = must(cal.parsedate(stopText))
  end
  if stop <= start then
    fail("the stop (" .. cal.formatdate(stop) .. ") is not after the start (" ..
         cal.formatdate(start) .. ")")
  end
  if start < now then
    fail("the start (" .. cal.formatdate(start) .. ") lies in the past")
  end
  if crossesClockChange(start, stop) then
    fail("the clock changes for daylight saving between " .. cal.formatdate(start) .. " and " ..
         cal.formatdate(stop) .. "; schedule the parts before and after the change separately")
  end
  local calendar = must(cal.create(CALENDAR))
  local file = must(cal.write(calendar.folder, {
    summary = summaryOf(station, show),
    start = start,
    stop = stop,
    zone = cal.systemzone(),
    rrule = rrule,
    x = {
      ["X-SONQUILL-STATION"] = station,
      ["X-SONQUILL-SHOW"] = show,
      ["X-SONQUILL-DJ"] = dj,
      ["X-SONQUILL-URL"] = url,
      ["X-SONQUILL-MUTE"] = mute ~= 0 and "1" or "0",
      ["X-SONQUILL-ARCHIVE"] = archive ~= 0 and "1" or "0",
    },
  }))
  local ok, message = pcall(refresh, CALENDAR)
  if not ok then
    host.remove(file)
    fail("the event was not kept, because its alarm could not be set: " .. tostring(message))
  end
  return { file, alarmPlace }
end

-- ---- the alarms ------------------------------------------------------------------------------

-- The launcher's path: the tool folder's, else the first on PATH.
local function launcher()
  return must(host.tool("SNQiCalHelper"), "the launcher SNQiCalHelper is not installed")
end

-- A unit name may hold letters, digits, ":", "-", "_", "." and "\"; "@" marks templates.
local function unitName(uid, start)
  local safe = cal.safename(uid):gsub("[^%w_.-]", "_")
  return UNIT_PREFIX .. safe .. "-" .. os.date("%Y%m%d%H%M", start)
end

local function utcStamp(seconds)
  return os.date("!%Y%m%dT%H%M%SZ", seconds)
end

-- One argument of ExecStart=, quoted for systemd: specifiers and variables kept literal.
local function systemdQuoted(text)
  if text:find("[\r\n]") then
    fail("a path with a line break cannot go into an alarm: " .. text)
  end
  return '"' .. text:gsub("\\", "\\\\"):gsub('"', '\\"'):gsub("%%", "%%%%"):gsub("%$", "$$") .. '"'
end

-- One word for /bin/sh (which cron runs the line with), % escaped for cron.
local function shellQuoted(text)
  if text:find("[\r\n]") then
    fail("a path with a line break cannot go into an alarm: " .. text)
  end
  return "'" .. text:gsub("'", "'\\''"):gsub("%%", "\\%%") .. "'"
end

-- Every occurrence starting in the next HORIZON seconds of every event of the calendar.
local function plannedAlarms(calendarName)
  local alarms = {}
  local calendar, problem = cal.find(calendarName)
  if not calendar then
    if problem then
      fail(problem)
    end
    return alarms
  end
  local now = os.time()
  for _, file in ipairs(must(cal.events(calendar.folder))) do
    local event, why = cal.read(file)
    local occurrences
    if event then
      -- An event whose repeats cannot be followed is refused with its reason; the others still
      -- get their alarms.
      occurrences, why = cal.occurrences(file, now + 1, now + HORIZON)
    end
    if not occurrences then
      host.log("warning", "no alarm for " .. file .. ": " .. why)
    else
      for _, occurrence in ipairs(occurrences) do
        alarms[#alarms + 1] = {
          name = unitName(event.uid, occurrence.start),
          file = file,
          start = occurrence.start,
          -- an alarm that would lie in the past goes off at once
          alarm = math.max(occurrence.start - EARLY, now + 2),
          summary = "Sonquill scheduled recording: " .. event.summary,
          comment = "A scheduled recording of Sonquill, written by its calendar refresh.",
        }
      end
    end
  end
  table.sort(alarms, function(a, b) return a.start < b.start end)
  return alarms
end

local function systemctl(...)
  return host.run({ "systemctl", "--user", ... })
end

local function userManagerAnswers()
  local result = systemctl("show-environment")
  return result ~= nil and result.ok
end

local function unitFolder()
  local config = os.getenv("XDG_CONFIG_HOME")
  if config == nil or config:sub(1, 1) ~= "/" then
    config = host.folder("home") .. "/.config"
  end
  return config .. "/systemd/user"
end

local function failedRun(what, result, message)
  if result == nil then
    return what .. ": " .. tostring(message)
  end
  local err = trim(result.err or "")
  return what .. " failed" .. (err ~= "" and (": " .. err) or "")
end

-- A show's name as a unit's one-line Description=, where systemd expands "%" specifiers
-- ("100%Hits" would name the host).
local function descriptionOf(summary)
  return (summary:gsub("[\r\n]", " "):gsub("%%", "%%%%"))
end

local function timerText(unit, timing)
  local lines = {
    "# " .. unit.comment,
    "[Unit]",
    "Description=" .. descriptionOf(unit.summary),
    "",
    "[Timer]",
  }
  for _, line in ipairs(timing) do
    lines[#lines + 1] = line
  end
  for _, line in ipairs({ "", "[Install]", "WantedBy=timers.target", "" }) do
    lines[#lines + 1] = line
  end
  return table.concat(lines, "\n")
end

local function serviceText(unit, argv)
  local lines = {
    "# " .. unit.comment,
    "[Unit]",
    "Description=" .. descriptionOf(unit.summary),
    "",
    "[Service]",
    "Type=oneshot",
  }
  local data = os.getenv("XDG_DATA_HOME")
  if data and data:sub(1, 1) == "/" then
    lines[#lines + 1] = "Environment=" .. systemdQuoted("XDG_DATA_HOME=" .. data)
  end
  local words = {}
  for _, word in ipairs(argv) do
    words[#words + 1] = systemdQuoted(word)
  end
  lines[#lines + 1] = "ExecStart=" .. table.concat(words, " ")
  lines[#lines + 1] = ""
  return table.concat(lines, "\n")
end

-- The alarm that refreshes the others once a day (and at the first chance after a day the
-- machine was off), so that repeating events keep their alarms beyond the 8 days.
local function sonquillScript()
  local path = host.folder("programs") .. "/sonquill-script"
  if host.filetype(path) == "file" then
    return path
  end
  return must(host.tool("sonquill-script"), "sonquill-script is not installed")
end

dailyRefresh = function(calendarName)
  local unit = {
    name = UNIT_PREFIX .. "refresh",
    summary = "Sonquill: alarms of the next 8 days",
    comment = "Sonquill's daily refresh of the scheduled recordings' alarms.",
    argv = { sonquillScript(), "SNQiCalSyncLibrary", "refreshsonquillhelpers",
             "TEXT:" .. calendarName },
  }
  unit.service = serviceText(unit, unit.argv)
  unit.timer = timerText(unit, { "OnCalendar=*-*-* 00:05:00", "Persistent=true" })
  return unit
end

-- The crontab without our block, or nil and why when crontab cannot be used.
local function crontabWithoutBlock()
  local result, message = host.run({ "crontab", "-l" })
  if result == nil then
    return nil, "crontab cannot be run: " .. tostring(message)
  end
  if not result.ok then
    if result.err:find("no crontab") then
      return ""
    end
    return nil, failedRun("crontab -l", result)
  end
  local kept, inside = {}, false
  for line in (result.out .. "\n"):gmatch("([^\n]*)\n") do
    if line == CRON_BEGIN then
      inside = true
    elseif line == CRON_END then
      inside = false
    elseif not inside then
      kept[#kept + 1] = line
    end
  end
  while #kept > 0 and kept[#kept] == "" do
    kept[#kept] = nil
  end
  return table.concat(kept, "\n") .. (#kept > 0 and "\n" or ""), nil, result.out
end

local function installCrontab(text)
  local result, message = host.run({ "crontab", "-" }, { input = text })
  if result == nil or not result.ok then
    return nil, failedRun("crontab -", result, message)
  end
  return true
end

local function refreshSystemd(alarms, daily)
  local folder = unitFolder()
  must(host.mkdirs(folder))
  local wanted = { [daily.name] = daily }
  for _, alarm in ipairs(alarms) do
    wanted[alarm.name] = alarm
  end
  -- Units of events that are gone (or moved) are stopped and removed.
  local gone = {}
  for _, name in ipairs(must(host.entries(folder))) do
    local unit = name:match("^(" .. UNIT_PREFIX:gsub("%-", "%%-") .. ".+)%.timer$")
    if unit and not wanted[unit] then
      gone[#gone + 1] = unit
    end
  end
  if #gone > 0 then
    local timers = {}
    for _, unit in ipairs(gone) do
      timers[#timers + 1] = unit .. ".timer"
    end
    systemctl("disable", "--now", table.unpack(timers))
    for _, unit in ipairs(gone) do
      host.remove(folder .. "/" .. unit .. ".timer")
      host.remove(folder .. "/" .. unit .. ".service")
    end
  end
  local units = { daily }
  for _, alarm in ipairs(alarms) do
    alarm.service = serviceText(alarm, { launcher(), alarm.file, utcStamp(alarm.start) })
    alarm.timer = timerText(alarm, { "OnCalendar=" .. os.date("!%Y-%m-%d %H:%M:%S", alarm.alarm) ..
                                     " UTC", "Persistent=false", "AccuracySec=1s" })
    units[#units + 1] = alarm
  end
  for _, unit in ipairs(units) do
    for suffix, text in pairs({ [".service"] = unit.service, [".timer"] = unit.timer }) do
      local path = folder .. "/" .. unit.name .. suffix
      if host.readfile(path) ~= text then
        must(host.writefile(path, text))
      end
    end
  end
  local result, message = systemctl("daemon-reload")
  if result == nil or not result.ok then
    fail(failedRun("systemctl --user daemon-reload", result, message))
  end
  local timers = {}
  for _, unit in ipairs(units) do
    timers[#timers + 1] = unit.name .. ".timer"
  end
  result, message = systemctl("enable", "--now", table.unpack(timers))
  if result == nil or not result.ok then
    fail(failedRun("systemctl --user enable", result, message))
  end
  -- Alarms kept in the crontab before the user manager answered would go off a second time.
  local rest, _, before = crontabWithoutBlock()
  if rest and before and before:find(CRON_BEGIN, 1, true) then
    installCrontab(rest)
  end
end

local function refreshCrontab(alarms, daily, why)
  local rest, problem = crontabWithoutBlock()
  if not rest then
    fail("no alarm can be set: the systemd user manager does not answer (" .. why ..
         ") and " .. problem)
  end
  -- The calendars are found where this run found them, as the units say with Environment=.
  local env = ""
  local data = os.getenv("XDG_DATA_HOME")
  if data and data:sub(1, 1) == "/" then
    env = "XDG_DATA_HOME=" .. shellQuoted(data) .. " "
  end
  local words = {}
  for _, word in ipairs(daily.argv) do
    words[#words + 1] = shellQuoted(word)
  end
  local lines = { CRON_BEGIN, "5 0 * * * " .. env .. table.concat(words, " ") }
  -- cron starts a minute's jobs as that minute begins: an alarm inside the minute under way
  -- would never go off, so it goes off at the start of the next one instead.
  local now = os.time()
  local firstMinute = now - now % 60 + 60
  for _, alarm in ipairs(alarms) do
    local minute = math.max(alarm.alarm - alarm.alarm % 60, firstMinute)
    -- cron reads local time
    lines[#lines + 1] = os.date("%M %H %d %m *", minute) .. " " .. env ..
                        shellQuoted(launcher()) .. " " .. shellQuoted(alarm.file) .. " " ..
                        shellQuoted(utcStamp(alarm.start))
  end
  lines[#lines + 1] = CRON_END
  local ok, message = installCrontab(rest .. table.concat(lines, "\n") .. "\n")
  if not ok then
    fail("no alarm can be set: the systemd user manager does not answer (" .. why ..
         ") and " .. message)
  end
end

refresh = function(calendarName)
  local alarms = plannedAlarms(calendarName)
  local daily = dailyRefresh(calendarName)
  local result, message = systemctl("show-environment")
  if result ~= nil and result.ok then
    refreshSystemd(alarms, daily)
    alarmPlace = "systemd"
  else
    refreshCrontab(alarms, daily, failedRun("systemctl --user", result, message))
    alarmPlace = "crontab"
  end
  return #alarms
end

local function muteAll(calendarName, mute)
  local calendar, problem = cal.find(calendarName)
  if not calendar then
    fail(problem or ('there is no calendar "' .. calendarName .. '"'))
  end
  local failures = {}
  for _, file in ipairs(must(cal.events(calendar.folder))) do
    local ok, why = cal.setproperty(file, "X-SONQUILL-MUTE", mute ~= 0 and "1" or "0")
    if not ok then
      failures[#failures + 1] = why
    end
  end
  refresh(calendarName)
  if #failures > 0 then
    fail(#failures .. " event(s) could not be changed: " .. failures[1])
  end
  return true
end

-- ---- station calendars ------------------------------------------------------------------------

local function hostOf(address)
  return address:match("^%a[%w+.-]*://([^/?#]+)") or address
end

subscribe = function(address)
  address = trim(address)
  local text, fetched = must(cal.fetch(address))
  local events, skipped, reason = cal.split(text)
  if events == nil then
    fail("the calendar at " .. fetched .. " is no iCalendar calendar: " .. skipped)
  end
  -- The calendar's own name (its escapes undone), else the host it came from.
  local title = trim((("\n" .. text):match("\nX%-WR%-CALNAME[^:\r\n]*:([^\r\n]*)") or "")
                       :gsub("\\([,;\\])", "%1"))
  if title == "" then
    title = hostOf(fetched):gsub("^.*@", ""):gsub(":%d+$", "")
  end
  -- The calendar subscribed to this address before, else a new one.
  local calendar
  local calendars = must(cal.list())
  for _, existing in ipairs(calendars) do
    if existing.subscription == address then
      calendar = existing
      break
    end
  end
  -- A station calendar is never taken for the program's calendar or one of the user's own: a
  -- title of theirs gets a number.
  local taken = { [CALENDAR] = true }
  for _, existing in ipairs(calendars) do
    if existing.subscription == "" then
      taken[existing.title] = true
    end
  end
  if taken[title] then
    local base = title
    for n = 2, 1000 do
      title = base .. " (" .. n .. ")"
      if not taken[title] then
        break
      end
    end
  end
  if calendar == nil then
    calendar = must(cal.createnew(title))
    must(cal.setsubscription(calendar.folder, address))
  elseif calendar.title ~= title then
    must(host.writefile(calendar.folder .. "/displayname", title .. "\n"))
  end
  -- Every event written (each as a transaction), then those no longer offered removed.
  local kept = {}
  for _, event in ipairs(events) do
    local name = cal.safename(event.uid) .. ".ics"
    must(host.writefile(calendar.folder .. "/" .. name, event.text))
    kept[name] = true
  end
  for _, file in ipairs(must(cal.events(calendar.folder))) do
    if not kept[file:match("([^/]*)$")] then
      host.remove(file)
    end
  end
  if skipped > 0 then
    host.log("warning", skipped .. " event(s) of " .. fetched .. " left out: " .. reason)
  end
  return title
end

titles = function()
  local list = {}
  for _, calendar in ipairs(must(cal.list())) do
    list[#list + 1] = calendar.title
  end
  return list
end

emptyCalendar = function(name)
  local calendar = must(cal.create(name))
  for _, file in ipairs(must(cal.events(calendar.folder))) do
    must(host.remove(file))
  end
  return true
end

-- The only calendar with that title; two of the same title cannot be told apart.
local function onlyCalendar(title)
  local found
  for _, calendar in ipairs(must(cal.list())) do
    if calendar.title == title then
      if found then
        fail('two calendars are titled "' .. title .. '"; rename one of them first')
      end
      found = calendar
    end
  end
  if found == nil then
    fail('there is no calendar titled "' .. title .. '"')
  end
  return found
end

copyEvents = function(sourceTitle, targetName)
  local source = onlyCalendar(sourceTitle)
  local target = must(cal.create(targetName))
  if target.folder == source.folder then
    fail('the calendar "' .. sourceTitle .. '" cannot be copied into itself')
  end
  local copied, skipped = 0, 0
  for _, file in ipairs(must(cal.events(source.folder))) do
    local event, why = cal.read(file)
    if event == nil then
      skipped = skipped + 1
      host.log("warning", "not copied: " .. why)
    else
      local x = event.x
      local dj = x["X-SONQUILL-DJ"] or ""
      if dj == "" then
        dj = event.organizer
      end
      local url = x["X-SONQUILL-URL"] or ""
      if url == "" then
        url = event.url
      end
      if url == "" then
        url = x["X-SONQUILL-STREAM"] or ""
      end
      if url == "" then
        skipped = skipped + 1
      else
        must(cal.copy(file, target.folder, {
          uid = "sonquill-copy-" .. event.uid,
          summary = summaryOf(sourceTitle, event.summary),
          x = {
            ["X-SONQUILL-STATION"] = sourceTitle,
            ["X-SONQUILL-SHOW"] = event.summary,
            ["X-SONQUILL-DJ"] = dj,
            ["X-SONQUILL-URL"] = url,
            ["X-SONQUILL-MUTE"] = x["X-SONQUILL-MUTE"] == "1" and "1" or "0",
            ["X-SONQUILL-ARCHIVE"] = x["X-SONQUILL-ARCHIVE"] == "1" and "1" or "0",
          },
        }))
        copied = copied + 1
      end
    end
  end
  if skipped > 0 then
    host.log("info", 'copied ' .. copied .. ' event(s) of "' .. sourceTitle .. '"; ' .. skipped ..
             " skipped (no station address, or not readable)")
  end
  return copied
end

return {
  newsnqevent = {
    args = { "utxt", "utxt", "utxt", "utxt", "shor", "shor", "utxt?", "utxt?", "utxt?" },
    run = newEvent,
  },
  refreshsonquillhelpers = {
    args = { "TEXT" },
    run = refresh,
  },
  muteallevents = {
    args = { "TEXT", "shor" },
    run = muteAll,
  },
  openwebcal = {
    args = { "utxt" },
    run = function(address) return subscribe(address) end,
  },
  getcalendartitles = {
    args = {},
    run = function() return titles() end,
  },
  newcalendar = {
    args = { "TEXT", "shor?" },
    run = function(name) return emptyCalendar(name) end,
  },
  insertcalendarevents = {
    args = { "utxt", "TEXT" },
    run = function(source, target) return copyEvents(source, target) end,
  },
}
