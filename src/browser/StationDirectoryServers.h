// SPDX-License-Identifier: GPL-3.0-or-later
// The API servers of the station directory, from the user default StationDirectoryURL:
// - one or more http(s) addresses (separated by spaces or commas): those servers, in that order
//   (a private mirror, or the local server of the tests; no name is looked up);
// - a DNS name (the public directory's, by default): the targets of its SRV record
//   "_api._tcp.<name>", or when there are none, the A and AAAA records of "all.api.<name>"
//   turned back into host names; shuffled, so clients spread over the servers as the directory
//   asks, each as "https://<host>".
// Blocks on DNS: call it on a worker, never on the main loop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

class StationDirectoryServers {
  public:
    // The server addresses for a value of the preference; empty when there is none (a bad
    // value, a name that does not resolve).
    static std::vector<std::string> resolve(std::string_view preference);

    // The addresses given directly in the preference (empty when it is a DNS name, or when
    // one of them is not an http or https address).
    static std::vector<std::string> explicitServers(std::string_view preference);

    struct SrvTarget {
        std::uint16_t priority = 0;
        std::uint16_t weight = 0;
        std::uint16_t port = 0;
        std::string host;
        bool operator==(const SrvTarget&) const = default;
    };
    // The SRV records of a DNS answer (the message res_query gives); a damaged answer gives
    // what was read before the damage.
    static std::vector<SrvTarget> parseSrvAnswer(const unsigned char* answer, std::size_t size);
    // "https://host" (":port" unless 443) for each target whose host name is a plain DNS name.
    static std::vector<std::string> addressesOf(const std::vector<SrvTarget>& targets);
};

} // namespace snq
