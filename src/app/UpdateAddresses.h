// SPDX-License-Identifier: GPL-3.0-or-later
// Which addresses the update check may use. The update service's answer is outside input: only
// web addresses from it are opened, and the service itself is asked over https alone, except on
// this machine (127.0.0.1, localhost), where plain http is allowed.
#pragma once

#include <string_view>

namespace snq::update_addresses {

// An absolute http or https address with a host (scheme in any capitalisation).
bool isWebAddress(std::string_view address);

// An https address with a host, or an http address whose host is 127.0.0.1 or localhost.
bool isServiceAddress(std::string_view address);

} // namespace snq::update_addresses
