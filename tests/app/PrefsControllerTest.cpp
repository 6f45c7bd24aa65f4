// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PrefsController.h"

#include "platform/core/Defaults.h"
#include "platform/core/PropertyList.h"
#include "platform/core/Resources.h"
#include "encoding/Presets.h"
#include "fixtures/PresetSources.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace snq;
namespace fs = std::filesystem;

// Registered presets answer lookups without being written out, while the version passed as the
// third argument is stored in the file. The lookups below read both kinds through the same object,
// and the file is then read back on its own.
TEST(PrefsController, RegistersThePresetsAndStoresOnlyTheVersion) {
    test::TempDir dir;
    const auto file = dir / "org.sonquill.Sonquill.plist";
    Defaults defaults(file);
    PrefsController::registerPresets(defaults, Presets::standardPresets(test::presetSourcesIn(dir)),
                                     "42");
    EXPECT_EQ(defaults.integerForKey("SplitOnTheDotMinutes"), 15);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("VorbisCompression"), 3.0);
    EXPECT_EQ(defaults.stringForKey("CFBundleVersion"), "42");
    // The whole dictionary is compared, not one key, so a preset value that reached the disk would
    // make the two sides unequal.
    EXPECT_EQ(plist::readFile(file), plist::Value(plist::Dict{{"CFBundleVersion", "42"}}));
}

TEST(PrefsController, InitializeRunsOncePerProcessOnTheSharedDefaults) {
    test::TempDir dir;
    // The shared defaults are created here first, in this folder, not in the user's.
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // XDG_CONFIG_HOME has to be set before this call, because the path of the shared defaults is
    // expected below it. The object is shared by the process, so a later change of the variable
    // would come too late for it.
    PrefsController::initialize();
    Defaults& shared = Defaults::shared();
    EXPECT_EQ(shared.file(), dir / "sonquill" / "org.sonquill.Sonquill.plist");
    EXPECT_EQ(shared.stringForKey("CFBundleVersion"), resources::bundleVersion());
    // A preset value, not a stored one: initialize() registers the presets as well as writing the
    // version.
    EXPECT_EQ(shared.stringForKey("AACSettings"), "128.Stereo.Better");

    // Taking the version away gives a second run something visible to do. If initialize() ran its
    // body again, it would store the version again and the key would be back.
    shared.removeObjectForKey("CFBundleVersion");
    PrefsController::initialize(); // the second call does nothing
    EXPECT_FALSE(shared.objectForKey("CFBundleVersion").has_value());
}

namespace {

// A failing ASSERT returns from this helper alone, which is why it has to be void. The calling
// test is marked as failed but goes on.
void writePlist(const fs::path& file, const plist::Value& value) {
    ASSERT_TRUE(plist::writeFileAtomically(file, value));
}

// An empty argument leaves its key out altogether instead of storing an empty string, so a caller
// can build a description that lacks exactly one entry. With the identifier alone the description
// is complete.
plist::Dict description(const std::string& identifier, const std::string& name = "A Pane",
                        const std::string& icon = "audio-x-generic") {
    plist::Dict d;
    if (!identifier.empty())
        d["CFBundleIdentifier"] = identifier;
    if (!name.empty())
        d["CFBundleName"] = name;
    if (!icon.empty())
        d["NSPrefPaneIconFile"] = icon;
    return d;
}

} // namespace

// The panes folder as the window lists it: modules in name order, each with its description;
// whatever is not a pane is left out and the entries after it still load.
TEST(PrefsController, LoadsThePaneModulesInListingOrderAndSkipsTheRest) {
    test::TempDir dir;
    // Modules and descriptions live in separate folders and are paired by their stem:
    // lib/A_First.so belongs to share/A_First.plist.
    const fs::path modules = dir / "lib", descriptions = dir / "share";
    fs::create_directories(modules);
    fs::create_directories(descriptions);
    // Copying under a new name lets one built library stand for several modules. The letter in
    // front of each name fixes its place in the listing.
    auto module = [&](const std::string& name, const char* from) {
        fs::copy_file(from, modules / (name + ".so"));
    };
    module("A_First", SNQ_TEST_PANE);
    writePlist(descriptions / "A_First.plist", description("test.First", "First"));
    module("B_NotAPane", SNQ_TEST_NOT_A_PANE); // a library without the entry point
    writePlist(descriptions / "B_NotAPane.plist", description("test.NotAPane"));
    std::ofstream(modules / "C_Text.so") << "not a library"; // not even a library
    writePlist(descriptions / "C_Text.plist", description("test.Text"));
    // The library itself is a valid pane; no D_NoDescription.plist is written, and that alone must
    // keep it out.
    module("D_NoDescription", SNQ_TEST_PANE);
    module("E_NoIcon", SNQ_TEST_PANE);
    // Identifier and name are present, so the missing icon is the one reason for this pane to be
    // refused.
    writePlist(descriptions / "E_NoIcon.plist", description("test.NoIcon", "No Icon", ""));
    module("F_NoIdentifier", SNQ_TEST_PANE);
    writePlist(descriptions / "F_NoIdentifier.plist", description(""));
    // The description exists but breaks off inside a key, so it cannot be parsed. The module
    // beside it is valid, and loading has to carry on to H_Second.
    std::ofstream(descriptions / "G_Garbage.plist") << "<plist><dict><key>";
    module("G_Garbage", SNQ_TEST_PANE);
    module("H_Second", SNQ_TEST_PANE);
    writePlist(descriptions / "H_Second.plist",
               description("test.Second", "Second", "web-browser"));
    // Valid in every respect except that A_First already uses test.First. The identifier may come
    // out once, or lookups by identifier would be ambiguous.
    module("I_SameIdentifier", SNQ_TEST_PANE);
    writePlist(descriptions / "I_SameIdentifier.plist", description("test.First"));
    // A folder whose name ends in .so: the extension is not enough to make an entry a module.
    fs::create_directories(modules / "J_Folder.so");

    PrefsController controller;
    controller.loadPanes(modules, descriptions);
    // Collecting the identifiers in sequence checks order and membership together. H_Second comes
    // after six refused entries, so finding it shows that none of them ended the loop.
    std::vector<std::string> loaded;
    for (const auto& pane : controller.panes())
        loaded.push_back(pane.identifier);
    EXPECT_EQ(loaded, (std::vector<std::string>{"test.First", "test.Second"}));
    const PrefPaneBundle* second = controller.paneWithIdentifier("test.Second");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->name, "Second");
    EXPECT_EQ(second->iconFile, "web-browser");
    EXPECT_EQ(second->interfaceFile(), descriptions / "H_Second.ui"); // the module's stem
    EXPECT_NE(second->principalClass, nullptr);
    EXPECT_EQ(controller.paneWithIdentifier("test.NotAPane"), nullptr);

    // The toolbar: separators where the list has them; the allowed items are every pane.
    writePlist(dir / "toolbar.plist",
               plist::Value(plist::Array{"test.Second", PrefsController::kSeparatorItemIdentifier,
                                         "test.First", "test.Missing"}));
    // The list is kept as written, including test.Missing, which no pane has. Unknown identifiers
    // drop out later, when itemForIdentifier() returns nothing for them. The allowed items do not
    // depend on this list: they are the separator and then the loaded panes in loading order.
    controller.loadDefaultPanes(dir / "toolbar.plist");
    EXPECT_EQ(controller.defaultPanes(),
              (std::vector<std::string>{"test.Second", "NSToolbarSeparatorItemIdentifier",
                                        "test.First", "test.Missing"}));
    EXPECT_EQ(controller.allowedItemIdentifiers(),
              (std::vector<std::string>{"NSToolbarSeparatorItemIdentifier", "test.First",
                                        "test.Second"}));
    auto item = controller.itemForIdentifier("test.Second");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->label, "Second");
    EXPECT_EQ(item->iconFile, "web-browser");
    EXPECT_FALSE(controller.itemForIdentifier("test.Missing")); // no pane: no item

    // A broken list still offers every loaded pane.
    std::ofstream(dir / "broken.plist") << "garbage";
    controller.loadDefaultPanes(dir / "broken.plist");
    // The good list read before is not kept after a failed read. The fallback is the loaded panes
    // in loading order, without a separator.
    EXPECT_EQ(controller.defaultPanes(), (std::vector<std::string>{"test.First", "test.Second"}));
}

// The rectangles have y growing downwards, so y is the top edge. Keeping x and y while width and
// height change is what holds the top edge in place.
TEST(PrefsController, ThePaneSetsTheWindowSizeAndTheTopEdgeStays) {
    using Rect = PrefsController::Rect;
    struct Case {
        const char* what;
        Rect current;
        int paneWidth, paneHeight;
        // The toolbar's height, or nothing when there is no toolbar; it is added to the pane's
        // height.
        std::optional<int> toolbar;
        Rect expected;
    };
    // In the first case the width 400 is below the minimum and becomes 595, and the height is 300
    // + 60 = 360. In the third, 200 + 60 = 260 replaces 760 while y stays 20, so the bottom edge
    // moves from 780 to 280.
    const Case cases[] = {
        {"a narrow pane gets the minimum width",
         {100, 50, 700, 500},
         400,
         300,
         60,
         {100, 50, 595, 360}},
        {"a wide pane widens the window", {100, 50, 595, 360}, 700, 300, 60, {100, 50, 700, 360}},
        {"tall to short: the top stays, the bottom moves up",
         {10, 20, 595, 760},
         500,
         200,
         60,
         {10, 20, 595, 260}},
        {"without the toolbar the content is the pane",
         {0, 0, 595, 400},
         620,
         333,
         std::nullopt,
         {0, 0, 620, 333}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            PrefsController::contentRectForPane(c.current, c.paneWidth, c.paneHeight, c.toolbar),
            c.expected);
    }
}
