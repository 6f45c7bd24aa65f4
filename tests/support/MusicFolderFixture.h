// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: the user's music folder (XDG_MUSIC_DIR in $XDG_CONFIG_HOME/user-dirs.dirs) made a
// fresh temporary folder for one test, and put back afterwards. Child processes started during
// the test inherit it.
#pragma once

#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace snq::test {

class ScopedMusicFolder {
  public:
    ScopedMusicFolder() {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        const char* home = std::getenv("HOME");
        configFolder_ = config != nullptr && config[0] == '/'
                            ? std::filesystem::path(config)
                            : std::filesystem::path(home != nullptr ? home : "/tmp") / ".config";
        std::filesystem::create_directories(configFolder_);
        std::ofstream(configFolder_ / "user-dirs.dirs")
            << "XDG_MUSIC_DIR=\"" << (music_ / "Music").string() << "\"\n";
    }
    ~ScopedMusicFolder() {
        std::error_code ec;
        std::filesystem::remove(configFolder_ / "user-dirs.dirs", ec);
        // A test may have made folders read-only; give them back so they can be removed.
        std::filesystem::permissions(music_ / "Music", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    ScopedMusicFolder(const ScopedMusicFolder&) = delete;
    ScopedMusicFolder& operator=(const ScopedMusicFolder&) = delete;

    // The music folder (not created).
    std::filesystem::path path() const { return music_ / "Music"; }
    std::filesystem::path playlist(const std::string& name = "Sonquill") const {
        return path() / "Playlists" / (name + ".m3u8");
    }

  private:
    TempDir music_;
    std::filesystem::path configFolder_;
};

} // namespace snq::test
