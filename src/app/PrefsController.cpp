// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PrefsController.h"

#include "encoding/PresetValueParser.h"
#include "encoding/Presets.h"
#include "platform/core/Defaults.h"
#include "platform/core/I18n.h"
#include "platform/core/Log.h"
#include "platform/core/PreferenceKeys.h"
#include "platform/core/Resources.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace fs = std::filesystem;

namespace snq {

void PrefsController::initialize() {
    // Both the controller's first use and AppController's creation call this; only the first
    // call registers.
    static std::atomic<bool> initialized{false};
    // exchange() sets the flag and returns its old value in one step, so even two simultaneous
    // callers cannot both get past it.
    if (initialized.exchange(true))
        return;
    Defaults& defaults = Defaults::shared();
    registerPresets(defaults, Presets::standardPresets(), resources::bundleVersion());
    defaults.watchFile();
}

// Takes everything it registers as arguments and leaves the once-only guard to initialize(). The
// presets are registered as defaults, while the bundle version is set as a value.
void PrefsController::registerPresets(Defaults& defaults, const plist::Dict& presets,
                                      std::string_view bundleVersion) {
    defaults.registerDefaults(presets);
    defaults.registerRanges(PresetValueParser::ranges());
    defaults.setString(prefkey::kBundleVersion, std::string(bundleVersion));
}

// Modules and descriptions lie under different roots, library and shared data, which is why
// loadPanes() takes two folders.
fs::path PrefsController::standardModuleFolder() {
    return resources::libDir() / "PreferencePanes";
}

fs::path PrefsController::standardDescriptionFolder() {
    return resources::shareDir() / "PreferencePanes";
}

fs::path PrefsController::standardToolbarDefaultsFile() {
    return resources::shareDir() / "SNQPrefsToolbarDefaults.plist";
}

// The panes must be loaded first: without a usable toolbar list, loadDefaultPanes() falls back to
// the identifiers in panes_.
void PrefsController::awakeFromNib() {
    loadPanes(standardModuleFolder(), standardDescriptionFolder());
    loadDefaultPanes(standardToolbarDefaultsFile());
}

// Adds to panes_ without clearing it, so panes from an earlier call also count as duplicates. A
// bad entry is logged and skipped, and the others still load.
void PrefsController::loadPanes(const fs::path& moduleFolder, const fs::path& descriptionFolder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    // The error code overloads keep an unreadable folder from throwing. Entries collected before
    // an error are still used below.
    for (fs::directory_iterator it(moduleFolder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec)
        log::warning("Preference panes: folder %s cannot be listed (%s)", moduleFolder.c_str(),
                     ec.message().c_str());
    // Directory order is unspecified. Sorting by path fixes the order of the panes and also
    // decides which of two with the same identifier wins: the first.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
        std::string why;
        // Entries are not filtered by name or type beforehand; a sub-folder, for example, is
        // turned away by load() as "not a file".
        auto bundle = PrefPaneBundle::load(entry, descriptionFolder, &why);
        if (!bundle) {
            log::warning("Preference panes: %s is left out: %s", entry.c_str(), why.c_str());
            continue;
        }
        if (paneWithIdentifier(bundle->identifier) != nullptr) {
            log::warning("Preference panes: %s is left out: a pane %s is already loaded",
                         entry.c_str(), bundle->identifier.c_str());
            continue;
        }
        panes_.push_back(std::move(*bundle));
    }
}

// Replaces the earlier list. Identifiers from the file are not compared with the loaded panes; one
// without a pane gets no item from itemForIdentifier().
void PrefsController::loadDefaultPanes(const fs::path& file) {
    defaultPanes_.clear();
    auto list = plist::readFile(file);
    auto identifiers = list ? list->toStringArray() : std::nullopt;
    if (!identifiers) {
        log::warning("Preference panes: %s is not a list of pane identifiers; the toolbar shows "
                     "every pane in listing order",
                     file.c_str());
        // The fallback follows panes_, which loadPanes() filled in path order, and contains no
        // separator.
        for (const auto& pane : panes_)
            defaultPanes_.push_back(pane.identifier);
        return;
    }
    // The platform's separator identifier here is the same text.
    defaultPanes_ = std::move(*identifiers);
}

// The result points into panes_ and is not a copy, so it should not be kept across a change to
// that list. Null means that no such pane is loaded.
const PrefPaneBundle* PrefsController::paneWithIdentifier(std::string_view identifier) const {
    for (const auto& pane : panes_)
        if (pane.identifier == identifier)
            return &pane;
    return nullptr;
}

// The separator comes first and is always allowed, even when no pane could be loaded.
std::vector<std::string> PrefsController::allowedItemIdentifiers() const {
    std::vector<std::string> allowed{kSeparatorItemIdentifier};
    for (const auto& pane : panes_)
        allowed.push_back(pane.identifier);
    return allowed;
}

// The labels of the installed panes ("CFBundleName" of their description files), listed so that
// the translation template holds them.
[[maybe_unused]] constexpr const char* kPaneLabels[] = {N_("Recording"), N_("LAME"), N_("AAC"),
                                                        N_("Web Media")};

// The bundle's name is the translation key and is looked up at each call. It cannot be empty, as
// load() rejects that; gettext("") would return the catalogue's header instead of a label.
std::optional<PrefsController::ToolbarItem>
PrefsController::itemForIdentifier(std::string_view identifier) const {
    const PrefPaneBundle* pane = paneWithIdentifier(identifier);
    if (pane == nullptr)
        return std::nullopt;
    return ToolbarItem{pane->identifier, gettext(pane->name.c_str()), pane->iconFile,
                       pane->resourceFolder};
}

// A pane narrower than the minimum is widened to it, while the height has no lower bound. A pane
// 300 high with a toolbar of 50 gives 350, and without a toolbar 300.
PrefsController::Rect PrefsController::contentRectForPane(const Rect& current, int paneWidth,
                                                          int paneHeight,
                                                          std::optional<int> toolbarHeight) {
    Rect next = current;
    next.width = std::max(kMinimumContentWidth, paneWidth);
    next.height = paneHeight + toolbarHeight.value_or(0);
    return next; // x and y, the left and top edges, stay
}

} // namespace snq
