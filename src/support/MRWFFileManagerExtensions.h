// SPDX-License-Identifier: GPL-3.0-or-later
// File helpers shared by the program and aacwrap: creating and pruning folder chains, turning
// paths into persistent file references, and the user's standard folders (XDG base
// directories). Status codes keep the file-system values the callers compare against (0 is
// success). No state: safe from any thread.
#pragma once

#include "platform/core/FileReference.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace snq {

using OSErr = std::int16_t;
using OSType = std::uint32_t;

inline constexpr OSErr noErr = 0;
inline constexpr OSErr kFSSpecFailed = -1; // getFSSpec: the path could not be made a reference
inline constexpr OSErr ioErr = -36;
inline constexpr OSErr fnfErr = -43; // file not found
inline constexpr OSErr paramErr = -50;
inline constexpr OSErr afpAccessDenied = -5000;

constexpr OSType fourCharCode(const char (&code)[5]) {
    return (OSType(static_cast<unsigned char>(code[0])) << 24) |
           (OSType(static_cast<unsigned char>(code[1])) << 16) |
           (OSType(static_cast<unsigned char>(code[2])) << 8) |
           OSType(static_cast<unsigned char>(code[3]));
}

// The folder types the program asks for, named after their four-character codes.
enum FolderType : OSType {
    kApplicationSupportFolderType = fourCharCode("asup"), // $XDG_DATA_HOME
    kCachedDataFolderType = fourCharCode("cach"),         // $XDG_CACHE_HOME
    kPreferencesFolderType = fourCharCode("pref"),        // $XDG_CONFIG_HOME
    kMusicDocumentsFolderType = fourCharCode("\265doc"),  // XDG music folder, else ~/Music
    kTemporaryFolderType = fourCharCode("temp"),          // $TMPDIR, else /tmp
};

enum FolderDomain : short {
    kSystemDomain = -32766,
    kLocalDomain = -32765,
    kNetworkDomain = -32764,
    kUserDomain = -32763,
};

// Attributes given to each folder that createDirectoriesAtPath makes.
struct DirectoryAttributes {
    // Exact permission bits of new folders (the umask does not apply); unset: 0777 less the
    // umask, as mkdir gives.
    std::optional<mode_t> posixPermissions;
};

// Creates every missing folder of the path, outermost first. True when the whole chain exists
// as folders afterwards (an existing folder, or a link to one, counts). Stops at the first
// component that is not a folder or cannot be made, and creates nothing below it.
bool createDirectoriesAtPath(const std::filesystem::path& path,
                             const DirectoryAttributes& attributes = {});

// Removes the object at `path` (a folder with its contents), then each folder above it that
// has become empty, up to but not including `untilPath`; never anything that is not inside
// `untilPath`. A folder holding any entry at all (hidden files included) is kept, whatever
// `ignoringDSStore` says: the flag is accepted for the callers' sake and has no effect.
void removeFileAndAncestorsFromPath(const std::filesystem::path& path,
                                    const std::filesystem::path& untilPath, bool ignoringDSStore);

// Moves the file at `path` to the desktop trash, where the user can restore it, then removes
// each folder above it that has become empty, as removeFileAndAncestorsFromPath does. Where its
// file system has no trash the file is removed instead. True when it went to the trash.
// Blocking.
bool trashFileAndAncestorsFromPath(const std::filesystem::path& path,
                                   const std::filesystem::path& untilPath);

// The longest file name, in bytes, that the file system holding `path` takes (pathconf's
// _PC_NAME_MAX, asked of the nearest folder of the path that exists); 255 when it cannot tell.
std::size_t fileNameLimitAtPath(const std::filesystem::path& path);

// A reference to the existing object at the path; a path that ends in a symbolic link refers to
// the link itself. noErr, fnfErr when nothing is there, afpAccessDenied, ioErr, or paramErr
// when `ref` is null.
OSErr getFSRef(FileReference* ref, const std::filesystem::path& path);

// A reference to the object the path names, following symbolic links. noErr, or
// kFSSpecFailed (-1) when the path cannot be made into a reference.
OSErr getFSSpec(FileReference* outSpec, const std::filesystem::path& path);

// The user's folder of that type, whether or not it exists yet (it is not created). nullopt
// for types not listed above and for domains other than the user's.
std::optional<std::filesystem::path> findSystemFolderType(OSType folderType, short domain);

// Why recordings cannot be written into the folder at `path`, in words for the user; nullopt
// when they can. A folder that does not exist yet counts as writable when the nearest existing
// folder above it is (createDirectoriesAtPath makes the rest). Found by creating and removing a
// hidden file, so permissions, a read-only file system and a full disk's inodes all show.
std::optional<std::string> whyFolderIsNotWritable(const std::filesystem::path& path);

} // namespace snq
