// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/player/PlaylistResolver.h"

#include "platform/GLibPtr.h"
#include "platform/Log.h"

#include <algorithm>
#include <cctype>
#include <curl/curl.h>
#include <glib.h>
#include <map>
#include <memory>
#include <optional>

namespace snq {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The characters go through unsigned char because tolower() is undefined for negative values,
    // which bytes from 0x80 up would be where char is signed.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Compares in place without building lower-cased copies. An empty prefix matches any text.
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

// Returns a view into the same characters, so the result is valid only as long as the text behind
// s.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Drops a UTF-8 byte order mark and leading white space, so that detect can test how the real text
// begins. The mark is looked for first, as it can only stand at the very start.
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
    // Runs one step past the end so that the last line is kept without a line end. "\r\n" counts
    // as two ends: "a\r\nb" gives "a", "" and "b", so callers have to pass over empty lines. The
    // views point into text.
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
    // Bytes from 0x80 up are let through, which admits UTF-8 and Latin-1 text. Empty input counts
    // as text.
    for (unsigned char c : head.substr(0, 1024)) {
        if (c == 0 || (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f'))
            return false;
    }
    return true;
}

std::string mimeType(std::string_view contentType) {
    // Cuts off parameters: "Audio/X-Scpls; charset=utf-8" becomes "audio/x-scpls". Without a
    // semicolon, find() gives npos and the whole value is kept.
    return lower(trim(contentType.substr(0, contentType.find(';'))));
}

// Decodes the five XML entities and numeric references, and copies whatever it does not recognise
// unchanged, since addresses often contain bare ampersands.
std::string decodeEntities(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        std::size_t semi = s.find(';', i);
        // With no semicolon close by, the ampersand is an ordinary character: "a=1&b=2" comes out
        // as it went in.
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
            // The name is already lower-cased, so "&#X26;" is read as hexadecimal too: 0x26 is 38,
            // an ampersand, as is "&#38;".
            unsigned long code = name[1] == 'x' ? std::strtoul(name.c_str() + 2, nullptr, 16)
                                                : std::strtoul(name.c_str() + 1, nullptr, 10);
            // Zero is also what strtoul returns when there are no digits. Such references, and
            // numbers beyond the last Unicode code point, are copied as they stand.
            if (code == 0 || code > 0x10FFFF) {
                out += s.substr(i, semi - i + 1);
                i = semi;
                continue;
            }
            char buf[8];
            // Writes at most six bytes and no terminator, so the returned length decides how much
            // of buf is used.
            int n = g_unichar_to_utf8(static_cast<gunichar>(code), buf);
            out.append(buf, static_cast<std::size_t>(n));
        } else {
            out += s.substr(i, semi - i + 1);
        }
        // Moves to the semicolon; the loop's own step then passes it.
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
        // Tags inside a comment must not be reported. If the comment is not closed, nothing after
        // it can be told apart from it, so reading ends.
        if (text.compare(i, 4, "<!--") == 0) {
            std::size_t end = text.find("-->", i + 4);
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
        // i is already past the "<", so the next search moves on even though no name was found.
        if (i == nameStart)
            continue; // "</x>", "<?x", "<!x" and stray "<"
        std::string name = lower(text.substr(nameStart, i - nameStart));
        std::map<std::string, std::string> attrs;
        // Reads one attribute per round until ">" or the end of the text. A "/" is skipped like
        // white space, which covers self-closing tags.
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
            // Stays empty for an attribute without "=", which is still recorded under its name.
            std::string value;
            if (i < text.size() && text[i] == '=') {
                ++i;
                while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
                    ++i;
                if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                    char quote = text[i++];
                    // Searching for the matching quote lets a value contain ">", "/" or the other
                    // kind of quote. Without a closing quote, the rest of the text becomes the
                    // value.
                    std::size_t end = text.find(quote, i);
                    if (end == std::string_view::npos)
                        end = text.size();
                    value = decodeEntities(text.substr(i, end - i));
                    i = std::min(end + 1, text.size());
                } else {
                    std::size_t start = i;
                    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
                           text[i] != '>')
                        ++i;
                    std::string_view raw = text.substr(start, i - start);
                    if (!raw.empty() && raw.back() == '/' && i < text.size() && text[i] == '>')
                        raw.remove_suffix(1); // <ref href=x/>
                    value = decodeEntities(raw);
                }
            }
            // The first of several attributes with the same name wins. A value without a name is
            // dropped.
            if (!key.empty() && !attrs.count(key))
                attrs.emplace(std::move(key), std::move(value));
            else if (key.empty() && i < text.size() && text[i] != '>')
                ++i;
        }
        // Also reached when the text ends before ">", so a cut-off last tag still counts.
        fn(name, attrs);
    }
}

// Lines "<prefix><number>=<address>" (pls "File1=", ASF reference "Ref1="), by number.
std::vector<PlaylistResolver::Entry> numberedEntries(std::string_view text,
                                                     std::string_view prefix) {
    // "<prefix><n>=" and "Title<n>=" values by number.
    auto numbered = [&](std::string_view key) {
        // Pairs of number and value in the order of the file; sorting is left to the code below.
        std::vector<std::pair<long, std::string>> found;
        for (std::string_view line : lines(text)) {
            line = trim(line);
            if (!startsWithNoCase(line, key))
                continue;
            std::size_t eq = line.find('=');
            if (eq == std::string_view::npos)
                continue;
            // The key contains no "=", so eq is never less than key.size() and the length cannot
            // wrap around. "File12=x" with the key "file" gives the number "12".
            std::string number(trim(line.substr(key.size(), eq - key.size())));
            // Lines that merely share the beginning are dropped here, such as "FileName=x", where
            // "Name" is not a number.
            if (number.empty() || !std::all_of(number.begin(), number.end(), ::isdigit))
                continue;
            found.emplace_back(std::strtol(number.c_str(), nullptr, 10),
                               std::string(trim(line.substr(eq + 1))));
        }
        return found;
    };
    auto found = numbered(prefix);
    // Sorting by value puts 10 after 2, which comparing text would not. Being stable, it leaves
    // entries with the same number in file order.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto titles = numbered("title");
    std::vector<PlaylistResolver::Entry> out;
    for (auto& [n, address] : found) {
        // Titles are matched by number, not by position, so a missing one does not shift the
        // others. The capture copies n because a structured binding cannot be captured by name
        // alone before C++20.
        auto title = std::find_if(titles.begin(), titles.end(),
                                  [n = n](const auto& t) { return t.first == n; });
        out.push_back({std::move(address), false, title != titles.end() ? title->second : ""});
    }
    return out;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Expects the output of mimeType, lower-cased and without parameters. A type that playlists are
// also sent with must stay off this list, or onBody would leave before looking at the text;
// "video/x-ms-asf" is one, which detect can take for Asx.
bool isClearlyMedia(const std::string& mime) {
    static const char* const kMedia[] = {
        "audio/mpeg",      "audio/mp3",      "audio/aac",     "audio/aacp", "audio/ogg",
        "application/ogg", "audio/flac",     "audio/x-flac",  "audio/opus", "audio/webm",
        "audio/mp4",       "audio/x-wav",    "audio/wav",     "video/mp4",  "video/mp2t",
        "video/webm",      "audio/x-ms-wma", "video/x-ms-wmv"};
    return std::find(std::begin(kMedia), std::end(kMedia), mime) != std::end(kMedia);
}

} // namespace

// Outcome of one fetch. ok also holds when the transfer was broken off on purpose because the
// address is a stream; format is then NotAPlaylist and body may be empty or partial. error is set
// only when ok is false.
struct PlaylistResolver::Fetched {
    bool ok = false;
    Format format = Format::NotAPlaylist;
    std::string body;
    // The address after redirects, against which relative entries have to be resolved.
    std::string effectiveAddress;
    std::string error;
};

namespace {

// State of one transfer while curl runs it: what arrived, and whether it is a playlist.
struct Transfer {
    // Borrowed from fetch, which owns the handle and keeps this object alive for the whole
    // transfer.
    CURL* curl = nullptr;
    std::string address;
    std::size_t maxBytes = 0;
    // May be null, in which case the transfer cannot be cancelled.
    const std::atomic<bool>* cancel = nullptr;
    std::string body;
    // While false, body is still being collected for the first look. The format has no meaning
    // before this is set.
    bool decided = false;
    PlaylistResolver::Format format = PlaylistResolver::Format::NotAPlaylist;
    // Tells a stop for size from a deliberate one, as curl reports both with the same write error.
    bool tooLarge = false;

    std::string contentType() const {
        char* ct = nullptr;
        // The string belongs to the curl handle, so a copy is returned. It is null when the server
        // sent no type.
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct);
        return ct != nullptr ? ct : "";
    }
    // Judges by what has arrived so far: from onBody at least kSniffBytes, from fetch the whole of
    // a shorter body.
    void decide() {
        decided = true;
        format = PlaylistResolver::detect(address, contentType(), body);
    }
};

// Bytes to collect before judging the content. A larger value would hold on longer to a stream of
// unclear type; a smaller one could miss a tag that follows a long XML prologue.
constexpr std::size_t kSniffBytes = 1024;

// Receives the body piece by piece. Returning any count other than the bytes given makes curl stop
// with CURLE_WRITE_ERROR, so 0 is the way to leave early; decided and tooLarge tell fetch why.
size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t bytes = size * n;
    if (!t->decided) {
        // A stream announces itself by its type: leave at once, it is for the decoder.
        if (t->body.empty() && isClearlyMedia(mimeType(t->contentType()))) {
            // The format keeps its initial NotAPlaylist, so fetch reports a stream without a
            // single byte stored.
            t->decided = true;
            return 0;
        }
        t->body.append(data, bytes);
        // Pieces can be of any size: with two of 600 bytes, the first only waits and the second
        // brings the total to 1200, which is enough to decide.
        if (t->body.size() < kSniffBytes)
            return bytes;
        // Enough to tell a playlist from a stream of an unhelpful type.
        t->decide();
        if (t->format == PlaylistResolver::Format::NotAPlaylist)
            return 0;
        // One large piece can pass the first look and the size limit together, so the limit is
        // tested here too.
        if (t->body.size() > t->maxBytes) {
            t->tooLarge = true;
            return 0;
        }
        return bytes;
    }
    // Tested before appending, so from here on body does not grow beyond maxBytes.
    if (t->body.size() + bytes > t->maxBytes) {
        t->tooLarge = true;
        return 0;
    }
    t->body.append(data, bytes);
    return bytes;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // A nonzero result makes curl abort the transfer, which fetch reports as an error. Relaxed
    // order is enough, as the flag guards no other data.
    return t->cancel != nullptr && t->cancel->load(std::memory_order_relaxed) ? 1 : 0;
}

// An address whose file name says it is sound needs no look before the decoder opens it.
bool namesMediaFile(std::string_view address) {
    // The query and fragment go first, so that a dot or slash in them is not mistaken for part of
    // the file name.
    std::string_view path = address.substr(0, address.find_first_of("?#"));
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder or the host: in "radio.v2/live" the dot is
    // at 5 and the slash at 8, so there is no extension.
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

// A test of form only: one of these schemes in any case, with at least one character after it. It
// guards both the address given to resolve and each playlist entry, so local files and unresolved
// relative names are turned away.
bool PlaylistResolver::isStreamAddress(std::string_view address) {
    for (std::string_view scheme :
         {"http://", "https://", "mms://", "mmsh://", "mmst://", "rtsp://", "rtmp://"}) {
        if (startsWithNoCase(address, scheme) && address.size() > scheme.size())
            return true;
    }
    return false;
}

// Returns an empty string for whatever cannot be resolved; resolveInto then skips the entry,
// because isStreamAddress refuses an empty address. A reference "b.mp3" against the path
// "/a/list.pls" gives "/a/b.mp3".
std::string PlaylistResolver::resolveReference(std::string_view base, std::string_view reference) {
    std::string b(base), r(trim(reference));
    // A control character (a NUL above all, which would cut the address short) makes the entry
    // no address at all; GLib's lenient parsing would pass it on to the player. The resolved
    // address is checked too: resolving decodes escapes in the host ("http://%127.0.0.1/").
    auto hasControl = [](std::string_view s) {
        return std::any_of(s.begin(), s.end(), [](char c) {
            // Without the cast, bytes of UTF-8 text would be negative where char is signed and
            // would count as control characters.
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        });
    };
    if (hasControl(r))
        return {};
    GError* error = nullptr;
    // With a null base only an absolute reference can be resolved.
    const GCharPtr resolved(g_uri_resolve_relative(b.empty() ? nullptr : b.c_str(), r.c_str(),
                                                   G_URI_FLAGS_NONE, &error));
    if (!resolved) {
        g_clear_error(&error);
        return {};
    }
    if (hasControl(resolved.get()))
        return {};
    return resolved.get();
}

// Goes by the name alone. detect uses it when neither text nor type has settled the matter, and
// resolveInto uses it to choose which entries to fetch.
PlaylistResolver::Format PlaylistResolver::formatForExtension(std::string_view address) {
    std::string_view path = address.substr(0, address.find_first_of("?#"));
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return Format::NotAPlaylist;
    std::string ext = lower(path.substr(dot + 1));
    if (ext == "pls")
        return Format::Pls;
    // "m3u8" is reported as M3u as well; only the content can show that it is Hls, which is why
    // detect runs m3uOrHls on this answer.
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

// Weighs the evidence in a fixed order: the start of the text, the content type, the extension in
// the address, and last whether the text is a bare list of addresses. The first match wins.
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
        // A prologue or comment hides the root element, so the tag is searched for in all of the
        // text at hand instead of at its start.
        if (startsWithNoCase(text, "<?xml") || startsWithNoCase(text, "<!--")) {
            if (containsNoCase(text, "<asx"))
                return Format::Asx;
            if (containsNoCase(text, "<smil"))
                return Format::Smil;
            if (containsNoCase(text, "<?quicktime") || containsNoCase(text, "<embed"))
                return Format::Qtl;
        }
    }
    // Binary data ends here whatever its type or name says, so a stream sent as "audio/x-mpegurl"
    // or from an address ending in ".pls" still goes to the decoder.
    if (!isText)
        return Format::NotAPlaylist;

    const std::string mime = mimeType(contentType);
    if (mime == "audio/x-scpls" || mime == "audio/scpls")
        return Format::Pls;
    if (mime == "audio/x-mpegurl" || mime == "audio/mpegurl" || mime == "application/x-mpegurl" ||
        mime == "application/vnd.apple.mpegurl" || mime == "audio/x-m3u" || mime == "audio/m3u" ||
        mime == "audio/x-mpeg-url" || mime == "audio/mpeg-url")
        return m3uOrHls();
    // "video/x-ms-asf" can also label real media, but that is binary and was ruled out above; what
    // remains here is text.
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

    if (Format byName = formatForExtension(address); byName != Format::NotAPlaylist)
        return byName == Format::M3u ? m3uOrHls() : byName;

    // A bare list of addresses sent as plain text.
    if (mime.empty() || mime == "text/plain" || mime == "text/uri-list" ||
        mime == "application/octet-stream") {
        // The first line that is neither empty nor a comment decides alone, so an ordinary text
        // page is not taken for a list. Text with no such line falls through to NotAPlaylist.
        for (std::string_view line : lines(text)) {
            line = trim(line);
            if (line.empty() || line.front() == '#')
                continue;
            return isStreamAddress(line) ? Format::M3u : Format::NotAPlaylist;
        }
    }
    return Format::NotAPlaylist;
}

// Extracts the entries as written: addresses may still be relative or of an unsupported kind,
// which resolveInto sorts out. NotAPlaylist and Hls give no entries.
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
        for (std::string_view line : lines(skipBomAndSpace(text))) {
            line = trim(line);
            if (format == Format::Ram && line == "--stop--")
                break;
            if (startsWithNoCase(line, "#EXTINF:")) {
                // Only the first comma separates, so a title may contain more: "#EXTINF:-1,News,
                // live" gives "News, live". Without a comma, an earlier title is cleared.
                std::size_t comma = line.find(',');
                title = comma == std::string_view::npos ? ""
                                                        : std::string(trim(line.substr(comma + 1)));
            } else if (!line.empty() && line.front() != '#') {
                out.push_back({std::string(line), false, std::move(title)});
                // A moved-from string has no specified content; clearing it keeps this title from
                // turning up on the next entry.
                title.clear();
            }
        }
        break;
    }
    case Format::Asx:
        forEachTag(text, [&](const std::string& name, const std::map<std::string, std::string>& a) {
            if (name != "ref" && name != "entryref")
                return;
            // An "entryref" points to another playlist. The flag makes resolveInto fetch it even
            // when its extension does not give it away.
            if (auto it = a.find("href"); it != a.end() && !trim(it->second).empty())
                out.push_back({std::string(trim(it->second)), name == "entryref", {}});
        });
        break;
    case Format::Smil:
        forEachTag(text, [&](const std::string& name, const std::map<std::string, std::string>& a) {
            // The names arrive in lower case from forEachTag, so upper-case tags match as well.
            if (name != "audio" && name != "video" && name != "ref" && name != "media")
                return;
            if (auto it = a.find("src"); it != a.end() && !trim(it->second).empty())
                out.push_back({std::string(trim(it->second)), false, {}});
        });
        break;
    case Format::Qtl:
        forEachTag(text, [&](const std::string& name, const std::map<std::string, std::string>& a) {
            // Only the first "embed" that yields an address counts; one without an address leaves
            // out empty, and the search goes on.
            if (name != "embed" || !out.empty())
                return;
            // The order is the preference: "src" is used only if "qtsrc" is missing or blank.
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

// Runs one blocking transfer and reports what the address turned out to be. onBody may end it
// early, so curl's result code has to be read together with the state in t.
PlaylistResolver::Fetched PlaylistResolver::fetch(const std::string& address) const {
    Fetched result;
    CurlHandle curl(curl_easy_init());
    if (!curl) {
        result.error = "cannot start a transfer";
        return result;
    }
    // curl keeps raw pointers to this object and to errorBuffer, so both have to live until the
    // transfer has ended.
    Transfer t;
    t.curl = curl.get();
    t.address = address;
    t.maxBytes = options_.maxBytes;
    t.cancel = cancel_;

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    // Playlists come from the web: nothing but http and https, also after a redirect.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, options_.maxRedirects);
    // Keeps curl from using signals for its timeouts, which would affect the whole process and is
    // unsuitable with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Limits the whole transfer, not just the wait for an answer; the next line gives connecting
    // the same limit.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, options_.userAgent.c_str());
    // Turns HTTP statuses of 400 and above into errors; otherwise the server's error page would be
    // examined as if it were the playlist.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // curl calls the progress function only when this is off, and without those calls cancel would
    // have no effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // Starts out empty, so text in it after the transfer shows that curl left a message; failing
    // that, the general text for the code is used.
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);

    CURLcode code = curl_easy_perform(c);
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    // The string belongs to the handle and is copied before the handle is released.
    result.effectiveAddress = effective != nullptr ? effective : address;

    if (code == CURLE_OK) {
        // A body shorter than kSniffBytes, even an empty one, ends before onBody has decided.
        if (!t.decided)
            t.decide(); // all of it fitted into the first look
        result.ok = true;
    } else if (code == CURLE_WRITE_ERROR && t.decided && !t.tooLarge) {
        result.ok = true; // we left: a stream, or the sniffed playlist being read in full
    } else if (t.tooLarge) {
        result.error =
            "the playlist is larger than " + std::to_string(options_.maxBytes) + " bytes";
    } else {
        result.error = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
    }
    result.format = t.format;
    result.body = std::move(t.body);
    return result;
}

// Checks the address, lets resolveInto gather streams recursively, then settles the error. The
// list of seen addresses is shared by all levels, so an address is handled once per call.
PlaylistResolver::Result PlaylistResolver::resolve(const std::string& address) const {
    Result result;
    std::vector<std::string> seen;
    if (!isStreamAddress(address)) {
        result.error = "not a network stream address: " + address;
        return result;
    }
    resolveInto(address, 0, result, seen);
    // One playable stream is enough for success, so errors of other entries are dropped. With
    // none, the last recorded error remains, or a general one if nothing failed outright.
    if (!result.streams.empty())
        result.error.clear();
    else if (result.error.empty())
        result.error = "no playable stream address in the playlist";
    return result;
}

void PlaylistResolver::resolveInto(const std::string& address, int depth, Result& result,
                                   std::vector<std::string>& seen) const {
    // The check of seen addresses ends loops, such as a playlist that lists itself or two that
    // name each other.
    if (result.streams.size() >= options_.maxEntries ||
        std::find(seen.begin(), seen.end(), address) != seen.end())
        return;
    // Recorded before the fetch, so that entries leading back here are already recognised while
    // this playlist is being expanded.
    seen.push_back(address);

    // fetch handles only http and https, so other schemes are taken for streams unseen, as are
    // addresses whose name already says media.
    if ((!startsWithNoCase(address, "http://") && !startsWithNoCase(address, "https://")) ||
        namesMediaFile(address)) {
        result.streams.push_back(address);
        return;
    }
    Fetched fetched = fetch(address);
    if (!fetched.ok) {
        log::warning("playlist: %s: %s", address.c_str(), fetched.error.c_str());
        result.error = fetched.error;
        return;
    }
    if (fetched.format == Format::NotAPlaylist || fetched.format == Format::Hls) {
        // The original address is kept, not the one after redirects, and what was read of the body
        // is discarded; the decoder opens the address itself.
        result.streams.push_back(address);
        return;
    }
    // Tested after the fetch, so a stream at the deepest level still counts and only a further
    // playlist is refused. With maxDepth = 2, playlists at depths 0 and 1 are expanded, one at
    // depth 2 is not.
    if (depth >= options_.maxDepth) {
        result.error = "playlists nested too deeply";
        return;
    }
    for (const Entry& entry : parse(fetched.format, fetched.body)) {
        // Relative entries refer to where the playlist was really found, so after a redirect the
        // requested address would be the wrong base.
        std::string absolute = resolveReference(fetched.effectiveAddress, entry.address);
        if (!isStreamAddress(absolute)) {
            log::info("playlist: skipping the entry \"%s\" of %s", entry.address.c_str(),
                      address.c_str());
            continue;
        }
        const bool http =
            startsWithNoCase(absolute, "http://") || startsWithNoCase(absolute, "https://");
        // Only entries marked or named as playlists are fetched; the others are added without a
        // request each. The recursive call does its own check of seen, so absolute must not be
        // added to it beforehand, or the call would return at once.
        if (http && (entry.playlist || formatForExtension(absolute) != Format::NotAPlaylist))
            resolveInto(absolute, depth + 1, result, seen);
        else if (std::find(seen.begin(), seen.end(), absolute) == seen.end() &&
                 result.streams.size() < options_.maxEntries) {
            // Recorded here as well, so that the same stream listed again, in this playlist or a
            // nested one, is added once.
            seen.push_back(absolute);
            result.streams.push_back(absolute);
        }
    }
}

} // namespace snq
