// SPDX-License-Identifier: GPL-3.0-or-later
// Where the presets look for things, pointed into a test's own folder (no lame there unless the
// test puts one) and at the built web-media resource.
#pragma once

#include "platform/Resources.h"
#include "src/encoding/Presets.h"
#include "support/TempDir.h"

namespace snq::test {

inline Presets::Sources presetSourcesIn(const TempDir& dir) {
    Presets::Sources s;
    s.lameCandidates = {dir / "local" / "lame", dir / "usr" / "lame", dir / "opt" / "lame"};
    s.homeFolder = dir / "home";
    s.webMediaFile = resources::shareDir() / "WebMedia.plist";
    return s;
}

} // namespace snq::test
