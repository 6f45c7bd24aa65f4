// SPDX-License-Identifier: GPL-3.0-or-later
// The subroutine event that calls one handler of a script library: event class 'ascr', event ID
// 'psbr', addressed to the current process; its direct object ('----') is the list of the
// handler's positional arguments, each typed ('utxt', 'TEXT', 'shor'), and 'snam' the handler's
// name in lower case. A handler without arguments gets no direct object at all.
// A plain value, built by one thread and then read by the runner.
#pragma once

#include "scripting/ScriptDescriptor.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

class SubroutineEvent {
  public:
    static constexpr OSType kEventClass = fourCharCode("ascr");
    static constexpr OSType kEventID = fourCharCode("psbr");

    // The name is stored in lower case (ASCII letters only, as handler names are).
    explicit SubroutineEvent(std::string_view handlerName);

    SubroutineEvent& addUnicodeText(std::string_view utf8);
    SubroutineEvent& addText(std::string_view utf8);
    SubroutineEvent& addShort(std::int16_t value);
    SubroutineEvent& add(ScriptDescriptor argument);

    const std::string& handlerName() const { return handlerName_; }
    // The direct object's items; empty when the event carries none.
    const std::vector<ScriptDescriptor>& arguments() const { return arguments_; }
    bool hasDirectObject() const { return !arguments_.empty(); }

  private:
    std::string handlerName_;
    std::vector<ScriptDescriptor> arguments_;
};

} // namespace snq
