// SPDX-License-Identifier: GPL-3.0-or-later
// Station lists in and out of the bookmarks: a playlist (.pls, .m3u/.m3u8, XSPF) or an OPML
// station list read into a new collection, and a collection written as an .m3u8 playlist. Only
// stream and web addresses are taken in; titles are kept, an address met twice is taken once.
// No GUI here.
#pragma once

#include "browser/BookmarkNode.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

class StationList {
  public:
    struct Station {
        std::string title;
        std::string address;
    };
    struct Imported {
        std::string title; // the file's name without its extension
        std::vector<Station> stations;
        std::string error; // why nothing was imported ("" when something was)
    };

    // A bigger file is not a station list.
    static constexpr std::uintmax_t kMaxFileBytes = 8 * 1024 * 1024;

    static Imported importFile(const std::filesystem::path& file);
    // The format is told by the file name's extension, else by the text.
    static Imported importText(const std::string& fileName, std::string_view text);

    // A new collection named after the list, holding one bookmark per station.
    static BookmarkNode::Ptr collectionOf(const Imported& imported);

    // The collection's bookmarks, folders flattened in order, as an extended M3U playlist.
    static std::string toM3U8(const BookmarkNode& collection);
    // Written atomically; false when it could not be.
    static bool exportM3U8(const BookmarkNode& collection, const std::filesystem::path& file);
    // "<collection title>.m3u8", cleaned as a file name ("Bookmarks" when nothing is left).
    static std::string exportFileName(const BookmarkNode& collection);
};

} // namespace snq
