// SPDX-License-Identifier: GPL-3.0-or-later
// The update service's description of the newest version, a JSON object:
//   {"version": "2.2.340", "notes": "...", "download": "https://...", "page": "https://..."}
// All four members are texts and must be there; other members are ignored. The version must be
// a version number and both addresses web addresses: the description comes from outside and its
// addresses are opened in the user's browser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace snq {

struct VersionDescription {
    std::string version;
    std::string notes;
    std::string download; // the new version's download address
    std::string page;     // the product page

    // Nothing, with the reason in `error`, for anything but a valid description.
    static std::optional<VersionDescription> parse(std::string_view json, std::string* error);
};

} // namespace snq
