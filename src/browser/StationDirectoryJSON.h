// SPDX-License-Identifier: GPL-3.0-or-later
// The community radio directory's JSON, read as outside input: a station list (an array of
// station objects) and the small status object the click and vote calls answer with; and the
// station list written back in the same form, for the offline cache. An answer that is not a
// JSON array of objects is an error; a single station that cannot be used safely is skipped and
// counted, never shown: an id that is not a UUID, a stream address that is not http or https
// (javascript:, file:, data:, ...), a name with control characters, texts longer than the
// limits below. Pure functions; any thread.
#pragma once

#include "browser/DirectoryStation.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snq::station_directory_json {

inline constexpr std::size_t kMaxNameBytes = 400;
inline constexpr std::size_t kMaxAddressBytes = 2048;
inline constexpr std::size_t kMaxTextBytes = 1024; // tags, country, language, codec

struct StationList {
    std::vector<DirectoryStation> stations;
    std::size_t skipped = 0; // entries left out as unusable
};

// Nothing, with the reason in `error`, for anything but a JSON array; its unusable entries
// (not objects, or failing the checks above) are skipped.
std::optional<StationList> parseStations(std::string_view json, std::string* error);

// The checks an id and an address pass before they are used in a request or shown.
bool isUsableUUID(std::string_view uuid);
bool isWebAddress(std::string_view address);

// The answer of /json/url/<uuid> and /json/vote/<uuid>: {"ok": true, "message": "..."}, the
// directory's yes or no with its words. Nothing, with the reason in `error`, for anything else.
struct StatusAnswer {
    bool ok = false;
    std::string message;
};
std::optional<StatusAnswer> parseStatus(std::string_view json, std::string* error);

// The stations in the directory's own format (the members this program reads).
std::string toJSON(const std::vector<DirectoryStation>& stations);

} // namespace snq::station_directory_json
