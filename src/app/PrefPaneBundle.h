// SPDX-License-Identifier: GPL-3.0-or-later
// A preference pane as the preferences window loads it: a shared module in
// lib/sonquill/PreferencePanes/ and its description, the property list of the same name in
// share/sonquill/PreferencePanes/ ("CFBundleIdentifier", "CFBundleName", "NSPrefPaneIconFile",
// optionally "NSMainNibFile"). The module exports one C entry point, declared for the panes in
// src/prefpanes/PrefPane.h, that makes the pane object. GTK-free: the window casts the entry point
// to its type. Main thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace snq {

struct PrefPaneBundle {
    // The symbol every pane module exports.
    static constexpr const char* kEntryPoint = "SNQPrefPaneCreate";

    std::string identifier;  // "CFBundleIdentifier", the toolbar item identifier
    std::string name;        // "CFBundleName", the label (a key of the localisation)
    std::string iconFile;    // "NSPrefPaneIconFile", an image the program finds by name
    std::string mainNibFile; // "NSMainNibFile", the pane's interface file (default: the stem)
    std::filesystem::path modulePath;
    std::filesystem::path resourceFolder; // holds the description and the interface file
    // The module's entry point. The module stays loaded for the life of the process: pane
    // objects and the types they registered come from it.
    void* principalClass = nullptr;

    // "<resourceFolder>/<mainNibFile>.ui"
    std::filesystem::path interfaceFile() const;

    // Reads "<stem>.plist" in `descriptionFolder`, then opens the module and finds its entry
    // point. nullopt when any of that fails, with the reason in `why`.
    static std::optional<PrefPaneBundle> load(const std::filesystem::path& modulePath,
                                              const std::filesystem::path& descriptionFolder,
                                              std::string* why);
};

} // namespace snq
