// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/FindStationsCommand.h"

#include "browser/StationDirectoryClient.h"
#include "browser/StationDirectoryServers.h"
#include "platform/core/Defaults.h"
#include "platform/core/PreferenceKeys.h"

#include <charconv>
#include <string>
#include <string_view>

namespace snq {
namespace {

// The initial value of StationDirectoryURL (the program registers it with the other presets).
constexpr const char* kPublicDirectory = "radio-browser.info";

// Reads a whole decimal number between `low` and `high`, both included. `value` is written only on
// success, so a refused word leaves the query's default in place.
bool parseCount(std::string_view text, int low, int high, int& value) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Parsing stops at the first character that is not a digit, so the end must be checked too:
    // "64k" yields 64 with `end` at the "k" and is refused. Empty text and numbers too large for
    // an int fail through `ec`.
    if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high)
        return false;
    value = v;
    return true;
}

} // namespace

// Checks every word before it reads a preference or contacts the directory, so a malformed call
// returns 2 without any search. A key given twice keeps its last value.
int runFindStationsCommand(int argc, const char* const argv[], std::FILE* out, std::FILE* err) {
    StationSearchQuery query;
    query.limit = 100;
    for (int i = 0; i < argc; ++i) {
        std::string_view word = argv[i];
        // A key that is the last word has no value and is refused here, which keeps the
        // `argv[++i]` below in range.
        if (!word.starts_with("--") || i + 1 >= argc) {
            std::fprintf(err, "sonquill-remote: findStations: expected --KEY VALUE, not \"%s\"\n",
                         argv[i]);
            return 2;
        }
        const std::string_view key = word.substr(2);
        // The value is taken as it stands, even when it starts with dashes: `--name --tag`
        // searches for the name "--tag".
        const std::string value = argv[++i];
        bool ok = true;
        if (key == "name")
            query.name = value;
        else if (key == "tag")
            query.tag = value;
        else if (key == "countrycode")
            query.countryCode = value;
        else if (key == "language")
            query.language = value;
        else if (key == "codec")
            query.codec = value;
        else if (key == "minbitrate")
            ok = parseCount(value, 0, 100000, query.minBitrate);
        else if (key == "limit")
            ok = parseCount(value, 1, 10000, query.limit);
        else if (key == "offset")
            ok = parseCount(value, 0, 1000000, query.offset);
        else if (key == "https") {
            // Only the exact lower-case words pass; "True" or "1" ends in the error below.
            ok = value == "true" || value == "false";
            query.httpsOnly = value == "true";
        } else if (key == "order") {
            if (value == "votes")
                query.order = StationSearchQuery::Order::Votes;
            else if (value == "clicks")
                query.order = StationSearchQuery::Order::Clicks;
            else if (value == "name")
                query.order = StationSearchQuery::Order::Name;
            else
                ok = false;
        } else {
            std::fprintf(err, "sonquill-remote: findStations: unknown key --%s\n",
                         std::string(key).c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(err, "sonquill-remote: findStations: --%s does not take \"%s\"\n",
                         std::string(key).c_str(), value.c_str());
            return 2;
        }
    }

    Defaults& defaults = Defaults::shared();
    const auto enabled = defaults.objectForKey(prefkey::kStationDirectoryEnabled);
    // Only a stored boolean false turns the directory off; a missing value or one of another type
    // counts as on.
    if (enabled && enabled->is<bool>() && !*enabled->get<bool>()) {
        std::fprintf(err, "sonquill-remote: findStations: the station directory is turned off "
                          "(StationDirectoryEnabled)\n");
        return 3;
    }
    const auto address = defaults.objectForKey(prefkey::kStationDirectoryURL);
    const std::string preference =
        address && address->is<std::string>() ? *address->get<std::string>() : kPublicDirectory;
    StationDirectoryClient::Options options;
    // The lambda holds its own copy of the preference, so it does not depend on this function's
    // locals when the client calls it.
    options.servers = [preference] { return StationDirectoryServers::resolve(preference); };
    options.userAgent = "sonquill-remote";
    StationDirectoryClient client(std::move(options));
    const auto result = client.search(query);
    if (!result.ok) {
        std::fprintf(err, "sonquill-remote: findStations: %s\n", result.error.c_str());
        return 3;
    }
    // The texts have no control characters (the client leaves such stations out), so a tab
    // and a newline always separate fields and stations.
    for (const DirectoryStation& s : result.stations)
        std::fprintf(out, "%s\t%s\t%s\n", s.name.c_str(), s.streamURL.c_str(), s.uuid.c_str());
    // Output may sit in the stdio buffer, so a write error such as a full disk can first show at
    // the flush; 3 then tells a script the list may be incomplete. A search that finds nothing
    // prints nothing and still returns 0.
    return std::fflush(out) == 0 ? 0 : 3;
}

} // namespace snq
