// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/player/StreamTitle.h"

#include "platform/core/GLibPtr.h"

#include <glib.h>

#include <array>

namespace snq {
namespace {

// Control characters (newlines, tabs) become spaces, runs of spaces one space, and the ends are
// trimmed; the text is valid UTF-8 here.
std::string oneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool space = u < 0x20 || u == 0x7f || c == ' ';
        if (space) {
            if (!out.empty() && out.back() != ' ')
                out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// At most `max` bytes, cut where a character begins.
std::string cutAtCharacter(std::string text, std::size_t max) {
    if (text.size() <= max)
        return text;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

// The title without what follows it in a whole ICY block ("...';StreamUrl='...';"), without
// a "StreamTitle='" that came along, and without enclosing quotes.
std::string_view withoutIcyFields(std::string_view text) {
    constexpr std::string_view kKey = "StreamTitle='";
    if (const auto at = text.find(kKey); at != std::string_view::npos)
        text.remove_prefix(at + kKey.size());
    for (std::string_view tail : {"';", "StreamUrl=", "StreamURL=", "streamurl="}) {
        if (const auto at = text.find(tail); at != std::string_view::npos)
            text = text.substr(0, at);
    }
    while (!text.empty() && (text.back() == '\'' || text.back() == ';' || text.back() == ' '))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == '\'' || text.front() == ' '))
        text.remove_prefix(1);
    return text;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return std::string(text);
}

} // namespace

std::string StreamTitle::toUtf8(std::string text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text;
    const GCharPtr converted(g_convert(text.data(), static_cast<gssize>(text.size()), "UTF-8",
                                       "ISO-8859-1", nullptr, nullptr, nullptr));
    return converted ? std::string(converted.get()) : std::string();
}

StreamTitle StreamTitle::parse(std::string_view raw) {
    // A title of kilobytes is cut before any work on it; the cut is made again on the cleaned
    // text, at a character boundary.
    std::string text = toUtf8(std::string(raw.substr(0, 4 * kMaxBytes)));
    text = cutAtCharacter(oneLine(withoutIcyFields(oneLine(text))), kMaxBytes);
    StreamTitle result;
    // Placeholders some stations send between songs.
    if (text.empty() || text == "-" || text == "- " || text == "' '")
        return result;
    result.text = text;
    static constexpr std::array<std::string_view, 3> kSeparators = {" - ", " \u2013 ", " \u2014 "};
    for (std::string_view separator : kSeparators) {
        const auto at = text.find(separator);
        if (at == std::string::npos)
            continue;
        std::string artist = trimmed(std::string_view(text).substr(0, at));
        std::string title = trimmed(std::string_view(text).substr(at + separator.size()));
        if (!artist.empty() && !title.empty()) {
            result.artist = std::move(artist);
            result.title = std::move(title);
            return result;
        }
    }
    // "Artist -" or "- Title": the part that is there is the title.
    std::string bare = text;
    while (!bare.empty() && (bare.back() == '-' || bare.back() == ' '))
        bare.pop_back();
    std::size_t lead = 0;
    while (lead < bare.size() && (bare[lead] == '-' || bare[lead] == ' '))
        ++lead;
    result.title = bare.substr(lead);
    if (result.title.empty())
        return StreamTitle{};
    result.text = result.title;
    return result;
}

} // namespace snq
