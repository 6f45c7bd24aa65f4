// SPDX-License-Identifier: GPL-3.0-or-later
// Property-list values on D-Bus. Dictionaries travel as a{sv}; a date has no D-Bus type of its
// own and travels as the tuple (d) of seconds since 1970, so that it comes back as a date; text
// that is not valid UTF-8 travels as bytes (D-Bus refuses the whole message otherwise).
#pragma once

#include "platform/core/PropertyList.h"

#include <glib.h>

namespace snq {

// A floating reference.
GVariant* toVariant(const plist::Value& value);
plist::Value fromVariant(GVariant* variant);
// The members of an a{s*} dictionary; empty for anything else.
plist::Dict dictFromVariant(GVariant* variant);

} // namespace snq
