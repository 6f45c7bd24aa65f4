// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoding/Presets.h"

#include "platform/core/PreferenceKeys.h"

#include "platform/core/Log.h"
#include "platform/core/Resources.h"
#include "platform/core/UserFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace snq {
namespace {

// List order is preference order: with both /usr/local/bin/lame and /usr/bin/lame present, the
// first is returned. Only existence is tested, not whether the file can be run. When nothing
// exists the result is empty, and so is the LamePath preset built from it.
std::string firstExisting(const std::vector<fs::path>& candidates) {
    for (const auto& candidate : candidates) {
        std::error_code ec;
        // The error_code form doesn't throw, so a candidate whose lookup fails, for instance in a
        // folder that can't be searched, counts as absent and the loop goes on to the next.
        if (fs::exists(candidate, ec))
            return candidate.string();
    }
    return {};
}

// The web addresses kept in the resource file. A missing or broken file leaves the home page
// empty and the prefix lists without entries (the extension rules still work); it is logged.
struct WebMedia {
    std::string homePage;
    plist::Array windowsMediaPrefixes;
    plist::Array realMediaPrefixes;
};

// Failure is handled per part: an unusable file gives three empty members, while one bad entry
// empties only its own member and the others are still read.
WebMedia readWebMedia(const fs::path& file) {
    WebMedia web;
    // An empty path means no file was named. It skips the read and joins the failure branch below,
    // where the log shows "(no file)" in place of a path.
    auto value = file.empty() ? std::nullopt : plist::readFile(file);
    // The root must be a dictionary because everything after this looks values up by key.
    if (!value || !value->is<plist::Dict>()) {
        log::warning("Web address presets %s could not be read; the home page and the address "
                     "prefixes start empty",
                     file.empty() ? "(no file)" : file.c_str());
        return web;
    }
    // An absent key gives an empty array silently; only a key that is present but can't be read as
    // a list of strings is logged. Either way the caller gets an array, so the preset keeps its
    // list type.
    auto strings = [&](std::string_view key) {
        plist::Array array;
        if (const plist::Value* v = value->find(key)) {
            if (auto list = v->toStringArray())
                array.assign(list->begin(), list->end());
            else
                log::warning("%s in %s is not a list of strings; ignored", std::string(key).c_str(),
                             file.c_str());
        }
        return array;
    };
    // A home page that is missing or doesn't convert to text stays empty without a warning of its
    // own, unlike the prefix lists.
    if (const plist::Value* home = value->find(prefkey::kHomePage))
        web.homePage = home->toString().value_or("");
    web.windowsMediaPrefixes = strings(prefkey::kForceEmbeddingWindowsMediaURLMatch);
    web.realMediaPrefixes = strings(prefkey::kForceEmbeddingRealMediaURLMatch);
    return web;
}

// Turns literals into an array of plist values in the order given, so the extension lists can be
// written inline in the table.
plist::Array strings(std::initializer_list<const char*> items) {
    plist::Array array;
    for (const char* item : items)
        array.emplace_back(item);
    return array;
}

} // namespace

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid for callers that keep it.
const std::vector<fs::path>& Presets::lamePathCandidates() {
    // /usr/bin/lame is where Debian puts it.
    static const std::vector<fs::path> candidates{"/usr/local/bin/lame", "/usr/bin/lame",
                                                  "/opt/local/bin/lame", "/sw/bin/lame"};
    return candidates;
}

Presets::Sources Presets::standardSources() {
    Sources sources;
    // This is a copy, so a caller may change the candidates in its own Sources without touching
    // the shared list.
    sources.lameCandidates = lamePathCandidates();
    sources.homeFolder = homeFolder();
    sources.webMediaFile = resources::shareDir() / "WebMedia.plist";
    return sources;
}

// Each call reads the web address file and probes the lame candidates again, so the result
// reflects the disk at that moment. The C++ type of each literal decides the type of the preset,
// which typed-in values are later checked against: writing 3 instead of 3.0 for VorbisCompression
// would turn it into an integer key.
std::vector<Presets::Entry> Presets::standardPresetList(const Sources& sources) {
    const WebMedia web = readWebMedia(sources.webMediaFile);
    // Flags are booleans, counts and codes integers, VorbisCompression a real: the preference
    // panes and the typed reads rely on these types.
    return {
        {prefkey::kITunesAddToPlaylistAndDelete, false},
        {prefkey::kCancelAndDelete, true},
        {prefkey::kAACSettings, "128.Stereo.Better"},
        {prefkey::kBookmarkableMP4AAC, false},
        {prefkey::kCustomAACSettings, false},
        {prefkey::kFlacCompression, 5},
        {prefkey::kVorbisCompression, 3.0},
        {prefkey::kVorbisChannels, 0},
        {prefkey::kLamePath, firstExisting(sources.lameCandidates)},
        {prefkey::kLameVBRQuality, 3},
        {prefkey::kLameChannels, 0},
        {prefkey::kLameEncoding, 0},
        {prefkey::kLamePreset, 0},
        {prefkey::kLameBitrate, 128},
        {prefkey::kHomePage, web.homePage},
        {prefkey::kShowProgressWindow, true},
        {prefkey::kShowDesktopNotifications, true},
        {prefkey::kAutoVersionCheck, true},
        // The update service's description of the newest version (a placeholder of ours).
        {prefkey::kVersionCheckURL, "https://sonquill.org/version.json"},
        {prefkey::kBlockPopUpWindows, false},
        // The community radio directory's DNS name: its API servers are found through it.
        {prefkey::kStationDirectoryURL, "radio-browser.info"},
        {prefkey::kStationDirectoryEnabled, true},
        {prefkey::kDownloadPath, (sources.homeFolder / "Music" / "Sonquill").string()},
        {prefkey::kEncoder, 0},
        {prefkey::kRealTimeEncoding, false},
        {prefkey::kDeleteAIFF, true},
        {prefkey::kStopRecordingNoAudioSeconds, 60},
        {prefkey::kSplitMethod, 0},
        {prefkey::kSplitTimeMethod, 1},
        {prefkey::kAutoSplitMinutes, 3},
        {prefkey::kSplitOnTheDotMinutes, 15},
        {prefkey::kTitleSplitSearchSeconds, 6},
        {prefkey::kTitleSplitMergeSeconds, 20},
        {prefkey::kTitleSplitPreRollSeconds, 0},
        {prefkey::kTitleSplitPostRollSeconds, 0},
        {prefkey::kFilenameUseBroadcaster, false},
        {prefkey::kFilenameUseShow, false},
        {prefkey::kFilenameUseDJ, false},
        {prefkey::kFilenameUseTime, true},
        {prefkey::kFilenameUseDate, false},
        {prefkey::kITunesAddScheduledToPlaylist, true},
        {prefkey::kITunesAddSessionToPlaylist, true},
        {prefkey::kITunesTaggingAIFF, false},
        {prefkey::kITunesTaggingMP3, true},
        {prefkey::kITunesTaggingMP4, true},
        {prefkey::kTaggingFlac, true},
        {prefkey::kTaggingVorbis, true},
        {prefkey::kTaggingAppleLossless, true},
        {prefkey::kForceEmbeddingMedia, true},
        {prefkey::kForceEmbeddingMediaFormat, 0},
        {prefkey::kForceEmbeddingWindowsMediaExtensions,
         strings({"wm", "wmv", "asx", "wax", "wmd", "wmp", "wmx", "wma", "wvx"})},
        {prefkey::kForceEmbeddingWindowsMediaURLMatch, web.windowsMediaPrefixes},
        {prefkey::kForceEmbeddingRealMediaExtensions,
         strings({"rpm", "ram", "ra", "smil", "smi", "rm", "rp", "rt"})},
        {prefkey::kForceEmbeddingRealMediaURLMatch, web.realMediaPrefixes},
        {prefkey::kForceEmbeddingQuickTimeExtensions, plist::Array{}},
        {prefkey::kForceEmbeddingQuickTimeURLMatch, plist::Array{}},
    };
}

plist::Dict Presets::standardPresets(const Sources& sources) {
    plist::Dict dict;
    // The loop works on a temporary list that lives until the loop ends and belongs to nobody
    // else, so keys and values can be moved out of it rather than copied.
    for (auto& [key, value] : standardPresetList(sources))
        dict.emplace(std::move(key), std::move(value));
    return dict;
}

} // namespace snq
