// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/MRWFStringExtensions.h"
#include "platform/core/UserFolders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace snq {
namespace {

// Converts text between UTF-8 and UTF-16 and handles paths and names as plain strings, without
// touching the file system except through the home folder lookup. Text is held as UTF-8, and the
// conversions, the JSON quoting and the byte-limited cutting share decodeUtf8, so they agree on
// where a character ends and how bad input is replaced. The path functions build on each other:
// standardising expands the tilde, splits into components, filters them and joins them again. Case
// is folded for ASCII letters only.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point starting at text[i] and advances i. Invalid input yields U+FFFD and
// advances over the longest prefix that could have started a valid sequence (the "maximal
// subpart" rule), so one bad byte never swallows the valid text after it.
char32_t decodeUtf8(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int continuation = 0;
    char32_t cp = 0;
    // Narrowing this range rejects bad sequences at their second byte: E0 80 fails because 80 is
    // below A0, so no check of the finished code point is needed.
    unsigned char low = 0x80, high = 0xBF; // allowed range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        cp = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        ++i;
        return kReplacement;
    }
    ++i;
    for (int n = 0; n < continuation; ++n) {
        if (i >= text.size())
            return kReplacement;
        const unsigned char c = byte(i);
        // i still points at the refused byte, which is decoded afresh by the next call: C3 41
        // gives U+FFFD and then "A".
        if (c < low || c > high)
            return kReplacement;
        cp = (cp << 6) | (c & 0x3F);
        // Only the first continuation byte has a narrowed range; the later ones may be anything
        // from 80 to BF.
        low = 0x80;
        high = 0xBF;
        ++i;
    }
    return cp;
}

// The lead byte carries the top bits and each further byte six more: U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::u16string utf16FromUtf8(std::string_view text) {
    std::u16string out;
    // No UTF-8 sequence gives more units than it has bytes, so the byte count is enough and the
    // string does not grow again.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = decodeUtf8(text, i);
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::vector<std::uint8_t> unicharsAsData(std::string_view text) {
    const std::u16string units = utf16FromUtf8(text);
    std::vector<std::uint8_t> data(units.size() * sizeof(char16_t));
    if (!units.empty())
        std::memcpy(data.data(), units.data(), data.size()); // host byte order, as it is in memory
    return data;
}

// Counts with the same decoder as utf16FromUtf8 but builds nothing, so the result equals the size
// of unicharsAsData. An "a" followed by U+1F600 is three units, hence 6 bytes.
std::size_t unicharsLengthInBytes(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();)
        units += decodeUtf8(text, i) >= 0x10000 ? 2 : 1;
    return units * sizeof(char16_t);
}

std::string stringFromUnichars(const std::uint8_t* bytes, std::size_t size) {
    std::string out;
    const std::size_t count = size / sizeof(char16_t);
    const auto unit = [bytes](std::size_t k) {
        char16_t u;
        // memcpy is used because the bytes need not be aligned for char16_t.
        std::memcpy(&u, bytes + k * sizeof(char16_t), sizeof u);
        return u;
    };
    for (std::size_t k = 0; k < count; ++k) {
        const char16_t u = unit(k);
        // A high surrogate counts only with a low one right after it: D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200 = U+1F600. A surrogate without its partner becomes U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < count && unit(k + 1) >= 0xDC00 &&
            unit(k + 1) <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
            ++k;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, u);
        }
    }
    // A single byte left over at the end cannot form a unit and is shown as one U+FFFD.
    if (size % sizeof(char16_t) != 0)
        appendUtf8(out, kReplacement);
    return out;
}

std::string stringByQuotingJSON(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = decodeUtf8(text, i);
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // JSON forbids raw control characters in strings. U+2028 and U+2029 are allowed there,
            // but older JavaScript treats them as line ends, so they are escaped too.
            if (cp < 0x20 || cp == 0x2028 || cp == 0x2029) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(cp));
                out += escaped;
            } else {
                appendUtf8(out, cp);
            }
        }
    }
    return out + "\"";
}

std::string stringByExpandingTildeInPath(std::string_view path) {
    if (path.empty() || path.front() != '~')
        return std::string(path);
    // For "~guest/x" the slash is at 6 and the user is the five characters after the tilde; for
    // "~" or "~/x" the user is empty.
    const std::size_t slash = path.find('/');
    const std::string_view user =
        path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
    std::string home = homeFolderOf(user);
    if (home.empty())
        return std::string(path); // unknown user: left as written
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    if (slash == std::string_view::npos)
        return home;
    return stringByAppendingPathComponent(home, path.substr(slash + 1));
}

// Empty pieces are skipped, so "/a//b/" gives "/", "a" and "b". The root is a component of its
// own, which lets pathWithComponents tell absolute paths from relative ones.
std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> components;
    if (!path.empty() && path.front() == '/')
        components.emplace_back("/");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            components.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

std::string pathWithComponents(const std::vector<std::string>& components) {
    std::string path;
    for (const std::string& component : components) {
        if (component.empty())
            continue;
        // A "/" counts only while the path is still empty; later ones add nothing.
        if (component == "/") {
            if (path.empty())
                path.push_back('/');
            continue;
        }
        path = stringByAppendingPathComponent(path, component);
    }
    return path;
}

// Exactly one separator ends up between the parts: "/a/" and "/b" give "/a/b". The root keeps its
// slash, and an empty path yields the component without a leading one, so it stays relative.
std::string stringByAppendingPathComponent(std::string_view path, std::string_view component) {
    while (!component.empty() && component.front() == '/')
        component.remove_prefix(1);
    std::string out(path);
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    if (component.empty())
        return out;
    if (!out.empty() && out.back() != '/')
        out += '/';
    out += component;
    return out;
}

std::string stringByStandardizingPath(std::string_view path) {
    const std::string expanded = stringByExpandingTildeInPath(path);
    if (expanded.empty())
        return expanded;
    std::vector<std::string> kept;
    for (std::string& component : pathComponents(expanded)) {
        // Only "." is dropped: "/a/./b/" becomes "/a/b", while ".." stays in the result as
        // written.
        if (component != ".")
            kept.push_back(std::move(component));
    }
    std::string standard = pathWithComponents(kept);
    return standard.empty() ? std::string(".") : standard; // "." and "./" name the current folder
}

namespace {

// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 sequences stay intact and the locale
// plays no part.
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string lowercaseString(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), asciiLower);
    return out;
}

bool isEqualIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

bool hasPrefixIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           isEqualIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool hasSuffixIgnoringCase(std::string_view text, std::string_view suffix) {
    // The size test comes first because the unsigned subtraction below would wrap for a suffix
    // longer than the text.
    return text.size() >= suffix.size() &&
           isEqualIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string stringByCleaningName(std::string_view text, std::string_view placeholder) {
    std::string name;
    name.reserve(text.size());
    for (char c : text) {
        // A newline or tab would become part of a folder name; NUL would cut the path short.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
        if (c != ':' && c != '/')
            name.push_back(c);
    }
    // The names become folders below the download folder: "." or ".." (any run of dots) would
    // name the folder itself or climb out of it, and nothing at all would collapse the folder
    // level. Such a name counts as not given.
    bool onlyDots = std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; });
    if (onlyDots)
        return std::string(placeholder);
    return name;
}

std::string stringByTruncatingToBytes(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return std::string(text);
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t next = i;
        decodeUtf8(text, next);
        // A character that would cross the limit is left out whole: "a" followed by a two-byte
        // character, cut to 2 bytes, leaves "a".
        if (next > maxBytes)
            break;
        end = i = next;
    }
    return std::string(text.substr(0, end));
}

std::string stringByShorteningName(std::string_view name, std::size_t maxBytes) {
    constexpr std::size_t kTagBytes = 9; // "~" and eight hex digits
    // The floor leaves at least seven bytes for the name beside the tag. It also means that the
    // result can exceed a limit below 16.
    maxBytes = std::max<std::size_t>(maxBytes, 16);
    if (name.size() <= maxBytes)
        return std::string(name);
    // Hashing the whole name keeps two long names with the same beginning apart after the cut, and
    // the same name gets the same tag each time.
    std::uint32_t hash = 2166136261u; // FNV-1a over the whole name
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    char tag[kTagBytes + 1];
    std::snprintf(tag, sizeof tag, "~%08x", static_cast<unsigned>(hash));
    // With a limit of 255, up to 246 bytes of the name remain before the nine of the tag.
    return stringByTruncatingToBytes(name, maxBytes - kTagBytes) + tag;
}

// The result is a view into the argument's characters, so it must not outlive them.
std::string_view stringByTrimmingWhitespace(std::string_view text) {
    constexpr std::string_view kWhitespace = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(kWhitespace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kWhitespace) - first + 1);
}

} // namespace snq
