-- SPDX-License-Identifier: GPL-3.0-or-later
-- iTunesMP3Encoder: the music library's handlers. The library is the user's music folder (the
-- XDG music folder, else ~/Music); its playlists are <music folder>/Playlists/<name>.m3u8.
--
--   itunesencoder(utxt file, shor 0, TEXT playlist, shor delete source, utxt encoder,
--                 shor bookmarkable) -> the converted file
--       converts with ffmpeg next to the source: "MP3 Encoder" gives .mp3 (libmp3lame),
--       "AAC Encoder" .m4a (aac), "Lossless Encoder" .m4a (alac)
--   tagmusicfile(utxt file, TEXT playlist, shor 0, utxt title, utxt album, utxt artist,
--                utxt composer, utxt comment, shor track, shor year, utxt genre)
--       -> the library's file when a playlist is named
--   addtouserplaylist(utxt file, TEXT playlist) -> the library's file
--   showconvertingsongs() brings the encoding progress window of this instance to the front
--
-- Taking a file into the library: a file below the music folder is listed where it is; any
-- other is first copied into <music folder>/Sonquill Library/<album>/. Every failure is raised
-- as an error with a message for the log.

local host = sonquill

local LIBRARY_FOLDER = "Sonquill Library"
local PLAYLIST_FOLDER = "Playlists"
local SHOW_CONVERTING_SONGS = "SNQShowConvertingSongs"

-- Raises the message without a position: it is meant for the log as it stands.
local function fail(message)
  error(message, 0)
end

local function must(value, message, ...)
  if value == nil then
    fail(message)
  end
  return value, message, ...
end

local function folderOf(path)
  return path:match("^(.*)/[^/]*$") or "."
end

local function nameOf(path)
  return path:match("([^/]*)$")
end

-- "name.ext" -> "name", ".ext"
local function splitExtension(name)
  local stem, extension = name:match("^(.+)(%.[^.]*)$")
  if stem then
    return stem, extension
  end
  return name, ""
end

local function absolute(path)
  if path == "" then
    fail("no file was named")
  end
  if path:sub(1, 1) ~= "/" then
    fail('"' .. path .. '" is not an absolute path')
  end
  return path
end

local function existingFile(path)
  absolute(path)
  if host.filetype(path) ~= "file" then
    fail('"' .. path .. '" is not a file')
  end
  return path
end

local function musicFolder()
  local folder = must(host.folder("music"))
  must(host.mkdirs(folder))
  return must(host.realpath(folder))
end

local function isBelow(path, folder)
  return path:sub(1, #folder + 1) == folder .. "/"
end

-- The file the library lists for `file`: the file itself when it lies below the music folder,
-- else its copy in the library's folder for the album (an identical copy made before is
-- reused; another file of the same name gets a numbered name).
local function takeIntoLibrary(file, album)
  local real = must(host.realpath(existingFile(file)))
  local music = musicFolder()
  if isBelow(real, music) then
    return real
  end
  local folder = music .. "/" .. LIBRARY_FOLDER .. "/" .. host.cleanname(album or "", "Unknown Album")
  must(host.mkdirs(folder))
  local stem, extension = splitExtension(nameOf(real))
  for number = 1, 1000 do
    local candidate = folder .. "/" .. (number == 1 and stem or stem .. " " .. number) .. extension
    local kind = host.filetype(candidate)
    if kind == nil then
      local copied, message, reason = host.copy(real, candidate)
      if copied then
        return candidate
      elseif reason ~= "exists" then
        fail(message)
      end
    elseif kind == "file" and host.samecontent(real, candidate) then
      return candidate
    end
  end
  fail('no free name for "' .. nameOf(real) .. '" in "' .. folder .. '"')
end

local function playlistFile(name)
  local clean = host.cleanname(name, "")
  if clean == "" then
    fail('"' .. name .. '" cannot name a playlist')
  end
  local folder = musicFolder() .. "/" .. PLAYLIST_FOLDER
  must(host.mkdirs(folder))
  return folder .. "/" .. clean .. ".m3u8"
end

-- Takes the file into the library and lists it in the playlist (once); the library's file.
local function addToPlaylist(file, playlist, album)
  if file:find("[\r\n]") then
    fail("a path with a line break cannot be listed in a playlist")
  end
  local target = playlistFile(playlist)
  local listed = takeIntoLibrary(file, album)
  must(host.addtoplaylist(target, listed))
  return listed
end

-- The conversions, by the encoder names of the program. Bit rates come from the preferences:
-- MP3 from LameBitrate, AAC from the AAC preset named by AACSettings ("128.Stereo.Better").
local function preferredBitrate(value)
  local rate = tonumber(value)
  if rate and rate >= 32 and rate <= 320 then
    return math.floor(rate)
  end
  return 128
end

local ENCODERS = {
  ["MP3 Encoder"] = {
    extension = ".mp3",
    codec = "libmp3lame",
    format = "mp3",
    options = function()
      return { "-b:a", preferredBitrate(host.preference("LameBitrate")) .. "k" }
    end,
  },
  ["AAC Encoder"] = {
    extension = ".m4a",
    codec = "aac",
    format = "ipod",
    options = function()
      local preset = host.preference("AACSettings") or ""
      local rate, channels = preset:match("^(%d+)%.(%a+)")
      local options = { "-b:a", preferredBitrate(rate) .. "k" }
      if channels == "Mono" then
        options[#options + 1] = "-ac"
        options[#options + 1] = "1"
      end
      return options
    end,
  },
  ["Lossless Encoder"] = {
    extension = ".m4a",
    codec = "alac",
    format = "ipod",
    options = function()
      return {}
    end,
  },
}

-- The last line ffmpeg wrote, as the reason of a failure.
local function lastLine(text)
  local last = ""
  for line in text:gmatch("[^\r\n]+") do
    last = line
  end
  return last
end

local function convert(source, encoderName, bookmarkable)
  local encoder = ENCODERS[encoderName]
  if not encoder then
    fail('unknown encoder "' .. encoderName .. '"')
  end
  existingFile(source)
  local stem = splitExtension(nameOf(source))
  local output = folderOf(source) .. "/" .. stem .. encoder.extension
  if output == source then
    fail('"' .. source .. '" would be replaced by its own conversion')
  end
  -- Written under a hidden name and renamed when complete, so that an interrupted conversion
  -- never leaves a file that looks finished.
  local partial = folderOf(source) .. "/." .. stem .. encoder.extension .. ".part"
  -- "file:" keeps ffmpeg from reading any path as a network address or another protocol.
  local argv = { "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                 "-i", "file:" .. source, "-vn", "-c:a", encoder.codec }
  for _, option in ipairs(encoder.options()) do
    argv[#argv + 1] = option
  end
  if bookmarkable and encoder.format == "ipod" then
    argv[#argv + 1] = "-brand"
    argv[#argv + 1] = "M4B "
  end
  argv[#argv + 1] = "-f"
  argv[#argv + 1] = encoder.format
  argv[#argv + 1] = "file:" .. partial
  local result, message = host.run(argv)
  if not result then
    fail("cannot run ffmpeg: " .. message)
  end
  if not result.ok then
    host.remove(partial)
    if host.cancelled() then
      fail("the conversion was cancelled")
    end
    local reason = lastLine(result.err)
    fail('ffmpeg could not convert "' .. source .. '"' .. (reason ~= "" and ": " .. reason or ""))
  end
  local renamed, renameMessage = host.rename(partial, output)
  if not renamed then
    host.remove(partial)
    fail(renameMessage)
  end
  return output
end

local function albumOf(file)
  local tags = host.readtags(file)
  return tags and tags.album or ""
end

return {
  itunesencoder = {
    args = { "utxt", "shor", "TEXT", "shor", "utxt", "shor" },
    run = function(source, _, playlist, deleteSource, encoderName, bookmarkable)
      local output = convert(source, encoderName, bookmarkable ~= 0)
      if playlist ~= "" then
        addToPlaylist(output, playlist, albumOf(output))
      end
      -- Only once everything else has worked: a failure never costs the recording.
      if deleteSource ~= 0 then
        local removed, message = host.remove(source)
        if not removed then
          host.log("warning", message)
        end
      end
      return output
    end,
  },

  tagmusicfile = {
    args = { "utxt", "TEXT", "shor", "utxt", "utxt", "utxt", "utxt", "utxt", "shor", "shor",
             "utxt" },
    run = function(file, playlist, _, title, album, artist, composer, comment, track, year,
                   genre)
      existingFile(file)
      must(host.writetags(file, {
        title = title,
        album = album,
        artist = artist,
        composer = composer,
        comment = comment,
        track = track,
        year = year,
        genre = genre,
      }))
      if playlist ~= "" then
        return addToPlaylist(file, playlist, album)
      end
    end,
  },

  addtouserplaylist = {
    args = { "utxt", "TEXT" },
    run = function(file, playlist)
      existingFile(file)
      return addToPlaylist(file, playlist, albumOf(file))
    end,
  },

  showconvertingsongs = {
    args = {},
    run = function()
      if not host.post(SHOW_CONVERTING_SONGS, host.instanceid()) then
        fail("cannot reach the program's windows")
      end
    end,
  },
}
