// SPDX-License-Identifier: GPL-3.0-or-later
#include "scripting/ScriptDescriptor.h"

#include "support/MRWFStringExtensions.h"

#include <cstring>
#include <sstream>

namespace snq {

namespace {

// Stores script values as a type code plus raw bytes, and turns them back into C++ values. The
// factory functions pack a number through bytesOf() in the machine's own byte order, and
// toInteger() and toText() unpack it with valueOf(), so both sides must agree on the width that
// belongs to each type. Lists are the exception: they keep their elements in items_ and leave the
// bytes empty.
template <typename T> std::vector<std::uint8_t> bytesOf(T value) {
    std::vector<std::uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Bytes of the wrong size give zero instead of a read past their end.
template <typename T> T valueOf(const std::vector<std::uint8_t>& bytes) {
    T value{};
    if (bytes.size() == sizeof value)
        std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

} // namespace

ScriptDescriptor::ScriptDescriptor(DescType type, std::vector<std::uint8_t> data)
    : type_(type), data_(std::move(data)) {}

ScriptDescriptor ScriptDescriptor::compiledScript(std::vector<std::uint8_t> bytes) {
    return {typeScript, std::move(bytes)};
}

ScriptDescriptor ScriptDescriptor::unicodeText(std::string_view utf8) {
    return {typeUnicodeText, unicharsAsData(utf8)};
}

ScriptDescriptor ScriptDescriptor::text(std::string_view utf8) {
    return {typeChar, std::vector<std::uint8_t>(utf8.begin(), utf8.end())};
}

ScriptDescriptor ScriptDescriptor::shortInteger(std::int16_t value) {
    return {typeSInt16, bytesOf(value)};
}

ScriptDescriptor ScriptDescriptor::integer(std::int32_t value) {
    return {typeSInt32, bytesOf(value)};
}

ScriptDescriptor ScriptDescriptor::real(double value) {
    return {typeIEEE64BitFloatingPoint, bytesOf(value)};
}

ScriptDescriptor ScriptDescriptor::boolean(bool value) {
    return {typeBoolean, {static_cast<std::uint8_t>(value ? 1 : 0)}};
}

ScriptDescriptor ScriptDescriptor::list(std::vector<ScriptDescriptor> items) {
    ScriptDescriptor list(typeAEList, {});
    list.items_ = std::move(items);
    return list;
}

std::optional<std::string> ScriptDescriptor::toText() const {
    switch (type_) {
    case typeUnicodeText:
        return stringFromUnichars(data_.data(), data_.size());
    case typeChar:
        return std::string(data_.begin(), data_.end());
    case typeSInt16:
    case typeSInt32:
        // toInteger() has a value for both of these types, so the dereference holds.
        return std::to_string(*toInteger());
    case typeIEEE64BitFloatingPoint: {
        // The stream's default format keeps six significant digits: 3.14159265 becomes "3.14159"
        // and 1000000.0 becomes "1e+06".
        std::ostringstream out;
        out << valueOf<double>(data_);
        return out.str();
    }
    case typeBoolean:
        return std::string(!data_.empty() && data_[0] != 0 ? "true" : "false");
    default:
        return std::nullopt;
    }
}

// Does not convert: a real, a boolean or a text made of digits gives nullopt.
std::optional<std::int64_t> ScriptDescriptor::toInteger() const {
    if (type_ == typeSInt16)
        return valueOf<std::int16_t>(data_);
    if (type_ == typeSInt32)
        return valueOf<std::int32_t>(data_);
    return std::nullopt;
}

// Takes the code apart from its highest byte down, independent of the machine's byte order:
// 0x75747874 is shifted by 24, 16, 8 and 0 bits and gives 'u', 't', 'x', 't'.
std::string ScriptDescriptor::typeName(DescType type) {
    std::string name(4, ' ');
    for (int i = 0; i < 4; ++i)
        name[static_cast<std::size_t>(i)] = static_cast<char>((type >> (8 * (3 - i))) & 0xff);
    return name;
}

} // namespace snq
