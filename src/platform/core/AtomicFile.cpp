// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/AtomicFile.h"

#include "platform/core/Log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snq {

namespace fs = std::filesystem;

// Builds a file under a temporary name in the target's folder, then gives it its final name in one
// step; sharing the folder keeps rename() and link() within one filesystem. The constructor
// creates the file and settles its permissions, write() adds bytes through fd_, and finish()
// syncs, closes and names it. A non-empty temp_ means a temporary file is still owned, which the
// destructor unlinks; fail() records the reason in error_.
AtomicFile::AtomicFile(fs::path target, Access access) : target_(std::move(target)) {
    const fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    // O_EXCL under a name of our own: never follows a link someone planted, and the umask
    // gives a new file the usual mode.
    static std::atomic<unsigned> counter{0};
    // The process id and the counter keep names apart; if a leftover file still holds one, EEXIST
    // moves on to the next counter value, while other errors end the search.
    for (int attempt = 0; attempt < 100 && !fd_; ++attempt) {
        temp_ = folder / ("." + target_.filename().string() + "." + std::to_string(::getpid()) +
                          "." + std::to_string(counter++) + ".tmp");
        fd_ = UniqueFd::open(temp_, O_WRONLY | O_CREAT | O_EXCL,
                             access == Access::OwnerOnly ? 0600 : 0666);
        if (!fd_ && errno != EEXIST)
            break;
    }
    if (!fd_) {
        const int error = errno;
        fail("cannot create a file in " + folder.string(), error);
        temp_.clear();
        return;
    }
    struct stat existing {};
    const bool exists = ::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    // For an existing file with mode 0664, AsUmask keeps 0664 and OwnerOnly gives 0664 & ~0022 =
    // 0644.
    mode_t mode = exists ? existing.st_mode & 07777 : 0;
    if (access == Access::OwnerOnly)
        mode = exists ? mode & ~mode_t(0022) : 0600; // 0600 whatever the umask
    if ((exists || access == Access::OwnerOnly) && ::fchmod(fd_.get(), mode) != 0) {
        // Written with other permissions than the file it replaces would have: not written.
        const int error = errno;
        fail("cannot keep the permissions of " + target_.string(), error);
        fd_.reset();
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

AtomicFile::~AtomicFile() {
    fd_.reset();
    if (!temp_.empty())
        ::unlink(temp_.c_str());
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(std::move(other.fd_)),
      error_(std::move(other.error_)) {
    // A moved-from path has unspecified contents, so it is cleared: otherwise the old object's
    // destructor could unlink the file this one now owns.
    other.temp_.clear();
}

bool AtomicFile::fail(std::string_view what, int error) {
    error_ = std::string(what) + ": " + std::strerror(error);
    return false;
}

bool AtomicFile::write(std::string_view bytes) {
    if (!fd_)
        return false;
    if (!fd_.writeAll(bytes.data(), bytes.size()))
        return fail("cannot write " + target_.string(), errno);
    return true;
}

bool AtomicFile::commit() {
    return finish(true, target_);
}

bool AtomicFile::commitWithoutReplacing(const fs::path& target) {
    return finish(false, target.empty() ? target_ : target);
}

bool AtomicFile::finish(bool replace, const fs::path& target) {
    if (temp_.empty())
        return false;
    // Skipped on a second try after a taken name, when the descriptor is already closed.
    if (fd_) {
        const bool synced = ::fsync(fd_.get()) == 0;
        const int syncError = errno;
        const bool closed = fd_.close();
        // Closing may overwrite errno, so a sync failure reports the value saved before it.
        const int error = synced ? errno : syncError;
        if (!synced || !closed)
            return fail("cannot write " + target_.string(), error);
    }
    targetExists_ = false;
    // link() gives the file its name only when that name is free.
    if (replace ? ::rename(temp_.c_str(), target.c_str()) != 0
                : ::link(temp_.c_str(), target.c_str()) != 0) {
        const int error = errno;
        targetExists_ = !replace && error == EEXIST;
        return fail("cannot write " + target.string(), error);
    }
    // After link() the file has two names, so the temporary one goes; rename() has already
    // consumed it.
    if (!replace)
        ::unlink(temp_.c_str());
    temp_.clear();
    // The rename itself is only durable once the folder is on disk.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const UniqueFd dir = UniqueFd::open(folder, O_RDONLY | O_DIRECTORY);
    if (!dir || ::fsync(dir.get()) != 0)
        log::warning("%s is written, but its folder could not be synced: %s", target.c_str(),
                     std::strerror(errno));
    return true;
}

bool writeFileAtomically(const fs::path& file, std::string_view bytes, std::string* error,
                         AtomicFile::Access access) {
    AtomicFile out(file, access);
    // The && matters: finish() does not check whether an earlier write() failed, so a partly
    // written file must not reach commit().
    if (out.write(bytes) && out.commit())
        return true;
    if (error != nullptr)
        *error = out.error();
    return false;
}

} // namespace snq
