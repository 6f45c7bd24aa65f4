// SPDX-License-Identifier: GPL-3.0-or-later
// Where the program's own files are. The install tree and the build tree have the same shape:
//   <prefix>/bin  <prefix>/libexec/sonquill  <prefix>/lib/sonquill  <prefix>/share/sonquill
// The prefix is the parent of the running executable's folder, or $SNQ_PREFIX when set (tests).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace snq::resources {

std::filesystem::path prefix();
std::filesystem::path shareDir();   // resources: ui/, Scripts/, images/, *.dat, ...
std::filesystem::path libexecDir(); // the tool folder: aacwrap and any bundled command-line tools
std::filesystem::path libDir();     // shared libraries and loadable modules

// shareDir()/name when it exists.
std::optional<std::filesystem::path> resource(std::string_view name);

// An executable of that exact name in the tool folder, else the first one on $PATH.
std::optional<std::filesystem::path> tool(std::string_view name);

// The first executable file of that name in the folders of $PATH.
std::optional<std::filesystem::path> findOnPath(std::string_view name);

// The program's build number, a decimal string ("CFBundleVersion").
std::string bundleVersion();

// The version shown to users, numbers separated by dots ("CFBundleShortVersionString", "2.1").
std::string shortVersionString();

// The running executable's own path.
std::filesystem::path executablePath();

} // namespace snq::resources
