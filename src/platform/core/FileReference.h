// SPDX-License-Identifier: GPL-3.0-or-later
// A persistent reference to a file: its path plus device and inode. Resolving tries the path
// first; when the file is gone from there (moved or renamed), the last known folder is searched
// for an entry with the same device and inode. When neither finds it but another object now
// stands at the path (the file was replaced by a rename into place), the path is the answer.
// Stands in for alias records, FSRef and FSSpec. No state is shared: use from any thread.
#pragma once

#include "platform/core/PropertyList.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace snq {

class FileReference {
  public:
    // A reference to an existing file, directory or symbolic link (the link itself, not its
    // target). nullopt when nothing exists at the path.
    static std::optional<FileReference> fromPath(const std::filesystem::path& path);

    // The file's current path, or nullopt when it cannot be found any more.
    std::optional<std::filesystem::path> resolve() const;

    const std::filesystem::path& lastKnownPath() const { return path_; }
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }

    // Stored form inside job records and other property lists: a dictionary with "path"
    // (string), "device" and "inode" (integers).
    plist::Value toValue() const;
    static std::optional<FileReference> fromValue(const plist::Value& value);

    bool operator==(const FileReference&) const = default;

  private:
    std::filesystem::path path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    // Creation time in nanoseconds since 1970, or 0 where the file system keeps none. Inode
    // numbers are reused once a file is deleted; the creation time tells a newcomer apart.
    std::int64_t birth_ = 0;
};

} // namespace snq
