// SPDX-License-Identifier: GPL-3.0-or-later
// The station calendars window's table: one row per calendar title, a tick box ("CHECKBOX") and
// the title ("NAME"). The ticked titles are kept in the order they were ticked, which is the
// order the copy runs in. Free of GUI code; the window's table reads and writes its cells
// through objectValue and setObjectValue. Main thread only.
#pragma once

#include "platform/core/PropertyList.h"

#include <string>
#include <string_view>
#include <vector>

namespace snq {

class SyncICalTableDataSource {
  public:
    static constexpr std::string_view kCheckboxColumn = "CHECKBOX";
    static constexpr std::string_view kNameColumn = "NAME";

    // New titles; every tick is cleared.
    void setNames(std::vector<std::string> names);
    const std::vector<std::string>& names() const { return names_; }
    // The ticked titles, in tick order.
    const std::vector<std::string>& active() const { return active_; }

    int numberOfRows() const { return int(names_.size()); }
    // "CHECKBOX": whether the row's title is ticked (a boolean); "NAME": the title; any other
    // column or a row out of range: nothing (a null value).
    plist::Value objectValue(std::string_view column, int row) const;
    // "CHECKBOX" only: true appends the row's title to the ticked titles, false removes every
    // occurrence of it. Anything else is ignored.
    void setObjectValue(const plist::Value& value, std::string_view column, int row);

  private:
    std::vector<std::string> names_;
    std::vector<std::string> active_;
};

} // namespace snq
