// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snq {

namespace fs = std::filesystem;

AtomicFile::AtomicFile(fs::path target) : target_(std::move(target)) {
    const fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    // O_EXCL under a name of our own: never follows a link someone planted, and the umask
    // gives a new file the usual mode.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = folder / ("." + target_.filename().string() + "." + std::to_string(::getpid()) +
                          "." + std::to_string(counter++) + ".tmp");
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        const int error = errno;
        fail("cannot create a file in " + folder.string(), error);
        temp_.clear();
        return;
    }
    struct stat existing {};
    if (::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd_, existing.st_mode & 07777);
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!temp_.empty())
        ::unlink(temp_.c_str());
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(other.fd_),
      error_(std::move(other.error_)) {
    other.fd_ = -1;
    other.temp_.clear();
}

bool AtomicFile::fail(std::string_view what, int error) {
    error_ = std::string(what) + ": " + std::strerror(error);
    return false;
}

bool AtomicFile::write(std::string_view bytes) {
    if (fd_ < 0)
        return false;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            return fail("cannot write " + target_.string(), error);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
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
    if (fd_ >= 0) {
        const bool synced = ::fsync(fd_) == 0;
        const int syncError = errno;
        const bool closed = ::close(fd_) == 0;
        const int error = synced ? errno : syncError;
        fd_ = -1;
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
    if (!replace)
        ::unlink(temp_.c_str());
    temp_.clear();
    // The rename itself is only durable once the folder is on disk.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool writeFileAtomically(const fs::path& file, std::string_view bytes, std::string* error) {
    AtomicFile out(file);
    if (out.write(bytes) && out.commit())
        return true;
    if (error != nullptr)
        *error = out.error();
    return false;
}

} // namespace snq
