// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/app/PrefsController.h"

#include "platform/Defaults.h"
#include "platform/PropertyList.h"
#include "platform/Resources.h"
#include "src/encoding/Presets.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace snq;
namespace fs = std::filesystem;

namespace {

Presets::Sources sourcesIn(const test::TempDir& dir) {
    Presets::Sources s;
    s.lameCandidates = {dir / "local" / "lame", dir / "usr" / "lame", dir / "opt" / "lame"};
    s.homeFolder = dir / "home";
    s.webMediaFile = resources::shareDir() / "WebMedia.plist";
    return s;
}

} // namespace

TEST(PrefsController, RegistersThePresetsAndStoresOnlyTheVersion) {
    test::TempDir dir;
    const auto file = dir / "org.sonquill.Sonquill.plist";
    Defaults defaults(file);
    PrefsController::registerPresets(defaults, Presets::standardPresets(sourcesIn(dir)), "42");
    EXPECT_EQ(defaults.integerForKey("SplitOnTheDotMinutes"), 15);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("VorbisCompression"), 3.0);
    EXPECT_EQ(defaults.stringForKey("CFBundleVersion"), "42");
    EXPECT_EQ(plist::readFile(file), plist::Value(plist::Dict{{"CFBundleVersion", "42"}}));
}

TEST(PrefsController, InitializeRunsOncePerProcessOnTheSharedDefaults) {
    test::TempDir dir;
    // The shared defaults are created here first, in this folder, not in the user's.
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    PrefsController::initialize();
    Defaults& shared = Defaults::shared();
    EXPECT_EQ(shared.file(), dir / "sonquill" / "org.sonquill.Sonquill.plist");
    EXPECT_EQ(shared.stringForKey("CFBundleVersion"), resources::bundleVersion());
    EXPECT_EQ(shared.stringForKey("AACSettings"), "128.Stereo.Better");

    shared.removeObjectForKey("CFBundleVersion");
    PrefsController::initialize(); // the second call does nothing
    EXPECT_FALSE(shared.objectForKey("CFBundleVersion").has_value());
}
