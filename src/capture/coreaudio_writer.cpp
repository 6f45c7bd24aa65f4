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

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <optional>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

sem_t gWriterSemaphore;
constinit std::mutex gWriterLock;

namespace {

using snq::SigpipeBlock;

// --- Writer state. Everything here is guarded by gWriterLock unless it says otherwise. ---

std::unique_ptr<CaptureConverter> gConverter;
// Not owned: recording control keeps the files and the encoder input, and detaches them here
// (capture_writer_set_output) before it closes them.
AIFFRecordingFile* gCurrentRecordingFile = nullptr;
CaptureEncoderInput* gEncoderInput = nullptr;
// The input behind the plain-descriptor form of capture_writer_set_output.
CaptureEncoderInput gPlainEncoderInput;
std::weak_ptr<CaptureWriterObserver> gObserver;
// Converted samples of one drain. Static rather than owned by the writer thread, because a
// change of outputs drains on the caller's thread too (always under the lock).
alignas(64) unsigned char gWriterOutputBuffer[kWriterOutputBufferSize];

// Recording frames converted for the outputs since the recording started, and the frame at
// which the current file begins.
std::int64_t gFramesDelivered = 0;
std::int64_t gFileStartFrame = 0;
// A cut at a title change that waits until the writer has written past its window.
std::optional<CaptureTitleSplit> gTitleSplit;
// The searched window, read back from the file (about 2 MB for ±6 s; kept between splits).
std::vector<unsigned char> gSearchBuffer;
constexpr std::size_t kQuietSpanFrames = 6615; // 150 ms
constexpr std::size_t kFrameBytes = 4;

// Set by recording control without the lock while it prepares a recording; read by the drain.
std::atomic<AIFFRecordingFile*> gNextRecordingFile{nullptr};
std::atomic<bool> gPassThrough{false};

// An output is attached (mirrors hasOutput() for the writer's wait, which holds no lock).
std::atomic<bool> gHasOutputs{false};
// While recording, the writer also drains this often, so the levels and the file follow what
// plays within a fraction of a second (the callback's wake-up comes only every few seconds).
constexpr long kTimedDrainNanoseconds = 100'000'000;

// The semaphore exists (it is never destroyed: the audio callback may post at any time).
std::atomic<bool> gSemaphoreReady{false};
std::atomic<bool> gStopRequested{false};
// Serialises start and stop (main thread, or exit).
constinit std::mutex gLifecycleLock;

// Writes everything, repeating for the remainder; the bytes written (all of them unless a
// write failed).
std::size_t writeAll(int fd, const void* bytes, std::size_t count) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::size_t written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd, p + written, count - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    return written;
}

bool hasOutput() {
    return gCurrentRecordingFile != nullptr || gEncoderInput != nullptr;
}

// Posts one call to the registered observer on the main thread (the callers log the event).
template <class Call> void tellObserver(std::unique_lock<std::mutex>&, Call call) {
    if (gObserver.expired())
        return;
    snq::postToMainThread([observer = gObserver, call] {
        if (auto o = observer.lock())
            call(*o);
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

// The live encoder has gone away. With no file of its own, the segment goes on in the standby
// file (the AIFF fallback recording control keeps ready) from the first byte the encoder did not
// take; `rest` is in the AIFF sample format. Returns the file write's status.
OSStatus encoderFailed(std::unique_lock<std::mutex>& lock, const unsigned char* rest,
                       std::size_t count) {
    snq::log::warning("real-time encoder input failed (%s); no longer fed", std::strerror(errno));
    gEncoderInput->failed = true;
    gEncoderInput = nullptr;
    if (gCurrentRecordingFile != nullptr)
        return 0; // the file being written has every sample already
    AIFFRecordingFile* next = gNextRecordingFile.exchange(nullptr);
    if (next == nullptr) {
        snq::log::error("no standby file to take over from the real-time encoder");
        return 0;
    }
    gCurrentRecordingFile = next;
    snq::log::info("the recording continues in %s", next->fullPath().c_str());
    tellObserver(lock, [](CaptureWriterObserver& o) { o.realTimeEncoderFailed(); });
    return count > 0 ? appendTo(next, rest, count) : 0;
}

// Hands `count` converted bytes to the outputs: the current file (continuing in the standby
// file at the size limit) and the encoder input. Returns the first failing file write status.
OSStatus deliver(std::unique_lock<std::mutex>& lock, const unsigned char* bytes,
                 std::size_t count) {
    captureLevels().add(bytes, count);
    OSStatus status = 0;
    if (AIFFRecordingFile* file = gCurrentRecordingFile) {
        const std::size_t forThis = bytesThatFit(file->getBytesWritten(), count);
        if (forThis > 0)
            status = appendTo(file, bytes, forThis);
        if (forThis < count) {
            // The file is full: the standby file becomes the current one, and recording control
            // is asked to hand the full one over and prepare a new standby.
            AIFFRecordingFile* next = gNextRecordingFile.exchange(nullptr);
            gCurrentRecordingFile = next;
            gFileStartFrame = gFramesDelivered + std::int64_t(forThis / kFrameBytes);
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
            tellObserver(lock, [](CaptureWriterObserver& o) { o.splitNow(); });
        }
    }
    if (gEncoderInput != nullptr) {
        const std::size_t fed = writeAll(gEncoderInput->fd, bytes, count);
        gEncoderInput->bytesWritten += std::int64_t(fed);
        if (fed < count) {
            const OSStatus fallback = encoderFailed(lock, bytes + fed, count - fed);
            if (status == 0)
                status = fallback;
        }
    }
    gFramesDelivered += std::int64_t(count / kFrameBytes);
    return status;
}

void reportFailure(std::unique_lock<std::mutex>& lock, OSStatus status) {
    // Capture stops with the next audio cycle, until recording control clears the error.
    gWriterError.store(status, std::memory_order_relaxed);
    if (status == kDiskFullError) {
        snq::log::error("capture writer: disk full");
        tellObserver(lock, [](CaptureWriterObserver& o) { o.diskFullError(); });
    } else {
        snq::log::error("capture writer: error %d", static_cast<int>(status));
        tellObserver(lock, [status](CaptureWriterObserver& o) { o.diskError(status); });
    }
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
void splitAtTitle(std::unique_lock<std::mutex>& lock) {
    if (!gTitleSplit ||
        gFramesDelivered <
            gTitleSplit->windowEnd + std::max<std::int64_t>(0, gTitleSplit->postRollFrames))
        return;
    const CaptureTitleSplit split = *gTitleSplit;
    gTitleSplit.reset();
    AIFFRecordingFile* file = gCurrentRecordingFile;
    AIFFRecordingFile* next = gNextRecordingFile.load(std::memory_order_acquire);
    const std::int64_t frames =
        file != nullptr ? file->getBytesWritten() / std::int64_t(kFrameBytes) : 0;
    if (file == nullptr || next == nullptr || gEncoderInput != nullptr ||
        next->getBytesWritten() != 0 || frames < 2) {
        snq::log::warning("title split dropped: no AIFF file and empty standby to split into");
        tellObserver(lock, [](CaptureWriterObserver& o) { o.titleSplitDropped(); });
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
        reportFailure(lock, status);
        return;
    }
    file->truncateBytesWritten((cut + post) * std::int64_t(kFrameBytes));
    gCurrentRecordingFile = next;
    gNextRecordingFile.store(nullptr, std::memory_order_release);
    result.splitFrame = gFileStartFrame + cut;
    gFileStartFrame += cut - pre;
    snq::log::info("title split at frame %lld (%s, %.1f dBFS)",
                   static_cast<long long>(result.splitFrame),
                   result.silenceFound ? "pause" : "no pause", result.levelDbfs);
    tellObserver(lock, [result](CaptureWriterObserver& o) { o.titleSplit(result); });
}

// One drain: everything unread goes to the outputs in as few converter calls and writes as
// the output buffer allows (one of each, unless the source format's frames are smaller than
// the AIFF frame). With no output attached the data stays in the ring.
void drain(std::unique_lock<std::mutex>& lock) {
    capture_ring* ring = &gCaptureRing;
    if (capture_ring_is_empty(ring) || !hasOutput())
        return;
    std::byte* unread = nullptr;
    std::size_t count = capture_ring_readable(ring, &unread);
    const bool feedsEncoder = gEncoderInput != nullptr;
    std::optional<SigpipeBlock> sigpipe;
    if (feedsEncoder)
        sigpipe.emplace();

    if (feedsEncoder && gPassThrough.load(std::memory_order_relaxed)) {
        // The encoder takes the device's own format; nothing goes to any file, no error is
        // reported.
        const std::size_t fed = writeAll(gEncoderInput->fd, unread, count);
        gEncoderInput->bytesWritten += std::int64_t(fed);
        capture_ring_consume(ring, fed);
        if (fed == count)
            return;
        // What the encoder did not take is converted into the standby file below.
        unread += fed;
        count -= fed;
        encoderFailed(lock, nullptr, 0);
        if (gCurrentRecordingFile == nullptr) {
            capture_ring_consume(ring, count);
            return;
        }
    }
    if (!gConverter)
        return; // never mapped without one; nothing to convert with

    OSStatus status = 0;
    while (count >= gConverter->sourceBytesPerFrame()) {
        std::size_t used = 0;
        std::size_t converted = 0;
        status = gConverter->convert(unread, count, &used, gWriterOutputBuffer,
                                     sizeof gWriterOutputBuffer, &converted);
        if (status != 0) {
            capture_ring_consume(ring, count); // dropped, as the error stops capture
            break;
        }
        capture_ring_consume(ring, used);
        unread += used;
        count -= used;
        if (converted > 0)
            status = deliver(lock, gWriterOutputBuffer, converted);
        if (status != 0 || used == 0)
            break;
    }
    if (status != 0)
        reportFailure(lock, status);
    else
        splitAtTitle(lock);
}

// The end of a stream into the outputs: what the resampler still holds.
void flushConverter(std::unique_lock<std::mutex>& lock) {
    if (!gConverter || !gConverter->resamples())
        return;
    const std::size_t tail = gConverter->flush(gWriterOutputBuffer, sizeof gWriterOutputBuffer);
    if (tail == 0 || !hasOutput())
        return;
    std::optional<SigpipeBlock> sigpipe;
    if (gEncoderInput != nullptr)
        sigpipe.emplace();
    if (const OSStatus status = deliver(lock, gWriterOutputBuffer, tail); status != 0)
        reportFailure(lock, status);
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
    capture_timeline_restart(gFramesDelivered);
    if (!capture_ring_allocate(&gCaptureRing, kCaptureRingCapacity))
        return -1;
    return 0;
}

void writerThread() {
    // Writes to an encoder that has gone away fail with EPIPE instead of ending the program.
    sigset_t sigpipe;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);

    for (;;) {
        // Woken by the callback, or by the clock while something records.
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
        if (gStopRequested.load(std::memory_order_acquire))
            break;
        try {
            std::unique_lock lock(gWriterLock);
            drain(lock);
        } catch (const std::exception& e) {
            snq::log::error("capture writer: %s", e.what());
        }
    }
}

// Ends the thread if the program exits without stopping it. Defined after everything the
// thread uses, so it is destroyed before them.
struct WriterThread {
    std::thread thread;
    ~WriterThread() { capture_writer_stop(); }
} gWriterThread;

} // namespace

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
    try {
        gWriterThread.thread = std::thread(writerThread);
    } catch (const std::system_error& e) {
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

namespace {

void setOutputs(std::unique_lock<std::mutex>& lock, AIFFRecordingFile* file,
                CaptureEncoderInput* encoder) {
    drain(lock);
    if (hasOutput() && file == nullptr && encoder == nullptr) {
        flushConverter(lock); // the stream ends here
        gTitleSplit.reset();
    }
    if (file != gCurrentRecordingFile)
        gFileStartFrame = gFramesDelivered;
    gCurrentRecordingFile = file;
    gEncoderInput = encoder;
    // A writer asleep without a deadline takes up the timed drains from now on.
    if (!gHasOutputs.exchange(hasOutput(), std::memory_order_acq_rel) && hasOutput())
        capture_writer_wake_all();
}

} // namespace

void capture_writer_set_output(AIFFRecordingFile* file, int encoderInput) {
    std::unique_lock lock(gWriterLock);
    if (encoderInput < 0) {
        setOutputs(lock, file, nullptr);
        return;
    }
    // The same descriptor again keeps its count and its failure.
    const bool same = gEncoderInput == &gPlainEncoderInput && gPlainEncoderInput.fd == encoderInput;
    setOutputs(lock, file, &gPlainEncoderInput);
    if (!same)
        gPlainEncoderInput = CaptureEncoderInput{encoderInput};
    if (gPlainEncoderInput.failed)
        gEncoderInput = nullptr;
}

void capture_writer_set_outputs(AIFFRecordingFile* file, CaptureEncoderInput* encoder,
                                AIFFRecordingFile* next, bool passThrough) {
    std::unique_lock lock(gWriterLock);
    setOutputs(lock, file, encoder != nullptr && !encoder->failed ? encoder : nullptr);
    gNextRecordingFile.store(next, std::memory_order_release);
    gPassThrough.store(passThrough, std::memory_order_release);
}

void capture_writer_set_next_file(AIFFRecordingFile* file) {
    gNextRecordingFile.store(file, std::memory_order_release);
}

void capture_writer_set_pass_through(bool on) {
    gPassThrough.store(on, std::memory_order_release);
}

void capture_writer_drain_now() {
    std::unique_lock lock(gWriterLock);
    drain(lock);
}

void capture_writer_reset_ring() {
    CaptureProducerPause pause; // a callback may still be copying the last buffer in
    std::unique_lock lock(gWriterLock);
    capture_ring_reset(&gCaptureRing);
    gFramesDelivered = 0;
    gFileStartFrame = 0;
    gTitleSplit.reset();
    capture_timeline_restart(0);
}

void capture_writer_request_title_split(const CaptureTitleSplit& split) {
    std::unique_lock lock(gWriterLock);
    gTitleSplit = split;
}

void capture_writer_cancel_title_split() {
    std::unique_lock lock(gWriterLock);
    gTitleSplit.reset();
}

std::int64_t capture_writer_frames_written() {
    std::unique_lock lock(gWriterLock);
    return gFramesDelivered;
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
    std::unique_lock lock(gWriterLock);
    gObserver = std::move(observer);
}
