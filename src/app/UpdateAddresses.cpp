// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/UpdateAddresses.h"

#include "platform/core/GLibPtr.h"

#include <glib.h>

#include <algorithm>

#include <memory>
#include <optional>
#include <string>

namespace snq::update_addresses {
namespace {

struct Parsed {
    std::string scheme; // lower case
    std::string host;   // lower case
};

// Nothing for a relative or malformed address, or one without a host.
std::optional<Parsed> parse(std::string_view address) {
    // Blanks and control characters (NUL included) are not part of an address, though the
    // parser lets some through.
    if (std::any_of(address.begin(), address.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
        return std::nullopt;
    const std::string text(address);
    const GUriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri || g_uri_get_host(uri.get()) == nullptr || *g_uri_get_host(uri.get()) == '\0')
        return std::nullopt;
    const GCharPtr scheme(g_ascii_strdown(g_uri_get_scheme(uri.get()), -1));
    const GCharPtr host(g_ascii_strdown(g_uri_get_host(uri.get()), -1));
    return Parsed{scheme.get(), host.get()};
}

} // namespace

bool isWebAddress(std::string_view address) {
    const auto parsed = parse(address);
    return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

bool isServiceAddress(std::string_view address) {
    const auto parsed = parse(address);
    if (!parsed)
        return false;
    if (parsed->scheme == "https")
        return true;
    return parsed->scheme == "http" && (parsed->host == "127.0.0.1" || parsed->host == "localhost");
}

} // namespace snq::update_addresses
