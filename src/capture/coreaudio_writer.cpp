// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/coreaudio_writer.h"

#include "capture/AIFFRecordingFile.h"
#include "capture/CaptureConverter.h"
#include "capture/CaptureLevels.h"
#include "capture/SilenceSearch.h"
#include "capture/capture_flags.h"
#include "capture/capture_ring.h"
#include "capture/capture_timeline.h"
#include "capture/coreaudio_patch.h"

#include "platform/core/Log.h"
#include "platform/core/MainThread.h"
#include "platform/core/SigpipeBlock.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <cstring>
#include <exception>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

sem_t gWriterSemaphore;
constinit std::mutex gWriterLock;

namespace {

using snq::SigpipeBlock;
using Clock = std::chrono::steady_clock;

// --- Guarded by gWriterLock: the converter and the ring's mapping (a player's thread rebuilds
// them). The writer holds the lock only to convert and consume, never to write. ---

std::unique_ptr<CaptureConverter> gConverter;

// --- The writer's own. Touched only by the thread that runs the writer: the writer thread, or,
// while none runs (tests, tools, after quit), a caller of a blocking command, which then holds
// gLifecycleLock. No lock. ---

// Not owned: recording control keeps the files and the encoder input, and lets go of them only
// after the writer has carried out the command that replaced them.
AIFFRecordingFile* gCurrentRecordingFile = nullptr;
CaptureEncoderInput* gEncoderInput = nullptr;
AIFFRecordingFile* gNextRecordingFile = nullptr;
bool gPassThrough = false;
// The segment the outputs belong to, named in every report.
CaptureSegmentId gSegment = 0;
// The input behind the plain-descriptor form of capture_writer_set_output.
CaptureEncoderInput gPlainEncoderInput;
// Converted samples of one drain, and the device's own bytes when they go to the encoder as they
// are.
alignas(64) unsigned char gWriterOutputBuffer[kWriterOutputBufferSize];
alignas(64) unsigned char gPassThroughBuffer[kWriterOutputBufferSize];
// The last bytes fed to the encoder, as many as its pipe can hold (a ring; converted samples
// only): when the encoder fails, those it had not read yet go into the fallback file.
std::vector<unsigned char> gEncoderTail;
std::size_t gEncoderTailEnd = 0;
std::size_t gEncoderTailCount = 0;

// The frame at which the current file begins, in recording frames.
std::int64_t gFileStartFrame = 0;
// A cut at a title change that waits until the writer has written past its window.
std::optional<CaptureTitleSplit> gTitleSplit;
// The searched window, read back from the file (about 2 MB for ±6 s; kept between splits).
std::vector<unsigned char> gSearchBuffer;
constexpr std::size_t kQuietSpanFrames = 6615; // 150 ms
constexpr std::size_t kFrameBytes = 4;

// --- Written by the writer, read by anyone. ---

// Recording frames converted for the outputs since the recording started.
std::atomic<std::int64_t> gFramesDelivered{0};
// An output is attached (for the writer's own wait, and the timed drains).
std::atomic<bool> gHasOutputs{false};
// While recording, the writer also drains this often, so the levels and the file follow what
// plays within a fraction of a second (the callback's wake-up comes only every few seconds).
constexpr long kTimedDrainNanoseconds = 100'000'000;

// --- Commands: guarded by gCommandLock, which is held only to push, pop, or wait for a ticket. ---

enum class Op { Outputs, PlainOutput, NextFile, PassThrough, TitleSplit, CancelTitleSplit, ResetRing, Drain };
struct Command {
    Op op = Op::Drain;
    CaptureWriterTicket ticket = 0;
    AIFFRecordingFile* file = nullptr;
    CaptureEncoderInput* encoder = nullptr;
    AIFFRecordingFile* next = nullptr;
    int fd = -1;
    bool flag = false;
    CaptureSegmentId segment = 0;
    CaptureTitleSplit split{};
};
constinit std::mutex gCommandLock;
std::condition_variable gCommandsDone;
std::deque<Command> gCommands;
CaptureWriterTicket gLastTicket = 0;
CaptureWriterTicket gDoneTicket = 0;
bool gThreadRunning = false;
std::weak_ptr<CaptureWriterObserver> gObserver;

// The semaphore exists (it is never destroyed: the audio callback may post at any time).
std::atomic<bool> gSemaphoreReady{false};
std::atomic<bool> gStopRequested{false};
// Serialises start and stop, and the writer's work on a caller's thread while no writer thread
// runs.
constinit std::mutex gLifecycleLock;

constexpr int kFree = 0, kWriting = 1, kClaimed = 2;

bool hasOutput() {
    return gCurrentRecordingFile != nullptr || gEncoderInput != nullptr;
}

// Posts one report to the registered observer on the main thread, naming the segment.
template <class Call> void tellObserver(Call call) {
    std::weak_ptr<CaptureWriterObserver> observer;
    {
        std::lock_guard lock(gCommandLock);
        observer = gObserver;
    }
    if (observer.expired())
        return;
    snq::postToMainThread([observer = std::move(observer), call, segment = gSegment] {
        if (auto o = observer.lock())
            call(*o, segment);
    });
}

// Appends to a file at its own count and counts what made it in.
OSStatus appendTo(AIFFRecordingFile* file, const unsigned char* bytes, std::size_t count) {
    auto n = static_cast<std::uint32_t>(count);
    const OSStatus status = file->writeBytes(file->getBytesWritten(), bytes, &n);
    file->incrementBytesWritten(n);
    return status;
}

// How many of `count` converted bytes still fit into a file holding `written` bytes: it is
// filled up to the last multiple of 4 within kMaxRecordingDataBytes.
std::size_t bytesThatFit(std::int64_t written, std::size_t count) {
    const auto c = static_cast<std::uint32_t>(written); // its low 32 bits
    const std::uint32_t room = c < kMaxRecordingDataBytes ? kMaxRecordingDataBytes - c : 0;
    if (room == 0)
        return 0;
    if (room >= count)
        return count;
    constexpr std::uint32_t kSlack = kMaxRecordingDataBytes % 4;
    return room > kSlack ? room - kSlack : 0;
}

// A new encoder input: its pipe is written without blocking (writeToEncoder waits itself, with a
// limit), and the tail kept for it is as long as its pipe.
void prepareEncoder(int fd) {
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0 && (flags & O_NONBLOCK) == 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int capacity = ::fcntl(fd, F_GETPIPE_SZ);
    if (capacity <= 0)
        capacity = 65536; // not a pipe (tests feed files too): nothing waits unread
    gEncoderTail.resize(std::min<std::size_t>(std::size_t(capacity), 1u << 20));
    gEncoderTailEnd = 0;
    gEncoderTailCount = 0;
}

void rememberFed(const unsigned char* bytes, std::size_t count) {
    const std::size_t size = gEncoderTail.size();
    if (size == 0)
        return;
    if (count >= size) {
        std::memcpy(gEncoderTail.data(), bytes + count - size, size);
        gEncoderTailEnd = 0;
        gEncoderTailCount = size;
        return;
    }
    const std::size_t first = std::min(count, size - gEncoderTailEnd);
    std::memcpy(gEncoderTail.data() + gEncoderTailEnd, bytes, first);
    std::memcpy(gEncoderTail.data(), bytes + first, count - first);
    gEncoderTailEnd = (gEncoderTailEnd + count) % size;
    gEncoderTailCount = std::min(size, gEncoderTailCount + count);
}

// Writes everything to the encoder's pipe, waiting at most kEncoderStallLimit in all for it to
// take the bytes (and not at all once the writer is asked to stop). The bytes written; *stalled
// when the encoder stopped taking them rather than going away.
std::size_t writeToEncoder(int fd, const unsigned char* bytes, std::size_t count, bool* stalled) {
    *stalled = false;
    std::size_t written = 0;
    const auto deadline = Clock::now() + kEncoderStallLimit;
    while (written < count) {
        const ssize_t n = ::write(fd, bytes + written, count - written);
        if (n > 0) {
            written += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || gStopRequested.load(std::memory_order_acquire)) {
                *stalled = true;
                break;
            }
            pollfd ready{fd, POLLOUT, 0};
            ::poll(&ready, 1, int(std::min<std::int64_t>(left.count(), 250)));
            continue;
        }
        break;
    }
    return written;
}

bool beginFeeding(CaptureEncoderInput* input) {
    int expected = kFree;
    return input->claim.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel);
}
void endFeeding(CaptureEncoderInput* input) {
    input->claim.store(kFree, std::memory_order_release);
}

// The live encoder went away or stalled after taking `fed` bytes of the `count` at `bytes` (the
// converted buffer being delivered; none in pass-through). What it had not read yet and the rest
// of the buffer go on in the fallback file, which becomes the current file. Returns the file
// writes' status.
OSStatus encoderFailed(bool stalled, const unsigned char* bytes, std::size_t fed,
                       std::size_t count) {
    const int error = errno;
    CaptureEncoderInput* input = gEncoderInput;
    // Bytes still in the pipe were counted as taken; the encoder never read them.
    int unread = 0;
    if (::ioctl(input->fd, FIONREAD, &unread) != 0 || unread < 0)
        unread = 0;
    const std::size_t recovered = gPassThrough ? 0 : std::min(std::size_t(unread), gEncoderTailCount);
    if (stalled)
        snq::log::warning("real-time encoder took nothing for %lld ms; given up",
                          static_cast<long long>(kEncoderStallLimit.count()));
    else
        snq::log::warning("real-time encoder input failed (%s); no longer fed", std::strerror(error));
    input->bytesWritten.store(input->bytesWritten.load(std::memory_order_relaxed) -
                                  std::int64_t(recovered),
                              std::memory_order_release);
    input->failed.store(true, std::memory_order_release);
    gEncoderInput = nullptr;
    gEncoderTailCount = 0;
    if (gCurrentRecordingFile != nullptr)
        return 0; // the file being written has every sample already
    AIFFRecordingFile* next = std::exchange(gNextRecordingFile, nullptr);
    if (next == nullptr) {
        snq::log::error("no fallback file to take over from the real-time encoder");
        return 0;
    }
    gCurrentRecordingFile = next;
    gFileStartFrame = gFramesDelivered.load(std::memory_order_relaxed) +
                      std::int64_t((fed - std::min(fed, recovered)) / kFrameBytes);
    snq::log::info("the recording continues in %s (%zu bytes the encoder had not read)",
                   next->fullPath().c_str(), recovered);
    tellObserver([](CaptureWriterObserver& o, CaptureSegmentId segment) {
        o.realTimeEncoderFailed(segment);
    });
    OSStatus status = 0;
    if (recovered > 0) {
        // The last `recovered` bytes of the tail ring, oldest first.
        const std::size_t size = gEncoderTail.size();
        const std::size_t from = (gEncoderTailEnd + size - recovered) % size;
        const std::size_t first = std::min(recovered, size - from);
        status = appendTo(next, gEncoderTail.data() + from, first);
        if (status == 0 && recovered > first)
            status = appendTo(next, gEncoderTail.data(), recovered - first);
    }
    if (status == 0 && bytes != nullptr && count > fed)
        status = appendTo(next, bytes + fed, count - fed);
    return status;
}

void reportFailure(OSStatus status) {
    // Capture stops with the next audio cycle, until recording control clears the error.
    gWriterError.store(status, std::memory_order_relaxed);
    if (status == kDiskFullError) {
        snq::log::error("capture writer: disk full");
        tellObserver([](CaptureWriterObserver& o, CaptureSegmentId segment) {
            o.diskFullError(segment);
        });
    } else {
        snq::log::error("capture writer: error %d", static_cast<int>(status));
        tellObserver([status](CaptureWriterObserver& o, CaptureSegmentId segment) {
            o.diskError(segment, status);
        });
    }
}

// Hands `count` converted bytes to the outputs: the current file (continuing in the standby file
// at the size limit) and the encoder input. Returns the first failing file write status.
OSStatus deliver(const unsigned char* bytes, std::size_t count) {
    captureLevels().add(bytes, count);
    OSStatus status = 0;
    if (AIFFRecordingFile* file = gCurrentRecordingFile) {
        const std::size_t forThis = bytesThatFit(file->getBytesWritten(), count);
        if (forThis > 0)
            status = appendTo(file, bytes, forThis);
        if (forThis < count) {
            // The file is full: the standby file becomes the current one, and recording control
            // is asked to hand the full one over and prepare a new standby.
            AIFFRecordingFile* next = std::exchange(gNextRecordingFile, nullptr);
            gCurrentRecordingFile = next;
            gFileStartFrame =
                gFramesDelivered.load(std::memory_order_relaxed) + std::int64_t(forThis / kFrameBytes);
            if (next != nullptr) {
                const OSStatus nextStatus = appendTo(next, bytes + forThis, count - forThis);
                if (status == 0)
                    status = nextStatus;
                snq::log::info("recording file full at %lld bytes; continuing in the standby file",
                               static_cast<long long>(file->getBytesWritten()));
            } else {
                snq::log::error(
                    "recording file full at %lld bytes and no standby file: %zu bytes dropped",
                    static_cast<long long>(file->getBytesWritten()), count - forThis);
            }
            tellObserver([](CaptureWriterObserver& o, CaptureSegmentId segment) {
                o.splitNow(segment);
            });
        }
    }
    if (CaptureEncoderInput* input = gEncoderInput) {
        bool stalled = false;
        const std::size_t fed = writeToEncoder(input->fd, bytes, count, &stalled);
        input->bytesWritten.store(input->bytesWritten.load(std::memory_order_relaxed) +
                                      std::int64_t(fed),
                                  std::memory_order_release);
        rememberFed(bytes, fed);
        if (fed < count) {
            const OSStatus fallback = encoderFailed(stalled, bytes, fed, count);
            if (status == 0)
                status = fallback;
        }
    }
    gFramesDelivered.store(gFramesDelivered.load(std::memory_order_relaxed) +
                               std::int64_t(count / kFrameBytes),
                           std::memory_order_release);
    return status;
}

// Moves the sample bytes of `from` beyond `cut` to the start of the empty file `to`, through
// the output buffer (free again once a drain has delivered it).
OSStatus moveTail(AIFFRecordingFile* from, AIFFRecordingFile* to, std::int64_t cut) {
    for (std::int64_t at = cut; at < from->getBytesWritten();) {
        const std::size_t n = from->readBytes(at, gWriterOutputBuffer, sizeof gWriterOutputBuffer);
        if (n == 0)
            return kIOError;
        if (const OSStatus status = appendTo(to, gWriterOutputBuffer, n); status != 0)
            return status;
        at += std::int64_t(n);
    }
    return 0;
}

// The cut at a title change, once everything up to the end of its window has been written.
void splitAtTitle() {
    if (!gTitleSplit ||
        gFramesDelivered <
            gTitleSplit->windowEnd + std::max<std::int64_t>(0, gTitleSplit->postRollFrames))
        return;
    const CaptureTitleSplit split = *gTitleSplit;
    gTitleSplit.reset();
    AIFFRecordingFile* file = gCurrentRecordingFile;
    AIFFRecordingFile* next = gNextRecordingFile;
    const std::int64_t frames =
        file != nullptr ? file->getBytesWritten() / std::int64_t(kFrameBytes) : 0;
    if (file == nullptr || next == nullptr || gEncoderInput != nullptr ||
        next->getBytesWritten() != 0 || frames < 2) {
        snq::log::warning("title split dropped: no AIFF file and empty standby to split into");
        tellObserver([](CaptureWriterObserver& o, CaptureSegmentId segment) {
            o.titleSplitDropped(segment);
        });
        return;
    }
    // In the file's own frames; neither side of the cut is ever empty.
    auto local = [&](std::int64_t frame) {
        return std::clamp<std::int64_t>(frame - gFileStartFrame, 1, frames - 1);
    };
    const std::int64_t from = local(split.windowStart);
    const std::int64_t to = std::max(from, local(split.windowEnd));
    std::int64_t cut = local(split.expected);
    CaptureTitleSplitResult result;
    gSearchBuffer.resize(std::size_t(to - from) * kFrameBytes);
    const std::size_t read = file->readBytes(from * std::int64_t(kFrameBytes), gSearchBuffer.data(),
                                             gSearchBuffer.size());
    if (const std::size_t searched = read / kFrameBytes; searched > 0) {
        const QuietSpan quiet =
            findQuietestSpan(gSearchBuffer.data(), searched, kQuietSpanFrames,
                             std::size_t(std::max<std::int64_t>(0, cut - from)));
        result.levelDbfs = quiet.rmsDbfs;
        if (quiet.rmsDbfs < split.quietDbfs) {
            result.silenceFound = true;
            cut =
                std::clamp<std::int64_t>(from + std::int64_t(quiet.startFrame) +
                                             std::int64_t(std::min(kQuietSpanFrames, searched) / 2),
                                         1, frames - 1);
        }
    }
    // The margins, as far as this file holds them (the new file may begin with what began
    // this one, but nothing before it).
    const std::int64_t pre = std::clamp<std::int64_t>(split.preRollFrames, 0, cut);
    const std::int64_t post = std::clamp<std::int64_t>(split.postRollFrames, 0, frames - cut);
    if (const OSStatus status = moveTail(file, next, (cut - pre) * std::int64_t(kFrameBytes));
        status != 0) {
        next->truncateBytesWritten(0); // the copy is dropped; the file keeps everything
        reportFailure(status);
        return;
    }
    file->truncateBytesWritten((cut + post) * std::int64_t(kFrameBytes));
    gCurrentRecordingFile = next;
    gNextRecordingFile = nullptr;
    result.splitFrame = gFileStartFrame + cut;
    gFileStartFrame += cut - pre;
    snq::log::info("title split at frame %lld (%s, %.1f dBFS)",
                   static_cast<long long>(result.splitFrame),
                   result.silenceFound ? "pause" : "no pause", result.levelDbfs);
    tellObserver([result](CaptureWriterObserver& o, CaptureSegmentId segment) {
        o.titleSplit(segment, result);
    });
}

// Converts under the writer lock what the ring holds (at most `budget` source bytes, and no more
// than the output buffer takes) into the output buffer. The converted bytes; *status is the
// converter's.
std::size_t convertFromRing(std::size_t* budget, OSStatus* status) {
    std::unique_lock lock(gWriterLock);
    capture_ring* ring = &gCaptureRing;
    *status = 0;
    if (!gConverter || capture_ring_is_empty(ring))
        return 0;
    std::byte* unread = nullptr;
    const std::size_t count = std::min(capture_ring_readable(ring, &unread), *budget);
    if (count < gConverter->sourceBytesPerFrame())
        return 0;
    std::size_t used = 0;
    std::size_t converted = 0;
    *status = gConverter->convert(unread, count, &used, gWriterOutputBuffer,
                                  sizeof gWriterOutputBuffer, &converted);
    if (*status != 0) {
        capture_ring_consume(ring, count); // dropped, as the error stops capture
        *budget = 0;
        return 0;
    }
    capture_ring_consume(ring, used);
    *budget = used == 0 ? 0 : *budget - used;
    return converted;
}

// Pass-through: the device's bytes go to the encoder as they are, nothing to any file and no
// error reported. What a failing encoder does not take is converted into its fallback file.
void feedUnconverted() {
    std::size_t count = 0;
    {
        std::unique_lock lock(gWriterLock);
        capture_ring* ring = &gCaptureRing;
        if (capture_ring_is_empty(ring))
            return;
        std::byte* unread = nullptr;
        count = std::min(capture_ring_readable(ring, &unread), sizeof gPassThroughBuffer);
        std::memcpy(gPassThroughBuffer, unread, count);
        capture_ring_consume(ring, count);
    }
    bool stalled = false;
    const std::size_t fed = writeToEncoder(gEncoderInput->fd, gPassThroughBuffer, count, &stalled);
    gEncoderInput->bytesWritten.store(gEncoderInput->bytesWritten.load() + std::int64_t(fed));
    if (fed == count)
        return;
    OSStatus status = encoderFailed(stalled, nullptr, 0, 0);
    if (gCurrentRecordingFile == nullptr || status != 0) {
        if (status != 0)
            reportFailure(status);
        return;
    }
    std::size_t used = 0;
    std::size_t converted = 0;
    {
        std::unique_lock lock(gWriterLock);
        if (!gConverter)
            return;
        status = gConverter->convert(reinterpret_cast<std::byte*>(gPassThroughBuffer + fed),
                                     count - fed, &used, gWriterOutputBuffer,
                                     sizeof gWriterOutputBuffer, &converted);
    }
    if (status == 0 && converted > 0)
        status = deliver(gWriterOutputBuffer, converted);
    if (status != 0)
        reportFailure(status);
}

// One drain: everything unread goes to the outputs in as few converter calls and writes as the
// output buffer allows. With no output attached, or one recording control has claimed (the
// command replacing it is on its way), the data stays in the ring. With `flush`, the end of the
// stream: what the resampler still holds follows.
void drain(bool flush = false) {
    if (!hasOutput())
        return;
    {
        // Nothing to write (no resampler tail either): the outputs are not touched at all.
        std::unique_lock lock(gWriterLock);
        if (capture_ring_is_empty(&gCaptureRing) &&
            !(flush && gConverter && gConverter->resamples()))
            return;
    }
    // The outputs taken are marked as being written until the drain is over; the current ones
    // may change on the way (size limit, encoder failure).
    AIFFRecordingFile* file = gCurrentRecordingFile;
    CaptureEncoderInput* input = gEncoderInput;
    if (file != nullptr && !file->beginWriting())
        return;
    if (input != nullptr && !beginFeeding(input)) {
        if (file != nullptr)
            file->endWriting();
        return;
    }
    std::optional<SigpipeBlock> sigpipe;
    if (input != nullptr)
        sigpipe.emplace();

    OSStatus status = 0;
    if (input != nullptr && gPassThrough) {
        feedUnconverted();
    } else {
        // What the ring holds now; what arrives meanwhile waits for the next drain, so that
        // commands are not held up behind a steady stream.
        std::size_t budget = SIZE_MAX;
        {
            std::unique_lock lock(gWriterLock);
            std::byte* unread = nullptr;
            budget = capture_ring_is_empty(&gCaptureRing)
                         ? 0
                         : capture_ring_readable(&gCaptureRing, &unread);
        }
        while (budget > 0 && hasOutput()) {
            const std::size_t converted = convertFromRing(&budget, &status);
            if (status != 0 || converted == 0)
                break;
            status = deliver(gWriterOutputBuffer, converted);
            if (status != 0)
                break;
        }
        if (status == 0 && flush && hasOutput()) {
            std::size_t tail = 0;
            {
                std::unique_lock lock(gWriterLock);
                if (gConverter && gConverter->resamples())
                    tail = gConverter->flush(gWriterOutputBuffer, sizeof gWriterOutputBuffer);
            }
            if (tail > 0)
                status = deliver(gWriterOutputBuffer, tail);
        }
        if (status != 0)
            reportFailure(status);
    }
    if (input != nullptr)
        endFeeding(input);
    if (file != nullptr)
        file->endWriting();
    if (status == 0)
        splitAtTitle();
}

void disposeConverter(std::unique_lock<std::mutex>&) {
    capture_ring_reset(&gCaptureRing);
    capture_ring_release(&gCaptureRing);
    gConverter.reset();
}

OSStatus createConverter(std::unique_lock<std::mutex>&, const AudioStreamBasicDescription* source,
                         const AudioStreamBasicDescription* target) {
    if (source == nullptr || target == nullptr)
        return kAudioConverterErr_FormatNotSupported;
    OSStatus status = 0;
    auto converter = CaptureConverter::create(*source, *target, &status);
    if (!converter)
        return status;
    gConverter = std::move(converter);
    capture_timeline_set_format(*source);
    // What the ring held is gone; the recording goes on from what was written.
    capture_timeline_restart(gFramesDelivered.load(std::memory_order_relaxed));
    if (!capture_ring_allocate(&gCaptureRing, kCaptureRingCapacity))
        return -1;
    return 0;
}

// Before the writer lets go of a live encoder: what the encoder has not read from its pipe yet
// would be lost if it has gone away (or never reads again). Waits until it has read everything
// (a working encoder does within milliseconds), has gone away, or has read nothing for
// kEncoderStallLimit; in the last two cases those bytes go on in the fallback file, as at any
// other failure.
void settleEncoder() {
    CaptureEncoderInput* input = gEncoderInput;
    if (input == nullptr || !beginFeeding(input))
        return; // claimed: it was never fed
    const auto deadline = Clock::now() + kEncoderStallLimit;
    int unread = 0;
    bool gone = false;
    while (::ioctl(input->fd, FIONREAD, &unread) == 0 && unread > 0) {
        pollfd reader{input->fd, POLLOUT, 0};
        if (::poll(&reader, 1, 0) > 0 && (reader.revents & (POLLERR | POLLHUP)) != 0) {
            gone = true;
            break;
        }
        if (Clock::now() >= deadline || gStopRequested.load(std::memory_order_acquire))
            break;
        // Nothing signals that a reader has emptied a pipe; look again shortly.
        ::poll(nullptr, 0, 2);
    }
    if (unread > 0) {
        errno = EPIPE;
        if (const OSStatus status = encoderFailed(!gone, nullptr, 0, 0); status != 0)
            reportFailure(status);
    }
    endFeeding(input);
}

// Drains what is pending into the old outputs, then writes to the new ones.
void switchOutputs(AIFFRecordingFile* file, CaptureEncoderInput* encoder) {
    const bool detaching = file == nullptr && encoder == nullptr;
    drain(detaching); // the stream ends here when nothing follows
    if (encoder != gEncoderInput)
        settleEncoder();
    if (detaching)
        gTitleSplit.reset();
    if (file != gCurrentRecordingFile)
        gFileStartFrame = gFramesDelivered.load(std::memory_order_relaxed);
    if (encoder != nullptr && encoder != gEncoderInput)
        prepareEncoder(encoder->fd);
    gCurrentRecordingFile = file;
    gEncoderInput =
        encoder != nullptr && !encoder->failed.load(std::memory_order_acquire) ? encoder : nullptr;
    gHasOutputs.store(hasOutput(), std::memory_order_release);
}

void carryOut(const Command& command) {
    switch (command.op) {
    case Op::Outputs:
        switchOutputs(command.file, command.encoder);
        gNextRecordingFile = command.next;
        gPassThrough = command.flag;
        gSegment = command.segment;
        break;
    case Op::PlainOutput: {
        if (command.fd < 0) {
            switchOutputs(command.file, nullptr);
            break;
        }
        // The same descriptor again keeps its count and its failure.
        const bool same = gEncoderInput == &gPlainEncoderInput && gPlainEncoderInput.fd == command.fd;
        if (!same) {
            drain();
            if (gEncoderInput == &gPlainEncoderInput)
                gEncoderInput = nullptr;
            gPlainEncoderInput.fd = command.fd;
            gPlainEncoderInput.bytesWritten.store(0);
            gPlainEncoderInput.failed.store(false);
            gPlainEncoderInput.claim.store(kFree);
        }
        switchOutputs(command.file, &gPlainEncoderInput);
        break;
    }
    case Op::NextFile:
        gNextRecordingFile = command.file;
        break;
    case Op::PassThrough:
        gPassThrough = command.flag;
        break;
    case Op::TitleSplit:
        gTitleSplit = command.split;
        break;
    case Op::CancelTitleSplit:
        gTitleSplit.reset();
        break;
    case Op::ResetRing: {
        CaptureProducerPause pause; // a callback may still be copying the last buffer in
        std::unique_lock lock(gWriterLock);
        capture_ring_reset(&gCaptureRing);
        gFramesDelivered.store(0, std::memory_order_release);
        gFileStartFrame = 0;
        gTitleSplit.reset();
        capture_timeline_restart(0);
        break;
    }
    case Op::Drain:
        drain();
        break;
    }
}

// Carries out every command queued, in order, marking each done as it goes.
void runCommands() {
    for (;;) {
        std::deque<Command> batch;
        {
            std::lock_guard lock(gCommandLock);
            batch.swap(gCommands);
        }
        if (batch.empty())
            return;
        for (const Command& command : batch) {
            try {
                carryOut(command);
            } catch (const std::exception& e) {
                snq::log::error("capture writer: %s", e.what());
            }
            {
                std::lock_guard lock(gCommandLock);
                gDoneTicket = command.ticket;
            }
            gCommandsDone.notify_all();
        }
    }
}

CaptureWriterTicket send(Command command) {
    CaptureWriterTicket ticket = 0;
    {
        std::lock_guard lock(gCommandLock);
        ticket = command.ticket = ++gLastTicket;
        gCommands.push_back(std::move(command));
    }
    capture_writer_wake_all();
    return ticket;
}

bool writerThreadRuns() {
    std::lock_guard lock(gCommandLock);
    return gThreadRunning;
}

void writerThread() noexcept {
    ::pthread_setname_np(::pthread_self(), "snq-writer");
    // Writes to an encoder that has gone away fail with EPIPE instead of ending the program.
    sigset_t sigpipe;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);

    try {
        runCommands(); // those sent before the thread started
        for (;;) {
            // Woken by a command, by the callback, or by the clock while something records.
            int waited = 0;
            if (gHasOutputs.load(std::memory_order_acquire)) {
                timespec until{};
                ::clock_gettime(CLOCK_MONOTONIC, &until);
                until.tv_nsec += kTimedDrainNanoseconds;
                if (until.tv_nsec >= 1'000'000'000) {
                    until.tv_sec += 1;
                    until.tv_nsec -= 1'000'000'000;
                }
                waited = ::sem_clockwait(&gWriterSemaphore, CLOCK_MONOTONIC, &until);
            } else {
                waited = ::sem_wait(&gWriterSemaphore);
            }
            if (waited != 0 && errno != ETIMEDOUT) {
                if (errno == EINTR)
                    continue;
                snq::log::error("capture writer: wait failed: %s", std::strerror(errno));
                break;
            }
            runCommands();
            if (gStopRequested.load(std::memory_order_acquire))
                break;
            try {
                drain();
            } catch (const std::exception& e) {
                snq::log::error("capture writer: %s", e.what());
            }
        }
        runCommands();
    } catch (...) {
        snq::log::error("capture writer: ended by an unexpected error");
    }
    {
        std::lock_guard lock(gCommandLock);
        gThreadRunning = false;
    }
    gCommandsDone.notify_all();
}

// Ends the thread if the program exits without stopping it. Defined after everything the
// thread uses, so it is destroyed before them.
struct WriterThread {
    std::thread thread;
    ~WriterThread() { capture_writer_stop(); }
} gWriterThread;

} // namespace

bool CaptureEncoderInput::claimIfEmpty() {
    if (bytesWritten.load(std::memory_order_acquire) != 0)
        return false;
    int expected = kFree;
    if (!claim.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel))
        return false;
    if (bytesWritten.load(std::memory_order_acquire) != 0) {
        claim.store(kFree, std::memory_order_release);
        return false;
    }
    return true;
}

OSStatus capture_converter_setup() {
    return capture_converter_create(&kCaptureStartupSourceFormat, &kAIFFSampleFormat);
}

OSStatus capture_converter_create(const AudioStreamBasicDescription* source,
                                  const AudioStreamBasicDescription* target) {
    CaptureProducerPause pause;
    std::unique_lock lock(gWriterLock);
    return createConverter(lock, source, target);
}

void capture_converter_dispose() {
    CaptureProducerPause pause; // no callback copies into the ring as it goes
    std::unique_lock lock(gWriterLock);
    disposeConverter(lock);
}

OSStatus capture_converter_rebuild(const AudioStreamBasicDescription* source) {
    CaptureProducerPause pause;
    std::unique_lock lock(gWriterLock);
    disposeConverter(lock);
    return createConverter(lock, source, &kAIFFSampleFormat);
}

int capture_writer_start() {
    std::lock_guard lifecycle(gLifecycleLock);
    if (!gSemaphoreReady.load(std::memory_order_acquire)) {
        if (::sem_init(&gWriterSemaphore, 0, 0) != 0) {
            snq::log::error("capture writer: no semaphore: %s", std::strerror(errno));
            return -1;
        }
        gSemaphoreReady.store(true, std::memory_order_release);
    }
    if (gWriterThread.thread.joinable())
        return 0;
    gStopRequested.store(false, std::memory_order_release);
    {
        std::lock_guard lock(gCommandLock);
        gThreadRunning = true;
    }
    try {
        gWriterThread.thread = std::thread(writerThread);
    } catch (const std::system_error& e) {
        std::lock_guard lock(gCommandLock);
        gThreadRunning = false;
        snq::log::error("capture writer: no thread: %s", e.what());
        return -1;
    }
    return 0;
}

void capture_writer_stop() {
    std::lock_guard lifecycle(gLifecycleLock);
    if (!gWriterThread.thread.joinable())
        return;
    gStopRequested.store(true, std::memory_order_release);
    ::sem_post(&gWriterSemaphore);
    gWriterThread.thread.join();
}

CaptureWriterTicket capture_writer_set_outputs(AIFFRecordingFile* file,
                                               CaptureEncoderInput* encoder,
                                               AIFFRecordingFile* next, bool passThrough,
                                               CaptureSegmentId segment) {
    Command command;
    command.op = Op::Outputs;
    command.file = file;
    command.encoder = encoder;
    command.next = next;
    command.flag = passThrough;
    command.segment = segment;
    return send(std::move(command));
}

void capture_writer_wait_for(CaptureWriterTicket ticket) {
    for (;;) {
        {
            std::unique_lock lock(gCommandLock);
            gCommandsDone.wait(lock, [&] { return gDoneTicket >= ticket || !gThreadRunning; });
            if (gDoneTicket >= ticket)
                return;
        }
        // No writer thread: the commands are carried out here.
        std::lock_guard lifecycle(gLifecycleLock);
        if (writerThreadRuns())
            continue;
        SigpipeBlock sigpipe;
        runCommands();
    }
}

CaptureWriterTicket capture_writer_last_ticket() {
    std::lock_guard lock(gCommandLock);
    return gLastTicket;
}

void capture_writer_set_output(AIFFRecordingFile* file, int encoderInput) {
    Command command;
    command.op = Op::PlainOutput;
    command.file = file;
    command.fd = encoderInput;
    capture_writer_wait_for(send(std::move(command)));
}

void capture_writer_set_next_file(AIFFRecordingFile* file) {
    Command command;
    command.op = Op::NextFile;
    command.file = file;
    capture_writer_wait_for(send(std::move(command)));
}

void capture_writer_set_pass_through(bool on) {
    Command command;
    command.op = Op::PassThrough;
    command.flag = on;
    capture_writer_wait_for(send(std::move(command)));
}

void capture_writer_drain_now() {
    capture_writer_wait_for(send(Command{}));
}

void capture_writer_reset_ring() {
    Command command;
    command.op = Op::ResetRing;
    const CaptureWriterTicket ticket = send(std::move(command));
    if (!writerThreadRuns())
        capture_writer_wait_for(ticket);
}

void capture_writer_request_title_split(const CaptureTitleSplit& split) {
    Command command;
    command.op = Op::TitleSplit;
    command.split = split;
    send(std::move(command));
}

void capture_writer_cancel_title_split() {
    Command command;
    command.op = Op::CancelTitleSplit;
    send(std::move(command));
}

std::int64_t capture_writer_frames_written() {
    return gFramesDelivered.load(std::memory_order_acquire);
}

void capture_writer_wake_all() noexcept {
    if (!gSemaphoreReady.load(std::memory_order_acquire))
        return;
    // One waiter: a wake-up already counted is enough.
    int value = 0;
    if (::sem_getvalue(&gWriterSemaphore, &value) == 0 && value > 0)
        return;
    ::sem_post(&gWriterSemaphore);
}

void capture_writer_set_observer(std::weak_ptr<CaptureWriterObserver> observer) {
    std::lock_guard lock(gCommandLock);
    gObserver = std::move(observer);
}
