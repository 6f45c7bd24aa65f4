// SPDX-License-Identifier: GPL-3.0-or-later
// The media handlers: resources that arrive with one of the registered stream or playlist MIME
// types are not shown; an embedding page for their address is loaded in their frame instead.
// RealMedia and playlist types go to the RealPlayer page (Live365 playlist-script addresses get
// the two small controls), QuickTime types to the QuickTime page (a ".qtl" link file is fetched
// a second time and its src= target loaded in a hidden frame), Windows Media types to the
// Windows Media page. The web view asks resourceKindForMIMEType() in its response decision and
// htmlForResource() for the page. Plain logic, no GUI.
#pragma once

#include "browser/HTMLMediaHelper.h"
#include "browser/NavigationPolicy.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace snq {

class MyBasicMIMEHandler {
  public:
    // The registered MIME types, in registration order: RealPlayer's, QuickTime's and Windows
    // Media's.
    static std::span<const std::string_view> realMIMETypes();
    static std::span<const std::string_view> quickTimeMIMETypes();
    static std::span<const std::string_view> windowsMediaMIMETypes();

    // The handler a response of this MIME type goes to (parameters after ";" and the case of the
    // type do not count), or none when the resource is shown as usual.
    static std::optional<MediaKind> resourceKindForMIMEType(std::string_view mimeType);

    // The document's title while the handler stands in for it.
    static constexpr std::string_view kTitle = "Sonquill";

    // Fetches a QuickTime link file's text: nothing when it cannot be had.
    using LinkFetcher = std::function<std::optional<std::string>(std::string_view address)>;

    // What replaces a resource of `kind` at `address` (as received). `fetchLink` is only asked
    // for QuickTime link files; it runs on the caller's thread.
    static std::string htmlForResource(MediaKind kind, std::string_view address,
                                       const NavigationPolicy& policy,
                                       const LinkFetcher& fetchLink);

    // The blocking second fetch of a link file over http(s): at most 64 KiB, a few redirects,
    // `timeoutSeconds` in all. Run it off the main thread.
    static std::optional<std::string> fetchLinkFile(std::string_view address,
                                                    long timeoutSeconds = 10);
};

} // namespace snq
