// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/scheduling/CalendarFetch.h"

#include "extensions/MRWFStringExtensions.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace snq::CalendarFetch {

namespace {

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Download {
    std::string body;
    bool tooLarge = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* download = static_cast<Download*>(user);
    const std::size_t bytes = size * count;
    if (download->body.size() + bytes > kMaxBytes) {
        download->tooLarge = true;
        return 0; // ends the transfer
    }
    download->body.append(data, bytes);
    return bytes;
}

// "scheme://host[:port]/..." -> host, lower case, without brackets.
std::string hostOf(std::string_view address) {
    const std::size_t begin = address.find("://");
    if (begin == std::string_view::npos)
        return {};
    std::string_view rest = address.substr(begin + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[')
        return lowercaseString(rest.substr(1, rest.find(']') - 1));
    return lowercaseString(rest.substr(0, rest.find(':')));
}

bool isLocal(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost";
}

} // namespace

std::optional<std::string> httpAddress(std::string_view address, std::string* error) {
    const std::string_view trimmed = stringByTrimmingWhitespace(address);
    const std::string host = hostOf(trimmed);
    if (host.empty()) {
        *error = "\"" + std::string(trimmed) + "\" is not a calendar address";
        return std::nullopt;
    }
    const std::size_t schemeEnd = trimmed.find("://");
    const std::string scheme = lowercaseString(trimmed.substr(0, schemeEnd));
    const std::string rest(trimmed.substr(schemeEnd));
    if (scheme == "webcal")
        return (isLocal(host) ? "http" : "https") + rest;
    if (scheme == "https" || (scheme == "http" && isLocal(host)))
        return scheme + rest;
    *error = "\"" + std::string(trimmed) + "\" is not a webcal or https address";
    return std::nullopt;
}

std::optional<std::string> fetch(std::string_view address, std::string* error) {
    std::optional<std::string> url = httpAddress(address, error);
    if (!url)
        return std::nullopt;
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        *error = "the download could not be prepared";
        return std::nullopt;
    }
    Download download;
    const bool local = isLocal(hostOf(*url));
    char message[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url->c_str());
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, local ? "http,https" : "https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, local ? "http,https" : "https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBytes));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &download);
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Sonquill calendar subscription");
    const CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (download.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        *error = "the calendar at " + *url + " is larger than 5 MiB";
        return std::nullopt;
    }
    if (code == CURLE_TOO_MANY_REDIRECTS) {
        *error = "the calendar at " + *url + " redirects more than 5 times";
        return std::nullopt;
    }
    if (code != CURLE_OK) {
        *error = "the calendar at " + *url + " could not be fetched: " +
                 (*message != '\0' ? std::string(message) : curl_easy_strerror(code));
        return std::nullopt;
    }
    if (status != 200) {
        *error = "the calendar at " + *url + " could not be fetched: the server answered " +
                 std::to_string(status);
        return std::nullopt;
    }
    return std::move(download.body);
}

} // namespace snq::CalendarFetch
