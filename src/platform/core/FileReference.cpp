// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/FileReference.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace snq {
namespace {

// Keys of the stored form.
constexpr const char* kPathKey = "path";
constexpr const char* kDeviceKey = "device";
constexpr const char* kInodeKey = "inode";
constexpr const char* kBirthKey = "birth";

// An absolute form of the path without a trailing separator, so that its last component is
// the object itself and its parent is the folder to search. Symbolic links are left alone.
fs::path absoluteWithoutTrailingSeparator(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec)
        absolute = path;
    std::string text = absolute.native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return fs::path(std::move(text));
}

// What identifies an object: device, inode and, where the file system keeps it, creation time.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t birth = 0;
};

// lstat-like (a symbolic link is the link itself), with the creation time when there is one.
std::optional<Identity> identify(const fs::path& path) {
    struct statx stx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &stx) != 0)
        return std::nullopt;
    Identity id;
    id.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    id.inode = stx.stx_ino;
    if ((stx.stx_mask & STATX_BTIME) != 0)
        id.birth = std::int64_t{stx.stx_btime.tv_sec} * 1'000'000'000 + stx.stx_btime.tv_nsec;
    return id;
}

bool sameObject(const Identity& id, dev_t device, ino_t inode, std::int64_t birth) {
    if (id.device != device || id.inode != inode)
        return false;
    return birth == 0 || id.birth == 0 || id.birth == birth;
}

// The stored integers are 64-bit signed; device and inode numbers are carried bit for bit.
std::int64_t toStored(std::uint64_t n) {
    return static_cast<std::int64_t>(n);
}

} // namespace

std::optional<FileReference> FileReference::fromPath(const fs::path& path) {
    if (path.empty())
        return std::nullopt;
    fs::path absolute = absoluteWithoutTrailingSeparator(path);
    // A symbolic link is referred to as the link itself, never its target.
    std::optional<Identity> id = identify(absolute);
    if (!id)
        return std::nullopt;
    FileReference ref;
    ref.path_ = std::move(absolute);
    ref.device_ = id->device;
    ref.inode_ = id->inode;
    ref.birth_ = id->birth;
    return ref;
}

std::optional<fs::path> FileReference::resolve() const {
    if (path_.empty())
        return std::nullopt;
    std::optional<Identity> atPath = identify(path_);
    const bool somethingAtPath = atPath.has_value();
    if (somethingAtPath && sameObject(*atPath, device_, inode_, birth_))
        return path_;

    // Moved or renamed within its folder: look for the same device and inode there. Each entry
    // is checked with lstat, since readdir's d_ino is not reliable on every file system
    // (overlay mounts report the upper layer's numbers).
    const fs::path folder = path_.parent_path();
    if (DIR* dir = ::opendir(folder.c_str())) {
        std::optional<fs::path> found;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            fs::path candidate = folder / name;
            std::optional<Identity> cid = identify(candidate);
            if (cid && sameObject(*cid, device_, inode_, birth_)) {
                found = std::move(candidate);
                break;
            }
        }
        ::closedir(dir);
        if (found)
            return found;
    }

    // The object itself is gone but something new stands at its path (a file replaced by a
    // rename into place): the path is what the holder meant, as an alias falls back to its path.
    if (somethingAtPath)
        return path_;
    return std::nullopt;
}

plist::Value FileReference::toValue() const {
    plist::Dict dict;
    dict.emplace(kPathKey, plist::Value(path_.string()));
    dict.emplace(kDeviceKey, plist::Value(static_cast<long long>(toStored(device_))));
    dict.emplace(kInodeKey, plist::Value(static_cast<long long>(toStored(inode_))));
    if (birth_ != 0)
        dict.emplace(kBirthKey, plist::Value(static_cast<long long>(birth_)));
    return plist::Value(std::move(dict));
}

std::optional<FileReference> FileReference::fromValue(const plist::Value& value) {
    const plist::Dict* dict = value.get<plist::Dict>();
    if (dict == nullptr)
        return std::nullopt;
    auto member = [dict](const char* key) -> const plist::Value* {
        auto it = dict->find(key);
        return it != dict->end() ? &it->second : nullptr;
    };
    const plist::Value* path = member(kPathKey);
    const plist::Value* device = member(kDeviceKey);
    const plist::Value* inode = member(kInodeKey);
    if (path == nullptr || device == nullptr || inode == nullptr)
        return std::nullopt;
    const std::string* pathText = path->get<std::string>();
    const std::int64_t* deviceNumber = device->get<std::int64_t>();
    const std::int64_t* inodeNumber = inode->get<std::int64_t>();
    if (pathText == nullptr || pathText->empty() || deviceNumber == nullptr ||
        inodeNumber == nullptr)
        return std::nullopt;
    FileReference ref;
    ref.path_ = *pathText;
    ref.device_ = static_cast<dev_t>(static_cast<std::uint64_t>(*deviceNumber));
    ref.inode_ = static_cast<ino_t>(static_cast<std::uint64_t>(*inodeNumber));
    if (const plist::Value* birth = member(kBirthKey))
        if (const std::int64_t* nanoseconds = birth->get<std::int64_t>())
            ref.birth_ = *nanoseconds;
    return ref;
}

} // namespace snq
