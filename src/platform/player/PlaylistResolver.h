// SPDX-License-Identifier: GPL-3.0-or-later
// Turns the address a station page hands to its player into the stream addresses to try, in
// order: a playlist (pls, m3u/m3u8 lists of addresses, asx/wax/wvx, ASF reference files,
// ram/rpm, smil, qtl) is fetched and its entries are taken, nested playlists followed a few
// levels deep; a stream (an HLS playlist included: the decoder reads it whole) stays as it is.
// Only network addresses come out: an entry that is not http(s), mms(h/t), rtsp or rtmp is
// skipped, relative entries are resolved against the playlist's own address first.
// Fetching is blocking; the player runs it on its own thread. An instance is used by one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

class PlaylistResolver {
  public:
    enum class Format { NotAPlaylist, Pls, M3u, Hls, Asx, AsfReference, Ram, Smil, Qtl };

    struct Options {
        std::size_t maxBytes = 256 * 1024; // a bigger "playlist" is refused
        int maxDepth = 3;                  // playlists inside playlists, counted from the first
        std::size_t maxEntries = 32;       // stream addresses collected at most
        long maxRedirects = 5;
        std::chrono::milliseconds timeout{15000}; // per fetch
        std::string userAgent = "Sonquill";
    };

    struct Entry {
        std::string address;
        bool playlist = false; // the format says it names a playlist (asx entryref)
        std::string title;     // the entry's name where the format gives one (pls, m3u)
    };

    struct Result {
        std::vector<std::string> streams; // to try in this order
        std::string error;                // why `streams` is empty
    };

    PlaylistResolver() = default;
    explicit PlaylistResolver(Options options) : options_(std::move(options)) {}

    // Checked during transfers: set it (from any thread) to give up at once.
    void setCancelFlag(const std::atomic<bool>* cancel) { cancel_ = cancel; }

    Result resolve(const std::string& address) const;

    // http, https, mms, mmsh, mmst, rtsp, rtmp (any capitalisation).
    static bool isStreamAddress(std::string_view address);
    // `reference` made absolute against `base` ("" when that cannot be done).
    static std::string resolveReference(std::string_view base, std::string_view reference);
    // What a fetched resource is, from its first bytes, its content type and its address.
    static Format detect(std::string_view address, std::string_view contentType,
                         std::string_view head);
    // The playlist format an address's extension names, if any.
    static Format formatForExtension(std::string_view address);
    // The entries of a playlist's text, in play order, as written (not yet resolved or checked).
    static std::vector<Entry> parse(Format format, std::string_view text);

  private:
    struct Fetched;
    void resolveInto(const std::string& address, int depth, Result& result,
                     std::vector<std::string>& seen) const;
    Fetched fetch(const std::string& address) const;

    Options options_;
    const std::atomic<bool>* cancel_ = nullptr;
};

} // namespace snq
