// SPDX-License-Identifier: GPL-3.0-or-later
// `sonquill-remote findStations [--name TEXT] [--tag TEXT] [--countrycode CC] [--language TEXT]
// [--codec NAME] [--minbitrate KBPS] [--https true|false] [--order votes|clicks|name]
// [--limit N] [--offset N]`: searches the station directory (the user defaults
// StationDirectoryURL and StationDirectoryEnabled) without a running instance, and prints one
// station a line, "name<TAB>stream address<TAB>station id", for scripts; a station id plays with
// `connectToURL --toURL station:<id>`. Blocks until the directory answered.
#pragma once

#include <cstdio>

namespace snq {

// The words after the command; 0 done, 2 a malformed call, 3 the search failed (why on `err`).
int runFindStationsCommand(int argc, const char* const argv[], std::FILE* out, std::FILE* err);

} // namespace snq
