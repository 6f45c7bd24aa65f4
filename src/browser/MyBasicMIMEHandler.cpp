// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/MyBasicMIMEHandler.h"

#include "support/MRWFStringExtensions.h"
#include "platform/net/HttpFetch.h"

#include <array>

namespace snq {
namespace {

// The array size must match the number of entries: a spare slot would be an empty view, which
// listed() would match against an empty MIME type.
constexpr std::array<std::string_view, 14> kRealTypes = {
    "audio/x-pn-realaudio", "application/smil",     "application/x-pn-realmedia",
    "image/vnd.rn-realpix", "text/vnd.rn-realtext", "application/vnd.rn-realmedia",
    "audio/x-mpegurl",      "audio/mpegurl",        "audio/x-mpeg-url",
    "audio/mpeg-url",       "audio/x-m3u",          "audio/m3u",
    "audio/x-scpls",        "audio/scpls"};
// Some entries contain capitals, such as "audio/X-QT", so a lower-cased type only matches them
// because listed() ignores case.
constexpr std::array<std::string_view, 7> kQuickTimeTypes = {
    "audio/mpeg", "audio/x-mpeg",        "audio/X-QT",
    "video/X-QT", "audio/mpeg4-generic", "application/x-quicktimeplayer",
    "audio/X-QDM"};
constexpr std::array<std::string_view, 8> kWindowsTypes = {
    "video/x-ms-asf", "video/x-ms-wm",  "audio/x-ms-wma", "video/x-ms-wmp",
    "video/x-ms-wmv", "video/x-ms-wmx", "audio/x-ms-wax", "video/x-ms-wvx"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view lowerType) {
    for (std::string_view t : list)
        if (isEqualIgnoringCase(t, lowerType))
            return true;
    return false;
}

constexpr std::size_t kMaxLinkFileBytes = 64 * 1024;

} // namespace

// The span points at a constant array with static storage, so callers may keep it for the life of
// the program.
std::span<const std::string_view> MyBasicMIMEHandler::realMIMETypes() {
    return kRealTypes;
}
std::span<const std::string_view> MyBasicMIMEHandler::quickTimeMIMETypes() {
    return kQuickTimeTypes;
}
std::span<const std::string_view> MyBasicMIMEHandler::windowsMediaMIMETypes() {
    return kWindowsTypes;
}

std::optional<MediaKind> MyBasicMIMEHandler::resourceKindForMIMEType(std::string_view mimeType) {
    // Without a ';', find() returns npos and substr() keeps the whole string. " Audio/MPEG ; x=1"
    // is cut to " Audio/MPEG ", trimmed to "Audio/MPEG" and lower-cased to "audio/mpeg", which is
    // a QuickTime type.
    std::string_view bare = mimeType.substr(0, mimeType.find(';'));
    while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t'))
        bare.remove_suffix(1);
    while (!bare.empty() && (bare.front() == ' ' || bare.front() == '\t'))
        bare.remove_prefix(1);
    const std::string type = lowercaseString(bare);
    // Whole types are compared, not prefixes: "audio/mpegurl" is found here, while "audio/mpeg"
    // falls through to the QuickTime list. No type is in two lists, so the order of the three
    // tests does not affect the result.
    if (listed(kRealTypes, type))
        return MediaKind::RealMedia;
    if (listed(kQuickTimeTypes, type))
        return MediaKind::QuickTime;
    if (listed(kWindowsTypes, type))
        return MediaKind::WindowsMedia;
    return std::nullopt;
}

std::string MyBasicMIMEHandler::htmlForResource(MediaKind kind, std::string_view address,
                                                const NavigationPolicy& policy,
                                                const LinkFetcher& fetchLink) {
    switch (kind) {
    case MediaKind::WindowsMedia:
        return HTMLMediaHelper::htmlForWindowsSrc(address);
    case MediaKind::RealMedia:
        // The lower-cased copy serves only this test, because isLive365Playlist() expects lower
        // case. The page gets the address as received, since paths and queries can be
        // case-sensitive.
        if (policy.isLive365Playlist(lowercaseString(address)))
            return HTMLMediaHelper::embedHtmlForLive365RealPlayerSrc(address);
        return HTMLMediaHelper::htmlForRealPlayerSrc(address);
    case MediaKind::QuickTime:
        return HTMLMediaHelper::htmlForQuickTimeResource(
            address, [&](std::string_view a) -> std::optional<std::string> {
                // Calling an empty std::function would throw, so a caller that passes no fetcher
                // gets the same result as a failed fetch.
                return fetchLink ? fetchLink(a) : std::nullopt;
            });
    }
    return {};
}

std::optional<std::string> MyBasicMIMEHandler::fetchLinkFile(std::string_view address,
                                                             long timeoutSeconds) {
    HttpFetch::Options options;
    // Only the web: a link file's address must not make us read local files or other schemes.
    options.protocols = options.redirectProtocols = "http,https";
    options.maxRedirects = 5;
    options.timeout = std::chrono::seconds(timeoutSeconds);
    options.maxBytes = kMaxLinkFileBytes;
    HttpFetch::Result result = HttpFetch(std::move(options)).get(std::string(address));
    if (!result.ok())
        return std::nullopt;
    // The body is a member of a local object, so without the move it would be copied.
    return std::move(result.body);
}

} // namespace snq
