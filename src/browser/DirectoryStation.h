// SPDX-License-Identifier: GPL-3.0-or-later
// One station of the community radio directory, as the program keeps it after reading the
// directory's answer: only what the Find Stations window shows and uses. Every text has been
// checked on the way in (see StationDirectoryJSON): the stream and home page addresses are
// http or https, the id is the directory's UUID form, no text has control characters.
#pragma once

#include <string>

namespace snq {

struct DirectoryStation {
    std::string uuid; // "stationuuid": lower-case hex digits and hyphens
    std::string name;
    std::string streamURL; // "url_resolved" (the directory's "url" when that is empty)
    std::string homePage;  // "" when the directory gave none or an unusable one
    std::string iconURL;   // "favicon", the same rule
    std::string tags;      // comma-separated, as the directory gives them
    std::string country;
    std::string countryCode; // ISO 3166-1 alpha-2, upper case
    std::string language;
    std::string codec; // "MP3", "AAC", "OGG", ...
    int bitrate = 0;   // kb/s; 0: unknown
    bool hls = false;
    bool lastCheckOk = false; // the directory's last check of the stream succeeded
    long long votes = 0;
    long long clickCount = 0;

    bool operator==(const DirectoryStation&) const = default;
};

} // namespace snq
