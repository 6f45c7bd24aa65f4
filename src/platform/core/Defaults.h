// SPDX-License-Identifier: GPL-3.0-or-later
// The user defaults: one XML property list, $XDG_CONFIG_HOME/sonquill/org.sonquill.Sonquill.plist.
// Registered initial values (the standard presets) answer for keys the user never set and are
// never written to the file. Keys the program does not know are kept as they are when the file
// is rewritten. A damaged file (not a property-list dictionary) is never overwritten: it is
// moved aside as "<name>.damaged-<date>"; at start the presets serve, and on reload the values
// already held stay and are written back. Main thread for writes and observers; reads are safe
// from any thread.
#pragma once

#include "platform/core/PropertyList.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

class Defaults {
  public:
    using Observer = std::function<void(std::string_view key)>;
    using ObserverId = std::uint64_t;

    // The process's defaults, loaded from the standard file on first use.
    static Defaults& shared();
    static std::filesystem::path standardFile();

    explicit Defaults(std::filesystem::path file);
    ~Defaults();
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    const std::filesystem::path& file() const;

    // Initial values; replaces any registered before. Observers of keys whose effective value
    // changes are told.
    void registerDefaults(const plist::Dict& initial);

    // The values a numeric key may take. A value read outside them (a file edited by hand)
    // reads as the nearest bound, and a value that is no finite number as the registered one,
    // so no setting can make the program divide by zero or split every few milliseconds.
    struct Range {
        std::string key;
        double lowest;
        double highest;
    };
    void registerRanges(std::vector<Range> ranges);

    // The stored value, else the registered one, else nullopt.
    std::optional<plist::Value> objectForKey(std::string_view key) const;

    // Typed reads: a missing key or a stored value of the wrong type gives the registered value
    // (the wrong type is logged), else false / 0 / 0.0 / "" / {}. Numbers are kept within the
    // key's registered range.
    bool boolForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    std::string stringForKey(std::string_view key) const;
    std::vector<std::string> stringArrayForKey(std::string_view key) const;

    // Stores a value and writes the file at once (atomically). Observers of the key are told
    // when the value changed.
    void setObject(std::string_view key, plist::Value value);
    void setBool(std::string_view key, bool value) { setObject(key, plist::Value(value)); }
    void setInteger(std::string_view key, std::int64_t value) {
        setObject(key, plist::Value(static_cast<long long>(value)));
    }
    void setDouble(std::string_view key, double value) { setObject(key, plist::Value(value)); }
    void setString(std::string_view key, std::string value) {
        setObject(key, plist::Value(std::move(value)));
    }
    void setStringArray(std::string_view key, const std::vector<std::string>& value);
    void removeObjectForKey(std::string_view key);

    // Change signal per key.
    ObserverId observe(std::string_view key, Observer observer);
    void removeObserver(ObserverId id);

    // Re-reads the file (for tests and after another process wrote it). A damaged file changes
    // nothing held: it is moved aside and the file written again from the values held.
    void reload();

    // From now on the file is re-read (reload) whenever it changes on disk: another instance,
    // `sonquill-defaults` or an editor. Events are served by the calling thread's main context;
    // call it on the main thread. Later calls do nothing.
    void watchFile();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace snq
