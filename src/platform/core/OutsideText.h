// SPDX-License-Identifier: GPL-3.0-or-later
// Text that comes from outside the program (station lists, stream titles, tags, calendars) made
// valid UTF-8 on the way in: what is UTF-8 stays as it is, anything else is read as
// Windows-1252 (Latin-1 with the printable characters of 0x80-0x9F), the encoding such files
// use when they are not UTF-8. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace snq {

// `bytes` as valid UTF-8 (unchanged when it already is).
std::string utf8FromOutside(std::string_view bytes);

// Whether `bytes` is valid UTF-8.
bool isValidUTF8(std::string_view bytes);

} // namespace snq
