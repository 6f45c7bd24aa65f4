// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/RecordingSegment.h"

#include "platform/core/UniqueFd.h"

#include "platform/core/Log.h"
#include "capture/AIFFRecordingFile.h"
#include "capture/AIFFRepair.h"
#include "encoding/EncoderTable.h"
#include "encoding/RealTimeEncodingTask.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace snq {

namespace fs = std::filesystem;

namespace {

// An empty file first (replacing whatever was there), which the recording file then
// initialises as an empty AIFF file.
std::unique_ptr<AIFFRecordingFile> makeAIFFFile(const fs::path& path) {
    if (!UniqueFd::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644)) {
        log::error("could not create %s: %s", path.c_str(), std::strerror(errno));
        return nullptr;
    }
    auto file = AIFFRecordingFile::initWithPath(path);
    if (!file) {
        // Its header could not be written (a full disk): no empty file is left behind.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return file;
}

// A base whose encoder target and fallback file are both free: `base`, or `base` with "-2",
// "-3", ... added. A live segment keeps the name it was made with until it is handed over, so a
// standby made after a number was given back would otherwise be given the very file of the
// segment being recorded.
std::string freeLiveBase(std::int64_t encoder, const std::string& base) {
    const EncoderInfo* info = encoderInfo(encoder);
    if (info == nullptr)
        return base;
    const std::string extension = "." + std::string(info->extension);
    for (int n = 1;; ++n) {
        std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(candidate + extension, ec)) &&
            !fs::exists(fs::symlink_status(candidate + extension + ".tmp", ec)))
            return candidate;
    }
}

} // namespace

std::unique_ptr<RecordingSegment> RecordingSegment::aiff(const fs::path& path) {
    auto file = makeAIFFFile(path);
    if (!file)
        return nullptr;
    std::unique_ptr<RecordingSegment> segment(new RecordingSegment);
    segment->file_ = std::move(file);
    return segment;
}

std::unique_ptr<RecordingSegment>
RecordingSegment::live(std::int64_t encoder, const std::string& base, bool* encoderFailed) {
    *encoderFailed = false;
    std::unique_ptr<RecordingSegment> segment(new RecordingSegment);
    segment->encoder_ = RealTimeEncodingTask::initWithEncoder(encoder, freeLiveBase(encoder, base));
    if (!segment->encoder_) {
        *encoderFailed = true;
        return nullptr;
    }
    segment->encoderCode_ = encoder;
    segment->input_.fd = segment->encoder_->inputFileHandle();
    segment->fallback_ = makeAIFFFile(segment->encoder_->targetPath().string() + ".tmp");
    if (!segment->fallback_) {
        segment->encoder_->closeTaskAndRemove();
        return nullptr;
    }
    return segment;
}

RecordingSegment::RecordingSegment() {
    // Made on the main thread, and on the worker for a part left in a fallback or standby file.
    static std::atomic<CaptureSegmentId> lastId{0};
    id_ = lastId.fetch_add(1, std::memory_order_relaxed) + 1;
}

RecordingSegment::~RecordingSegment() = default;

fs::path RecordingSegment::targetPath() const {
    if (encoder_)
        return encoder_->targetPath();
    return file_ ? file_->fullPath() : fs::path();
}

bool RecordingSegment::moveToPath(const fs::path& path) {
    return file_ && !encoder_ && file_->moveToPath(path);
}

std::int64_t RecordingSegment::bytesWritten() const {
    return encoder_ ? input_.bytesWritten.load() : (file_ ? file_->getBytesWritten() : 0);
}

bool RecordingSegment::claimIfEmpty() {
    if (encoder_)
        return input_.claimIfEmpty();
    return file_ && file_->claimIfEmpty();
}

void RecordingSegment::removeClaimedFile() {
    if (file_ && !fileRemoved_) {
        file_->remove();
        fileRemoved_ = true;
    }
}

std::unique_ptr<RecordingSegment> RecordingSegment::takeSamplesLeftBehind(Ending ending) {
    if (fallback_ && fallback_->getBytesWritten() > 0)
        return takeFallback();
    if (ending == Ending::Remove && !encoder_ && file_ && !fileRemoved_ &&
        file_->getBytesWritten() > 0) {
        std::unique_ptr<RecordingSegment> rest(new RecordingSegment);
        rest->file_ = std::move(file_);
        return rest;
    }
    return nullptr;
}

std::unique_ptr<RecordingSegment> RecordingSegment::takeFallback() {
    if (!fallback_)
        return nullptr;
    std::unique_ptr<RecordingSegment> rest(new RecordingSegment);
    rest->file_ = std::move(fallback_);
    return rest;
}

void RecordingSegment::finish(Ending ending, bool repair) {
    if (encoder_) {
        // Waits for the encoder to write the end of its file; one the writer gave up (gone, or
        // taking nothing) is ended rather than waited for: what it had not read went on into
        // the fallback file.
        const bool failed = input_.failed.load();
        if (ending == Ending::Remove)
            encoder_->closeTaskAndRemove(failed);
        else
            encoder_->closeTask(failed);
    }
    if (fallback_)
        fallback_->remove(); // never used: the encoder took every sample
    if (!file_ || fileRemoved_)
        return;
    if (ending == Ending::Remove) {
        file_->remove();
        return;
    }
    file_->close();
    if (repair)
        RecordingSegment::repair(file_->fullPath());
}

std::int32_t RecordingSegment::repair(const fs::path& path) {
    const std::int32_t code = AIFFRepair::repairFileAtPath(path);
    if (code != 0) {
        const auto u = static_cast<std::uint32_t>(code);
        log::error("AIFFRepair returned error %d, '%c%c%c%c' for path: %s", code, char(u >> 24),
                   char(u >> 16), char(u >> 8), char(u), path.c_str());
    }
    return code;
}

} // namespace snq
