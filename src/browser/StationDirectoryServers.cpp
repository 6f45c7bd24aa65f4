// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/StationDirectoryServers.h"

#include "browser/StationDirectoryJSON.h"
#include "platform/core/Log.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>

namespace snq {
namespace {

// A host name from DNS goes into an address: letters, digits, hyphens and dots only.
bool isPlainHostName(std::string_view host) {
    // The empty test must come first, since front() needs a character. 253 is the longest a DNS
    // name can be in text form.
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-')
        return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.';
    });
}

std::vector<std::string> splitList(std::string_view text) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == ' ' || c == ',' || c == '\t' || c == '\n') {
            // A run of separators yields no empty entries: "a, b" gives "a" and "b". The clear()
            // that follows brings the moved-from string back to a known state.
            if (!current.empty())
                parts.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        parts.push_back(std::move(current));
    return parts;
}

void shuffle(std::vector<std::string>& list) {
    std::random_device seed;
    std::shuffle(list.begin(), list.end(), std::mt19937(seed()));
}

// The resolver's per-thread state, closed when it goes.
class ResolverState {
  public:
    // ok_ records whether the state was set up, so the destructor closes only one that was opened.
    // Copying is deleted because two copies would close the same state.
    ResolverState() { ok_ = res_ninit(&state_) == 0; }
    ~ResolverState() {
        if (ok_)
            res_nclose(&state_);
    }
    ResolverState(const ResolverState&) = delete;
    ResolverState& operator=(const ResolverState&) = delete;
    bool ok() const { return ok_; }
    res_state get() { return &state_; }

  private:
    // res_state is a pointer typedef, so the structure itself has to be named by its tag here.
    struct __res_state state_ {};
    bool ok_ = false;
};

std::vector<std::string> srvServers(const std::string& name) {
    ResolverState state;
    if (!state.ok())
        return {};
    std::vector<unsigned char> answer(8192);
    const int size = res_nquery(state.get(), ("_api._tcp." + name).c_str(), ns_c_in, ns_t_srv,
                                answer.data(), int(answer.size()));
    // A failed lookup and a name without such a record both end here as an empty list, which makes
    // resolve() try the other way.
    if (size <= 0)
        return {};
    return StationDirectoryServers::addressesOf(
        StationDirectoryServers::parseSrvAnswer(answer.data(), std::size_t(size)));
}

// Looks up all addresses behind "all.api.<name>" and turns each back into a host name. The set
// merges a host that has several addresses, such as one IPv4 and one IPv6.
std::vector<std::string> reverseResolvedServers(const std::string& name) {
    addrinfo hints{};
    // Without a socket type, getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    if (getaddrinfo(("all.api." + name).c_str(), "443", &hints, &raw) != 0)
        return {};
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(raw, freeaddrinfo);
    std::set<std::string> hosts;
    for (addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        char host[NI_MAXHOST];
        // NI_NAMEREQD makes an address without a name fail, where the call would otherwise give
        // the number as text. Such addresses are left out.
        if (getnameinfo(a->ai_addr, a->ai_addrlen, host, sizeof host, nullptr, 0, NI_NAMEREQD) ==
                0 &&
            isPlainHostName(host))
            hosts.insert(host);
    }
    std::vector<std::string> servers;
    for (const std::string& host : hosts)
        servers.push_back("https://" + host);
    return servers;
}

} // namespace

std::vector<std::string> StationDirectoryServers::explicitServers(std::string_view preference) {
    std::vector<std::string> servers = splitList(preference);
    if (servers.empty())
        return {};
    for (std::string& s : servers) {
        // One unusable entry voids the whole list; it is not just dropped.
        if (!station_directory_json::isWebAddress(s))
            return {};
        while (s.size() > 8 && s.back() == '/')
            s.pop_back();
    }
    return servers;
}

std::vector<std::string> StationDirectoryServers::resolve(std::string_view preference) {
    // "://" anywhere marks the text as a list of web addresses, used in the order given and
    // without DNS. Anything else is taken as one DNS name.
    if (preference.find("://") != std::string_view::npos)
        return explicitServers(preference);
    std::string name(preference);
    // Spaces and the root dot at the end go first, so " radio.example. " becomes "radio.example"
    // before the check.
    while (!name.empty() && (name.back() == ' ' || name.back() == '.'))
        name.pop_back();
    while (!name.empty() && name.front() == ' ')
        name.erase(0, 1);
    if (!isPlainHostName(name)) {
        log::warning("the station directory's address \"%s\" is neither a DNS name nor a web "
                     "address",
                     std::string(preference).c_str());
        return {};
    }
    std::vector<std::string> servers = srvServers(name);
    if (servers.empty())
        servers = reverseResolvedServers(name);
    // The order is random, so a client that starts at the front of the list does not always begin
    // with the same server.
    shuffle(servers);
    return servers;
}

std::vector<StationDirectoryServers::SrvTarget>
StationDirectoryServers::parseSrvAnswer(const unsigned char* answer, std::size_t size) {
    std::vector<SrvTarget> targets;
    ns_msg message;
    if (answer == nullptr || ns_initparse(answer, int(size), &message) != 0)
        return targets;
    const int count = ns_msg_count(message, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr record;
        // A record that cannot be parsed ends the loop and the targets read so far are kept;
        // records of other types, such as a CNAME, are merely passed over.
        if (ns_parserr(&message, ns_s_an, i, &record) != 0)
            break;
        // The data holds three 16-bit fields and then the target name, which takes at least one
        // byte: 6 + 1 = 7. Shorter data would be read past its end below.
        if (ns_rr_type(record) != ns_t_srv || ns_rr_rdlen(record) < 7)
            continue;
        const unsigned char* data = ns_rr_rdata(record);
        SrvTarget t;
        // The fields are in network byte order, which ns_get16 converts: the bytes 01 BB give port
        // 443.
        t.priority = ns_get16(data);
        t.weight = ns_get16(data + 2);
        t.port = ns_get16(data + 4);
        char host[NS_MAXDNAME];
        // The bounds of the whole message are passed because a compressed name may point back to
        // an earlier part of it.
        if (ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), data + 6, host,
                               sizeof host) < 0)
            continue;
        t.host = host;
        targets.push_back(std::move(t));
    }
    return targets;
}

std::vector<std::string>
StationDirectoryServers::addressesOf(const std::vector<SrvTarget>& targets) {
    std::vector<std::string> servers;
    for (const SrvTarget& t : targets) {
        std::string host = t.host;
        while (!host.empty() && host.back() == '.')
            host.pop_back();
        // A target of just "." is empty after the trimming and is refused here; in an SRV record
        // it means that the service is not offered.
        if (!isPlainHostName(host) || t.port == 0)
            continue;
        std::string address = "https://" + host;
        if (t.port != 443)
            address += ":" + std::to_string(t.port);
        if (std::find(servers.begin(), servers.end(), address) == servers.end())
            servers.push_back(std::move(address));
    }
    return servers;
}

} // namespace snq
