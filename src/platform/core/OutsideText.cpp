// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/OutsideText.h"

#include <glib.h>

#include <cstdint>

namespace snq {

namespace {

// Windows-1252 0x80-0x9F; the five codes it leaves undefined keep their Latin-1 meaning.
constexpr char16_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes one code point of at most 0xFFFF as one, two or three bytes; 0x20AC becomes E2 82 AC.
void appendUTF8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace

bool isValidUTF8(std::string_view bytes) {
    // GLib also rejects embedded zero bytes here, so a text containing one counts as invalid.
    return g_utf8_validate_len(bytes.data(), bytes.size(), nullptr);
}

std::string utf8FromOutside(std::string_view bytes) {
    // The choice covers the whole text: one invalid byte makes every byte be read as a single
    // character.
    if (isValidUTF8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (unsigned char b : bytes) {
        // Bytes outside this range equal their code points, so 0xE9 is written as C3 A9.
        if (b >= 0x80 && b < 0xA0)
            appendUTF8(out, kWindows1252[b - 0x80]);
        else
            appendUTF8(out, b);
    }
    return out;
}

} // namespace snq
