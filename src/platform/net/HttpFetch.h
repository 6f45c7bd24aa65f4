// SPDX-License-Identifier: GPL-3.0-or-later
// One blocking HTTP(S) GET with libcurl and the limits every download of the program sets: the
// protocols allowed for the address and for where a redirect leads, a redirect count, timeouts,
// a byte limit on the body, a cancel flag. Gives the body, the final address, the content type,
// the HTTP status, and an outcome with a text in words when it failed. Runs on the caller's
// thread (any thread; never the main loop's, it blocks); an instance may serve several threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace snq {

class HttpFetch {
  public:
    struct Options {
        // libcurl protocol lists ("http,https", "https"): for the address, and for redirects.
        std::string protocols = "http,https";
        std::string redirectProtocols = "http,https";
        long maxRedirects = 5;
        std::chrono::milliseconds timeout{10000};    // the whole transfer
        std::chrono::milliseconds connectTimeout{0}; // 0: libcurl's own
        std::size_t maxBytes = 1024 * 1024;          // a longer body is TooLarge
        bool refuseAnnouncedSize = false; // a Content-Length above maxBytes ends it at once
        std::string userAgent;            // empty: none is sent
        std::string noProxy;              // hosts reached without a proxy ("127.0.0.1,localhost")
        bool failOnHttpError = true;      // a status of 400 or more is HttpError, without body
        bool decodeContent = false; // offer every encoding libcurl decodes; maxBytes counts decoded
        // Read during the transfer; set it from any thread to give up at once (Cancelled).
        const std::atomic<bool>* cancel = nullptr;
    };

    enum class Outcome {
        Ok,
        Stopped, // the watcher ended the transfer; what came so far is in `body`
        NotStarted,
        Refused, // a protocol not allowed, for the address or a redirect
        TooManyRedirects,
        TooLarge,
        HttpError,
        TimedOut,
        Cancelled,
        Failed, // anything else: no connection, a broken transfer...
    };

    struct Result {
        Outcome outcome = Outcome::Failed;
        std::string body;
        std::string effectiveAddress; // after redirects; the address asked for when none came
        std::string contentType;      // as sent, parameters included
        long status = 0;              // the last HTTP status, 0 when none came
        std::string error;            // in words; empty for Ok and Stopped

        bool ok() const { return outcome == Outcome::Ok; }
    };

    // Sees the body after each piece is added, with the content type, before the byte limit is
    // applied: false ends the transfer (Stopped). Runs on the fetching thread, inside libcurl.
    using Watcher = std::function<bool(std::string_view body, std::string_view contentType)>;

    explicit HttpFetch(Options options) : options_(std::move(options)) {}

    // libcurl's process-wide set-up; get() does it too. Call it early on the main thread where
    // other threads fetch later.
    static void initialize();

    Result get(const std::string& address, const Watcher& watcher = {}) const;

    const Options& options() const { return options_; }

  private:
    Options options_;
};

} // namespace snq
