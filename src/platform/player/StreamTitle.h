// SPDX-License-Identifier: GPL-3.0-or-later
// A station's stream title made usable: UTF-8 (Latin-1, which old servers send, converted),
// one line of at most kMaxBytes, the StreamUrl and other ICY fields that leak into it removed,
// and split into artist and title where it reads "Artist - Title". Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace snq {

struct StreamTitle {
    // A title longer than this (some stations send kilobytes) is cut at a character boundary.
    static constexpr std::size_t kMaxBytes = 512;

    std::string text;   // the whole title, cleaned; empty when the station sent none
    std::string artist; // empty unless the title reads "Artist - Title"
    std::string title;  // the song; the whole text when there is no artist

    bool empty() const { return text.empty(); }
    bool operator==(const StreamTitle&) const = default;

    static StreamTitle parse(std::string_view raw);

    // The text as UTF-8: valid UTF-8 stays as it is, anything else is read as Latin-1.
    static std::string toUtf8(std::string text);
};

} // namespace snq
