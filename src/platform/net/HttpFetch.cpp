// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/net/HttpFetch.h"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>

namespace snq {
namespace {

// Fetches one address with a libcurl easy handle and turns what happened into a Result. get() sets
// the options and blocks in curl_easy_perform, which calls onData for the pieces of the body and
// onProgress for the cancel flag. The Transfer they share records why onData ended a transfer,
// because libcurl reports those ends with one and the same write error. So get() looks at these
// flags before it falls back on outcomeOf.
struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// One transfer while libcurl runs it, on the fetching thread.
struct Transfer {
    CURL* curl = nullptr;
    const HttpFetch::Options* options = nullptr;
    const HttpFetch::Watcher* watcher = nullptr;
    std::string body;
    bool stopped = false;  // the watcher ended it
    bool tooLarge = false; // the body went past the limit
    bool failed = false;   // the watcher threw

    // The text belongs to the curl handle and is null when the server sent no type, so it is
    // copied into a string here.
    std::string contentType() const {
        char* type = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
        return type != nullptr ? type : "";
    }
};

// A C callback: nothing may leave it by exception.
std::size_t onData(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    try {
        t->body.append(data, bytes);
        // The watcher comes before the limit: with maxBytes 1000, a body of 900 and a new piece of
        // 200, it sees 1100 bytes and can still end the fetch as Stopped. If it returns true, the
        // check below makes it TooLarge. Exactly 1000 bytes pass.
        if (*t->watcher && !(*t->watcher)(t->body, t->contentType())) {
            t->stopped = true;
            return 0; // ends the transfer with a write error
        }
    } catch (const std::exception&) {
        // Running out of memory in the append lands here too, not just an exception from the
        // watcher.
        t->failed = true;
        return 0;
    }
    if (t->body.size() > t->options->maxBytes) {
        t->tooLarge = true;
        t->body.clear();
        return 0;
    }
    return bytes;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    // A nonzero return makes libcurl end with CURLE_ABORTED_BY_CALLBACK, which outcomeOf maps to
    // Cancelled. Relaxed order is enough, as no other data is read on the strength of the flag.
    return cancel->load(std::memory_order_relaxed) ? 1 : 0;
}

HttpFetch::Outcome outcomeOf(CURLcode code) {
    switch (code) {
    case CURLE_OK:
        return HttpFetch::Outcome::Ok;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return HttpFetch::Outcome::Refused;
    case CURLE_TOO_MANY_REDIRECTS:
        return HttpFetch::Outcome::TooManyRedirects;
    case CURLE_FILESIZE_EXCEEDED:
        return HttpFetch::Outcome::TooLarge;
    case CURLE_HTTP_RETURNED_ERROR:
        return HttpFetch::Outcome::HttpError;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpFetch::Outcome::TimedOut;
    case CURLE_ABORTED_BY_CALLBACK:
        return HttpFetch::Outcome::Cancelled;
    default:
        return HttpFetch::Outcome::Failed;
    }
}

} // namespace

void HttpFetch::initialize() {
    static std::once_flag once;
    // Threads that arrive during the first call wait until the set-up is done.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpFetch::Result HttpFetch::get(const std::string& address, const Watcher& watcher) const {
    initialize();
    Result result;
    result.effectiveAddress = address;
    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    if (!curl) {
        result.outcome = Outcome::NotStarted;
        result.error = "cannot start a transfer";
        return result;
    }
    CURL* c = curl.get();
    Transfer t;
    t.curl = c;
    t.options = &options_;
    t.watcher = &watcher;
    // Zeroed so that an empty buffer after the transfer means libcurl wrote no text of its own.
    char errorBuffer[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, options_.protocols.c_str());
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, options_.redirectProtocols.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, options_.maxRedirects);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L); // other threads fetch too: no SIGALRM
    // curl_easy_setopt is variadic and converts nothing, so the argument must have the exact type
    // the option expects: long here, curl_off_t for the size limit below.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    if (options_.connectTimeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options_.connectTimeout.count()));
    if (!options_.userAgent.empty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, options_.userAgent.c_str());
    if (!options_.noProxy.empty())
        curl_easy_setopt(c, CURLOPT_NOPROXY, options_.noProxy.c_str());
    if (options_.failOnHttpError)
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    if (options_.decodeContent)
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    // This acts on the size the server announces; the count in onData still covers an answer that
    // announces none.
    if (options_.refuseAnnouncedSize)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.maxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    if (options_.cancel != nullptr) {
        // libcurl calls no progress function unless NOPROGRESS is turned off.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, options_.cancel);
    }

    const CURLcode code = curl_easy_perform(c);
    char* effective = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        result.effectiveAddress = effective;
    result.contentType = t.contentType();
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);

    if (t.stopped) {
        result.outcome = Outcome::Stopped;
    } else if (t.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        result.outcome = Outcome::TooLarge;
        result.error = "the answer is larger than " + std::to_string(options_.maxBytes) + " bytes";
        // Returns before the body is moved, so a TooLarge result has an empty one.
        return result;
    } else {
        result.outcome = t.failed ? Outcome::Failed : outcomeOf(code);
        if (code != CURLE_OK)
            result.error = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
    }
    // Other failures keep what had arrived: a timeout halfway gives TimedOut with half the body.
    result.body = std::move(t.body);
    return result;
}

} // namespace snq
