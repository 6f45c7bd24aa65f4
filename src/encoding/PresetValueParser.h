// SPDX-License-Identifier: GPL-3.0-or-later
// User-default values typed as text (sonquill-defaults write KEY VALUE...), checked against the
// standard presets: the value must have the preset's type (flag, integer, number, string, list
// of strings) and lie in the range the program understands for the key (an encoder code, a split
// method, a LAME preset, ...). Stateless.
#pragma once

#include "platform/core/Defaults.h"
#include "platform/core/PropertyList.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

class PresetValueParser {
  public:
    struct Result {
        std::optional<plist::Value> value; // set when the words make a value for the key
        std::string error;                 // else why not, naming what the key expects
    };

    // What `key`, whose preset is `preset`, accepts, in words: "a flag (true or false)", "an
    // integer from 0 to 8", "a number from -1 to 10", "a list of strings (one argument each)".
    static std::string expectedType(std::string_view key, const plist::Value& preset);

    // The range of every amount the program acts on (minutes, seconds, bit rates, qualities):
    // registered with the defaults, so a value read from the file is kept within it too.
    static std::vector<Defaults::Range> ranges();

    // The value the words stand for: one word for a flag, an integer, a number or a string; any
    // number of words (one element each) for a list. Values that cannot work are refused: an
    // empty LAME path, a bit rate LAME or the AAC settings do not offer, an update address that
    // is not https (loopback aside), a home page that is no web address or the start page.
    static Result parse(std::string_view key, const plist::Value& preset,
                        const std::vector<std::string>& words);
};

} // namespace snq
