// SPDX-License-Identifier: GPL-3.0-or-later
#include "scripting/PlaylistFile.h"

#include "platform/core/UniqueFd.h"

#include "platform/core/AtomicFile.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/file.h>
#include <unistd.h>

namespace snq {

namespace fs = std::filesystem;

namespace {

// Keeps a playlist file up to date one entry at a time. add() first turns away paths that the
// line-based format cannot hold, then locks the folder, reads the text through readText(), looks
// for the path among listedPaths(), and writes the old text plus two new lines in a single
// replacement. The lock has to be taken before the read and kept until after the write, otherwise
// two adders could start from the same text and one entry would be lost. entries() shares the
// reading and parsing steps but takes no lock.
constexpr std::string_view kHeader = "#EXTM3U";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

void setError(std::string* error, std::string text) {
    if (error != nullptr)
        *error = std::move(text);
}

// An exclusive lock on the playlist's folder for one read-modify-write. The folder itself is
// locked (not the playlist, which each write replaces), so no lock file is left behind.
class FolderLock {
  public:
    // Each FolderLock opens the folder for itself, and flock() locks belong to the open file
    // description, so two threads of one process exclude each other just as two processes do.
    explicit FolderLock(const fs::path& folder)
        : fd_(UniqueFd::open(folder, O_RDONLY | O_DIRECTORY)) {
        if (fd_) {
            // LOCK_EX blocks until the lock is free; a signal can interrupt that wait with EINTR,
            // which only means to wait again.
            while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    bool locked() const { return fd_.valid(); }

  private:
    UniqueFd fd_; // closing it releases the lock
};

// The playlist's text; an empty string when there is no file yet; nullopt (and why) when it
// cannot be used.
std::optional<std::string> readText(const fs::path& playlist, std::string* error) {
    std::error_code ec;
    // With an error code passed, status() does not throw. A path that cannot be examined gets a
    // type that is neither not_found nor regular, so it is refused below instead of passing for an
    // empty playlist that add() would then overwrite.
    const fs::file_status status = fs::status(playlist, ec);
    if (status.type() == fs::file_type::not_found)
        return std::string();
    if (status.type() == fs::file_type::directory) {
        setError(error, "the playlist \"" + playlist.string() + "\" is a folder");
        return std::nullopt;
    }
    if (status.type() != fs::file_type::regular) {
        setError(error, "the playlist \"" + playlist.string() + "\" is not a file");
        return std::nullopt;
    }
    std::ifstream in(playlist, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (!in.good() && !in.eof()) {
        setError(error, "cannot read the playlist \"" + playlist.string() + "\"");
        return std::nullopt;
    }
    // The length is passed explicitly, and a zero byte inside it counts as invalid, so binary data
    // that happens to be ASCII otherwise is refused too.
    if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
        setError(error, "the playlist \"" + playlist.string() + "\" is not UTF-8 text");
        return std::nullopt;
    }
    return text;
}

// Splits the text into lines and keeps those that are neither empty nor start with '#'. For
// example "#EXTM3U\r\n/m/a.mp3\r\n" gives the one path "/m/a.mp3".
std::vector<std::string> listedPaths(std::string_view text) {
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    std::vector<std::string> paths;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its line break. npos + 1 would wrap to 0 and remove nothing, so
        // the loop would never end; the whole rest is removed instead.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && line.front() != '#')
            paths.emplace_back(line);
    }
    return paths;
}

// One line of text: line breaks inside a name would start a line of their own.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

} // namespace

PlaylistFile::Outcome PlaylistFile::add(const fs::path& requested, const Entry& entry,
                                        std::string* error) {
    const std::string path = entry.file.string();
    if (!entry.file.is_absolute()) {
        setError(error, "a playlist lists absolute paths only, not \"" + path + "\"");
        return Outcome::Failed;
    }
    // A title can have its line breaks replaced by spaces, but a changed path would name another
    // file, so the entry is refused.
    if (path.find_first_of("\n\r") != std::string::npos) {
        setError(error, "a path with a line break cannot be listed in a playlist");
        return Outcome::Failed;
    }
    // readText() refuses a playlist that is not UTF-8, so a single such path written here would
    // make the whole list unusable for later calls.
    if (!g_utf8_validate_len(path.data(), path.size(), nullptr)) {
        setError(error, "the path \"" + path + "\" is not UTF-8 text");
        return Outcome::Failed;
    }

    // A playlist kept as a link to elsewhere is updated where it really is.
    std::error_code ec;
    fs::path playlist = requested;
    if (fs::is_symlink(playlist, ec)) {
        fs::path target = fs::weakly_canonical(playlist, ec);
        if (!ec)
            playlist = target;
    }
    // Comes after the link is resolved, because the folder to lock is the one that holds the real
    // file. The lock lasts until the function returns, on each path out.
    FolderLock lock(playlist.parent_path());
    if (!lock.locked()) {
        setError(error, "cannot open the playlist folder \"" + playlist.parent_path().string() +
                            "\": " + std::strerror(errno));
        return Outcome::Failed;
    }
    std::optional<std::string> text = readText(playlist, error);
    if (!text)
        return Outcome::Failed;

    // The comparison works on the spelling alone and does not touch the disk: "/m/x/../a.mp3"
    // equals "/m/a.mp3", but two links to one file count as different.
    const fs::path wanted = entry.file.lexically_normal();
    for (const std::string& listed : listedPaths(*text))
        if (fs::path(listed).lexically_normal() == wanted)
            return Outcome::AlreadyListed;

    // A byte-order mark is dropped: UTF-8 playlists go without one.
    std::string_view body = *text;
    if (body.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        body.remove_prefix(kByteOrderMark.size());
    std::string out;
    if (body.substr(0, kHeader.size()) != kHeader) {
        out += kHeader;
        out += '\n';
    }
    out += body;
    // Without this, a last path with no line break would run together with the new "#EXTINF" line,
    // damaging both entries.
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    const std::string title =
        oneLine(entry.title.empty() ? entry.file.stem().string() : entry.title);
    const std::string artist = oneLine(entry.artist);
    // 215 seconds, artist "A" and title "B" give "#EXTINF:215,A - B"; without an artist the line
    // is "#EXTINF:215,B". Any negative time is written as -1.
    out += "#EXTINF:" + std::to_string(entry.seconds < 0 ? -1 : entry.seconds) + "," +
           (artist.empty() ? title : artist + " - " + title) + "\n";
    out += path + "\n";

    std::string why;
    if (!writeFileAtomically(playlist, out, &why)) {
        setError(error, why);
        return Outcome::Failed;
    }
    return Outcome::Added;
}

// A playlist that does not exist gives an empty list, not nullopt, since readText() treats it as
// empty text.
std::optional<std::vector<std::string>> PlaylistFile::entries(const fs::path& playlist,
                                                              std::string* error) {
    std::optional<std::string> text = readText(playlist, error);
    if (!text)
        return std::nullopt;
    return listedPaths(*text);
}

} // namespace snq
