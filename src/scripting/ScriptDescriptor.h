// SPDX-License-Identifier: GPL-3.0-or-later
// A typed value handed between the program and its script libraries: a compiled script, the
// arguments of a subroutine event and a handler's result. The type is a four-character code
// as the script component knows it; 'utxt' holds UTF-16 code units in the machine's byte
// order (no byte-order mark, no terminator), 'TEXT' plain UTF-8 bytes, 'shor' a 16-bit and
// 'long' a 32-bit signed integer, 'doub' a double, 'bool' one byte, 'list' its items.
// A plain value: copy it freely, use it from any thread.
#pragma once

#include "support/MRWFFileManagerExtensions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

using DescType = OSType;

inline constexpr DescType typeNull = fourCharCode("null");
inline constexpr DescType typeScript = fourCharCode("scpt");
inline constexpr DescType typeUnicodeText = fourCharCode("utxt");
inline constexpr DescType typeChar = fourCharCode("TEXT");
inline constexpr DescType typeSInt16 = fourCharCode("shor");
inline constexpr DescType typeSInt32 = fourCharCode("long");
inline constexpr DescType typeIEEE64BitFloatingPoint = fourCharCode("doub");
inline constexpr DescType typeBoolean = fourCharCode("bool");
inline constexpr DescType typeAEList = fourCharCode("list");
inline constexpr DescType typeWildCard = fourCharCode("****");

class ScriptDescriptor {
  public:
    // The null descriptor.
    ScriptDescriptor() = default;

    static ScriptDescriptor compiledScript(std::vector<std::uint8_t> bytes);
    static ScriptDescriptor unicodeText(std::string_view utf8);
    static ScriptDescriptor text(std::string_view utf8);
    static ScriptDescriptor shortInteger(std::int16_t value);
    static ScriptDescriptor integer(std::int32_t value);
    static ScriptDescriptor real(double value);
    static ScriptDescriptor boolean(bool value);
    static ScriptDescriptor list(std::vector<ScriptDescriptor> items);

    DescType type() const { return type_; }
    bool isNull() const { return type_ == typeNull; }
    bool isText() const { return type_ == typeUnicodeText || type_ == typeChar; }
    bool isInteger() const { return type_ == typeSInt16 || type_ == typeSInt32; }
    const std::vector<std::uint8_t>& data() const { return data_; }
    const std::vector<ScriptDescriptor>& items() const { return items_; }

    // The value as UTF-8 text: texts as they are, numbers in decimal, booleans as "true" or
    // "false"; nullopt for null, lists and scripts.
    std::optional<std::string> toText() const;
    // Integers as they are; nullopt for anything else.
    std::optional<std::int64_t> toInteger() const;

    // "utxt", "shor", ...
    static std::string typeName(DescType type);

  private:
    ScriptDescriptor(DescType type, std::vector<std::uint8_t> data);

    DescType type_ = typeNull;
    std::vector<std::uint8_t> data_;
    std::vector<ScriptDescriptor> items_;
};

} // namespace snq
