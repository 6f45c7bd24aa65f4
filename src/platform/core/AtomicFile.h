// SPDX-License-Identifier: GPL-3.0-or-later
// A file written as a transaction: the bytes go to a temporary file beside the target, which
// replaces the target only on commit(). Until then the target is untouched, and a file that is
// never committed is removed by the destructor. An existing target's permission bits are kept;
// a new one gets 0666 less the umask. Move-only; one thread at a time. The one way the program
// writes a file that must never be seen half written (settings, lists, pages, journals).
#pragma once

#include "platform/core/UniqueFd.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace snq {

class AtomicFile {
  public:
    // Who may read and write the file. AsUmask: a new file gets 0666 less the umask. OwnerOnly
    // (the program's own state): a new file gets 0600, and the file never becomes writable by
    // group or others. An existing file's permission bits are kept otherwise.
    enum class Access { AsUmask, OwnerOnly };

    // Creates the temporary file; ok() says whether that worked (error() says why not).
    explicit AtomicFile(std::filesystem::path target, Access access = Access::AsUmask);
    ~AtomicFile();
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool ok() const { return fd_.valid(); }
    const std::string& error() const { return error_; }
    // The open temporary file, for writers that need the descriptor itself.
    int fd() const { return fd_.get(); }

    bool write(std::string_view bytes);
    // Flushes the bytes to disk and renames the file over the target (the folder is synced
    // too, so the rename survives a crash). False, with the target untouched, on any failure.
    // A folder that cannot be synced after the rename is logged: the file is in place then.
    bool commit();
    // As commit(), but never replaces an existing file: false, with targetExists() true, when
    // one is there; the bytes stay ready for another try under another name in the same
    // folder (`target`; empty: the one given at construction).
    bool commitWithoutReplacing(const std::filesystem::path& target = {});
    bool targetExists() const { return targetExists_; }

  private:
    bool finish(bool replace, const std::filesystem::path& target);
    bool fail(std::string_view what, int error);

    std::filesystem::path target_;
    std::filesystem::path temp_;
    UniqueFd fd_;
    std::string error_;
    bool targetExists_ = false;
};

// Writes `bytes` to `file` as one transaction. False (and `error`, when given) on failure.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                         std::string* error = nullptr,
                         AtomicFile::Access access = AtomicFile::Access::AsUmask);

} // namespace snq
