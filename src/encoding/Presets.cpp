// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/encoding/Presets.h"

#include "platform/Log.h"
#include "platform/UserFolders.h"
#include "platform/Resources.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace snq {
namespace {

std::string firstExisting(const std::vector<fs::path>& candidates) {
    for (const auto& candidate : candidates) {
        std::error_code ec;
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

WebMedia readWebMedia(const fs::path& file) {
    WebMedia web;
    auto value = file.empty() ? std::nullopt : plist::readFile(file);
    if (!value || !value->is<plist::Dict>()) {
        log::warning("Web address presets %s could not be read; the home page and the address "
                     "prefixes start empty",
                     file.empty() ? "(no file)" : file.c_str());
        return web;
    }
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
    if (const plist::Value* home = value->find("HomePage"))
        web.homePage = home->toString().value_or("");
    web.windowsMediaPrefixes = strings("ForceEmbeddingWindowsMediaURLMatch");
    web.realMediaPrefixes = strings("ForceEmbeddingRealMediaURLMatch");
    return web;
}

plist::Array strings(std::initializer_list<const char*> items) {
    plist::Array array;
    for (const char* item : items)
        array.emplace_back(item);
    return array;
}

} // namespace

const std::vector<fs::path>& Presets::lamePathCandidates() {
    // /usr/bin/lame is where Debian puts it.
    static const std::vector<fs::path> candidates{"/usr/local/bin/lame", "/usr/bin/lame",
                                                  "/opt/local/bin/lame", "/sw/bin/lame"};
    return candidates;
}

Presets::Sources Presets::standardSources() {
    Sources sources;
    sources.lameCandidates = lamePathCandidates();
    sources.homeFolder = homeFolder();
    sources.webMediaFile = resources::shareDir() / "WebMedia.plist";
    return sources;
}

std::vector<Presets::Entry> Presets::standardPresetList(const Sources& sources) {
    const WebMedia web = readWebMedia(sources.webMediaFile);
    // Flags are booleans, counts and codes integers, VorbisCompression a real: the preference
    // panes and the typed reads rely on these types.
    return {
        {"iTunesAddToPlaylistAndDelete", false},
        {"CancelAndDelete", true},
        {"AACSettings", "128.Stereo.Better"},
        {"BookmarkableMP4AAC", false},
        {"CustomAACSettings", false},
        {"FlacCompression", 5},
        {"VorbisCompression", 3.0},
        {"VorbisChannels", 0},
        {"LamePath", firstExisting(sources.lameCandidates)},
        {"LameVBRQuality", 3},
        {"LameChannels", 0},
        {"LameEncoding", 0},
        {"LamePreset", 0},
        {"LameBitrate", 128},
        {"HomePage", web.homePage},
        {"ShowProgressWindow", true},
        {"AutoVersionCheck", true},
        {"BlockPopUpWindows", false},
        {"DownloadPath", (sources.homeFolder / "Music" / "Sonquill").string()},
        {"Encoder", 0},
        {"RealTimeEncoding", false},
        {"DeleteAIFF", true},
        {"StopRecordingNoAudioSeconds", 60},
        {"SplitMethod", 0},
        {"SplitTimeMethod", 1},
        {"AutoSplitMinutes", 3},
        {"SplitOnTheDotMinutes", 15},
        {"FilenameUseBroadcaster", false},
        {"FilenameUseShow", false},
        {"FilenameUseDJ", false},
        {"FilenameUseTime", true},
        {"FilenameUseDate", false},
        {"iTunesAddScheduledToPlaylist", true},
        {"iTunesAddSessionToPlaylist", true},
        {"iTunesTaggingAIFF", false},
        {"iTunesTaggingMP3", true},
        {"iTunesTaggingMP4", true},
        {"TaggingFlac", true},
        {"TaggingVorbis", true},
        {"TaggingAppleLossless", true},
        {"ForceEmbeddingMedia", true},
        {"ForceEmbeddingMediaFormat", 0},
        {"ForceEmbeddingWindowsMediaExtensions",
         strings({"wm", "wmv", "asx", "wax", "wmd", "wmp", "wmx", "wma", "wvx"})},
        {"ForceEmbeddingWindowsMediaURLMatch", web.windowsMediaPrefixes},
        {"ForceEmbeddingRealMediaExtensions",
         strings({"rpm", "ram", "ra", "smil", "smi", "rm", "rp", "rt"})},
        {"ForceEmbeddingRealMediaURLMatch", web.realMediaPrefixes},
        {"ForceEmbeddingQuickTimeExtensions", plist::Array{}},
        {"ForceEmbeddingQuickTimeURLMatch", plist::Array{}},
    };
}

plist::Dict Presets::standardPresets(const Sources& sources) {
    plist::Dict dict;
    for (auto& [key, value] : standardPresetList(sources))
        dict.emplace(std::move(key), std::move(value));
    return dict;
}

} // namespace snq
