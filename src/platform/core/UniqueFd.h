// SPDX-License-Identifier: GPL-3.0-or-later
// Owns one file descriptor and closes it when it goes; move-only. The read and write loops
// retry EINTR and continue short transfers, so a caller never sees a partial write as success.
// The loops take a plain descriptor too, for ends the caller does not own (an encoder's input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace snq {

class UniqueFd {
  public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    // open(2) with O_CLOEXEC added; invalid on failure, errno set.
    static UniqueFd open(const std::filesystem::path& path, int flags, mode_t mode = 0666) noexcept;
    // pipe2(2) with O_CLOEXEC; false on failure, errno set.
    static bool pipe(UniqueFd& readEnd, UniqueFd& writeEnd) noexcept;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives up ownership without closing.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held (a failure to close is ignored) and takes `fd`.
    void reset(int fd = -1) noexcept;
    // Closes now and says whether close(2) succeeded (errno set when not): for a file whose last
    // data a failed close can lose. Closing nothing succeeds.
    bool close() noexcept;

    // Writes everything; false with errno set on the first failure (EIO when nothing more could
    // be written). `written`, when given, counts the bytes that made it in either case.
    static bool writeAll(int fd, const void* data, std::size_t size,
                         std::size_t* written = nullptr) noexcept;
    static bool pwriteAll(int fd, const void* data, std::size_t size, off_t offset,
                          std::size_t* written = nullptr) noexcept;
    // Reads until `size` bytes or end of file: the count read, or -1 with errno set.
    static ssize_t readFull(int fd, void* data, std::size_t size) noexcept;
    static ssize_t preadFull(int fd, void* data, std::size_t size, off_t offset) noexcept;
    // One read(2), EINTR retried: the count, 0 at end of file, or -1 with errno set.
    static ssize_t readSome(int fd, void* data, std::size_t size) noexcept;
    // Appends everything up to end of file to `bytes`; false with errno set on failure, EFBIG
    // once `bytes` has grown past `limit`.
    static bool readToEnd(int fd, std::string& bytes, std::size_t limit = SIZE_MAX);

    bool writeAll(const void* data, std::size_t size) const noexcept {
        return writeAll(fd_, data, size);
    }
    bool writeAll(const std::string& bytes) const noexcept {
        return writeAll(fd_, bytes.data(), bytes.size());
    }
    bool pwriteAll(const void* data, std::size_t size, off_t offset,
                   std::size_t* written = nullptr) const noexcept {
        return pwriteAll(fd_, data, size, offset, written);
    }
    ssize_t readFull(void* data, std::size_t size) const noexcept {
        return readFull(fd_, data, size);
    }
    ssize_t preadFull(void* data, std::size_t size, off_t offset) const noexcept {
        return preadFull(fd_, data, size, offset);
    }
    bool readToEnd(std::string& bytes, std::size_t limit = SIZE_MAX) const {
        return readToEnd(fd_, bytes, limit);
    }

  private:
    int fd_ = -1;
};

} // namespace snq
