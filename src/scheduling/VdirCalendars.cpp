// SPDX-License-Identifier: GPL-3.0-or-later
#include "scheduling/VdirCalendars.h"

#include "support/MRWFFileManagerExtensions.h"
#include "support/MRWFStringExtensions.h"
#include "platform/core/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace snq {

namespace fs = std::filesystem;

namespace {

// Keeps calendars as plain folders: a folder counts as a calendar when it holds the title file,
// and as subscribed when it also holds the subscription file. Listing reads the disk afresh each
// time, and find and findOrCreate build on it. Titles and event UIDs pass through safeName before
// they become file names. The `error` pointer must not be null in the member functions that take
// one, since they write through it unchecked.
constexpr const char* kDisplayName = "displayname";
constexpr const char* kSubscription = "subscription";

// A small text file of a calendar (its title, its address), without the trailing line break.
std::string readSmallFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text;
    // Only the first line counts. A file that cannot be opened gives an empty text, not an error.
    std::getline(in, text);
    // getline drops the "\n" but leaves the "\r" of a "\r\n" ending.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text.size() > 4096 ? text.substr(0, 4096) : text;
}

} // namespace

// Works byte by byte, so a two-byte UTF-8 letter becomes "__". Different texts can give the same
// name, for example "a b" and "a/b" both give "a_b"; create() numbers its folders for that reason.
std::string VdirCalendars::safeName(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '@')
            out += static_cast<char>(c);
        else
            out += '_';
    }
    // Rules out an empty name, "." and "..", and hidden files: ".x" becomes "_.x".
    if (out.empty() || out[0] == '.')
        out.insert(out.begin(), '_');
    // Every byte is ASCII by now, so the cut cannot split a character.
    return out.size() > 160 ? out.substr(0, 160) : out;
}

VdirCalendars::VdirCalendars(fs::path root) : root_(std::move(root)) {
    if (root_.empty()) {
        auto data = findSystemFolderType(kApplicationSupportFolderType, kUserDomain);
        root_ = (data ? *data : fs::path("/nonexistent")) / "sonquill" / "calendars";
    }
}

std::optional<std::vector<VdirCalendars::Calendar>> VdirCalendars::list(std::string* error) const {
    std::vector<Calendar> calendars;
    std::error_code ec;
    const fs::file_status status = fs::status(root_, ec);
    // Tested before the directory check, because an absent folder means no calendars, not an
    // error.
    if (status.type() == fs::file_type::not_found)
        return calendars;
    if (status.type() != fs::file_type::directory) {
        *error = "the calendars folder \"" + root_.string() + "\" is not a folder";
        return std::nullopt;
    }
    // A failing increment sets ec and ends the loop; the check after the loop tells that from a
    // normal end.
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, so one entry that cannot be examined is skipped and does not end the
        // listing.
        std::error_code ignored;
        if (!it->is_directory(ignored) || !fs::exists(it->path() / kDisplayName, ignored))
            continue;
        Calendar calendar;
        calendar.folder = it->path();
        calendar.title = readSmallFile(it->path() / kDisplayName);
        // symlink_status does not follow links, so even a dangling `subscription` link marks the
        // calendar as subscribed.
        calendar.subscribed = fs::exists(fs::symlink_status(it->path() / kSubscription, ignored));
        if (calendar.subscribed)
            calendar.subscription = readSmallFile(it->path() / kSubscription);
        calendars.push_back(std::move(calendar));
    }
    if (ec) {
        *error = "cannot read the calendars folder \"" + root_.string() + "\": " + ec.message();
        return std::nullopt;
    }
    // Directory iteration has no fixed order; sorting also settles which of several equal titles
    // find() returns.
    std::sort(calendars.begin(), calendars.end(),
              [](const Calendar& a, const Calendar& b) { return a.folder < b.folder; });
    return calendars;
}

std::optional<VdirCalendars::Calendar> VdirCalendars::find(std::string_view title,
                                                           std::string* error) const {
    auto calendars = list(error);
    if (!calendars)
        return std::nullopt;
    for (Calendar& calendar : *calendars)
        if (calendar.title == title && !calendar.subscribed)
            return std::move(calendar);
    // An empty error with nullopt means "no such calendar"; a text means the listing failed.
    // findOrCreate depends on this to avoid creating a calendar after a failed read.
    error->clear();
    return std::nullopt;
}

std::optional<VdirCalendars::Calendar> VdirCalendars::findOrCreate(std::string_view title,
                                                                   std::string* error) const {
    if (auto found = find(title, error))
        return found;
    if (!error->empty())
        return std::nullopt;
    return create(title, error);
}

std::optional<VdirCalendars::Calendar> VdirCalendars::create(std::string_view title,
                                                             std::string* error) const {
    std::error_code ec;
    if (fs::exists(root_, ec) && !fs::is_directory(root_, ec)) {
        *error = "the calendars folder \"" + root_.string() + "\" is not a folder";
        return std::nullopt;
    }
    if (stringByTrimmingWhitespace(title).empty()) {
        *error = "a calendar needs a title";
        return std::nullopt;
    }
    if (!createDirectoriesAtPath(root_)) {
        *error = "cannot create the calendars folder \"" + root_.string() +
                 "\": " + std::strerror(errno);
        return std::nullopt;
    }
    // A folder of its own: the title made safe, numbered when that name is taken.
    const std::string base = safeName(title);
    fs::path folder;
    // Tries "Jazz", then "Jazz-2", up to "Jazz-999". mkdir both tests and claims the name, so two
    // processes cannot take the same folder. Any error other than EEXIST ends the search.
    for (int n = 1; n < 1000 && folder.empty(); ++n) {
        const fs::path candidate = root_ / (n == 1 ? base : base + "-" + std::to_string(n));
        if (::mkdir(candidate.c_str(), 0700) == 0)
            folder = candidate;
        else if (errno != EEXIST)
            break;
    }
    if (folder.empty()) {
        *error = "cannot create a folder for the calendar \"" + std::string(title) + "\" in \"" +
                 root_.string() + "\": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!writeFileAtomically(folder / kDisplayName, std::string(title) + "\n", error)) {
        std::error_code ignored;
        // Not recursive: the new folder goes only if it is empty.
        fs::remove(folder, ignored);
        return std::nullopt;
    }
    return Calendar{folder, std::string(title), {}};
}

// Unlike list(), a folder that does not exist is an error here.
std::optional<std::vector<fs::path>> VdirCalendars::eventFiles(const fs::path& folder,
                                                               std::string* error) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        // A file named just ".ics" has no extension by the rules of std::filesystem and is left
        // out.
        if (it->path().extension() == ".ics" && it->is_regular_file(ignored))
            files.push_back(it->path());
    }
    if (ec) {
        *error = "cannot read the calendar folder \"" + folder.string() + "\": " + ec.message();
        return std::nullopt;
    }
    std::sort(files.begin(), files.end());
    return files;
}

fs::path VdirCalendars::eventFile(const fs::path& folder, std::string_view uid) {
    // The suffix is added after the 160-byte limit, so it is never cut off. An empty UID gives
    // "_.ics".
    return folder / (safeName(uid) + ".ics");
}

bool VdirCalendars::setSubscription(const fs::path& folder, std::string_view address,
                                    std::string* error) {
    return writeFileAtomically(folder / kSubscription, std::string(address) + "\n", error);
}

} // namespace snq
