// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/AIFFRecordingFile.h"

#include "platform/core/Log.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The most sample bytes one file holds: the whole file then still fits the format's 32-bit sizes.
constexpr std::uint64_t kMaxDataBytes = 4'294'963'196;
// The filler's own identifier and size end at byte 46, and the last 16 header bytes belong to
// "SSND" with its offset and block size, so 4096 - 46 - 16 = 4034. The size is even, so no pad
// byte follows and "SSND" starts exactly at 4080.
constexpr std::uint32_t kFillerBytes = kAIFFHeaderBytes - 46 - 16; // 4,034

using Header = std::array<unsigned char, kAIFFHeaderBytes>;

void put(Header& h, std::size_t at, const char (&id)[5]) {
    std::memcpy(h.data() + at, id, 4);
}

// Stores the low `bytes` bytes of `value`, most significant first, whatever the host's byte order.
// For 0x400E in two bytes the shifts are 8 and 0, giving 40 0E.
void putBE(Header& h, std::size_t at, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i)
        h[at + i] = static_cast<unsigned char>(value >> (8 * (bytes - 1 - i)));
}

// The sample rate as an 80-bit IEEE 754 extended number (sign, 15-bit exponent, explicit
// 64-bit mantissa), as the common chunk stores it.
void putExtended(Header& h, std::size_t at, double value) {
    int exponent = 0;
    const double mantissa =
        std::frexp(value, &exponent); // value = mantissa * 2^exponent, mantissa in [0.5, 1)
    // The format's mantissa lies in [1, 2) but frexp gives [0.5, 1), so the exponent is lowered by
    // one. 44100 is about 0.6729 * 2^16, which stores 16383 + 15 = 16398 (0x400E). The sign bit
    // stays 0, so the value must be positive.
    putBE(h, at, static_cast<std::uint64_t>(16383 + exponent - 1), 2);
    // Scaling by 2^64 puts the leading 1 of the mantissa at bit 63; 44100 gives AC 44 followed by
    // six zero bytes.
    putBE(h, at + 2, static_cast<std::uint64_t>(std::ldexp(mantissa, 64)), 8);
}

// Used with 0 bytes at creation and with the final count in close(). For 8 sample bytes the length
// fields are 4096 at byte 4, 2 frames at byte 22 and 16 at byte 4084; AIFFRepair rewrites these
// same three.
Header makeHeader(const AudioStreamBasicDescription& format, std::uint32_t dataBytes) {
    Header h{};
    put(h, 0, "FORM");
    putBE(h, 4, kAIFFHeaderBytes - 8 + std::uint64_t{dataBytes}, 4);
    put(h, 8, "AIFF");
    put(h, 12, "COMM");
    putBE(h, 16, 18, 4);
    putBE(h, 20, format.mChannelsPerFrame, 2);
    putBE(h, 22, dataBytes / format.mBytesPerFrame, 4);
    putBE(h, 26, format.mBitsPerChannel, 2);
    putExtended(h, 28, format.mSampleRate);
    put(h, 38, "FLLR");
    putBE(h, 42, kFillerBytes, 4);
    put(h, 4080, "SSND");
    putBE(h, 4084, std::uint64_t{dataBytes} + 8, 4);
    // Offset and block size (4,088 and 4,092) stay 0.
    return h;
}

OSStatus statusForErrno(int error) {
    // A quota that is used up is a full disk as far as the user is concerned.
    return error == ENOSPC || error == EDQUOT ? kDiskFullError : kIOError;
}

// Writes everything or fails with the errno; `written` counts the bytes that made it in either
// case.
int writeFully(const snq::UniqueFd& fd, const void* bytes, std::size_t count, off_t offset,
               std::size_t* written) {
    return fd.pwriteAll(bytes, count, offset, written) ? 0 : errno;
}

} // namespace

AIFFRecordingFile::AIFFRecordingFile(Key, snq::FileReference alias, snq::UniqueFd fd)
    : _alias(std::move(alias)), _fd(std::move(fd)) {}

// The status of this close is dropped and a failure is only logged, so a caller that needs the
// result has to call close() itself.
AIFFRecordingFile::~AIFFRecordingFile() {
    if (!_isClosed)
        close();
}

std::unique_ptr<AIFFRecordingFile>
AIFFRecordingFile::initWithFSRef(const snq::FileReference& file) {
    const auto path = file.resolve();
    if (!path)
        return nullptr;
    snq::UniqueFd fd = snq::UniqueFd::open(*path, O_RDWR);
    if (!fd) {
        snq::log::error("cannot open recording file %s: %s", path->c_str(), std::strerror(errno));
        return nullptr;
    }
    // The recording owns the descriptor from here on, so every failure below closes it.
    auto recording = std::make_unique<AIFFRecordingFile>(Key{}, file, std::move(fd));
    const Header header = makeHeader(recording->_aiffFormat, 0);
    std::size_t written = 0;
    // The old contents go first, so that nothing from an earlier use of the file remains behind
    // the new header.
    int error = ::ftruncate(recording->_fd.get(), 0) == 0 ? 0 : errno;
    if (error == 0)
        error = writeFully(recording->_fd, header.data(), header.size(), 0, &written);
    if (error != 0) {
        snq::log::error("cannot initialise recording file %s: %s", path->c_str(),
                        std::strerror(error));
        // Without this the destructor would call close() and write a header again into a file
        // already reported as failed.
        recording->_isClosed = true; // the descriptor closes with the object
        return nullptr;
    }
    return recording;
}

std::unique_ptr<AIFFRecordingFile> AIFFRecordingFile::initWithPath(const fs::path& path) {
    const auto file = snq::FileReference::fromPath(path);
    return file ? initWithFSRef(*file) : nullptr;
}

// Leaves _bytesWritten alone: the caller adds the returned count with incrementBytesWritten. Until
// then readBytes does not return the new bytes, and close() would cut them off.
OSStatus AIFFRecordingFile::writeBytes(std::int64_t startingByte, const void* bytes,
                                       std::uint32_t* ioNumBytes) {
    // Saved first because the same variable carries the result, which has to read 0 when the file
    // is closed.
    const std::uint32_t count = *ioNumBytes;
    *ioNumBytes = 0;
    if (_isClosed)
        return kFileNotOpenError;
    std::size_t written = 0;
    const int error = writeFully(_fd, bytes, count,
                                 static_cast<off_t>(kAIFFHeaderBytes) + startingByte, &written);
    *ioNumBytes = static_cast<std::uint32_t>(written);
    if (error != 0) {
        snq::log::error("write to recording file %s failed after %zu of %u bytes: %s",
                        _alias.lastKnownPath().c_str(), written, count, std::strerror(error));
        return statusForErrno(error);
    }
    return 0;
}

std::size_t AIFFRecordingFile::readBytes(std::int64_t startingByte, void* bytes,
                                         std::size_t count) const {
    if (_isClosed || startingByte < 0 || startingByte >= _bytesWritten)
        return 0;
    // The limit is the counted length, not the file's length, so bytes dropped by
    // truncateBytesWritten are not returned. With 100 bytes counted, a request for 80 from byte 60
    // is cut to 40.
    count = std::min<std::size_t>(count, static_cast<std::size_t>(_bytesWritten - startingByte));
    const ssize_t n =
        _fd.preadFull(bytes, count, static_cast<off_t>(kAIFFHeaderBytes) + startingByte);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

OSStatus AIFFRecordingFile::close() {
    if (_isClosed)
        return 0;
    // Set before the work, so that neither the destructor nor remove() tries a failed close again.
    // A second call therefore returns 0 even if the first one failed.
    _isClosed = true;
    // Whole frames only; a trailing partial frame (a write cut short) is dropped, as a repair
    // would.
    const std::int64_t counted = std::max<std::int64_t>(_bytesWritten, 0);
    // Dividing and multiplying by the frame size rounds down: 10 bytes become 8. kMaxDataBytes is
    // a multiple of 4 itself, so the cap also leaves whole frames.
    const auto dataBytes = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(counted) / _aiffFormat.mBytesPerFrame *
                                    _aiffFormat.mBytesPerFrame,
                                kMaxDataBytes));
    const Header header = makeHeader(_aiffFormat, dataBytes);
    std::size_t written = 0;
    int error = writeFully(_fd, header.data(), header.size(), 0, &written);
    // Cuts off what lies past the counted samples, such as a partial frame or bytes dropped by
    // truncateBytesWritten.
    if (error == 0 && ::ftruncate(_fd.get(), static_cast<off_t>(kAIFFHeaderBytes + dataBytes)) != 0)
        error = errno;
    // The descriptor's close stands first in the condition so that it runs even after an earlier
    // error, whose errno is then the one kept.
    if (!_fd.close() && error == 0)
        error = errno;
    if (error != 0) {
        snq::log::error("cannot complete recording file %s: %s", _alias.lastKnownPath().c_str(),
                        std::strerror(error));
        return statusForErrno(error);
    }
    return 0;
}

bool AIFFRecordingFile::remove() {
    if (!_isClosed)
        close();
    // Looked up through the reference at this moment, so a file that was renamed in the meantime
    // is still found.
    const fs::path path = fullPath();
    if (path.empty())
        return false;
    if (::unlink(path.c_str()) != 0) {
        snq::log::warning("cannot delete %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

fs::path AIFFRecordingFile::fullPath() const {
    return _alias.resolve().value_or(fs::path());
}

bool AIFFRecordingFile::moveToPath(const fs::path& path) {
    const fs::path from = fullPath();
    if (from.empty() || path.empty())
        return false;
    int error = 0;
    // The flag makes the check for an existing target and the rename one atomic step; a target
    // that exists gives EEXIST.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // A file system that cannot refuse to replace: check first.
            struct stat st {};
            // lstat does not follow links, so a dangling symbolic link at the target counts as
            // existing too.
            if (::lstat(path.c_str(), &st) == 0)
                error = EEXIST;
            else
                error = ::rename(from.c_str(), path.c_str()) == 0 ? 0 : errno;
        } else if (error == EXDEV && _isClosed) {
            // Another file system: copy, then delete the original.
            std::error_code ec;
            // Needs a closed file because an open descriptor would go on writing into the
            // original, not the copy. With copy_options::none an existing target is an error.
            if (fs::copy_file(from, path, fs::copy_options::none, ec)) {
                error = 0;
                // The copy is complete by now, so the move counts as done even if the original
                // cannot be deleted and both files remain.
                if (::unlink(from.c_str()) != 0)
                    snq::log::warning("moved %s by copying but cannot delete it: %s", from.c_str(),
                                      std::strerror(errno));
            } else {
                error = ec.value();
                std::error_code ignored;
                // EEXIST means the target was there before and has to stay; after another error it
                // may be a partial copy, which is removed.
                if (ec.value() != EEXIST)
                    fs::remove(path, ignored);
            }
        }
    }
    if (error != 0) {
        snq::log::warning("cannot move %s to %s: %s", from.c_str(), path.c_str(),
                          std::strerror(error));
        return false;
    }
    // A copy is a new file, so the reference is made afresh from the target path. If that fails,
    // the old reference is kept and the move still reports success.
    if (auto moved = snq::FileReference::fromPath(path))
        _alias = std::move(*moved);
    return true;
}
