// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/VersionNumber.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace snq {
namespace {

// Reads dotted version text into a list of numbers and orders two such lists. `parse` cuts off one
// part at each dot and gives up at the first bad one; the comparison then works on the numbers
// alone and pads the shorter list with zeros.
constexpr std::size_t kMaxParts = 16;
constexpr std::uint64_t kMaxPart = std::uint64_t(std::numeric_limits<std::int64_t>::max());

} // namespace

std::optional<VersionNumber> VersionNumber::parse(std::string_view text) {
    std::vector<std::uint64_t> parts;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        // Tested before the part is stored, so 16 parts pass and a 17th fails. In "2." the text
        // left after the dot is empty and fails here.
        if (part.empty() || parts.size() == kMaxParts ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // The part is known to be digits only, so an error from from_chars means a number too
        // large for 64 bits.
        if (ec != std::errc() || end != part.data() + part.size() || value > kMaxPart)
            return std::nullopt;
        parts.push_back(value);
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return VersionNumber(std::move(parts));
}

std::strong_ordering VersionNumber::operator<=>(const VersionNumber& other) const {
    const std::size_t n = std::max(parts_.size(), other.parts_.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t a = i < parts_.size() ? parts_[i] : 0;
        const std::uint64_t b = i < other.parts_.size() ? other.parts_[i] : 0;
        if (a != b)
            return a <=> b;
    }
    return std::strong_ordering::equal;
}

} // namespace snq
