// SPDX-License-Identifier: GPL-3.0-or-later
// The user-default keys, one constant each, so that a misspelt key is a compile error rather
// than a setting that silently reads its initial value. Every key with an initial value is in
// the presets table (Presets.cpp) in the same order; CFBundleVersion has none.
#pragma once

namespace snq::prefkey {

// AAC (the export helper) and the playlist.
inline constexpr const char* kITunesAddToPlaylistAndDelete = "iTunesAddToPlaylistAndDelete";
inline constexpr const char* kCancelAndDelete = "CancelAndDelete";
inline constexpr const char* kAACSettings = "AACSettings";
inline constexpr const char* kBookmarkableMP4AAC = "BookmarkableMP4AAC";
inline constexpr const char* kCustomAACSettings = "CustomAACSettings";

// Encoder settings.
inline constexpr const char* kFlacCompression = "FlacCompression";
inline constexpr const char* kVorbisCompression = "VorbisCompression";
inline constexpr const char* kVorbisChannels = "VorbisChannels";
inline constexpr const char* kLamePath = "LamePath";
inline constexpr const char* kLameVBRQuality = "LameVBRQuality";
inline constexpr const char* kLameChannels = "LameChannels";
inline constexpr const char* kLameEncoding = "LameEncoding";
inline constexpr const char* kLamePreset = "LamePreset";
inline constexpr const char* kLameBitrate = "LameBitrate";

// Browser and windows.
inline constexpr const char* kHomePage = "HomePage";
inline constexpr const char* kShowProgressWindow = "ShowProgressWindow";
// Desktop notifications (finished encodings, scheduled recordings, lost stations, errors).
inline constexpr const char* kShowDesktopNotifications = "ShowDesktopNotifications";
inline constexpr const char* kAutoVersionCheck = "AutoVersionCheck";
inline constexpr const char* kVersionCheckURL = "VersionCheckURL";
inline constexpr const char* kBlockPopUpWindows = "BlockPopUpWindows";
// The station directory of Find Stations: a DNS name whose servers are looked up, or http(s)
// addresses of servers (a private mirror); and whether the program may ask it at all.
inline constexpr const char* kStationDirectoryURL = "StationDirectoryURL";
inline constexpr const char* kStationDirectoryEnabled = "StationDirectoryEnabled";

// Recording, splitting and naming.
inline constexpr const char* kDownloadPath = "DownloadPath";
inline constexpr const char* kEncoder = "Encoder";
inline constexpr const char* kRealTimeEncoding = "RealTimeEncoding";
inline constexpr const char* kDeleteAIFF = "DeleteAIFF";
inline constexpr const char* kStopRecordingNoAudioSeconds = "StopRecordingNoAudioSeconds";
inline constexpr const char* kSplitMethod = "SplitMethod";
inline constexpr const char* kSplitTimeMethod = "SplitTimeMethod";
inline constexpr const char* kAutoSplitMinutes = "AutoSplitMinutes";
inline constexpr const char* kSplitOnTheDotMinutes = "SplitOnTheDotMinutes";
// With SplitMethod 3: seconds searched for a pause either side of a title change, and the
// seconds after a split within which a title change names the track instead of splitting it.
inline constexpr const char* kTitleSplitSearchSeconds = "TitleSplitSearchSeconds";
inline constexpr const char* kTitleSplitMergeSeconds = "TitleSplitMergeSeconds";
// With SplitMethod 3: seconds of the previous song a track begins with, and of the next song it
// ends with, as safety margins (0 to 30; 0, the default, cuts exactly).
inline constexpr const char* kTitleSplitPreRollSeconds = "TitleSplitPreRollSeconds";
inline constexpr const char* kTitleSplitPostRollSeconds = "TitleSplitPostRollSeconds";
inline constexpr const char* kFilenameUseBroadcaster = "FilenameUseBroadcaster";
inline constexpr const char* kFilenameUseShow = "FilenameUseShow";
inline constexpr const char* kFilenameUseDJ = "FilenameUseDJ";
inline constexpr const char* kFilenameUseTime = "FilenameUseTime";
inline constexpr const char* kFilenameUseDate = "FilenameUseDate";

// Playlist and tagging after encoding.
inline constexpr const char* kITunesAddScheduledToPlaylist = "iTunesAddScheduledToPlaylist";
inline constexpr const char* kITunesAddSessionToPlaylist = "iTunesAddSessionToPlaylist";
inline constexpr const char* kITunesTaggingAIFF = "iTunesTaggingAIFF";
inline constexpr const char* kITunesTaggingMP3 = "iTunesTaggingMP3";
inline constexpr const char* kITunesTaggingMP4 = "iTunesTaggingMP4";
inline constexpr const char* kTaggingFlac = "TaggingFlac";
inline constexpr const char* kTaggingVorbis = "TaggingVorbis";
inline constexpr const char* kTaggingAppleLossless = "TaggingAppleLossless";

// Media the browser embeds in its own page instead of handing to a plug-in.
inline constexpr const char* kForceEmbeddingMedia = "ForceEmbeddingMedia";
inline constexpr const char* kForceEmbeddingMediaFormat = "ForceEmbeddingMediaFormat";
inline constexpr const char* kForceEmbeddingWindowsMediaExtensions =
    "ForceEmbeddingWindowsMediaExtensions";
inline constexpr const char* kForceEmbeddingWindowsMediaURLMatch =
    "ForceEmbeddingWindowsMediaURLMatch";
inline constexpr const char* kForceEmbeddingRealMediaExtensions =
    "ForceEmbeddingRealMediaExtensions";
inline constexpr const char* kForceEmbeddingRealMediaURLMatch = "ForceEmbeddingRealMediaURLMatch";
inline constexpr const char* kForceEmbeddingQuickTimeExtensions =
    "ForceEmbeddingQuickTimeExtensions";
inline constexpr const char* kForceEmbeddingQuickTimeURLMatch = "ForceEmbeddingQuickTimeURLMatch";

// The build number of the program that last ran; written at start-up, no initial value.
inline constexpr const char* kBundleVersion = "CFBundleVersion";

} // namespace snq::prefkey
