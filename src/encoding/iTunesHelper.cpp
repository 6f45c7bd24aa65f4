// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoding/iTunesHelper.h"

#include "platform/core/Defaults.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "encoding/CLIHelper.h"
#include "encoding/EncoderPool.h"
#include "encoding/EncoderTable.h"
#include "encoding/MusicLibrary.h"
#include "platform/core/PreferenceKeys.h"
#include "support/ID3v2Helper.h"

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/tstring.h>

#include <cstdio>
#include <filesystem>
#include <optional>

namespace snq {

namespace fs = std::filesystem;

namespace {

// The genre goes into the tags for every encoder code, while the playlist name is only passed to
// the music library. They are separate constants although the text is the same, so one can change
// without the other.
constexpr const char* kGenre = "Sonquill";
constexpr const char* kPlaylist = "Sonquill";

// A missing key and a value that doesn't convert to text both give "", so callers can't tell them
// from a field that was really empty.
std::string stringValue(const plist::Dict& job, const char* key) {
    auto it = job.find(key);
    return it != job.end() ? it->second.toString().value_or("") : "";
}

// Zero stands for missing or unconvertible. In tagJob this means a job without an encoder code
// takes the MPEG-4 branch, whose code is 0.
std::int64_t integerValue(const plist::Dict& job, const char* key) {
    auto it = job.find(key);
    return it != job.end() ? it->second.toInteger().value_or(0) : 0;
}

// Absent counts as false, so a job without the scheduled flag is treated as an ordinary session.
bool flagValue(const plist::Dict& job, const char* key) {
    auto it = job.find(key);
    return it != job.end() && it->second.toBool().value_or(false);
}

// TagLib takes a std::string as Latin-1 unless told otherwise; without the explicit encoding the
// two UTF-8 bytes of "é" would become two characters.
TagLib::String utf8(const std::string& text) {
    return TagLib::String(text, TagLib::String::UTF8);
}

// MPEG-4 metadata written in place: name, album, artist, writer (composer), comment, genre,
// track (number, total 0) and year.
std::int32_t tagMP4(const plist::Dict& job, const fs::path& file) {
    // The second argument skips reading the audio properties, since only the tag is needed.
    TagLib::MP4::File mp4(file.c_str(), false);
    if (!mp4.isValid() || mp4.tag() == nullptr) {
        std::fprintf(stderr, "Could not open '%s'... aborting\n", file.c_str());
        return 1;
    }
    TagLib::MP4::Tag* tag = mp4.tag();
    tag->setTitle(utf8(stringValue(job, jobkey::kSongName)));
    tag->setAlbum(utf8(stringValue(job, jobkey::kAlbumName)));
    tag->setArtist(utf8(stringValue(job, jobkey::kArtistName)));
    // The octal escape is the byte 0xA9 that begins this item's name. The generic tag interface
    // has no setter for the composer, so the item is set by name.
    tag->setItem("\251wrt",
                 TagLib::MP4::Item(TagLib::StringList(utf8(stringValue(job, jobkey::kComposer)))));
    tag->setComment(utf8(stringValue(job, jobkey::kComment)));
    tag->setGenre(utf8(kGenre));
    // A 16-bit track number with total 0, as the MPEG-4 "trkn" item holds it.
    tag->setItem("trkn", TagLib::MP4::Item(static_cast<int>(static_cast<std::uint16_t>(
                                               integerValue(job, jobkey::kTrackNumber))),
                                           0));
    // The year is stored as text, and a job without one writes "0". Octal matters here: a
    // hexadecimal escape would also swallow the "da" of "day", as both are hex digits.
    tag->setItem("\251day", TagLib::MP4::Item(TagLib::StringList(
                                utf8(std::to_string(integerValue(job, jobkey::kYear))))));
    // The setters above change only the tag in memory; the file is written here.
    if (!mp4.save()) {
        log::error("iTunesHelper: cannot write the MPEG-4 metadata of %s", file.c_str());
        return 1;
    }
    return 0;
}

// Composer, comment and year from the job are not written for MP3. A missing track number becomes
// the text "0". The helper's true or false is turned into the 0 or 1 that tagJob returns.
std::int32_t tagMP3(const plist::Dict& job, const fs::path& file) {
    ID3v2Helper::FrameTexts frames{
        {"TIT2", stringValue(job, jobkey::kSongName)},
        {"TALB", stringValue(job, jobkey::kAlbumName)},
        {"TPE1", stringValue(job, jobkey::kArtistName)},
        {"TRCK", std::to_string(integerValue(job, jobkey::kTrackNumber))},
        {"TCON", kGenre},
    };
    return ID3v2Helper::insertTagAtStartOfFile(file, ID3v2Helper::createTagForDictionary(frames))
               ? 0
               : 1;
}

// vorbiscomment or metaflac, fed the tag text on standard input.
std::int32_t tagWithTool(const std::optional<std::string>& tool, std::vector<std::string> arguments,
                         const std::string& text) {
    // A tool that isn't installed counts as success, so the recording is kept untagged and the job
    // doesn't fail. A tool that is found but can't be started returns -1 instead.
    if (!tool || tool->empty()) {
        log::warning("iTunesHelper: tagging tool missing; the file stays untagged");
        return 0;
    }
    // The program itself has to be the first element of argv, ahead of its options.
    arguments.insert(arguments.begin(), *tool);
    Process process;
    Process::Options options;
    options.argv = std::move(arguments);
    options.in = Process::Stdio::Pipe;
    std::string why;
    if (!process.start(options, &why)) {
        log::error("iTunesHelper: cannot start %s: %s", tool->c_str(), why.c_str());
        return -1;
    }
    // A short write is only logged; the tool's exit status below decides the result.
    if (!process.writeAll(text.data(), text.size()))
        log::warning("iTunesHelper: %s did not take all of the tag text", tool->c_str());
    // This must come before the wait: the tool reads tags until end of input, and with the pipe
    // still open both sides would wait for each other.
    process.closeStdin();
    Process::ExitStatus status = process.wait();
    // A tool ended by a signal has no exit code, so it is reported as -1.
    return status.exited ? status.code : -1;
}

} // namespace

iTunesHelper& iTunesHelper::sharedInstance() {
    static iTunesHelper helper(Defaults::shared());
    return helper;
}

// The defaults are held by reference: they must outlive the helper, and a preference changed
// between two jobs applies to the next one.
iTunesHelper::iTunesHelper(const Defaults& defaults) : defaults_(defaults) {}

std::string iTunesHelper::vorbisCommentText(std::string_view album, std::string_view artist,
                                            std::string_view title, std::int64_t trackNumber) {
    // Builds one "NAME=value" line with its closing newline. A title "A\nB" becomes "TITLE=A B",
    // whereas left alone its second half would start a line of its own.
    auto field = [](std::string_view name, std::string_view value) {
        std::string line(name);
        line += '=';
        bool folded = false;
        for (char c : value) {
            // Each character is replaced singly, so "\r\n" becomes two spaces.
            if (c == '\n' || c == '\r') {
                c = ' ';
                folded = true;
            }
            line += c;
        }
        // The flag keeps this to one message per field, however many breaks were replaced.
        if (folded)
            log::info("iTunesHelper: line breaks in the %.*s tag were folded into spaces",
                      static_cast<int>(name.size()), name.data());
        line += '\n';
        return line;
    };
    // All five lines are written even when a value is empty; track 3 without an album gives
    // "ALBUM=" first and "TRACKNUMBER=3" fourth.
    return field("ALBUM", album) + field("ARTIST", artist) + field("TITLE", title) +
           field("TRACKNUMBER", std::to_string(trackNumber)) + field("GENRE", kGenre);
}

bool iTunesHelper::addToPlaylistDecision(const plist::Dict& job) const {
    return flagValue(job, jobkey::kIsScheduled)
               ? defaults_.boolForKey(prefkey::kITunesAddScheduledToPlaylist)
               : defaults_.boolForKey(prefkey::kITunesAddSessionToPlaylist);
}

// Both callers come here only after the library call returned 0, with the path that call filled
// in. The file is removed only if the preference is on and the library holds a separate copy.
void iTunesHelper::deleteIfTakenByLibrary(const plist::Dict& job,
                                          const fs::path& libraryFile) const {
    if (!defaults_.boolForKey(prefkey::kITunesAddToPlaylistAndDelete))
        return;
    const fs::path file = stringValue(job, jobkey::kTagFilePath);
    // A file the library lists where it is, is the only copy: it stays.
    if (!MusicLibrary::holdsSeparateCopy(file, libraryFile))
        return;
    std::error_code ec;
    // fs::remove also returns false when the file is already gone, but leaves the error clear;
    // testing both logs real failures only.
    if (!fs::remove(file, ec) && ec)
        log::warning("iTunesHelper: cannot delete %s: %s", file.c_str(), ec.message().c_str());
}

// The playlist decision matters only in the default branch, where tagging and adding are one
// library call. The other codes only write tags here and leave the playlist to addToPlaylist.
std::int32_t iTunesHelper::tagJob(const plist::Dict& job) const {
    const bool addToPlaylist = addToPlaylistDecision(job);
    const fs::path file = stringValue(job, jobkey::kTagFilePath);
    switch (static_cast<EncoderCode>(integerValue(job, jobkey::kEncoder))) {
    case EncoderCode::MP4AAC:
        return tagMP4(job, file);
    case EncoderCode::LameMP3:
        return tagMP3(job, file);
    case EncoderCode::OggVorbis:
        // -w replaces the existing comments with those read from standard input, and -R takes the
        // text as UTF-8 without converting it from the locale's character set.
        return tagWithTool(CLIHelper::vorbiscommentPath(), {"-R", "-w", file.string()},
                           vorbisCommentText(stringValue(job, jobkey::kAlbumName),
                                             stringValue(job, jobkey::kArtistName),
                                             stringValue(job, jobkey::kSongName),
                                             integerValue(job, jobkey::kTrackNumber)));
    case EncoderCode::FLAC:
        // Old tags are removed before the import, which would otherwise add to them. The "-" makes
        // metaflac read the tags from standard input, where tagWithTool writes them.
        return tagWithTool(
            CLIHelper::metaflacPath(),
            {"--remove-all-tags", "--no-utf8-convert", "--import-tags-from=-", file.string()},
            vorbisCommentText(
                stringValue(job, jobkey::kAlbumName), stringValue(job, jobkey::kArtistName),
                stringValue(job, jobkey::kSongName), integerValue(job, jobkey::kTrackNumber)));
    default: {
        MusicLibrary::TagMusicFileArgs args;
        args.file = file;
        // An empty name here stands for no playlist.
        args.playlist = addToPlaylist ? kPlaylist : "";
        args.title = stringValue(job, jobkey::kSongName);
        args.album = stringValue(job, jobkey::kAlbumName);
        args.artist = stringValue(job, jobkey::kArtistName);
        args.composer = stringValue(job, jobkey::kComposer);
        args.comment = stringValue(job, jobkey::kComment);
        args.trackNumber = integerValue(job, jobkey::kTrackNumber);
        args.year = integerValue(job, jobkey::kYear);
        args.genre = kGenre;
        fs::path libraryFile;
        std::int32_t status = MusicLibrary::tagMusicFile(args, &libraryFile);
        if (status == 0 && addToPlaylist)
            deleteIfTakenByLibrary(job, libraryFile);
        return status;
    }
    }
}

// The scheduled and session preferences aren't consulted here, so the caller must already have
// decided that the file belongs in the playlist. Calling this can delete the job's file, so its
// path may no longer exist afterwards.
std::int32_t iTunesHelper::addToPlaylist(const plist::Dict& job) const {
    fs::path libraryFile;
    std::int32_t status = MusicLibrary::addToUserPlaylist(stringValue(job, jobkey::kTagFilePath),
                                                          kPlaylist, &libraryFile);
    if (status == 0)
        deleteIfTakenByLibrary(job, libraryFile);
    return status;
}

bool iTunesHelper::showConvertingSongs() const {
    return MusicLibrary::showConvertingSongs();
}

} // namespace snq
