// SPDX-License-Identifier: GPL-3.0-or-later
#include "scripting/MusicFileTags.h"

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/tstring.h>

#include <charconv>

namespace snq {

namespace fs = std::filesystem;

namespace {

// Reads and writes music tags through TagLib's format-independent property map, so the same keys
// serve each file format. Both write and read open the file and pass it through openedFile, which
// refuses anything without real audio before a tag is touched. Empty texts and numbers not above
// zero stand for "no tag" when writing, and missing tags come back as empty texts and 0.
void setError(std::string* error, std::string text) {
    if (error != nullptr)
        *error = std::move(text);
}

// TagLib guesses the format from the extension; a file that does not parse as that format
// gives no file object, or one that is not valid. Opened with its audio properties.
TagLib::File* openedFile(TagLib::FileRef& ref, const fs::path& file, std::string* error) {
    std::error_code ec;
    // The error code overload keeps a missing or unreachable path from throwing; it simply counts
    // as not a file.
    if (!fs::is_regular_file(file, ec)) {
        setError(error, "\"" + file.string() + "\" is not a file");
        return nullptr;
    }
    // A format that takes anything (an MP3 file is any bytes with tags around them) must
    // show real audio: no file is tagged that would not play.
    if (ref.isNull() || !ref.file()->isValid() || ref.audioProperties() == nullptr ||
        ref.audioProperties()->sampleRate() <= 0) {
        setError(error,
                 "\"" + file.string() + "\" is not an MP3, MPEG-4, AIFF, Ogg Vorbis or FLAC file");
        return nullptr;
    }
    // The file object belongs to ref, so the pointer is good only as long as the caller keeps ref.
    return ref.file();
}

// An empty value removes the key; any other replaces all values the key had with this single one.
void put(TagLib::PropertyMap& map, const char* key, const std::string& value) {
    if (value.empty())
        map.erase(key);
    else
        map.replace(key, TagLib::StringList(TagLib::String(value, TagLib::String::UTF8)));
}

void putNumber(TagLib::PropertyMap& map, const char* key, std::int64_t value) {
    put(map, key, value > 0 ? std::to_string(value) : std::string());
}

std::string get(const TagLib::PropertyMap& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || it->second.isEmpty())
        return {};
    // Only the first of several values is used; true asks for UTF-8.
    return it->second.front().to8Bit(true);
}

// "7" and "7/12" are track 7; "2026" and "2026-05-01" year 2026.
std::int64_t getNumber(const TagLib::PropertyMap& map, const char* key) {
    const std::string text = get(map, key);
    std::int64_t value = 0;
    // Reads the leading digits and stops at the first other character. When there is no number at
    // the start, or it does not fit, value keeps its 0: "A7" and an empty text both give 0.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

bool MusicFileTags::write(const fs::path& file, const MusicTags& tags, std::string* error) {
    TagLib::FileRef ref(file.c_str(), true, TagLib::AudioProperties::Fast);
    TagLib::File* f = openedFile(ref, file, error);
    if (f == nullptr)
        return false;
    // Starts from the tags already in the file, because setProperties takes the map as the full
    // set: a key left out of it would be removed. Keys not named below are thus carried over.
    TagLib::PropertyMap map = f->properties();
    put(map, "TITLE", tags.title);
    put(map, "ALBUM", tags.album);
    put(map, "ARTIST", tags.artist);
    put(map, "COMPOSER", tags.composer);
    put(map, "COMMENT", tags.comment);
    put(map, "GENRE", tags.genre);
    putNumber(map, "TRACKNUMBER", tags.track);
    putNumber(map, "DATE", tags.year);
    f->setProperties(map);
    // Until here the changes exist only in memory; save writes them to the file.
    if (!f->save()) {
        setError(error, "cannot save the tags of \"" + file.string() + "\"");
        return false;
    }
    return true;
}

std::optional<MusicFileTags::Contents> MusicFileTags::read(const fs::path& file,
                                                           std::string* error) {
    // Opened with audio properties, which openedFile needs for its check and the length below
    // comes from.
    TagLib::FileRef ref(file.c_str(), true, TagLib::AudioProperties::Fast);
    TagLib::File* f = openedFile(ref, file, error);
    if (f == nullptr)
        return std::nullopt;
    const TagLib::PropertyMap map = f->properties();
    Contents contents;
    contents.tags.title = get(map, "TITLE");
    contents.tags.album = get(map, "ALBUM");
    contents.tags.artist = get(map, "ARTIST");
    contents.tags.composer = get(map, "COMPOSER");
    contents.tags.comment = get(map, "COMMENT");
    contents.tags.genre = get(map, "GENRE");
    contents.tags.track = getNumber(map, "TRACKNUMBER");
    contents.tags.year = getNumber(map, "DATE");
    // The length is in whole seconds.
    if (const TagLib::AudioProperties* audio = f->audioProperties())
        contents.seconds = audio->lengthInSeconds();
    return contents;
}

} // namespace snq
