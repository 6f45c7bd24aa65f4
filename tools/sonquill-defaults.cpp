// SPDX-License-Identifier: GPL-3.0-or-later
// sonquill-defaults: reads and writes Sonquill's preferences from the command line, for scripts,
// cron jobs and machines without a display. Every key is checked against the standard presets
// and every value against the key's type and range; the file is written atomically, and a
// running Sonquill takes the change at once.
//
//   sonquill-defaults read            every preference with its value (* marks the ones set)
//   sonquill-defaults read KEY        the value alone; a list one element per line
//   sonquill-defaults write KEY VALUE...
//   sonquill-defaults delete KEY      back to the initial value
//   sonquill-defaults --help          the commands and every key with its type and range
//
// Exit status: 0 done; 1 nothing to read, or the file could not be written; 2 a wrong command,
// an unknown key or a value of the wrong type (the message names the type expected).
#include "platform/core/Defaults.h"
#include "platform/core/I18n.h"
#include "platform/core/PropertyList.h"
#include "platform/core/PreferenceKeys.h"
#include "platform/core/Resources.h"
#include "encoding/PresetValueParser.h"
#include "encoding/Presets.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace snq;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Written by the program at each start; shown, never set from here.
constexpr const char* kVersionKey = prefkey::kBundleVersion;

constexpr const char* kCommands = "sonquill-defaults read [KEY]\n"
                                  "       sonquill-defaults write KEY VALUE...\n"
                                  "       sonquill-defaults delete KEY\n"
                                  "       sonquill-defaults --help | --version\n";

int usage() {
    std::fprintf(stderr, "usage: %s", kCommands);
    return kExitUsage;
}

std::string text(const plist::Value& value) {
    if (const bool* b = value.get<bool>())
        return *b ? "true" : "false";
    if (const std::int64_t* i = value.get<std::int64_t>())
        return std::to_string(*i);
    if (const double* d = value.get<double>()) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", *d);
        return buffer;
    }
    if (const std::string* s = value.get<std::string>())
        return *s;
    if (const plist::Array* a = value.get<plist::Array>()) {
        std::string out = "(";
        for (std::size_t i = 0; i < a->size(); ++i)
            out += (i == 0 ? " \"" : ", \"") + text((*a)[i]) + "\"";
        return out + (a->empty() ? ")" : " )");
    }
    return "<" + std::string(value.is<plist::Dict>() ? "dictionary" : "data") + ">";
}

const plist::Value* presetOf(const std::vector<Presets::Entry>& presets, const std::string& key) {
    for (const auto& [k, v] : presets)
        if (k == key)
            return &v;
    return nullptr;
}

int readAll(const Defaults& defaults, const std::vector<Presets::Entry>& presets) {
    const auto stored = plist::readFile(defaults.file());
    auto isSet = [&](const std::string& key) { return stored && stored->find(key) != nullptr; };
    for (const auto& [key, preset] : presets) {
        const auto value = defaults.objectForKey(key).value_or(preset);
        std::printf("%s%s = %s\n", isSet(key) ? "* " : "  ", key.c_str(), text(value).c_str());
    }
    // Whatever else the file holds: the program's version and keys of other versions.
    if (stored)
        if (const plist::Dict* dict = stored->get<plist::Dict>())
            for (const auto& [key, value] : *dict)
                if (presetOf(presets, key) == nullptr)
                    std::printf("* %s = %s\n", key.c_str(), text(value).c_str());
    return 0;
}

int readOne(const Defaults& defaults, const std::string& key) {
    const auto value = defaults.objectForKey(key);
    if (!value) {
        std::fprintf(stderr, "sonquill-defaults: there is no preference %s\n", key.c_str());
        return kExitFailed;
    }
    if (const plist::Array* list = value->get<plist::Array>()) {
        for (const auto& item : *list)
            std::printf("%s\n", text(item).c_str());
    } else {
        std::printf("%s\n", text(*value).c_str());
    }
    return 0;
}

// The file holds `key` as `expected` (nullopt: not at all). Defaults keeps a change in memory
// when the file cannot be written; this finds out.
bool fileHolds(const Defaults& defaults, const std::string& key,
               const std::optional<plist::Value>& expected) {
    const auto stored = plist::readFile(defaults.file());
    const plist::Value* value = stored ? stored->find(key) : nullptr;
    if (!expected)
        return value == nullptr;
    return value != nullptr && *value == *expected;
}

// --help: the commands, then every key with what it accepts and its initial value, from the
// presets and the checks that "write" applies.
int help(const std::vector<Presets::Entry>& presets) {
    std::printf("Usage: %s", kCommands);
    std::fputs(
        "\nReads and writes Sonquill's preferences. \"read\" lists every preference (* marks\n"
        "the ones set) or prints one value (a list one element per line); \"write\" checks\n"
        "the value against the key's type and range and replaces the file whole; \"delete\"\n"
        "returns a key to its initial value. A running Sonquill takes a change at once.\n\n"
        "Exit status: 0 done; 1 nothing to read or the file could not be written; 2 a wrong\n"
        "command, an unknown key or a value of the wrong type.\n\nKeys:\n",
        stdout);
    for (const auto& [key, preset] : presets)
        std::printf("  %s\n      %s; initially %s\n", key.c_str(),
                    PresetValueParser::expectedType(key, preset).c_str(), text(preset).c_str());
    std::printf("\nThe preferences file is %s.\n", Defaults::shared().file().c_str());
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    i18n::initialize(true);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    const std::string command = args[0];

    const auto presets = Presets::standardPresetList();
    if (command == "--help" || command == "-h" || command == "help")
        return help(presets);
    if (command == "--version") {
        std::printf("sonquill-defaults (Sonquill) %s (build %s)\n",
                    resources::shortVersionString().c_str(), resources::bundleVersion().c_str());
        return 0;
    }
    Defaults& defaults = Defaults::shared();
    plist::Dict registered;
    for (const auto& [key, value] : presets)
        registered.emplace(key, value);
    defaults.registerDefaults(registered); // answers for unset keys; never written
    defaults.registerRanges(PresetValueParser::ranges());

    if (command == "read") {
        if (args.size() == 1)
            return readAll(defaults, presets);
        if (args.size() == 2)
            return readOne(defaults, args[1]);
        return usage();
    }
    if (command == "write") {
        if (args.size() < 2)
            return usage();
        const std::string& key = args[1];
        const plist::Value* preset = presetOf(presets, key);
        if (preset == nullptr) {
            std::fprintf(stderr, "sonquill-defaults: %s is not a preference of Sonquill%s\n",
                         key.c_str(),
                         key == kVersionKey ? " that can be set (the program writes it)" : "");
            return kExitUsage;
        }
        auto parsed = PresetValueParser::parse(
            key, *preset, std::vector<std::string>(args.begin() + 2, args.end()));
        if (!parsed.value) {
            std::fprintf(stderr, "sonquill-defaults: %s\n", parsed.error.c_str());
            return kExitUsage;
        }
        defaults.setObject(key, *parsed.value);
        if (!fileHolds(defaults, key, parsed.value)) {
            std::fprintf(stderr, "sonquill-defaults: %s could not be written\n",
                         defaults.file().c_str());
            return kExitFailed;
        }
        return 0;
    }
    if (command == "delete") {
        if (args.size() != 2)
            return usage();
        const std::string& key = args[1];
        const auto stored = plist::readFile(defaults.file());
        const bool isStored = stored && stored->find(key) != nullptr;
        if (presetOf(presets, key) == nullptr && !isStored) {
            std::fprintf(stderr, "sonquill-defaults: %s is not a preference of Sonquill\n",
                         key.c_str());
            return kExitUsage;
        }
        if (key == kVersionKey) {
            std::fprintf(stderr, "sonquill-defaults: %s is written by the program\n", key.c_str());
            return kExitUsage;
        }
        defaults.removeObjectForKey(key);
        if (!fileHolds(defaults, key, std::nullopt)) {
            std::fprintf(stderr, "sonquill-defaults: %s could not be written\n",
                         defaults.file().c_str());
            return kExitFailed;
        }
        return 0;
    }
    return usage();
}
