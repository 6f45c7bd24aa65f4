// SPDX-License-Identifier: GPL-3.0-or-later
#include "scripting/SubroutineEvent.h"

namespace snq {

// Builds the call to one script handler by folding its name to lower case and funnelling each
// typed argument through add, which appends it, so the order of the calls is the order of the
// arguments and the returned reference lets them be chained.
SubroutineEvent::SubroutineEvent(std::string_view handlerName) : handlerName_(handlerName) {
    for (char& c : handlerName_)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

SubroutineEvent& SubroutineEvent::addUnicodeText(std::string_view utf8) {
    return add(ScriptDescriptor::unicodeText(utf8));
}

SubroutineEvent& SubroutineEvent::addText(std::string_view utf8) {
    return add(ScriptDescriptor::text(utf8));
}

SubroutineEvent& SubroutineEvent::addShort(std::int16_t value) {
    return add(ScriptDescriptor::shortInteger(value));
}

SubroutineEvent& SubroutineEvent::add(ScriptDescriptor argument) {
    arguments_.push_back(std::move(argument));
    return *this;
}

} // namespace snq
