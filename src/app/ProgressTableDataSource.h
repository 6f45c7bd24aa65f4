// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of the encoding progress window: the latest progress record of every encoding job of
// this instance, in the order the jobs first appeared. Plain logic, no GUI; main thread only.
#pragma once

#include "platform/core/PropertyList.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

class ProgressTableDataSource {
  public:
    // Column identifiers of the progress table.
    static constexpr std::string_view kPercentColumn = "PERCENT";
    static constexpr std::string_view kFormatColumn = "FORMAT";
    static constexpr std::string_view kNameColumn = "NAME";

    // Only records whose "GUID" is `instanceID` followed by "-" belong to this table.
    explicit ProgressTableDataSource(std::string instanceID);

    // "SNQ" and the process ID: the ID this process's encoder pool puts in front of its GUIDs.
    static std::string currentInstanceID();

    const std::string& instanceID() const { return instanceID_; }

    // Record handling as the encoding notifications arrive; foreign GUIDs are ignored.
    void addProgress(const plist::Dict& record);
    void updateProgress(const plist::Dict& record);
    void finishProgress(const plist::Dict& record);
    void clearFinishedEncodings();

    std::size_t numberOfRows() const { return progressIndex_.size(); }
    // Empty for a row out of range.
    std::string guidForRow(std::size_t row) const;
    bool isFinishedForRow(std::size_t row) const;
    bool hasFinishedEncodings() const { return !finishedIndex_.empty(); }
    // The text of a cell; empty for an unknown column or a row out of range.
    std::string objectValue(std::string_view column, std::size_t row) const;

    // The GUIDs among `rows` that can still be cancelled (not finished), in row order. With no
    // rows (nothing selected), the job being encoded now: the first unfinished one that has
    // left the queue, else the first unfinished one.
    std::vector<std::string> cancellableGuidsForRows(const std::vector<std::size_t>& rows) const;
    bool hasUnfinishedEncodings() const { return finishedIndex_.size() < progressIndex_.size(); }
    // The file a row's job made, once it has finished well; empty otherwise.
    std::filesystem::path finishedFileForRow(std::size_t row) const;

  private:
    // The record's GUID when it belongs to this instance, else empty.
    std::string ownGuid(const plist::Dict& record) const;
    bool isFinished(const std::string& guid) const;

    std::string instanceID_;
    plist::Dict progress_;                   // GUID -> latest progress record
    std::vector<std::string> progressIndex_; // rows, in order of first appearance
    std::vector<std::string> finishedIndex_; // finished and not yet cleared
};

} // namespace snq
