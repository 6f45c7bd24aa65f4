// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/RecordingJournal.h"

#include "capture/AIFFRecordingFile.h"
#include "capture/AIFFRepair.h"
#include "encoding/EncoderPool.h"
#include "encoding/EncoderTable.h"
#include "platform/core/Log.h"
#include "platform/core/UniqueFd.h"
#include "support/MRWFStringExtensions.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace snq {

namespace fs = std::filesystem;

namespace {

bool processRuns(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// An absolute, standardised folder; empty for anything else.
fs::path standardFolder(const fs::path& folder) {
    if (folder.empty() || folder.native().find('\0') != std::string::npos)
        return {};
    fs::path standard = stringByStandardizingPath(folder.native());
    return standard.is_absolute() ? standard : fs::path();
}

// The part of `path` below `folder`, when `path` is a plain absolute path (no "." or ".."
// component, no NUL) inside it; empty otherwise.
fs::path insideFolder(const fs::path& path, const fs::path& folder) {
    if (folder.empty() || !path.is_absolute() || path.native().find('\0') != std::string::npos)
        return {};
    for (const auto& component : path)
        if (component == "." || component == "..")
            return {};
    fs::path relative = path.lexically_relative(folder);
    if (relative.empty() || relative == "." || *relative.begin() == "..")
        return {};
    return relative;
}

// Opens the file `relative` below `folder` for reading, through no symbolic link below the
// folder (the folder itself is the user's choice and may be one). Invalid when any part is
// missing, a link, or not a folder where one is expected.
UniqueFd openBelow(const fs::path& folder, const fs::path& relative) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return {};
    std::vector<fs::path> parts(relative.begin(), relative.end());
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        UniqueFd next(::openat(dir.get(), parts[i].c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return {};
        dir = std::move(next);
    }
    return UniqueFd(::openat(dir.get(), parts.back().c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

struct Found {
    std::uint64_t size = 0;
    std::array<unsigned char, kAIFFHeaderBytes> head{};
    std::size_t headBytes = 0;
};

// The regular file at `path` below one of `folders`, reached through no link; or why not.
std::optional<Found> findOwnFile(const fs::path& path, const std::vector<fs::path>& folders,
                                 std::string* why) {
    for (const fs::path& folder : folders) {
        const fs::path relative = insideFolder(path, folder);
        if (relative.empty())
            continue;
        UniqueFd file = openBelow(folder, relative);
        struct stat st {};
        if (!file || ::fstat(file.get(), &st) != 0) {
            *why = errno == ELOOP ? "it is reached through a symbolic link"
                                  : std::string("it cannot be opened: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (!S_ISREG(st.st_mode)) {
            *why = "it is not a regular file";
            return std::nullopt;
        }
        Found found;
        found.size = std::uint64_t(st.st_size);
        const ssize_t read = file.preadFull(found.head.data(), found.head.size(), 0);
        found.headBytes = read > 0 ? std::size_t(read) : 0;
        return found;
    }
    *why = "it is not below the download folder of the recording";
    return std::nullopt;
}

// An AIFF file of the recorder: its header so far, or nothing written yet.
bool isRecordingFile(const Found& found) {
    if (found.size == 0)
        return true;
    // A file cut short still starts as the writer made it; "FORM" and "AIFF" at least.
    return found.headBytes >= 12 &&
           AIFFRepair::hasRecordingHeader(found.head.data(), found.headBytes, false);
}

bool isLiveExtension(const std::string& extension) {
    for (std::int64_t code = 0; code < 16; ++code)
        if (const EncoderInfo* info = encoderInfo(code); info && info->realTime &&
                                                         extension == "." + std::string(info->extension))
            return true;
    return false;
}

// Why recovery must leave the segment alone; empty when it is a recording of the program.
std::string refuseSegment(const RecordingJournal::Segment& segment,
                          const std::vector<fs::path>& folders) {
    std::string why;
    auto found = findOwnFile(segment.path, folders, &why);
    if (!found)
        return why;
    const std::string extension = segment.path.extension().string();
    auto live = segment.job.find(jobkey::kRealTimeEncoding);
    if (live != segment.job.end() && live->second.toBool().value_or(false)) {
        auto code = segment.job.find(jobkey::kEncoder);
        const EncoderInfo* info =
            code != segment.job.end() ? encoderInfo(code->second.toInteger().value_or(-1))
                                      : nullptr;
        if (info == nullptr || !info->realTime ||
            extension != "." + std::string(info->extension))
            return "it is not the file of the live encoder its job names";
        return {};
    }
    if (extension != ".aiff" || !isRecordingFile(*found))
        return "it is not a recording file of Sonquill";
    return {};
}

// Why recovery must not remove the standby; empty when it is one of the program's.
std::string refuseStandby(const fs::path& path, const std::vector<fs::path>& folders) {
    std::string why;
    auto found = findOwnFile(path, folders, &why);
    if (!found)
        return why;
    // A standby AIFF file or a live encoder's fallback: "<name>.tmp", an AIFF file.
    if (path.extension() == ".tmp")
        return isRecordingFile(*found) ? std::string() : "it is not a recording file of Sonquill";
    // A live standby: the encoder's file "<name>.tmp.<extension>".
    if (path.stem().extension() == ".tmp" && isLiveExtension(path.extension().string()))
        return {};
    return "it is not a standby file of Sonquill";
}

} // namespace

RecordingJournal::RecordingJournal(fs::path folder, pid_t pid)
    : file_(folder / (std::to_string(pid) + ".plist")) {}

bool RecordingJournal::write(const State& state) {
    std::error_code ec;
    if (state.empty()) {
        if (written_)
            fs::remove(file_, ec);
        written_ = false;
        return !ec;
    }
    // The folder of the program's own state: the user's alone, whatever the umask.
    if (::mkdir(file_.parent_path().c_str(), 0700) != 0 && errno == ENOENT) {
        fs::create_directories(file_.parent_path().parent_path(), ec);
        ::mkdir(file_.parent_path().c_str(), 0700);
    }
    if (!plist::writeFileAtomically(file_, toDict(state))) {
        log::error("the journal of recordings in progress could not be written to %s",
                   file_.c_str());
        return false;
    }
    written_ = true;
    return true;
}

plist::Dict RecordingJournal::toDict(const State& state) {
    plist::Array segments;
    for (const auto& segment : state.segments) {
        plist::Dict entry{{"path", segment.path.string()}, {"job", segment.job}};
        if (segment.queued)
            entry["queued"] = plist::Value(true);
        segments.push_back(std::move(entry));
    }
    plist::Array standbys;
    for (const auto& path : state.standbys)
        standbys.push_back(path.string());
    plist::Array folders;
    for (const auto& path : state.downloadFolders)
        folders.push_back(path.string());
    return {{"segments", std::move(segments)},
            {"standbys", std::move(standbys)},
            {"sessionFolder", state.sessionFolder.string()},
            {"downloadFolders", std::move(folders)}};
}

std::optional<RecordingJournal::State> RecordingJournal::fromDict(const plist::Dict& dict) {
    State state;
    auto segments = dict.find("segments");
    if (segments == dict.end() || !segments->second.is<plist::Array>())
        return std::nullopt;
    for (const auto& item : *segments->second.get<plist::Array>()) {
        const plist::Dict* entry = item.get<plist::Dict>();
        if (entry == nullptr)
            continue;
        auto path = entry->find("path");
        auto job = entry->find("job");
        if (path == entry->end() || job == entry->end() || !job->second.is<plist::Dict>())
            continue;
        auto queued = entry->find("queued");
        if (auto text = path->second.toString(); text && !text->empty())
            state.segments.push_back(
                {*text, *job->second.get<plist::Dict>(),
                 queued != entry->end() && queued->second.toBool().value_or(false)});
    }
    if (auto standbys = dict.find("standbys"); standbys != dict.end())
        if (auto paths = standbys->second.toStringArray())
            state.standbys.assign(paths->begin(), paths->end());
    if (auto folder = dict.find("sessionFolder"); folder != dict.end())
        state.sessionFolder = folder->second.toString().value_or("");
    if (auto folders = dict.find("downloadFolders"); folders != dict.end())
        if (auto paths = folders->second.toStringArray())
            state.downloadFolders.assign(paths->begin(), paths->end());
    return state;
}

std::vector<RecordingJournal::State> RecordingJournal::takeLeftOver(const fs::path& folder,
                                                                    pid_t self) {
    std::vector<State> states;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        if (item.path().extension() != ".plist")
            continue;
        char* end = nullptr;
        const std::string stem = item.path().stem().string();
        const long pid = std::strtol(stem.c_str(), &end, 10);
        if (end == stem.c_str() || *end != '\0' || pid <= 0)
            continue;
        if (pid != self && processRuns(pid_t(pid)))
            continue; // another instance, still recording

        // Locked while taken over. Another instance starting at the same time holds the lock,
        // or has already removed the journal (then the name no longer leads to the file
        // locked here): either way it is that instance's.
        UniqueFd file(::open(item.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file)
            continue;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        struct stat held {}, named {};
        if (::fstat(file.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
            ::lstat(item.path().c_str(), &named) != 0 || named.st_dev != held.st_dev ||
            named.st_ino != held.st_ino)
            continue;
        std::string bytes;
        char buffer[65536];
        for (off_t at = 0;;) {
            const ssize_t n = file.preadFull(buffer, sizeof buffer, at);
            if (n <= 0)
                break;
            bytes.append(buffer, std::size_t(n));
            at += n;
        }
        auto value = plist::parse(bytes);
        const plist::Dict* dict = value ? value->get<plist::Dict>() : nullptr;
        auto state = dict != nullptr ? fromDict(*dict) : std::nullopt;
        if (!state) {
            log::error("the journal %s cannot be read; left as it is", item.path().c_str());
            continue;
        }
        states.push_back(std::move(*state));
        std::error_code ignored;
        fs::remove(item.path(), ignored);
    }
    return states;
}

RecordingJournal::State RecordingJournal::ownFiles(const State& state,
                                                   const fs::path& fallbackFolder) {
    std::vector<fs::path> folders;
    for (const auto& folder : state.downloadFolders)
        if (fs::path standard = standardFolder(folder); !standard.empty())
            folders.push_back(std::move(standard));
    // A journal of an earlier version names no folder: the one the preferences give now.
    if (state.downloadFolders.empty())
        if (fs::path standard = standardFolder(fallbackFolder); !standard.empty())
            folders.push_back(std::move(standard));

    State own;
    own.sessionFolder = state.sessionFolder;
    own.downloadFolders = folders;
    for (const auto& segment : state.segments) {
        if (std::string why = refuseSegment(segment, folders); !why.empty()) {
            log::warning("an unfinished recording %s is left alone: %s", segment.path.c_str(),
                         why.c_str());
            continue;
        }
        own.segments.push_back(segment);
    }
    for (const auto& standby : state.standbys) {
        if (std::string why = refuseStandby(standby, folders); !why.empty()) {
            log::warning("a standby file %s is left alone: %s", standby.c_str(), why.c_str());
            continue;
        }
        own.standbys.push_back(standby);
    }
    return own;
}

} // namespace snq
