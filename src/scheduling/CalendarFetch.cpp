// SPDX-License-Identifier: GPL-3.0-or-later
#include "scheduling/CalendarFetch.h"

#include "support/MRWFStringExtensions.h"
#include "platform/net/HttpFetch.h"

namespace snq::CalendarFetch {

namespace {

// "scheme://host[:port]/..." -> host, lower case, without brackets.
std::string hostOf(std::string_view address) {
    // An address without "://" gives an empty host, which httpAddress() reports as no calendar
    // address.
    const std::size_t begin = address.find("://");
    if (begin == std::string_view::npos)
        return {};
    std::string_view rest = address.substr(begin + 3);
    // The cut at the path, query or fragment comes before the search for "@", so an "@" further on
    // in the address is not taken for the end of a user name.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    // An IPv6 host is cut at its bracket, since it holds colons itself: "[::1]:8080" gives "::1".
    if (!rest.empty() && rest.front() == '[')
        return lowercaseString(rest.substr(1, rest.find(']') - 1));
    return lowercaseString(rest.substr(0, rest.find(':')));
}

// Compares exactly, so the host must come from hostOf(), which has put it in lower case.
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
    // Always found here: hostOf() gives a host only when "://" is present.
    const std::size_t schemeEnd = trimmed.find("://");
    const std::string scheme = lowercaseString(trimmed.substr(0, schemeEnd));
    // Keeps the "://", so a new scheme can be put straight in front. Only the scheme changes;
    // port, path and letter case stay as given.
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
    // Decided on the converted address. For any other host the redirects are held to https too, so
    // a download that began encrypted cannot go on over http.
    const bool local = isLocal(hostOf(*url));
    HttpFetch::Options options;
    options.protocols = options.redirectProtocols = local ? "http,https" : "https";
    options.maxRedirects = kMaxRedirects;
    options.timeout = std::chrono::seconds(kTimeoutSeconds);
    options.maxBytes = kMaxBytes;
    options.refuseAnnouncedSize = true;
    options.userAgent = "Sonquill calendar subscription";
    options.failOnHttpError = false; // the status is told in the error below
    HttpFetch::Result result = HttpFetch(std::move(options)).get(*url);
    switch (result.outcome) {
    case HttpFetch::Outcome::Ok:
        break;
    case HttpFetch::Outcome::NotStarted:
        *error = "the download could not be prepared";
        return std::nullopt;
    // The limits in this message and the next are written out as words; change them together with
    // kMaxBytes and kMaxRedirects.
    case HttpFetch::Outcome::TooLarge:
        *error = "the calendar at " + *url + " is larger than 5 MiB";
        return std::nullopt;
    case HttpFetch::Outcome::TooManyRedirects:
        *error = "the calendar at " + *url + " redirects more than 5 times";
        return std::nullopt;
    default:
        *error = "the calendar at " + *url + " could not be fetched: " + result.error;
        return std::nullopt;
    }
    // Any other status is a failure, even another 2xx such as 204, which has no calendar to give.
    if (result.status != 200) {
        *error = "the calendar at " + *url + " could not be fetched: the server answered " +
                 std::to_string(result.status);
        return std::nullopt;
    }
    return std::move(result.body);
}

} // namespace snq::CalendarFetch
