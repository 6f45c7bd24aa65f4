// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/StationDirectoryClient.h"

#include "browser/StationDirectoryJSON.h"
#include "platform/core/Log.h"

namespace snq {
namespace {

// Builds the settings every request of one client shares. The timeouts apply to each server in
// turn, so a call that goes through three unresponsive servers at the default 10000 ms can block
// for about 30 seconds.
HttpFetch::Options fetchOptions(const StationDirectoryClient::Options& o) {
    HttpFetch::Options f;
    f.protocols = "http,https";
    f.redirectProtocols = "http,https";
    f.maxRedirects = 3;
    f.timeout = o.timeout;
    f.connectTimeout = o.connectTimeout;
    f.maxBytes = o.maxBytes;
    f.refuseAnnouncedSize = true;
    f.userAgent = o.userAgent;
    f.noProxy = "127.0.0.1,localhost";
    f.failOnHttpError = true;
    f.decodeContent = true;
    // Only the pointer is copied: the flag must outlive the client, and one flag cancels the
    // requests of all threads using that client.
    f.cancel = o.cancel;
    return f;
}

// The directory answers JSON; a page of HTML from a captive portal or a proxy is said as such.
bool looksLikeHTML(const HttpFetch::Result& r) {
    // The match is a substring, so "text/html; charset=utf-8" and "application/xhtml+xml" both
    // count.
    if (r.contentType.find("html") != std::string::npos)
        return true;
    // JSON cannot begin with '<', so the first character that is not blank settles it whatever the
    // content type says. An empty or blank body is not called HTML here; it goes on to the JSON
    // parser, which gives its own reason.
    std::size_t i = r.body.find_first_not_of(" \t\r\n");
    return i != std::string::npos && r.body[i] == '<';
}

} // namespace

// fetch_ is built from options_, not from the moved-from parameter. This depends on options_ being
// declared before fetch_ in the class, because members are initialised in declaration order.
StationDirectoryClient::StationDirectoryClient(Options options)
    : options_(std::move(options)), fetch_(fetchOptions(options_)) {}

std::vector<std::string> StationDirectoryClient::servers() {
    {
        std::lock_guard lock(mutex_);
        if (servers_)
            return *servers_;
    }
    // Resolved without the lock: DNS blocks. Two threads may both resolve; the first kept wins.
    std::vector<std::string> found =
        options_.servers ? options_.servers() : std::vector<std::string>{};
    // The list is checked again because another thread may have stored one meanwhile. Once stored
    // it is not replaced, which keeps the indices returned by request() and held in preferred_
    // meaningful. An empty result is not stored, so the next call resolves again.
    std::lock_guard lock(mutex_);
    if (!servers_ && !found.empty())
        servers_ = std::move(found);
    return servers_ ? *servers_ : std::vector<std::string>{};
}

// Walks a private copy of the server list, so no lock is held while a download blocks. `accept`
// both judges and stores the answer: returning false with `why` filled sends the request on to the
// next server, so it may run several times in one call and should change the caller's result only
// when it returns true.
std::optional<std::size_t> StationDirectoryClient::request(
    const std::string& path,
    const std::function<bool(const HttpFetch::Result&, std::string& why)>& accept,
    std::string& errors) {
    const std::vector<std::string> list = servers();
    if (list.empty()) {
        errors = "no server of the station directory was found";
        return std::nullopt;
    }
    std::size_t first;
    {
        std::lock_guard lock(mutex_);
        // The remainder keeps the starting point inside the list whatever preferred_ holds.
        first = preferred_ % list.size();
    }
    for (std::size_t n = 0; n < list.size(); ++n) {
        // Wraps round so that each server is tried once: with three servers and first = 2 the
        // order is 2, 0, 1.
        const std::size_t i = (first + n) % list.size();
        const HttpFetch::Result result = fetch_.get(list[i] + path);
        std::string why;
        // Cancelling ends the whole call, since the other servers share the same flag. The reasons
        // gathered so far are replaced, and preferred_ stays as it was.
        if (result.outcome == HttpFetch::Outcome::Cancelled) {
            errors = "cancelled";
            return std::nullopt;
        }
        if (!result.ok()) {
            why = result.error.empty() ? "no answer" : result.error;
        } else if (looksLikeHTML(result)) {
            why = "the server answered with a web page, not the directory's data";
        } else if (accept(result, why)) {
            std::lock_guard lock(mutex_);
            preferred_ = i;
            return i;
        }
        log::warning("station directory server %s: %s", list[i].c_str(), why.c_str());
        if (!errors.empty())
            errors += "; ";
        errors += list[i] + ": " + why;
    }
    return std::nullopt;
}

StationDirectoryClient::SearchResult
StationDirectoryClient::search(const StationSearchQuery& query) {
    SearchResult out;
    auto accept = [&](const HttpFetch::Result& r, std::string& why) {
        auto list = station_directory_json::parseStations(r.body, &why);
        if (!list)
            return false;
        out.stations.clear();
        // The query's own test is applied again to what the server sent. Stations dropped here are
        // not counted as skipped: of 50 entries with 2 unusable and 5 not accepted, 43 remain and
        // skipped is 2.
        for (DirectoryStation& s : list->stations)
            if (query.accepts(s))
                out.stations.push_back(std::move(s));
        out.skipped = list->skipped;
        return true;
    };
    if (auto i = request("/json/stations/search?" + query.queryString(), accept, out.error)) {
        out.ok = true;
        // The index still fits this second copy of the list, because a list that is not empty
        // stays the same once stored.
        out.server = servers()[*i];
    }
    return out;
}

StationDirectoryClient::SearchResult StationDirectoryClient::station(const std::string& uuid) {
    SearchResult out;
    // Checked before the id is joined to the request path, so a malformed id causes no network
    // traffic.
    if (!station_directory_json::isUsableUUID(uuid)) {
        out.error = "\"" + uuid + "\" is not a station id of the directory";
        return out;
    }
    auto accept = [&](const HttpFetch::Result& r, std::string& why) {
        auto list = station_directory_json::parseStations(r.body, &why);
        if (!list)
            return false;
        out.stations = std::move(list->stations);
        out.skipped = list->skipped;
        return true;
    };
    if (auto i = request("/json/stations/byuuid?uuids=" + uuid, accept, out.error)) {
        out.ok = true;
        out.server = servers()[*i];
        // An empty array is a valid answer, so request() stops at that server and does not ask the
        // others. It is turned into a failure only here, with `server` still naming who answered.
        if (out.stations.empty()) {
            out.ok = false;
            out.error = "the directory has no usable station " + uuid;
        }
    }
    return out;
}

StationDirectoryClient::StatusResult StationDirectoryClient::status(const std::string& call,
                                                                    const std::string& uuid) {
    StatusResult out;
    if (!station_directory_json::isUsableUUID(uuid)) {
        out.message = "\"" + uuid + "\" is not a station id of the directory";
        return out;
    }
    // A refusal ("ok": false, a vote too soon) is an answer all the same: no other server is
    // asked.
    auto accept = [&](const HttpFetch::Result& r, std::string& why) {
        const auto answer = station_directory_json::parseStatus(r.body, &why);
        if (!answer)
            return false;
        out.ok = answer->ok;
        out.message = answer->message;
        return true;
    };
    // Kept apart from out.message so that the failures of earlier servers do not mix with the
    // message of the one that finally answered.
    std::string errors;
    if (!request(call + uuid, accept, errors))
        out.message = errors;
    return out;
}

StationDirectoryClient::StatusResult StationDirectoryClient::countClick(const std::string& uuid) {
    return status("/json/url/", uuid);
}

StationDirectoryClient::StatusResult StationDirectoryClient::vote(const std::string& uuid) {
    return status("/json/vote/", uuid);
}

} // namespace snq
