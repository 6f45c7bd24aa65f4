// SPDX-License-Identifier: GPL-3.0-or-later
// Media embedding: the pages that put a stream into the player of its media kind, the rules that
// decide which kind an address gets, and the writer of embedding pages. Class operations only,
// no state; used on the main thread by the browser windows and the media handlers. No GUI here.
#pragma once

#include "platform/core/PreferenceKeys.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

// The value stored in ForceEmbeddingMediaFormat and the argument of the forced-kind test.
enum class MediaKind : int { WindowsMedia = 0, RealMedia = 1, QuickTime = 2 };

// The user's forced-embedding lists and switch, as read from the defaults. Kept apart from the
// defaults store so the rules can be exercised with any lists.
struct MediaEmbeddingSettings {
    struct Lists {
        std::vector<std::string> extensions; // without the dot
        std::vector<std::string> urlPrefixes;
    };

    bool forceEmbeddingMedia = true; // ForceEmbeddingMedia
    std::array<Lists, 3> lists;      // indexed by MediaKind

    const Lists& listsFor(MediaKind kind) const { return lists[static_cast<int>(kind)]; }

    // Reads the ForceEmbedding* keys from a defaults store (snq::Defaults or anything with the
    // same typed reads). Read afresh at every navigation, so an edit in the pane counts at once.
    template <class DefaultsStore>
    static MediaEmbeddingSettings fromDefaults(const DefaultsStore& defaults) {
        MediaEmbeddingSettings s;
        s.forceEmbeddingMedia = defaults.boolForKey(prefkey::kForceEmbeddingMedia);
        s.lists[0] = {defaults.stringArrayForKey(prefkey::kForceEmbeddingWindowsMediaExtensions),
                      defaults.stringArrayForKey(prefkey::kForceEmbeddingWindowsMediaURLMatch)};
        s.lists[1] = {defaults.stringArrayForKey(prefkey::kForceEmbeddingRealMediaExtensions),
                      defaults.stringArrayForKey(prefkey::kForceEmbeddingRealMediaURLMatch)};
        s.lists[2] = {defaults.stringArrayForKey(prefkey::kForceEmbeddingQuickTimeExtensions),
                      defaults.stringArrayForKey(prefkey::kForceEmbeddingQuickTimeURLMatch)};
        return s;
    }
};

class HTMLMediaHelper {
  public:
    HTMLMediaHelper() = delete;

    // Download pages named in the pluginspage attributes.
    static constexpr std::string_view kWindowsMediaPluginsPage =
        "https://www.microsoft.com/windows/windowsmedia/download/";
    static constexpr std::string_view kRealPlayerPluginsPage = "https://www.real.com/";
    // The Live365 playlist script: such playlists get the two small RealPlayer controls.
    static constexpr std::string_view kLive365PlaylistPrefix =
        "http://www.live365.com/cgi-bin/play.pls?";
    // Used when no fresh temporary name can be had for a placeholder movie.
    static constexpr std::string_view kFallbackPlaceholderMovie =
        "/tmp/marrowfen-kwe-temporary.mov";

    // Windows Media: the OBJECT/EMBED pair, 275 by 300, and the page around it.
    static std::string embedHtmlForWindowsSrc(std::string_view src);
    static std::string htmlForWindowsSrc(std::string_view src);

    // RealPlayer: an image window (176x132) above the full controls (375x100), and the page.
    static std::string embedHtmlForRealPlayerSrc(std::string_view src);
    static std::string htmlForRealPlayerSrc(std::string_view src);
    // The two small Live365 controls side by side, no page around them.
    static std::string embedHtmlForLive365RealPlayerSrc(std::string_view src);

    // QuickTime: makes a new placeholder movie (in `tempDir`, the instance's private folder
    // when empty) and embeds the stream through it.
    static std::string embedHtmlForQuickTimeSrc(std::string_view src, int width, int height,
                                                const std::filesystem::path& tempDir = {});
    static std::string htmlForQuickTimeSrc(std::string_view src,
                                           const std::filesystem::path& tempDir = {});

    // The frameset that loads a QuickTime link file's target into a hidden frame.
    static std::string htmlForQuickTimeLinkSrc(std::string_view linkedSrc);

    // A new empty placeholder movie; its path (the fallback path when none could be made).
    static std::filesystem::path makePlaceholderMovie(const std::filesystem::path& tempDir = {});

    // The forced-kind test for `kind` on a lower-cased address.
    static bool _shouldForceMediaEmbedding(int kind, std::string_view lowerUrl,
                                           const MediaEmbeddingSettings& settings);

    // The media decision for a navigation to a lower-cased address: the kind to embed it as,
    // or nothing when the navigation proceeds.
    static std::optional<MediaKind> mediaKindForURL(std::string_view lowerUrl,
                                                    const MediaEmbeddingSettings& settings);

    // What an embedding of address `src` as `kind` shows: the whole page in a main frame, the
    // bare embed (QuickTime as a 240 by 16 controller bar) in a sub-frame.
    static std::string htmlForEmbedding(MediaKind kind, std::string_view src, bool mainFrame,
                                        const std::filesystem::path& tempDir = {});

    // What the media handlers show for a resource of address `src` (as received).
    static std::string htmlForWindowsMediaResource(std::string_view src);
    static std::string htmlForRealMediaResource(std::string_view src);
    // `fetchLink` is asked for the text of a QuickTime link file (".qtl"); it returns nothing
    // when the text cannot be had.
    template <class Fetch>
    static std::string htmlForQuickTimeResource(std::string_view src, Fetch&& fetchLink,
                                                const std::filesystem::path& tempDir = {}) {
        if (isQuickTimeLink(src)) {
            std::optional<std::string> text = fetchLink(src);
            if (text) {
                if (auto linked = quickTimeLinkSource(*text))
                    return htmlForQuickTimeLinkSrc(*linked);
            }
        }
        return htmlForQuickTimeSrc(src, tempDir);
    }
    static bool isQuickTimeLink(std::string_view src);
    // The usable src= value of a QuickTime link file's text, if any.
    static std::optional<std::string> quickTimeLinkSource(std::string_view text);

    // Writes `html` as a new embedding page (a fresh temporary name + ".snq.html" in `tempDir`,
    // the instance's private folder (EmbeddingFolder) when empty), atomically, in UTF-8. Returns the page's path
    // even when writing failed, so the caller loads it and the engine reports the failure.
    static std::filesystem::path writeEmbeddingPage(std::string_view html,
                                                    const std::filesystem::path& tempDir = {});
    // "file://" + the path, each byte outside the unreserved set and "/" percent-encoded.
    static std::string fileURLForPath(const std::filesystem::path& path);
    // An embedding page's address: begins with "file://" and ends with ".snq.html".
    static bool isEmbeddingPageURL(std::string_view url);

    // Escapes text for a double-quoted attribute value or for element content.
    static std::string escapeHTML(std::string_view text);
};

} // namespace snq
