// SPDX-License-Identifier: GPL-3.0-or-later
// A version as the update service and the program write it: decimal numbers separated by "."
// ("2.2.340", "3.0"). Versions compare numerically part by part; a missing part counts as 0, so
// 2.2 and 2.2.0 are the same version and 2.10 is newer than 2.9.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace snq {

class VersionNumber {
  public:
    // Nothing for anything but digits separated by single dots: no blanks, signs, letters
    // ("2.x", "2.2b1"), empty parts ("2..2", "2."), more than 16 parts or a part above 2^63.
    static std::optional<VersionNumber> parse(std::string_view text);

    const std::vector<std::uint64_t>& parts() const { return parts_; }

    std::strong_ordering operator<=>(const VersionNumber& other) const;
    bool operator==(const VersionNumber& other) const {
        return (*this <=> other) == std::strong_ordering::equal;
    }

  private:
    explicit VersionNumber(std::vector<std::uint64_t> parts) : parts_(std::move(parts)) {}

    std::vector<std::uint64_t> parts_;
};

} // namespace snq
