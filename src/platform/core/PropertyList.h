// SPDX-License-Identifier: GPL-3.0-or-later
// A property-list value (the program's dictionaries, user defaults, history, bookmarks, job
// records) and its XML file form, read and written with libplist.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace snq::plist {

class Value;
using Array = std::vector<Value>;
using Dict = std::map<std::string, Value, std::less<>>;
using Data = std::vector<std::uint8_t>;
struct Date {
    double secondsSince1970 = 0;
    bool operator==(const Date&) const = default;
};

class Value {
  public:
    using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, Array,
                                 Dict, Data, Date>;

    Value() = default;
    Value(bool b) : v_(b) {}
    Value(int i) : v_(std::int64_t{i}) {}
    Value(unsigned i) : v_(std::int64_t{i}) {}
    Value(long i) : v_(std::int64_t{i}) {}
    Value(long long i) : v_(std::int64_t{i}) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dict d) : v_(std::move(d)) {}
    Value(Data d) : v_(std::move(d)) {}
    Value(Date d) : v_(d) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    template <class T> bool is() const { return std::holds_alternative<T>(v_); }
    template <class T> const T* get() const { return std::get_if<T>(&v_); }
    template <class T> T* get() { return std::get_if<T>(&v_); }

    // Typed reads. Integers and reals convert into each other; anything else of the wrong type
    // gives nullopt, so callers can fall back to their preset and log.
    std::optional<bool> toBool() const;
    std::optional<std::int64_t> toInteger() const;
    std::optional<double> toReal() const;
    std::optional<std::string> toString() const;
    std::optional<std::vector<std::string>> toStringArray() const;

    // Dictionary member, or nullptr when this is not a dictionary or the key is absent.
    const Value* find(std::string_view key) const;

    const Storage& storage() const { return v_; }
    bool operator==(const Value&) const = default;

  private:
    Storage v_;
};

// Parses an XML (or binary) property list. nullopt when the bytes are not one.
std::optional<Value> parse(std::string_view bytes);
std::optional<Value> readFile(const std::filesystem::path& file);

// The XML form of the value.
std::string toXml(const Value& value);

// Writes the XML form to a temporary file beside `file` and renames it into place.
bool writeFileAtomically(const std::filesystem::path& file, const Value& value);

// Keeps a file that cannot be read as a whole for the user instead of letting it be overwritten:
// renames it to "<name>.damaged-<YYYYmmdd-HHMMSS>" beside itself (".1", ".2", ... added when
// that name is taken) and logs where it went. The new path, or empty when it could not be
// renamed (also logged).
std::filesystem::path moveDamagedFileAside(const std::filesystem::path& file);

} // namespace snq::plist
