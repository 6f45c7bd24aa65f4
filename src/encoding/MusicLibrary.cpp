// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoding/MusicLibrary.h"

#include "platform/core/Log.h"
#include "scripting/ScriptLibrary.h"

#include <limits>

namespace snq {

namespace fs = std::filesystem;

namespace {

// Runs one handler of the library; a failure is logged with the handler, the file and why.
std::int32_t run(const SubroutineEvent& event, const fs::path& file,
                 ScriptDescriptor* result = nullptr, ScriptCancellation* cancellation = nullptr) {
    // The runner's status is passed on unchanged, with 0 meaning success. `file` is used for the
    // log line only and does not reach the script, so each caller must also put it into the event.
    std::string message;
    const std::int32_t status =
        ScriptLibrary::call(MusicLibrary::kScriptName, event, result, &message, cancellation);
    if (status != 0)
        log::error("MusicLibrary: %s of \"%s\" failed (status %d): %s", event.handlerName().c_str(),
                   file.c_str(), status, message.c_str());
    return status;
}

// 'shor' arguments: a number outside the 16-bit range is sent as 0 (unknown).
std::int16_t shortValue(std::int64_t value) {
    // The test comes before the cast because a plain cast would wrap: 40000 would arrive as
    // -25536, whereas here it becomes 0. A year such as 1999 passes unchanged.
    if (value < std::numeric_limits<std::int16_t>::min() ||
        value > std::numeric_limits<std::int16_t>::max())
        return 0;
    return static_cast<std::int16_t>(value);
}

// A null pointer means the caller does not want the path. A result that is not text clears the
// path, so one left from an earlier call cannot be taken for this file's; holdsSeparateCopy reads
// the empty path as "no copy".
void setLibraryFile(const ScriptDescriptor& result, fs::path* libraryFile) {
    if (libraryFile != nullptr)
        *libraryFile = result.isText() ? fs::path(*result.toText()) : fs::path();
}

} // namespace

std::int32_t MusicLibrary::addToUserPlaylist(const fs::path& file, const std::string& playlist,
                                             fs::path* libraryFile) {
    // The values carry no names, so the handler tells them apart by position: file first, then
    // playlist.
    SubroutineEvent event("addtouserplaylist");
    event.addUnicodeText(file.string()).addText(playlist);
    ScriptDescriptor result;
    const std::int32_t status = run(event, file, &result);
    setLibraryFile(result, libraryFile);
    return status;
}

std::int32_t MusicLibrary::tagMusicFile(const TagMusicFileArgs& args, fs::path* libraryFile) {
    SubroutineEvent event("tagmusicfile");
    // Order and type of each value are the contract with the handler, including the constant 0 in
    // third place; leaving one out would shift all that follow. Track number and year go through
    // shortValue, so a track number of 70000 is sent as 0.
    event.addUnicodeText(args.file.string())
        .addText(args.playlist)
        .addShort(0)
        .addUnicodeText(args.title)
        .addUnicodeText(args.album)
        .addUnicodeText(args.artist)
        .addUnicodeText(args.composer)
        .addUnicodeText(args.comment)
        .addShort(shortValue(args.trackNumber))
        .addShort(shortValue(args.year))
        .addUnicodeText(args.genre);
    ScriptDescriptor result;
    const std::int32_t status = run(event, args.file, &result);
    setLibraryFile(result, libraryFile);
    return status;
}

std::int32_t MusicLibrary::convert(const fs::path& file, const std::string& playlist,
                                   bool deleteSource, const std::string& encoderName,
                                   bool bookmarkable, ScriptCancellation* cancellation) {
    SubroutineEvent event("itunesencoder");
    // The two flags travel as the numbers 1 and 0. No result is requested, so the caller learns
    // the status but not where the converted file is.
    event.addUnicodeText(file.string())
        .addShort(0)
        .addText(playlist)
        .addShort(deleteSource ? 1 : 0)
        .addUnicodeText(encoderName)
        .addShort(bookmarkable ? 1 : 0);
    return run(event, file, nullptr, cancellation);
}

bool MusicLibrary::showConvertingSongs() {
    // No file is involved, so the path for the log line is empty.
    return run(SubroutineEvent("showconvertingsongs"), {}) == 0;
}

// The players of this platform play Ogg Vorbis without a plug-in of their own.
bool MusicLibrary::canPlayOggVorbis() {
    return true;
}

// Answers false whenever the question cannot be settled, because a true answer permits deleting
// the original.
bool MusicLibrary::holdsSeparateCopy(const fs::path& original, const fs::path& libraryFile) {
    std::error_code ec;
    // Tested before the comparison below, so that an empty path, a missing file or a folder is
    // never taken for a copy. An error during the comparison also ends in false.
    if (libraryFile.empty() || !fs::is_regular_file(libraryFile, ec))
        return false;
    // A file listed where it is (or a link to it) is the only copy.
    return !fs::equivalent(original, libraryFile, ec) && !ec;
}

} // namespace snq
