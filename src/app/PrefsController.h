// SPDX-License-Identifier: GPL-3.0-or-later
// The preferences controller without its window: the initial values of the user defaults (the
// standard presets) and the running version; the pane modules in listing order; the toolbar's
// items ("SNQPrefsToolbarDefaults", separators included); and the window's frame when a pane is
// shown. The window itself (interface file "PrefsWindow") is src/gui/PrefsWindow. Main thread.
#pragma once

#include "platform/core/PropertyList.h"
#include "app/PrefPaneBundle.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

class Defaults;

class PrefsController {
  public:
    static constexpr const char* kToolbarIdentifier = "SNQPrefsWindowToolbarID";
    static constexpr const char* kGeneralPrefPane = "SNQ.GeneralPrefPane";
    static constexpr const char* kSeparatorItemIdentifier = "NSToolbarSeparatorItemIdentifier";
    static constexpr int kMinimumContentWidth = 595;

    // Once per process (later calls do nothing): registers Presets::standardPresets() with the
    // shared defaults, stores the running build number under "CFBundleVersion" in the file
    // itself, where the next start compares it with its own, and from then on follows the file
    // on disk (Defaults::watchFile). Main thread.
    static void initialize();

    // The work of `initialize` on any defaults store, without the once-per-process guard.
    static void registerPresets(Defaults& defaults, const plist::Dict& presets,
                                std::string_view bundleVersion);

    // lib/sonquill/PreferencePanes, share/sonquill/PreferencePanes and
    // share/sonquill/SNQPrefsToolbarDefaults.plist.
    static std::filesystem::path standardModuleFolder();
    static std::filesystem::path standardDescriptionFolder();
    static std::filesystem::path standardToolbarDefaultsFile();

    // Loads the panes and the toolbar's default items (the window's awakeFromNib).
    void awakeFromNib();

    // Every entry of `moduleFolder`, in name order, that is a pane module with a description;
    // any other entry is left out with a log line and the ones after it still load.
    void loadPanes(const std::filesystem::path& moduleFolder,
                   const std::filesystem::path& descriptionFolder);
    // The array of identifiers in `file`. An unreadable file gives the loaded panes in order
    // (logged), so that the window still offers every pane.
    void loadDefaultPanes(const std::filesystem::path& file);

    const std::vector<PrefPaneBundle>& panes() const { return panes_; }
    const PrefPaneBundle* paneWithIdentifier(std::string_view identifier) const;

    // Default and selectable items: "SNQPrefsToolbarDefaults" with its separators.
    const std::vector<std::string>& defaultPanes() const { return defaultPanes_; }
    // The separator followed by every loaded pane's identifier.
    std::vector<std::string> allowedItemIdentifiers() const;

    // The toolbar item of a pane identifier; nullopt without a loaded pane of that identifier.
    struct ToolbarItem {
        std::string identifier;
        std::string label; // the localised "CFBundleName" (also the palette label)
        std::string iconFile;
        std::filesystem::path resourceFolder;
    };
    std::optional<ToolbarItem> itemForIdentifier(std::string_view identifier) const;

    // Window content rectangles, in screen coordinates with y growing downwards (y is the top
    // edge). The content holds the toolbar (when shown) above the pane.
    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Rect&) const = default;
    };
    // The content rectangle once a pane of the given size is shown: at least
    // kMinimumContentWidth wide, as tall as the pane plus the toolbar (nullopt: hidden); the left
    // and top edges stay where they are.
    static Rect contentRectForPane(const Rect& current, int paneWidth, int paneHeight,
                                   std::optional<int> toolbarHeight);

  private:
    std::vector<PrefPaneBundle> panes_;
    std::vector<std::string> defaultPanes_;
};

} // namespace snq
