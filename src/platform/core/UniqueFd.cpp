// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace snq {
namespace {

// Calls `transfer(done)` until `size` bytes have moved: EINTR is retried, a short transfer is
// continued, and 0 (end of file) ends early. The count moved, or -1 with errno set; `done` says
// how far it got in either case.
template <class Transfer>
ssize_t transferAll(std::size_t size, std::size_t& done, Transfer transfer) noexcept {
    done = 0;
    while (done < size) {
        const ssize_t n = transfer(done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// A write that moved fewer bytes than asked without an error (no room) fails with EIO.
bool complete(std::size_t size, ssize_t moved) noexcept {
    if (moved == static_cast<ssize_t>(size))
        return true;
    if (moved >= 0)
        errno = EIO;
    return false;
}

} // namespace

UniqueFd UniqueFd::open(const std::filesystem::path& path, int flags, mode_t mode) noexcept {
    return UniqueFd(::open(path.c_str(), flags | O_CLOEXEC, mode));
}

bool UniqueFd::pipe(UniqueFd& readEnd, UniqueFd& writeEnd) noexcept {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) {
        // Linux releases the descriptor even when close fails, so it is never retried.
        const int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

bool UniqueFd::close() noexcept {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
}

bool UniqueFd::writeAll(int fd, const void* data, std::size_t size, std::size_t* written) noexcept {
    const auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    const ssize_t moved =
        transferAll(size, done, [&](std::size_t at) { return ::write(fd, p + at, size - at); });
    if (written != nullptr)
        *written = done;
    return complete(size, moved);
}

bool UniqueFd::pwriteAll(int fd, const void* data, std::size_t size, off_t offset,
                         std::size_t* written) noexcept {
    const auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    const ssize_t moved = transferAll(size, done, [&](std::size_t at) {
        return ::pwrite(fd, p + at, size - at, offset + static_cast<off_t>(at));
    });
    if (written != nullptr)
        *written = done;
    return complete(size, moved);
}

ssize_t UniqueFd::readFull(int fd, void* data, std::size_t size) noexcept {
    auto* p = static_cast<char*>(data);
    std::size_t done = 0;
    return transferAll(size, done, [&](std::size_t at) { return ::read(fd, p + at, size - at); });
}

ssize_t UniqueFd::preadFull(int fd, void* data, std::size_t size, off_t offset) noexcept {
    auto* p = static_cast<char*>(data);
    std::size_t done = 0;
    return transferAll(size, done, [&](std::size_t at) {
        return ::pread(fd, p + at, size - at, offset + static_cast<off_t>(at));
    });
}

ssize_t UniqueFd::readSome(int fd, void* data, std::size_t size) noexcept {
    ssize_t n;
    do {
        n = ::read(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool UniqueFd::readToEnd(int fd, std::string& bytes, std::size_t limit) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = readSome(fd, buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > limit) {
            errno = EFBIG;
            return false;
        }
    }
}

} // namespace snq
