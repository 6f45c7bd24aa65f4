// SPDX-License-Identifier: GPL-3.0-or-later
// Fetches a station's calendar for a subscription: "webcal://" becomes "https://" ("http://"
// for 127.0.0.1 and localhost only, where nothing leaves the machine); https addresses (and
// http ones of those two hosts) are taken as they are. At most 10 s, 5 MiB and 5 redirects,
// which stay on http(s). The caller's thread waits; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace snq::CalendarFetch {

inline constexpr long kTimeoutSeconds = 10;
inline constexpr std::size_t kMaxBytes = 5 << 20;
inline constexpr long kMaxRedirects = 5;

// The address to fetch for a subscription address; nullopt (and `error`) when it is none.
std::optional<std::string> httpAddress(std::string_view address, std::string* error);

// The body of a successful answer (status 200); nullopt and `error` (in words) otherwise.
std::optional<std::string> fetch(std::string_view address, std::string* error);

} // namespace snq::CalendarFetch
