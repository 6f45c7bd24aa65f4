// SPDX-License-Identifier: GPL-3.0-or-later
// The browser's navigation policy: the nine rules, in order, that decide whether a navigation
// proceeds ("use") or is dropped ("ignore"), and what the window does besides (hand a "mailto:"
// address to the mail program, a "webcal://" address to the scheduler, or embed a stream). The
// advertising and banner hosts of rules 4 to 6 come from the resource list "AdHosts.txt".
// Also the clean-up of a typed address. Plain logic, no GUI; main thread.
#pragma once

#include "browser/HTMLMediaHelper.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

class NavigationPolicy {
  public:
    // The host lists of rules 4 to 6 (lower-cased host names).
    struct Hosts {
        std::vector<std::string> bannerHosts;   // rule 4: http://HOST/stations/banners
        std::vector<std::string> adServerHosts; // rule 5: http://HOST
        std::vector<std::string> live365Hosts;  // rule 6 and the Live365 playlist prefix
    };

    enum class Action { Use, Ignore };
    // What the window does besides answering.
    enum class Effect { None, OpenExternally, OpenWebCal, Embed };

    struct Decision {
        Action action = Action::Use;
        Effect effect = Effect::None;
        int rule = 9;                  // the rule that decided (1-9)
        std::optional<MediaKind> kind; // Embed: the media kind
        bool operator==(const Decision&) const = default;
    };

    NavigationPolicy() = default;
    explicit NavigationPolicy(Hosts hosts) : hosts_(std::move(hosts)) {}

    // The policy with the hosts of the installed "AdHosts.txt" (read once per process; no hosts
    // when it is missing).
    static const NavigationPolicy& standard();
    // Parses the host list's text; unknown keywords are skipped.
    static Hosts parseHosts(std::string_view text);
    static Hosts readHosts(const std::filesystem::path& file);

    const Hosts& hosts() const { return hosts_; }

    // The decision for a navigation to `url` (absolute, as received; empty when the request has
    // no address).
    Decision decide(std::string_view url, const MediaEmbeddingSettings& media) const;

    // The Live365 playlist-script prefix of a host: "http://HOST/cgi-bin/play.pls?".
    static std::string live365PlaylistPrefix(std::string_view host);
    // True when the lower-cased address is a Live365 playlist-script address.
    bool isLive365Playlist(std::string_view lowerUrl) const;

    // Typing an address: every line stripped of white space at both ends and the lines joined
    // with nothing between them (an address pasted across lines becomes one).
    static std::string trimTypedAddress(std::string_view text);
    // connectURLAsString's rule: an address beginning with "www." (any case) gets "http://", and
    // so does one typed without a scheme that names a host ("example.org", "127.0.0.1:8080",
    // "localhost:8000/live"). Anything else is loaded as it stands.
    static std::string addressToLoad(std::string_view address);

  private:
    Hosts hosts_;
};

} // namespace snq
