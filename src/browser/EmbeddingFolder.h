// SPDX-License-Identifier: GPL-3.0-or-later
// The private folder of this instance's embedding pages and placeholder movies:
// "$XDG_RUNTIME_DIR/sonquill/SNQ<pid>" (mode 0700, like the folder above it), so other users
// cannot read or plant pages, and nothing is left in the temporary folder. The program removes
// it when it quits, and at start-up removes the folders of instances that no longer run.
// Main thread only.
#pragma once

#include <filesystem>
#include <sys/types.h>

namespace snq {

class EmbeddingFolder {
  public:
    // "<runtime dir>/sonquill": where every instance keeps its folder.
    static std::filesystem::path baseFolder();
    // This instance's folder, made on first use; empty when it cannot be made (the pages then
    // go to the system's temporary folder).
    static std::filesystem::path instanceFolder();
    // Removes this instance's folder with everything in it (at quit).
    static void removeInstanceFolder();
    // Removes the folders of `base` named "SNQ<pid>" whose process no longer runs; returns how
    // many went.
    static int removeFoldersOfEndedInstances(const std::filesystem::path& base = baseFolder());
    // True while a process with that ID exists.
    static bool isRunning(pid_t pid);
};

} // namespace snq
