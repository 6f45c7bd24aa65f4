// SPDX-License-Identifier: GPL-3.0-or-later
// Local (wall-clock) time texts, as the user's time zone writes them at that instant: the names
// of recording folders and files, and the times windows show. Any thread.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace snq {

// `when` in the local time zone, in strftime's `pattern` (at most 255 bytes of output).
inline std::string formatLocalTime(std::chrono::system_clock::time_point when,
                                   const char* pattern) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char buffer[256];
    const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &local);
    return std::string(buffer, n);
}

} // namespace snq
