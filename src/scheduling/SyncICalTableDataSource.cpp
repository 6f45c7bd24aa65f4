// SPDX-License-Identifier: GPL-3.0-or-later
#include "scheduling/SyncICalTableDataSource.h"

#include <algorithm>

namespace snq {

// Holds the table's titles and the ticked ones as two lists linked by the title text, so replacing
// the names must also empty the ticks.
void SyncICalTableDataSource::setNames(std::vector<std::string> names) {
    names_ = std::move(names);
    active_.clear();
}

plist::Value SyncICalTableDataSource::objectValue(std::string_view column, int row) const {
    if (row < 0 || row >= numberOfRows())
        return {};
    const std::string& title = names_[std::size_t(row)];
    // Looked up by title, not by row: rows with equal titles show the same tick.
    if (column == kCheckboxColumn)
        return std::find(active_.begin(), active_.end(), title) != active_.end();
    if (column == kNameColumn)
        return title;
    return {};
}

void SyncICalTableDataSource::setObjectValue(const plist::Value& value, std::string_view column,
                                             int row) {
    if (column != kCheckboxColumn || row < 0 || row >= numberOfRows())
        return;
    const std::string& title = names_[std::size_t(row)];
    // A value that has no boolean reading counts as false and unticks the title.
    if (value.toBool().value_or(false))
        active_.push_back(title);
    else
        active_.erase(std::remove(active_.begin(), active_.end(), title), active_.end());
}

} // namespace snq
