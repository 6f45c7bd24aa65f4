// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/player/PlaylistResolver.h"

#include "platform/core/GLibPtr.h"
#include "platform/net/HttpFetch.h"
#include "platform/core/Log.h"

#include <algorithm>
#include <cctype>
#include <glib.h>
#include <map>
#include <utility>

namespace snq {
namespace {

// Reduces one address to an ordered list of stream addresses: resolve starts resolveInto, which
// fetches, classifies and parses a playlist and calls itself for entries that look like playlists
// too. fetch watches the transfer through a callback and ends it once the first bytes or the
// content type show a stream. detect weighs the text before the content type, and that before the
// extension; parse yields entries as written, which are made absolute only afterwards. The result
// and the list of seen addresses are shared by the whole recursion, so the entry limit and the
// duplicate check hold across nested playlists.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The size check keeps the index within `s`. The casts matter because std::tolower is undefined
// for the negative values a plain char can hold.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

bool containsNoCase(std::string_view s, std::string_view needle) {
    return lower(s).find(lower(needle)) != std::string::npos;
}

// Returns a view into the caller's storage, so that storage must outlive the result; callers that
// keep the text copy it into a std::string.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// The byte order mark goes first, since std::isspace does not count its bytes as space and would
// stop in front of them.
std::string_view skipBomAndSpace(std::string_view s) {
    if (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF")
        s.remove_prefix(3);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    return s;
}

// Lines of a text, whatever its line ends ("\n", "\r\n" or "\r").
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // Runs one step past the last character so that a final line without a line end is still
    // given. "\r\n" counts as two ends: "a\r\nb" yields "a", "" and "b", so callers have to
    // tolerate empty lines.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// Text rather than media: no NUL byte, and control characters only as white space.
bool looksLikeText(std::string_view head) {
    // Bytes from 0x80 up pass, so titles in UTF-8 or an older 8-bit encoding do not turn a
    // playlist into media. An empty head counts as text.
    for (unsigned char c : head.substr(0, 1024)) {
        if (c == 0 || (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f'))
            return false;
    }
    return true;
}

// Drops the parameters: "Audio/X-Scpls; charset=utf-8" becomes "audio/x-scpls". Without a ';' the
// substr takes the whole string.
std::string mimeType(std::string_view contentType) {
    return lower(trim(contentType.substr(0, contentType.find(';'))));
}

std::string decodeEntities(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        std::size_t semi = s.find(';', i);
        // A ';' that is missing or more than 10 characters away means a stray ampersand, which is
        // kept as it is; this preserves queries such as "?a=1&b=2".
        if (semi == std::string_view::npos || semi - i > 10) {
            out += s[i];
            continue;
        }
        std::string name = lower(s.substr(i + 1, semi - i - 1));
        static const std::map<std::string, char> named = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        if (auto it = named.find(name); it != named.end()) {
            out += it->second;
        } else if (name.size() > 1 && name[0] == '#') {
            // The name is lower-cased already, so "&#X26;" is read as hexadecimal as well.
            // "&#x26;" and "&#38;" both give 38, an ampersand.
            unsigned long code = name[1] == 'x' ? std::strtoul(name.c_str() + 2, nullptr, 16)
                                                : std::strtoul(name.c_str() + 1, nullptr, 10);
            // Zero, which strtoul also returns when there are no digits, and values beyond the
            // Unicode range leave the reference as written. So no NUL gets into an address this
            // way.
            if (code == 0 || code > 0x10FFFF) {
                out += s.substr(i, semi - i + 1);
                i = semi;
                continue;
            }
            char buf[8];
            // Does not terminate the buffer, hence the append by length.
            int n = g_unichar_to_utf8(static_cast<gunichar>(code), buf);
            out.append(buf, static_cast<std::size_t>(n));
        } else {
            out += s.substr(i, semi - i + 1);
        }
        // Moves to the ';', which the loop's own increment then steps over.
        i = semi;
    }
    return out;
}

// A forgiving reader of the tags of XML-like playlists: real asx and smil files are often not
// well-formed (upper-case tags, unquoted or single-quoted values, stray ampersands, unclosed
// elements). Calls `fn(name, attributes)` with lower-cased names for every start tag.
template <class Fn> void forEachTag(std::string_view text, Fn&& fn) {
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos) {
        if (text.compare(i, 4, "<!--") == 0) {
            std::size_t end = text.find("-->", i + 4);
            // An unclosed comment hides the rest of the text, so no more tags are reported.
            if (end == std::string_view::npos)
                return;
            i = end + 3;
            continue;
        }
        ++i;
        std::size_t nameStart = i;
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) ||
                                   text[i] == ':' || text[i] == '_' || text[i] == '-'))
            ++i;
        if (i == nameStart)
            continue; // "</x>", "<?x", "<!x" and stray "<"
        std::string name = lower(text.substr(nameStart, i - nameStart));
        std::map<std::string, std::string> attrs;
        // Each round reads one attribute. The end of the text closes the tag just as '>' does, so
        // a truncated tag is still reported with what it had.
        while (i < text.size() && text[i] != '>') {
            while (i < text.size() &&
                   (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == '/'))
                ++i;
            std::size_t keyStart = i;
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
                   text[i] != '=' && text[i] != '>' && text[i] != '/')
                ++i;
            std::string key = lower(text.substr(keyStart, i - keyStart));
            while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
                ++i;
            std::string value;
            if (i < text.size() && text[i] == '=') {
                ++i;
                while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
                    ++i;
                if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                    char quote = text[i++];
                    std::size_t end = text.find(quote, i);
                    // With the closing quote missing, the value takes the rest of the text. A '>'
                    // inside quotes does not end the tag, because the search looks for the quote
                    // alone.
                    if (end == std::string_view::npos)
                        end = text.size();
                    value = decodeEntities(text.substr(i, end - i));
                    i = std::min(end + 1, text.size());
                } else {
                    std::size_t start = i;
                    // A '/' does not end an unquoted value, since addresses are full of them; only
                    // a '/' right before '>' is taken off again below.
                    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
                           text[i] != '>')
                        ++i;
                    std::string_view raw = text.substr(start, i - start);
                    if (!raw.empty() && raw.back() == '/' && i < text.size() && text[i] == '>')
                        raw.remove_suffix(1); // <ref href=x/>
                    value = decodeEntities(raw);
                }
            }
            // The first value of a repeated attribute wins. A value without a name is dropped, and
            // one more character is stepped over.
            if (!key.empty() && !attrs.count(key))
                attrs.emplace(std::move(key), std::move(value));
            else if (key.empty() && i < text.size() && text[i] != '>')
                ++i;
        }
        fn(name, attrs);
    }
}

// Lines "<prefix><number>=<address>" (pls "File1=", ASF reference "Ref1="), by number.
std::vector<PlaylistResolver::Entry> numberedEntries(std::string_view text,
                                                     std::string_view prefix) {
    // "<prefix><n>=" and "Title<n>=" values by number.
    auto numbered = [&](std::string_view key) {
        std::vector<std::pair<long, std::string>> found;
        for (std::string_view line : lines(text)) {
            line = trim(line);
            if (!startsWithNoCase(line, key))
                continue;
            std::size_t eq = line.find('=');
            if (eq == std::string_view::npos)
                continue;
            // What stands between the key and '=' must be all digits: "File12=x" gives "12", while
            // "Filename=x" leaves "name" and is passed over.
            std::string number(trim(line.substr(key.size(), eq - key.size())));
            if (number.empty() || !std::all_of(number.begin(), number.end(), ::isdigit))
                continue;
            found.emplace_back(std::strtol(number.c_str(), nullptr, 10),
                               std::string(trim(line.substr(eq + 1))));
        }
        return found;
    };
    auto found = numbered(prefix);
    // Sorting by value puts File10 after File2, which a sort by text would not. Being stable, it
    // keeps entries with the same number in file order.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto titles = numbered("title");
    std::vector<PlaylistResolver::Entry> out;
    for (auto& [n, address] : found) {
        // A linear search that takes the first title with the entry's number; an entry without one
        // gets an empty title.
        auto title = std::find_if(titles.begin(), titles.end(),
                                  [n = n](const auto& t) { return t.first == n; });
        out.push_back({std::move(address), false, title != titles.end() ? title->second : ""});
    }
    return out;
}

// Compares exactly, so `mime` must come from mimeType, lower-cased and without parameters. Types
// that detect accepts for playlists, such as video/x-ms-asf, are not listed, so their bodies still
// get looked at.
bool isClearlyMedia(const std::string& mime) {
    static const char* const kMedia[] = {
        "audio/mpeg",      "audio/mp3",      "audio/aac",     "audio/aacp", "audio/ogg",
        "application/ogg", "audio/flac",     "audio/x-flac",  "audio/opus", "audio/webm",
        "audio/mp4",       "audio/x-wav",    "audio/wav",     "video/mp4",  "video/mp2t",
        "video/webm",      "audio/x-ms-wma", "video/x-ms-wmv"};
    return std::find(std::begin(kMedia), std::end(kMedia), mime) != std::end(kMedia);
}

} // namespace

struct PlaylistResolver::Fetched {
    // Also true when the look ended the transfer early; `body` then holds only a part, and
    // `format` says NotAPlaylist.
    bool ok = false;
    Format format = Format::NotAPlaylist;
    std::string body;
    // The base for the playlist's relative entries.
    std::string effectiveAddress;
    std::string error;
};

namespace {

// Equals the span looksLikeText examines, so a decision made during the transfer has that full
// span to go on.
constexpr std::size_t kSniffBytes = 1024;

// An address whose file name says it is sound needs no look before the decoder opens it.
bool namesMediaFile(std::string_view address) {
    // The query and fragment are cut off first, so "/a.mp3?next=b.pls" is judged by "mp3".
    std::string_view path = address.substr(0, address.find_first_of("?#"));
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return false;
    const std::string ext = lower(path.substr(dot + 1));
    for (const char* media :
         {"mp3", "ogg", "oga", "opus", "aac", "m4a", "flac", "wma", "asf", "mp4"}) {
        if (ext == media)
            return true;
    }
    return false;
}

} // namespace

bool PlaylistResolver::isStreamAddress(std::string_view address) {
    for (std::string_view scheme :
         {"http://", "https://", "mms://", "mmsh://", "mmst://", "rtsp://", "rtmp://"}) {
        if (startsWithNoCase(address, scheme) && address.size() > scheme.size())
            return true;
    }
    return false;
}

std::string PlaylistResolver::resolveReference(std::string_view base, std::string_view reference) {
    std::string b(base), r(trim(reference));
    // A control character (a NUL above all, which would cut the address short) makes the entry
    // no address at all; GLib's lenient parsing would pass it on to the player. The resolved
    // address is checked too: resolving decodes escapes in the host ("http://%127.0.0.1/").
    auto hasControl = [](std::string_view s) {
        return std::any_of(s.begin(), s.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        });
    };
    if (hasControl(r))
        return {};
    GError* error = nullptr;
    const GCharPtr resolved(g_uri_resolve_relative(b.empty() ? nullptr : b.c_str(), r.c_str(),
                                                   G_URI_FLAGS_NONE, &error));
    if (!resolved) {
        // The GError belongs to the caller and would leak if it were not cleared.
        g_clear_error(&error);
        return {};
    }
    if (hasControl(resolved.get()))
        return {};
    return resolved.get();
}

PlaylistResolver::Format PlaylistResolver::formatForExtension(std::string_view address) {
    std::string_view path = address.substr(0, address.find_first_of("?#"));
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return Format::NotAPlaylist;
    std::string ext = lower(path.substr(dot + 1));
    if (ext == "pls")
        return Format::Pls;
    // The extension cannot tell a list of addresses from an HLS playlist, so "m3u8" gives M3u as
    // well; detect refines that by looking at the text.
    if (ext == "m3u" || ext == "m3u8")
        return Format::M3u;
    if (ext == "asx" || ext == "wax" || ext == "wvx")
        return Format::Asx;
    if (ext == "ram" || ext == "rpm")
        return Format::Ram;
    if (ext == "smil" || ext == "smi")
        return Format::Smil;
    if (ext == "qtl")
        return Format::Qtl;
    return Format::NotAPlaylist;
}

PlaylistResolver::Format PlaylistResolver::detect(std::string_view address,
                                                  std::string_view contentType,
                                                  std::string_view head) {
    const std::string_view text = skipBomAndSpace(head);
    const bool isText = looksLikeText(head);
    auto m3uOrHls = [&] {
        // Media and master playlists of HTTP Live Streaming carry #EXT-X- tags; the decoder
        // reads those itself.
        return containsNoCase(head, "#EXT-X-") ? Format::Hls : Format::M3u;
    };

    // What the text says comes first: servers send playlists with all sorts of types.
    if (isText) {
        if (startsWithNoCase(text, "#EXTM3U"))
            return m3uOrHls();
        if (startsWithNoCase(text, "[playlist]"))
            return Format::Pls;
        if (startsWithNoCase(text, "[reference]"))
            return Format::AsfReference;
        if (startsWithNoCase(text, "<asx"))
            return Format::Asx;
        if (startsWithNoCase(text, "<smil"))
            return Format::Smil;
        if (startsWithNoCase(text, "<?quicktime"))
            return Format::Qtl;
        // An XML declaration or a comment may stand before the root element, so the root is
        // searched for anywhere in the head. When none is found, the type and the extension still
        // get their turn.
        if (startsWithNoCase(text, "<?xml") || startsWithNoCase(text, "<!--")) {
            if (containsNoCase(text, "<asx"))
                return Format::Asx;
            if (containsNoCase(text, "<smil"))
                return Format::Smil;
            if (containsNoCase(text, "<?quicktime") || containsNoCase(text, "<embed"))
                return Format::Qtl;
        }
    }
    // A binary body is no playlist, whatever its type or extension claims; several types below are
    // used for media as well.
    if (!isText)
        return Format::NotAPlaylist;

    const std::string mime = mimeType(contentType);
    if (mime == "audio/x-scpls" || mime == "audio/scpls")
        return Format::Pls;
    if (mime == "audio/x-mpegurl" || mime == "audio/mpegurl" || mime == "application/x-mpegurl" ||
        mime == "application/vnd.apple.mpegurl" || mime == "audio/x-m3u" || mime == "audio/m3u" ||
        mime == "audio/x-mpeg-url" || mime == "audio/mpeg-url")
        return m3uOrHls();
    if (mime == "video/x-ms-asf" || mime == "video/x-ms-asx" || mime == "video/x-ms-wax" ||
        mime == "audio/x-ms-wax" || mime == "video/x-ms-wvx")
        return Format::Asx;
    if (mime == "audio/x-pn-realaudio" || mime == "audio/vnd.rn-realaudio" ||
        mime == "audio/x-pn-realaudio-plugin")
        return Format::Ram;
    if (mime == "application/smil" || mime == "application/smil+xml")
        return Format::Smil;
    if (mime == "application/x-quicktimeplayer" || mime == "application/x-quicktime-media-link")
        return Format::Qtl;

    // Reached only when neither the text nor the type gave an answer.
    if (Format byName = formatForExtension(address); byName != Format::NotAPlaylist)
        return byName == Format::M3u ? m3uOrHls() : byName;

    // A bare list of addresses sent as plain text.
    if (mime.empty() || mime == "text/plain" || mime == "text/uri-list" ||
        mime == "application/octet-stream") {
        for (std::string_view line : lines(text)) {
            line = trim(line);
            if (line.empty() || line.front() == '#')
                continue;
            // The first line that is neither blank nor a comment decides alone; later lines are
            // not consulted.
            return isStreamAddress(line) ? Format::M3u : Format::NotAPlaylist;
        }
    }
    return Format::NotAPlaylist;
}

std::vector<PlaylistResolver::Entry> PlaylistResolver::parse(Format format, std::string_view text) {
    std::vector<Entry> out;
    switch (format) {
    case Format::NotAPlaylist:
    case Format::Hls:
        break;
    case Format::Pls:
        out = numberedEntries(text, "file");
        break;
    case Format::AsfReference:
        // Windows Media servers name their http streaming "http" in these files; it is MMS
        // over HTTP.
        out = numberedEntries(text, "ref");
        for (Entry& e : out) {
            if (startsWithNoCase(e.address, "http://"))
                e.address = "mmsh://" + e.address.substr(7);
        }
        break;
    case Format::M3u:
    case Format::Ram: {
        std::string title; // from "#EXTINF:<seconds>,<title>", for the entry that follows
        // Without the skip, a byte order mark would become part of the first address.
        for (std::string_view line : lines(skipBomAndSpace(text))) {
            line = trim(line);
            if (format == Format::Ram && line == "--stop--")
                break;
            if (startsWithNoCase(line, "#EXTINF:")) {
                // "#EXTINF:-1,Radio One" gives "Radio One". Without a comma the title is emptied,
                // so an earlier one is not carried over.
                std::size_t comma = line.find(',');
                title = comma == std::string_view::npos ? ""
                                                        : std::string(trim(line.substr(comma + 1)));
            } else if (!line.empty() && line.front() != '#') {
                out.push_back({std::string(line), false, std::move(title)});
                // A moved-from string has no specified content; clearing it keeps the title from
                // reaching the next entry.
                title.clear();
            }
        }
        break;
    }
    case Format::Asx:
        forEachTag(text, [&](const std::string& name, const std::map<std::string, std::string>& a) {
            if (name != "ref" && name != "entryref")
                return;
            // An entryref is flagged as a playlist, which makes resolveInto follow an http(s) one
            // even when its extension says nothing.
            if (auto it = a.find("href"); it != a.end() && !trim(it->second).empty())
                out.push_back({std::string(trim(it->second)), name == "entryref", {}});
        });
        break;
    case Format::Smil:
        forEachTag(text, [&](const std::string& name, const std::map<std::string, std::string>& a) {
            if (name != "audio" && name != "video" && name != "ref" && name != "media")
                return;
            if (auto it = a.find("src"); it != a.end() && !trim(it->second).empty())
                out.push_back({std::string(trim(it->second)), false, {}});
        });
        break;
    case Format::Qtl:
        forEachTag(text, [&](const std::string& name, const std::map<std::string, std::string>& a) {
            // Only the first embed tag that yields an address counts; within it, qtsrc is
            // preferred to src.
            if (name != "embed" || !out.empty())
                return;
            for (const char* key : {"qtsrc", "src"}) {
                if (auto it = a.find(key); it != a.end() && !trim(it->second).empty()) {
                    out.push_back({std::string(trim(it->second)), false, {}});
                    return;
                }
            }
        });
        break;
    }
    return out;
}

PlaylistResolver::Fetched PlaylistResolver::fetch(const std::string& address) const {
    HttpFetch::Options options;
    // Playlists come from the web: nothing but http and https, also after a redirect.
    options.protocols = options.redirectProtocols = "http,https";
    options.maxRedirects = options_.maxRedirects;
    options.timeout = options.connectTimeout = options_.timeout;
    options.maxBytes = options_.maxBytes;
    options.userAgent = options_.userAgent;
    options.decodeContent = true;
    options.cancel = cancel_;

    // Whether it is a playlist is decided from its first bytes; a stream is left there, it is
    // for the decoder.
    bool decided = false;
    bool firstPiece = true;
    Format format = Format::NotAPlaylist;
    // Returning true lets the transfer go on, false ends it. Once a playlist is recognised,
    // `decided` lets the rest of the body arrive without another look.
    auto look = [&](std::string_view body, std::string_view contentType) {
        if (decided)
            return true;
        // A stream announces itself by its type: leave at once.
        if (std::exchange(firstPiece, false) && isClearlyMedia(mimeType(contentType))) {
            // `format` keeps its initial NotAPlaylist, so the address is treated as a stream.
            decided = true;
            return false;
        }
        // Too little to judge yet. A body that ends below this size is judged after the transfer
        // instead.
        if (body.size() < kSniffBytes)
            return true;
        // Enough to tell a playlist from a stream of an unhelpful type.
        decided = true;
        format = detect(address, contentType, body);
        return format != Format::NotAPlaylist;
    };
    HttpFetch::Result fetched = HttpFetch(std::move(options)).get(address, look);

    Fetched result;
    result.effectiveAddress = std::move(fetched.effectiveAddress);
    // Stopped counts as success, because the look ends a transfer when it has found a stream,
    // which is an answer and not a failure.
    if (fetched.ok() || fetched.outcome == HttpFetch::Outcome::Stopped) {
        // A 300-byte pls file, for example, never reaches the 1024 bytes the look waits for, so
        // its format is settled here from the whole body.
        if (!decided)
            format = detect(address, fetched.contentType, fetched.body); // it all fitted the look
        result.ok = true;
    } else if (fetched.outcome == HttpFetch::Outcome::TooLarge) {
        result.error =
            "the playlist is larger than " + std::to_string(options_.maxBytes) + " bytes";
    } else {
        result.error = std::move(fetched.error);
    }
    result.format = format;
    result.body = std::move(fetched.body);
    return result;
}

PlaylistResolver::Result PlaylistResolver::resolve(const std::string& address) const {
    Result result;
    std::vector<std::string> seen;
    if (!isStreamAddress(address)) {
        result.error = "not a network stream address: " + address;
        return result;
    }
    resolveInto(address, 0, result, seen);
    // One stream is enough: errors from nested playlists that failed are dropped when another
    // entry gave an address.
    if (!result.streams.empty())
        result.error.clear();
    else if (result.error.empty())
        result.error = "no playable stream address in the playlist";
    return result;
}

void PlaylistResolver::resolveInto(const std::string& address, int depth, Result& result,
                                   std::vector<std::string>& seen) const {
    // An address already seen is ignored, which ends the loop when playlists name each other.
    if (result.streams.size() >= options_.maxEntries ||
        std::find(seen.begin(), seen.end(), address) != seen.end())
        return;
    // Recorded before the fetch, so that an entry pointing back to this playlist is caught during
    // the recursion. The comparison is by exact text.
    seen.push_back(address);

    // Only http and https can be fetched here; other schemes and names of media files go to the
    // player unseen.
    if ((!startsWithNoCase(address, "http://") && !startsWithNoCase(address, "https://")) ||
        namesMediaFile(address)) {
        result.streams.push_back(address);
        return;
    }
    Fetched fetched = fetch(address);
    if (!fetched.ok) {
        log::warning("playlist: %s: %s", address.c_str(), fetched.error.c_str());
        // Only this branch ends; the caller goes on with its next entry.
        result.error = fetched.error;
        return;
    }
    if (fetched.format == Format::NotAPlaylist || fetched.format == Format::Hls) {
        result.streams.push_back(address);
        return;
    }
    // Checked after the fetch, so a stream at the deepest level is still taken. With a maxDepth of
    // 3, playlists at depths 0, 1 and 2 are opened and one at depth 3 is refused.
    if (depth >= options_.maxDepth) {
        result.error = "playlists nested too deeply";
        return;
    }
    for (const Entry& entry : parse(fetched.format, fetched.body)) {
        std::string absolute = resolveReference(fetched.effectiveAddress, entry.address);
        // Catches failed resolutions too, since they come back as an empty string.
        if (!isStreamAddress(absolute)) {
            log::info("playlist: skipping the entry \"%s\" of %s", entry.address.c_str(),
                      address.c_str());
            continue;
        }
        const bool http =
            startsWithNoCase(absolute, "http://") || startsWithNoCase(absolute, "https://");
        // Only entries that look like playlists cost another fetch; the rest are taken as streams
        // directly. An "m3u8" entry is fetched, and kept under its own address if it proves to be
        // HLS.
        if (http && (entry.playlist || formatForExtension(absolute) != Format::NotAPlaylist))
            resolveInto(absolute, depth + 1, result, seen);
        else if (std::find(seen.begin(), seen.end(), absolute) == seen.end() &&
                 result.streams.size() < options_.maxEntries) {
            // Shares the list with the recursion, so a stream named by several playlists is
            // offered once, at its first place.
            seen.push_back(absolute);
            result.streams.push_back(absolute);
        }
    }
}

} // namespace snq
