// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/StationDirectoryCache.h"

#include "browser/StationDirectoryJSON.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Log.h"
#include "support/MRWFFileManagerExtensions.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace snq {
namespace fs = std::filesystem;

namespace {
// A cache file bigger than this is not one of ours.
constexpr std::uintmax_t kMaxFileBytes = 64 * 1024 * 1024;
} // namespace

// Without an application support folder the path is relative, so the cache lands under the current
// working directory.
fs::path StationDirectoryCache::standardFolder() {
    auto support = findSystemFolderType(kApplicationSupportFolderType, kUserDomain);
    return (support ? *support : fs::path(".")) / "sonquill" / "StationDirectory";
}

StationDirectoryCache::StationDirectoryCache(fs::path folder) : folder_(std::move(folder)) {}

fs::path StationDirectoryCache::file(List list) const {
    switch (list) {
    case List::LastResults:
        return folder_ / "LastResults.json";
    case List::Played:
        return folder_ / "Played.json";
    case List::Voted:
        return folder_ / "Voted.json";
    }
    return folder_ / "unknown.json";
}

// Gives an empty list both when there is no file and when it is unreadable. Code that writes the
// list back must use read() instead, as remember() does, to tell the two apart.
std::vector<DirectoryStation> StationDirectoryCache::load(List list) const {
    return read(list).value_or(std::vector<DirectoryStation>{});
}

// An empty list means nothing has been saved yet; nullopt means a file is there but is too large,
// cannot be measured or does not parse.
std::optional<std::vector<DirectoryStation>> StationDirectoryCache::read(List list) const {
    const fs::path path = file(list);
    std::error_code ec;
    if (!fs::exists(path, ec))
        return std::vector<DirectoryStation>{};
    // The size is checked before reading so that an oversized file is never loaded into memory.
    const auto size = fs::file_size(path, ec);
    if (ec || size > kMaxFileBytes)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    auto parsed = station_directory_json::parseStations(text.str(), &error);
    if (!parsed) {
        log::warning("%s is unreadable (%s); it is left as it is", path.c_str(), error.c_str());
        return std::nullopt;
    }
    return std::move(parsed->stations);
}

std::optional<std::chrono::system_clock::time_point>
StationDirectoryCache::savedAt(List list) const {
    std::error_code ec;
    // A missing file sets the error code too, so a list that was never saved has no time.
    const auto time = fs::last_write_time(file(list), ec);
    if (ec)
        return std::nullopt;
    return std::chrono::file_clock::to_sys(time);
}

bool StationDirectoryCache::save(List list, const std::vector<DirectoryStation>& stations,
                                 std::string* error) {
    std::error_code ec;
    // The error code is not looked at: an existing folder is no error, and if the folder cannot be
    // made, the write below fails and its result is returned.
    fs::create_directories(folder_, ec);
    return writeFileAtomically(file(list), station_directory_json::toJSON(stations), error);
}

bool StationDirectoryCache::saveResults(const std::vector<DirectoryStation>& stations,
                                        std::string* error) {
    return save(List::LastResults, stations, error);
}

// Reads the whole list, moves the station to the front and writes the whole list back. Nothing is
// written when the read fails; `error` may be null.
bool StationDirectoryCache::remember(List list, const DirectoryStation& station,
                                     std::string* error) {
    // A damaged file is not replaced by a list of one.
    auto read = this->read(list);
    if (!read) {
        if (error != nullptr)
            *error = file(list).string() + " is unreadable";
        return false;
    }
    std::vector<DirectoryStation> stations = std::move(*read);
    // Removing the old entry first keeps each uuid from appearing twice and replaces its stored
    // details. With A, B, C saved, remembering B gives B, A, C.
    std::erase_if(stations, [&](const DirectoryStation& s) { return s.uuid == station.uuid; });
    stations.insert(stations.begin(), station);
    // New stations enter at the front, so cutting the end drops those remembered longest ago.
    if (stations.size() > kMaxRemembered)
        stations.resize(kMaxRemembered);
    return save(list, stations, error);
}

} // namespace snq
