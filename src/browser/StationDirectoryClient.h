// SPDX-License-Identifier: GPL-3.0-or-later
// The station directory's HTTP API as it asks its clients to use it: the search
// (/json/stations/search with the filters, broken stations hidden, paged), a station by id
// (/json/stations/byuuid), the click count of every play (/json/url/<uuid>) and the vote
// (/json/vote/<uuid>). Each call goes to the server that answered last, and on a refused
// connection, a time-out, an HTTP error, or an answer that is not the directory's JSON, to the
// next one, until one answers or all have failed; the reasons are kept for the message. Every
// download is an HttpFetch with its limits and the program's User-Agent.
// Calls block: make them on a worker. One instance may serve several threads.
#pragma once

#include "browser/DirectoryStation.h"
#include "browser/StationSearchQuery.h"
#include "platform/net/HttpFetch.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace snq {

class StationDirectoryClient {
  public:
    struct Options {
        // The servers to try, asked for at the first call (DNS may be slow); an empty list
        // is "no station directory server was found".
        std::function<std::vector<std::string>()> servers;
        std::string userAgent = "Sonquill";
        std::chrono::milliseconds timeout{10000}; // per server and call
        std::chrono::milliseconds connectTimeout{4000};
        std::size_t maxBytes = 32 * 1024 * 1024; // a longer answer is refused
        const std::atomic<bool>* cancel = nullptr;
    };

    struct SearchResult {
        bool ok = false;
        std::vector<DirectoryStation> stations;
        std::size_t skipped = 0; // unusable entries of the answer
        std::string server;      // the one that answered
        std::string error;       // why no server answered, one reason per server
    };

    struct StatusResult {
        bool ok = false;
        std::string message; // the directory's message, or why it failed
    };

    explicit StationDirectoryClient(Options options);

    SearchResult search(const StationSearchQuery& query);
    // The station of that id, looked up in the directory.
    SearchResult station(const std::string& uuid);
    // Counts a play of the station (the directory asks for it on every play).
    StatusResult countClick(const std::string& uuid);
    StatusResult vote(const std::string& uuid);

    // The servers as resolved (resolving them when that has not been done yet).
    std::vector<std::string> servers();

  private:
    // Tries each server, starting with the one that answered last, until `accept` takes an
    // answer (true) or every server failed; gives the index of the server that answered.
    std::optional<std::size_t>
    request(const std::string& path,
            const std::function<bool(const HttpFetch::Result&, std::string& why)>& accept,
            std::string& errors);

    StatusResult status(const std::string& call, const std::string& uuid);

    Options options_;
    HttpFetch fetch_;
    std::mutex mutex_; // guards the two fields below; never held across a request
    std::optional<std::vector<std::string>> servers_;
    std::size_t preferred_ = 0; // the server that answered last
};

} // namespace snq
