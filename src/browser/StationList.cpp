// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/StationList.h"

#include "platform/core/I18n.h"
#include "platform/core/OutsideText.h"
#include "support/MRWFStringExtensions.h"
#include "platform/player/PlaylistResolver.h"
#include "browser/BookmarkDrops.h"

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace snq {
namespace {

// XSPF "<track><location>…</location><title>…</title></track>" and OPML
// "<outline text=… URL=…/>" (also "url" and "xmlUrl" where a list names its streams so), read
// with GLib's XML reader.
struct MarkupReader {
    bool opml = false;
    std::vector<StationList::Station> stations;
    // An end tag clears this, so the white space between two elements of a track belongs to
    // neither of them.
    std::string element;        // XSPF: the element whose text is being read
    StationList::Station track; // XSPF: the track being read
    // Keeps the title of the playlist itself, which stands outside the tracks, from being read as
    // a station's.
    bool inTrack = false;

    static void start(GMarkupParseContext*, const gchar* name, const gchar** names,
                      const gchar** values, gpointer self, GError**) {
        auto* r = static_cast<MarkupReader*>(self);
        // GMarkup hands over names as the file spells them; lower-casing lets "trackList", "URL"
        // and "xmlUrl" match whatever their case.
        const std::string tag = lowercaseString(name);
        if (r->opml && tag == "outline") {
            StationList::Station s;
            for (int i = 0; names[i] != nullptr; ++i) {
                const std::string key = lowercaseString(names[i]);
                // "text" wins over "title" in either order: it overwrites a title already taken,
                // while "title" only fills an empty one.
                if (key == "text" || (key == "title" && s.title.empty()))
                    s.title = values[i];
                else if (key == "url" || key == "xmlurl")
                    s.address = values[i];
            }
            // An outline without an address is a heading. It gives no station, but the outlines
            // nested in it get their own start call, so folders come out flattened.
            if (!s.address.empty())
                r->stations.push_back(std::move(s));
        } else if (!r->opml) {
            if (tag == "track") {
                r->inTrack = true;
                // Starts from a blank track, so one without a title or location does not inherit
                // the previous track's.
                r->track = {};
            }
            r->element = tag;
        }
    }
    static void end(GMarkupParseContext*, const gchar* name, gpointer self, GError**) {
        auto* r = static_cast<MarkupReader*>(self);
        if (!r->opml && lowercaseString(name) == "track") {
            // A track is complete only at its end tag, so one cut off by a parse error is left
            // out. OPML outlines are stored at their start tag instead.
            if (!r->track.address.empty())
                r->stations.push_back(r->track);
            r->inTrack = false;
        }
        r->element.clear();
    }
    static void text(GMarkupParseContext*, const gchar* text, gsize length, gpointer self,
                     GError**) {
        auto* r = static_cast<MarkupReader*>(self);
        if (!r->inTrack)
            return;
        // Only an empty address is filled, so of several locations in a track the first that is
        // not blank is kept. The text is not NUL-terminated, hence the explicit length.
        if (r->element == "location" && r->track.address.empty())
            r->track.address =
                std::string(stringByTrimmingWhitespace(std::string_view(text, length)));
        else if (r->element == "title")
            r->track.title += std::string(text, length);
    }
};

// Runs the whole text through GMarkup with the reader as the callbacks' user data. A parse error
// fills `error` but does not discard the stations read before it, so a list damaged near its end
// still gives its first part.
std::vector<StationList::Station> readMarkup(std::string_view text, bool opml, std::string& error) {
    MarkupReader reader;
    reader.opml = opml;
    GMarkupParser parser{&MarkupReader::start, &MarkupReader::end, &MarkupReader::text, nullptr,
                         nullptr};
    GMarkupParseContext* context =
        g_markup_parse_context_new(&parser, G_MARKUP_TREAT_CDATA_AS_TEXT, &reader, nullptr);
    GError* failure = nullptr;
    // The end_parse call runs only when parsing succeeded; it is what reports a document that
    // stops with elements still open.
    if (!g_markup_parse_context_parse(context, text.data(), gssize(text.size()), &failure) ||
        !g_markup_parse_context_end_parse(context, &failure)) {
        error = failure ? failure->message : "unreadable";
        g_clear_error(&failure);
    }
    g_markup_parse_context_free(context);
    // Titles are trimmed only now because one can arrive in several pieces, as around a CDATA
    // section: "Radio " and "One" must join to "Radio One", and trimming each piece would give
    // "RadioOne".
    for (auto& s : reader.stations)
        s.title = std::string(stringByTrimmingWhitespace(s.title));
    return reader.stations;
}

// Both conditions must hold: the address passes the check that dropped bookmarks use, and it is a
// stream address or begins with http or https. Only the copy used for the prefix test is
// lower-cased; the address keeps its case.
bool isStationAddress(const std::string& address) {
    const std::string l = lowercaseString(address);
    return BookmarkDrops::isAcceptableAddress(address) &&
           (PlaylistResolver::isStreamAddress(address) || l.starts_with("http://") ||
            l.starts_with("https://"));
}

} // namespace

StationList::Imported StationList::importFile(const fs::path& file) {
    Imported imported;
    std::error_code ec;
    // The size is checked before any reading, so a huge file is refused without being loaded. The
    // error_code form reports a missing file in `error` instead of throwing.
    const auto size = fs::file_size(file, ec);
    if (ec) {
        imported.error = ec.message();
        return imported;
    }
    if (size > kMaxFileBytes) {
        imported.error = _("The file is too big to be a station list.");
        return imported;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A failed open shows on `in`. An empty file sets the fail bit of `bytes` instead, so it
    // passes here and importText decides what to report.
    if (!in) {
        imported.error = _("The file could not be read.");
        return imported;
    }
    return importText(file.filename().string(), bytes.str());
}

StationList::Imported StationList::importText(const std::string& fileName,
                                              std::string_view bytes) {
    // A list that is not UTF-8 (old players write Latin-1 or Windows-1252) is read as
    // Windows-1252, so every title taken in, and the bookmarks file, stays UTF-8.
    const std::string utf8 = utf8FromOutside(bytes);
    // Only a view into `utf8`, which must stay alive and unchanged while the text is parsed.
    const std::string_view text = utf8;
    Imported imported;
    imported.title = utf8FromOutside(fs::path(fileName).stem().string());
    const std::string extension = lowercaseString(fs::path(fileName).extension().string());
    // Lower-cased so that "<OPML" is found too. Only the first 1024 bytes are searched; a marker
    // further on is missed, and the file name has to tell the format.
    const std::string head = lowercaseString(text.substr(0, 1024));

    std::vector<Station> found;
    std::string error;
    // The markers count even against the extension: a ".pls" file with "<playlist" in its head is
    // read as XSPF. OPML is tested first, so it wins when both would match.
    if (extension == ".opml" || head.find("<opml") != std::string::npos) {
        found = readMarkup(text, true, error);
    } else if (extension == ".xspf" || head.find("<playlist") != std::string::npos) {
        found = readMarkup(text, false, error);
    } else {
        // The player's own reading of pls and m3u lists.
        PlaylistResolver::Format format = PlaylistResolver::formatForExtension(fileName);
        // The content is examined only when the extension names no known playlist format.
        if (format == PlaylistResolver::Format::NotAPlaylist)
            format = PlaylistResolver::detect(fileName, "", text);
        if (format == PlaylistResolver::Format::Hls)
            format = PlaylistResolver::Format::M3u; // a list of streams, not one stream
        for (const PlaylistResolver::Entry& e : PlaylistResolver::parse(format, text))
            found.push_back({e.title, e.address});
    }

    // Titles kept; an address met twice is taken once; nothing but stream and web addresses.
    std::set<std::string> seen;
    for (Station& s : found) {
        s.address = std::string(stringByTrimmingWhitespace(s.address));
        if (!isStationAddress(s.address) || !seen.insert(s.address).second)
            continue;
        // A station without a title shows its address. This has to precede the move below, which
        // empties `s`.
        if (s.title.empty())
            s.title = s.address;
        imported.stations.push_back(std::move(s));
    }
    // A parse error is reported only when no station was kept; otherwise the partial list counts
    // as a success and `error` stays empty.
    if (imported.stations.empty())
        imported.error = error.empty() ? _("The file holds no station addresses.")
                                       : std::string(_("The file could not be read: ")) + error;
    return imported;
}

// Addresses are not checked again here, as importText has filtered them. The new collection has no
// parent yet; placing it is up to the caller.
BookmarkNode::Ptr StationList::collectionOf(const Imported& imported) {
    BookmarkNode::Ptr collection = BookmarkNode::nodeListWithTitle(imported.title);
    for (const Station& s : imported.stations)
        collection->addChild(BookmarkNode::nodeLeafWithTitle(s.title, s.address));
    return collection;
}

std::string StationList::toM3U8(const BookmarkNode& collection) {
    std::string out = "#EXTM3U\n";
    // A std::function, since the lambda has to call itself by name for nested folders.
    std::function<void(const BookmarkNode&)> add = [&](const BookmarkNode& list) {
        for (const BookmarkNode::Ptr& child : list.children()) {
            // A folder writes no line of its own, its bookmarks appear in its place: x, folder (y,
            // z), w gives x, y, z, w.
            if (!child->isLeaf()) {
                add(*child);
                continue;
            }
            const std::string address = child->URLString();
            // One entry is one line: an address that is not one would break the list.
            if (!BookmarkDrops::isAcceptableAddress(address))
                continue;
            // Control characters become spaces, so "Jazz\nFM" stays on one line as "Jazz FM".
            // Without the unsigned cast, UTF-8 bytes from 0x80 up would be negative where char is
            // signed, and would be replaced as well.
            std::string title = child->title();
            std::replace_if(
                title.begin(), title.end(),
                [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
            out += "#EXTINF:-1," + title + "\n" + address + "\n";
        }
    };
    add(collection);
    return out;
}

bool StationList::exportM3U8(const BookmarkNode& collection, const fs::path& file) {
    // GLib writes a temporary file beside it and renames it into place.
    const std::string text = toM3U8(collection);
    // No GError is asked for, so the caller learns that writing failed but not why. A collection
    // without usable addresses still gives a file, holding just the header line.
    return g_file_set_contents(file.c_str(), text.data(), gssize(text.size()), nullptr) != FALSE;
}

std::string StationList::exportFileName(const BookmarkNode& collection) {
    return stringByCleaningName(collection.title(), _("Bookmarks")) + ".m3u8";
}

} // namespace snq
