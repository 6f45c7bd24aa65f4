// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ProgressTableDataSource.h"

#include "platform/core/I18n.h"
#include "app/DesktopNotices.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace snq {

namespace {

// Turns encoding notifications into table rows and answers the questions the table asks by row
// number. Each record passes `ownGuid` first; the GUID then keys the latest record in `progress_`,
// gives the job its place in `progressIndex_`, and joins `finishedIndex_` once the job ends. A row
// number is a position in `progressIndex_`, and every GUID there has a record in `progress_`, so
// updating and clearing must change both together. The cell texts also steer the logic: the
// translated "Queue" and "Okay" decide what can be cancelled and which file can be offered.
const std::string* stringMember(const plist::Dict& record, std::string_view key) {
    auto it = record.find(key);
    return it == record.end() ? nullptr : it->second.get<std::string>();
}

// The last path component's extension, as a file name shows it: the text after its last ".",
// empty when there is none or the dot starts the name.
std::string::size_type extensionDot(const std::string& name) {
    auto slash = name.rfind('/');
    auto start = slash == std::string::npos ? 0 : slash + 1;
    auto dot = name.rfind('.');
    // A dot in a folder name does not count: "/a.b/song" has no extension, nor has "/a/.song",
    // where the dot is the first character of the name.
    if (dot == std::string::npos || dot <= start)
        return std::string::npos;
    return dot;
}

// A number as a progress percentage shows it: integers plainly, reals without trailing zeros.
std::string numberText(const plist::Value& value) {
    char buffer[64];
    if (auto i = value.get<std::int64_t>()) {
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(*i));
        return buffer;
    }
    if (auto d = value.get<double>()) {
        // Fifteen significant digits hide binary rounding: 42.50 shows as "42.5", and 0.1 + 0.2 as
        // "0.3".
        std::snprintf(buffer, sizeof buffer, "%.15g", *d);
        return buffer;
    }
    return {};
}

// Numbers and booleans get " %", while a string is passed through unchanged. The comparisons with
// "Queue" and "Okay" below depend on that.
std::string progressText(const plist::Value& value) {
    if (value.is<std::int64_t>() || value.is<double>())
        return numberText(value) + " %";
    if (auto b = value.get<bool>())
        return std::string(*b ? "1" : "0") + " %";
    if (auto s = value.get<std::string>())
        return *s;
    return {};
}

} // namespace

ProgressTableDataSource::ProgressTableDataSource(std::string instanceID)
    : instanceID_(std::move(instanceID)) {}

std::string ProgressTableDataSource::currentInstanceID() {
    return "SNQ" + std::to_string(::getpid());
}

// Empty means the record is not ours, and callers drop it. The size check also guards the index
// used for the hyphen, so a GUID equal to the bare instance ID is refused.
std::string ProgressTableDataSource::ownGuid(const plist::Dict& record) const {
    const std::string* guid = stringMember(record, "GUID");
    // The GUID is "<instance ID>-<seconds>". Matching the hyphen too keeps instance SNQ12 from
    // taking the jobs of instance SNQ123, which share the same leading characters.
    if (guid == nullptr || guid->size() <= instanceID_.size() ||
        guid->compare(0, instanceID_.size(), instanceID_) != 0 ||
        (*guid)[instanceID_.size()] != '-')
        return {};
    return *guid;
}

bool ProgressTableDataSource::isFinished(const std::string& guid) const {
    return std::find(finishedIndex_.begin(), finishedIndex_.end(), guid) != finishedIndex_.end();
}

void ProgressTableDataSource::addProgress(const plist::Dict& record) {
    // A second START for a listed job (the AAC helper announces its export again) only replaces
    // the record, exactly as a progress report does.
    updateProgress(record);
}

// Only a GUID not yet listed gets a new row, at the end; a known job keeps its row while its
// record is replaced. A report for a finished job changes its cells but does not make it
// unfinished again.
void ProgressTableDataSource::updateProgress(const plist::Dict& record) {
    std::string guid = ownGuid(record);
    if (guid.empty())
        return;
    if (!progress_.contains(guid))
        progressIndex_.push_back(guid);
    progress_.insert_or_assign(guid, plist::Value(record));
}

// Only marks the job: the record passed in is not stored, so the cells go on showing the last one
// given to `updateProgress`. A repeated finish is ignored, which keeps each GUID in
// `finishedIndex_` once.
void ProgressTableDataSource::finishProgress(const plist::Dict& record) {
    std::string guid = ownGuid(record);
    if (guid.empty() || isFinished(guid))
        return;
    finishedIndex_.push_back(std::move(guid));
}

// Later rows move up, so row numbers taken before this call may then name other jobs.
// `finishedIndex_` is emptied only after the loop, which still reads from it.
void ProgressTableDataSource::clearFinishedEncodings() {
    for (const std::string& guid : finishedIndex_) {
        progress_.erase(guid);
        std::erase(progressIndex_, guid);
    }
    finishedIndex_.clear();
}

std::string ProgressTableDataSource::guidForRow(std::size_t row) const {
    return row < progressIndex_.size() ? progressIndex_[row] : std::string();
}

bool ProgressTableDataSource::isFinishedForRow(std::size_t row) const {
    return row < progressIndex_.size() && isFinished(progressIndex_[row]);
}

std::string ProgressTableDataSource::objectValue(std::string_view column, std::size_t row) const {
    if (row >= progressIndex_.size())
        return {};
    auto it = progress_.find(progressIndex_[row]);
    if (it == progress_.end())
        return {};
    // Dereferenced without a check because `updateProgress` is the only writer of `progress_` and
    // stores nothing but dictionaries.
    const plist::Dict& record = *it->second.get<plist::Dict>();

    if (column == kPercentColumn) {
        auto p = record.find("PROGRESS");
        return p == record.end() ? std::string() : progressText(p->second);
    }
    if (column == kFormatColumn || column == kNameColumn) {
        const std::string* output = stringMember(record, "OUTPUT");
        if (output == nullptr)
            return {};
        auto dot = extensionDot(*output);
        if (column == kFormatColumn)
            return dot == std::string::npos ? std::string() : output->substr(dot + 1);
        // Only the extension is cut off; folders in "OUTPUT" stay, so "/a/song.mp3" gives
        // "/a/song".
        return dot == std::string::npos ? *output : output->substr(0, dot);
    }
    return {};
}

std::vector<std::string>
ProgressTableDataSource::cancellableGuidsForRows(const std::vector<std::size_t>& rows) const {
    std::vector<std::string> guids;
    for (std::size_t row : rows)
        if (row < progressIndex_.size() && !isFinishedForRow(row))
            guids.push_back(progressIndex_[row]);
    // Tests `rows`, not `guids`: a selection of finished jobs alone returns an empty list instead
    // of falling through to the running job.
    if (!rows.empty())
        return guids;
    std::string waiting;
    for (std::size_t row = 0; row < progressIndex_.size(); ++row) {
        if (isFinishedForRow(row))
            continue;
        // With A finished, B at "Queue" and C at "40 %", this returns C; were C queued too, B
        // would be returned after the loop. A job without "PROGRESS" has an empty cell and counts
        // as having left the queue.
        if (objectValue(kPercentColumn, row) != _("Queue"))
            return {progressIndex_[row]};
        if (waiting.empty())
            waiting = progressIndex_[row];
    }
    if (!waiting.empty())
        guids.push_back(waiting);
    return guids;
}

// Being finished is not enough: the last stored record must also read "Okay", in the language now
// in effect, so a job that ended with another text gives an empty path.
std::filesystem::path ProgressTableDataSource::finishedFileForRow(std::size_t row) const {
    if (row >= progressIndex_.size() || !isFinishedForRow(row))
        return {};
    const plist::Value& record = progress_.at(progressIndex_[row]);
    const plist::Dict* dict = record.get<plist::Dict>();
    if (dict == nullptr || objectValue(kPercentColumn, row) != _("Okay"))
        return {};
    return DesktopNotices::encodingOutputPath(*dict);
}

} // namespace snq
