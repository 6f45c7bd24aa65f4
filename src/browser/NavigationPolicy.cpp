// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/NavigationPolicy.h"

#include "support/MRWFStringExtensions.h"
#include "platform/core/Log.h"
#include "platform/core/Resources.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace snq {
namespace {

// Unlike std::isspace, this does not depend on the locale and accepts negative char values, which
// occur in non-ASCII text.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The result is a view into the caller's characters and must not outlive them.
std::string_view strip(std::string_view s) {
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

NavigationPolicy::Hosts NavigationPolicy::parseHosts(std::string_view text) {
    Hosts hosts;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        std::string_view l = strip(line);
        if (l.empty() || l.front() == '#')
            continue;
        std::istringstream words{std::string(l)};
        std::string keyword, host;
        words >> keyword >> host;
        if (host.empty())
            continue;
        // decide() and isLive365Playlist() compare against lower-cased addresses, so a host kept
        // with capitals would never match.
        host = lowercaseString(host);
        if (keyword == "banner")
            hosts.bannerHosts.push_back(host);
        else if (keyword == "adserver")
            hosts.adServerHosts.push_back(host);
        else if (keyword == "live365")
            hosts.live365Hosts.push_back(host);
        else
            log::warning("AdHosts.txt: unknown keyword \"%s\" skipped", keyword.c_str());
    }
    return hosts;
}

// A file that cannot be opened gives empty host lists, so rules 4 to 6 then match nothing.
NavigationPolicy::Hosts NavigationPolicy::readHosts(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parseHosts(text.str());
}

// The local static is initialised on the first call, and by one thread only even if several arrive
// together. Later edits to the file take effect only after a restart.
const NavigationPolicy& NavigationPolicy::standard() {
    static const NavigationPolicy policy = [] {
        auto file = resources::resource("AdHosts.txt");
        if (!file)
            log::warning("AdHosts.txt not found: no advertising hosts are blocked");
        return NavigationPolicy(file ? readHosts(*file) : Hosts{});
    }();
    return policy;
}

std::string NavigationPolicy::live365PlaylistPrefix(std::string_view host) {
    return "http://" + std::string(host) + "/cgi-bin/play.pls?";
}

bool NavigationPolicy::isLive365Playlist(std::string_view lowerUrl) const {
    for (const std::string& host : hosts_.live365Hosts)
        if (lowerUrl.starts_with(live365PlaylistPrefix(host)))
            return true;
    return false;
}

// The first matching rule wins, so the order of the tests is part of the policy: an address on an
// ad server host is dropped by rule 5 and never reaches the media test of rule 8. The rule number
// is returned along with the answer.
NavigationPolicy::Decision NavigationPolicy::decide(std::string_view url,
                                                    const MediaEmbeddingSettings& media) const {
    if (url.empty())
        return {Action::Use, Effect::None, 1, {}};
    const std::string l = lowercaseString(url);
    if (l.starts_with("mailto:"))
        return {Action::Ignore, Effect::OpenExternally, 2, {}};
    // Only the exact address matches; "about:blank#x" goes on to the later rules.
    if (l == "about:blank")
        return {Action::Ignore, Effect::None, 3, {}};
    for (const std::string& host : hosts_.bannerHosts)
        if (l.starts_with("http://" + host + "/stations/banners"))
            return {Action::Ignore, Effect::None, 4, {}};
    for (const std::string& host : hosts_.adServerHosts)
        if (l.starts_with("http://" + host))
            return {Action::Ignore, Effect::None, 5, {}};
    // Both strings may stand anywhere in the address, in either order and under any scheme, unlike
    // the prefix tests of rules 4 and 5.
    for (const std::string& host : hosts_.live365Hosts)
        if (l.find(host) != std::string::npos && l.find("popupad") != std::string::npos)
            return {Action::Ignore, Effect::None, 6, {}};
    if (l.starts_with("webcal://"))
        return {Action::Ignore, Effect::OpenWebCal, 7, {}};
    if (auto kind = HTMLMediaHelper::mediaKindForURL(l, media))
        return {Action::Ignore, Effect::Embed, 8, kind};
    return {Action::Use, Effect::None, 9, {}};
}

std::string NavigationPolicy::trimTypedAddress(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = text.find('\n', start);
        // Stripping each line also removes the '\r' of a "\r\n" line end. " ab \r\n cd " becomes
        // "abcd", while a space inside a line, as in "a b", is kept.
        out += strip(
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }
    return out;
}

namespace {

bool isHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

// "host.name", "127.0.0.1:8080", "localhost:8000/live", "radio.example.org/x?y": a host with a
// dot or a port (or "localhost"), then a path, a query or nothing. "mailto:x", "about:blank",
// "nonsense:/x" and a lone word are not.
bool looksLikeHostWithoutScheme(std::string_view address) {
    std::size_t end = 0;
    while (end < address.size() && isHostCharacter(address[end]))
        ++end;
    const std::string_view host = address.substr(0, end);
    if (host.empty() || host.front() == '.' || host.front() == '-')
        return false;
    bool port = false;
    if (end < address.size() && address[end] == ':') {
        std::size_t digits = end + 1;
        while (digits < address.size() && address[digits] >= '0' && address[digits] <= '9')
            ++digits;
        // digits - end - 1 is the number of port digits: 4 for ":8080". "mailto:x" is rejected
        // here because no digit follows the colon.
        if (digits == end + 1 || digits - end - 1 > 5)
            return false;
        port = true;
        // Moving past the port lets the next test look at the character after it, so
        // "localhost:8000/live" is judged by its '/'.
        end = digits;
    }
    if (end < address.size() && address[end] != '/' && address[end] != '?' && address[end] != '#')
        return false;
    // The lone word "radio" fails here, but "radio:8000" passes because of its port.
    return port || host.find('.') != std::string_view::npos || isEqualIgnoringCase(host, "localhost");
}

} // namespace

std::string NavigationPolicy::addressToLoad(std::string_view address) {
    if (hasPrefixIgnoringCase(address, "www.") ||
        (address.find("://") == std::string_view::npos && looksLikeHostWithoutScheme(address)))
        return "http://" + std::string(address);
    return std::string(address);
}

} // namespace snq
