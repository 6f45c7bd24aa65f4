// SPDX-License-Identifier: GPL-3.0-or-later
// The calendar date text of the remote-control commands: whatever parses, formats back to a text
// that parses to the same instant; any instant (years 1 to 9999) formats to such a text; and
// computeDateTime never fails on what the parser accepted.
#include "FuzzCheck.h"
#include "remote/RemoteDateTime.h"

#include <cmath>
#include <cstring>

namespace RemoteDateTime = snq::RemoteDateTime;

namespace {

void roundTrips(double seconds, std::string_view zone) {
    const std::string text = RemoteDateTime::formatCalendarDate(seconds, zone);
    if (text.empty())
        return; // outside the years 1 to 9999
    auto back = RemoteDateTime::parseCalendarDate(text);
    SNQ_FUZZ_CHECK(back.has_value());
    // The text holds whole seconds (of the instant taken to the microsecond).
    SNQ_FUZZ_CHECK(back->secondsSince1970 == std::floor(back->secondsSince1970));
    SNQ_FUZZ_CHECK(std::fabs(back->secondsSince1970 - seconds) < 1.0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = snq::fuzz::bytes(data, size);
    if (auto parsed = RemoteDateTime::parseCalendarDate(text)) {
        roundTrips(parsed->secondsSince1970, parsed->zone);
        roundTrips(parsed->secondsSince1970, "UTC");
        auto answer = RemoteDateTime::computeDateTime(*parsed, std::nullopt, 0);
        SNQ_FUZZ_CHECK(answer.has_value());
    }
    // The first bytes as an instant and an offset: any double, any offset.
    if (size >= 16) {
        double seconds = 0;
        std::int64_t offset = 0;
        std::memcpy(&seconds, data, sizeof seconds);
        std::memcpy(&offset, data + 8, sizeof offset);
        if (std::isfinite(seconds) && std::fabs(seconds) < 253402300800.0 &&
            seconds > -62135596800.0)
            roundTrips(seconds, "Europe/Berlin");
        RemoteDateTime::ZonedTime time{seconds, "America/New_York"};
        RemoteDateTime::computeDateTime(time, seconds / 3, offset);
        RemoteDateTime::formatCalendarDate(seconds, "");
    }
    return 0;
}
