// SPDX-License-Identifier: GPL-3.0-or-later
#include "scheduling/MissedRecordings.h"

#include "support/MRWFFileManagerExtensions.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/I18n.h"
#include "platform/core/Log.h"
#include "platform/core/PropertyList.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace snq {

namespace fs = std::filesystem;

namespace {

// Keeps the list of missed recordings as a folder of small property lists, one per entry. add()
// writes a file whose name carries the time, files() sorts by name, and entries() and take() read
// in that order, take() also deleting what it has read. A file counts as an entry only if it
// parses and has the key "reason". The alert functions turn the entries into the words shown to
// the user.
constexpr const char* kExtension = ".plist";

// A missing key, or a value with no text form, reads as an empty string, so an entry without a
// title or start still loads.
std::string text(const plist::Value& dict, const char* key) {
    const plist::Value* value = dict.find(key);
    return value ? value->toString().value_or("") : std::string();
}

} // namespace

fs::path MissedRecordings::standardFolder() {
    auto support = findSystemFolderType(kApplicationSupportFolderType, kUserDomain);
    return support ? *support / "sonquill" / "Missed recordings" : fs::path();
}

MissedRecordings::MissedRecordings(fs::path folder) : folder_(std::move(folder)) {}

bool MissedRecordings::add(const Entry& entry, std::string* error) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) {
        if (error)
            *error = folder_.string() + ": " + ec.message();
        return false;
    }
    // Named by the time it was written (so the names sort oldest first) and the process.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    char name[64];
    // The zero padding makes text order equal to number order; without it 1000 would sort before
    // 999. Microsecond 1700000000000000 in process 4321 gives "00001700000000000000-4321.plist".
    // The process number keeps two launchers apart when they write in the same microsecond.
    std::snprintf(name, sizeof name, "%020lld-%d%s",
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::microseconds>(now).count()),
                  static_cast<int>(::getpid()), kExtension);
    plist::Dict dict;
    dict["title"] = plist::Value(entry.title);
    dict["start"] = plist::Value(entry.start);
    dict["reason"] = plist::Value(entry.reason);
    if (!plist::writeFileAtomically(folder_ / name, plist::Value(std::move(dict)))) {
        if (error)
            *error = "cannot write " + (folder_ / name).string();
        return false;
    }
    return true;
}

std::vector<fs::path> MissedRecordings::files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // A folder that does not exist sets ec and yields no items, so a list nothing was ever added
    // to is simply empty.
    for (const auto& item : fs::directory_iterator(folder_, ec))
        if (item.path().extension() == kExtension && item.is_regular_file(ec))
            out.push_back(item.path());
    // Directory order is unspecified; this sort is what makes the entries come oldest first.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<MissedRecordings::Entry> MissedRecordings::entries() const {
    std::vector<Entry> out;
    for (const fs::path& file : files()) {
        auto value = plist::readFile(file);
        if (!value || value->find("reason") == nullptr) {
            log::warning("missed recording %s cannot be read; kept", file.c_str());
            continue;
        }
        out.push_back({text(*value, "title"), text(*value, "start"), text(*value, "reason")});
    }
    return out;
}

std::vector<MissedRecordings::Entry> MissedRecordings::take() {
    std::vector<Entry> out;
    for (const fs::path& file : files()) {
        auto value = plist::readFile(file);
        if (!value || value->find("reason") == nullptr)
            continue; // kept for the user to look at
        out.push_back({text(*value, "title"), text(*value, "start"), text(*value, "reason")});
        std::error_code ec;
        // The entry is already in the result by now, and the error code form keeps a failed
        // removal from throwing and losing the entries gathered so far.
        fs::remove(file, ec);
    }
    return out;
}

std::string MissedRecordings::alertTitle(std::size_t count) {
    return count == 1 ? _("A scheduled recording was missed")
                      : _("Scheduled recordings were missed");
}

// Entries are separated by a blank line. One with no title, the start "Mon" and the reason "busy"
// reads "Untitled (Mon):" with "busy" on the next line; an empty start drops the brackets.
std::string MissedRecordings::alertText(const std::vector<Entry>& entries) {
    std::string out;
    for (const Entry& e : entries) {
        if (!out.empty())
            out += "\n\n";
        out += (e.title.empty() ? std::string(_("Untitled")) : e.title);
        if (!e.start.empty())
            out += " (" + e.start + ")";
        out += ":\n" + e.reason;
    }
    return out;
}

} // namespace snq
