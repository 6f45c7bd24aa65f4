// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/coreaudio_patch.h"

#include "platform/core/Log.h"
#include "platform/core/MainThread.h"
#include "capture/capture_flags.h"
#include "capture/capture_ring.h"
#include "capture/capture_timeline.h"
#include "capture/coreaudio_writer.h"
#if !SNQ_AUDIO_DISPATCHED
#include "capture/function_patcher.h"
#endif

#include <array>
#include <cstdint>
#include <cstring>
#include <glib.h>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

std::atomic<AudioDeviceIOProc> gClientIOProc{nullptr};

namespace {

using AddIOProcFn = OSStatus (*)(AudioDeviceID, AudioDeviceIOProc, void*);
using DeviceProcFn = OSStatus (*)(AudioDeviceID, AudioDeviceIOProc);

// How each replacement reaches the device layer's own function: the call-through stubs of the
// patches (or, on CPUs with a dispatch table, the layer's own entries). Written once by
// capture_install_patches, read by the replacements on the players' threads. Until a stub is
// stored (or without patches at all) the replacements call the layer's own entries directly;
// never the exported symbols, which may already lead back to the replacement.
std::atomic<AddIOProcFn> gCallAddIOProc{nullptr};
std::atomic<DeviceProcFn> gCallRemoveIOProc{nullptr};
std::atomic<DeviceProcFn> gCallStart{nullptr};
std::atomic<DeviceProcFn> gCallStop{nullptr};

const SNQAudioDeviceDispatch& layerFunctions() {
    static const SNQAudioDeviceDispatch table = [] {
        SNQAudioDeviceDispatch t{};
        SNQAudioDeviceGetPlatformDispatch(&t);
        return t;
    }();
    return table;
}

template <typename Fn> Fn callThrough(const std::atomic<Fn>& stub, Fn own) {
    const Fn fn = stub.load(std::memory_order_acquire);
    return fn != nullptr ? fn : own;
}

// Capture is switched off while the converter and ring are rebuilt, and stays off when the
// device's format could not be read or converted. The wrapper marks itself in gProducerBusy
// around its use of the ring, so the rebuild can wait until no copy into the old ring is under
// way (the mark and the flag are sequentially consistent: either the wrapper sees the flag
// cleared, or the rebuild sees the wrapper busy).
std::atomic<int> gCaptureEnabled{1};
std::atomic<int> gProducerBusy{0};
// Pauses under way (CaptureProducerPause), from any number of threads at once: the writer
// thread resets the ring while a player's thread may be rebuilding it.
std::atomic<int> gProducerPauses{0};

// Dropped blocks, recorded by the wrapper and logged off the real-time thread. Single producer
// (the device thread), single consumer (capture_log_dropped_blocks, under its mutex). A slot is
// written before gDropsRecorded publishes it; the consumer frees it by advancing gDropsLogged.
struct DroppedBlock {
    std::size_t freeBytes;
    std::size_t blockBytes;
};
constexpr std::size_t kDropSlots = 256;
std::array<DroppedBlock, kDropSlots> gDrops{};
std::atomic<std::uint64_t> gDropsRecorded{0};
std::atomic<std::uint64_t> gDropsLogged{0};
// Drops that found every slot taken: counted, and logged with the last block's sizes.
std::atomic<std::uint64_t> gDropsUnrecorded{0};
std::atomic<std::size_t> gLastDropFree{0};
std::atomic<std::size_t> gLastDropBlock{0};

void noteDroppedBlock(std::size_t freeBytes, std::size_t blockBytes) noexcept {
    const std::uint64_t n = gDropsRecorded.load(std::memory_order_relaxed);
    gLastDropFree.store(freeBytes, std::memory_order_relaxed);
    gLastDropBlock.store(blockBytes, std::memory_order_relaxed);
    if (n - gDropsLogged.load(std::memory_order_acquire) < kDropSlots) {
        gDrops[n % kDropSlots] = DroppedBlock{freeBytes, blockBytes};
        gDropsRecorded.store(n + 1, std::memory_order_release);
    } else {
        gDropsUnrecorded.fetch_add(1, std::memory_order_relaxed);
    }
}

// The device observer: registered and called on the main thread; gHasObserver lets the players'
// threads skip posting when nobody listens.
std::mutex gObserverMutex;
CaptureDeviceObserver gObserver; // guarded by gObserverMutex
std::atomic<bool> gHasObserver{false};

void postDeviceEvent(bool started) {
    if (!gHasObserver.load(std::memory_order_acquire))
        return;
    snq::postToMainThread([started] {
        std::function<void()> call;
        {
            std::lock_guard lock(gObserverMutex);
            call = started ? gObserver.audioDeviceStart : gObserver.audioDeviceStop;
        }
        if (call)
            call();
    });
}

bool isReadable(const AudioStreamBasicDescription& format) {
    return format.mFormatID == kAudioFormatLinearPCM && format.mSampleRate > 0 &&
           format.mBytesPerFrame > 0 && format.mChannelsPerFrame > 0 && format.mBitsPerChannel > 0;
}

gboolean logDroppedBlocksTimer(gpointer) {
    capture_log_dropped_blocks();
    return G_SOURCE_CONTINUE;
}

int installReplacements() {
#if SNQ_AUDIO_DISPATCHED
    static const SNQAudioDeviceDispatch replacements{capture_add_ioproc, capture_remove_ioproc,
                                                     capture_device_start, capture_device_stop};
    const SNQAudioDeviceDispatch& own = layerFunctions();
    gCallStart.store(own.start, std::memory_order_release);
    gCallStop.store(own.stop, std::memory_order_release);
    gCallAddIOProc.store(own.addIOProc, std::memory_order_release);
    gCallRemoveIOProc.store(own.removeIOProc, std::memory_order_release);
    SNQAudioDeviceSetDispatch(&replacements);
    return 0;
#else
    // All four or none: a failure takes the replacements added so far out of their chains
    // again, so the functions behave as if they had never been patched.
    std::array<PatchRequest, 4> patches{{
        {reinterpret_cast<void*>(&AudioDeviceStart),
         reinterpret_cast<const void*>(&capture_device_start), nullptr},
        {reinterpret_cast<void*>(&AudioDeviceStop),
         reinterpret_cast<const void*>(&capture_device_stop), nullptr},
        {reinterpret_cast<void*>(&AudioDeviceAddIOProc),
         reinterpret_cast<const void*>(&capture_add_ioproc), nullptr},
        {reinterpret_cast<void*>(&AudioDeviceRemoveIOProc),
         reinterpret_cast<const void*>(&capture_remove_ioproc), nullptr},
    }};
    static constexpr const char* kNames[4] = {"AudioDeviceStart", "AudioDeviceStop",
                                              "AudioDeviceAddIOProc", "AudioDeviceRemoveIOProc"};
    if (const int failed = patch_functions(patches.data(), patches.size()); failed >= 0) {
        snq::log::error("cannot patch %s", kNames[failed]);
        return 1;
    }
    gCallStart.store(reinterpret_cast<DeviceProcFn>(patches[0].callThroughStub),
                     std::memory_order_release);
    gCallStop.store(reinterpret_cast<DeviceProcFn>(patches[1].callThroughStub),
                    std::memory_order_release);
    gCallAddIOProc.store(reinterpret_cast<AddIOProcFn>(patches[2].callThroughStub),
                         std::memory_order_release);
    gCallRemoveIOProc.store(reinterpret_cast<DeviceProcFn>(patches[3].callThroughStub),
                            std::memory_order_release);
    return 0;
#endif
}

} // namespace

int capture_install_patches() {
    static std::mutex mutex;
    static std::optional<int> result;
    std::lock_guard lock(mutex);
    if (!result) {
        result = installReplacements();
        if (*result == 0)
            g_timeout_add_seconds(1, logDroppedBlocksTimer, nullptr);
    }
    return *result;
}

OSStatus capture_device_start(AudioDeviceID device, AudioDeviceIOProc) {
    gIsPlaying.store(1, std::memory_order_relaxed);
    postDeviceEvent(true);
    return callThrough(gCallStart, layerFunctions().start)(device, capture_ioproc);
}

OSStatus capture_device_stop(AudioDeviceID device, AudioDeviceIOProc) {
    gIsPlaying.store(0, std::memory_order_relaxed);
    postDeviceEvent(false);
    return callThrough(gCallStop, layerFunctions().stop)(device, capture_ioproc);
}

CaptureProducerPause::CaptureProducerPause() : previous_(-1) {
    gProducerPauses.fetch_add(1);
    while (gProducerBusy.load() != 0)
        std::this_thread::yield(); // at most one copy of one buffer away
}

CaptureProducerPause::~CaptureProducerPause() {
    if (previous_ >= 0)
        gCaptureEnabled.store(previous_);
    gProducerPauses.fetch_sub(1);
}

OSStatus capture_add_ioproc(AudioDeviceID device, AudioDeviceIOProc proc, void* clientData) {
    AudioStreamBasicDescription format{};
    capture_get_output_format(device, &format);

    {
        // Capture stays off unless the converter and ring for this format are ready.
        CaptureProducerPause pause;
        pause.restoreTo(false);
        if (!isReadable(format)) {
            snq::log::warning(
                "audio device %u has no readable output format: nothing is captured from it",
                device);
        } else if (const int status = capture_converter_rebuild(&format); status != 0) {
            snq::log::error("no converter for the output format of audio device %u (%d): nothing "
                            "is captured from it",
                            device, status);
        } else {
            pause.restoreTo(true);
        }
    }

    gClientIOProc.store(proc, std::memory_order_release);
    return callThrough(gCallAddIOProc, layerFunctions().addIOProc)(device, capture_ioproc,
                                                                   clientData);
}

OSStatus capture_remove_ioproc(AudioDeviceID device, AudioDeviceIOProc) {
    gClientIOProc.store(nullptr, std::memory_order_release);
    capture_writer_wake_all(); // let the writer drain what the ring still holds
    return callThrough(gCallRemoveIOProc, layerFunctions().removeIOProc)(device, capture_ioproc);
}

void capture_get_output_format(AudioDeviceID device, AudioStreamBasicDescription* outFormat) {
    if (outFormat == nullptr)
        return;
    std::uint32_t size = 0;
    SNQBoolean writable = 0;
    if (AudioDeviceGetPropertyInfo(device, 0, 0, kAudioDevicePropertyStreamConfiguration, &size,
                                   &writable) != 0 ||
        size == 0)
        return;
    // Word-aligned storage for the buffer list.
    std::vector<std::uint64_t> storage((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    if (AudioDeviceGetProperty(device, 0, 0, kAudioDevicePropertyStreamConfiguration, &size,
                               list) != 0)
        return;
    // Count only the buffers that fit in what the device wrote.
    const std::size_t header = offsetof(AudioBufferList, mBuffers);
    const std::size_t fitting = size < header ? 0 : (size - header) / sizeof(AudioBuffer);
    std::uint32_t channels = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(list->mNumberBuffers, fitting); ++i)
        channels += list->mBuffers[i].mNumberChannels;
    if (channels == 0)
        return;
    AudioStreamBasicDescription format{};
    std::uint32_t formatSize = sizeof format;
    if (AudioDeviceGetProperty(device, 0, 0, kAudioDevicePropertyStreamFormat, &formatSize,
                               &format) == 0)
        *outFormat = format;
}

OSStatus capture_ioproc(AudioDeviceID device, const AudioTimeStamp* now,
                        const AudioBufferList* inputData, const AudioTimeStamp* inputTime,
                        AudioBufferList* outputData, const AudioTimeStamp* outputTime,
                        void* clientData) noexcept {
    OSStatus status = kAudioHardwareNoError;
    if (const AudioDeviceIOProc client = gClientIOProc.load(std::memory_order_acquire))
        status = client(device, now, inputData, inputTime, outputData, outputTime, clientData);
    if (outputData == nullptr || outputData->mNumberBuffers == 0)
        return status;
    AudioBuffer& first = outputData->mBuffers[0]; // only the first buffer is captured

    if (gIsRecording.load(std::memory_order_relaxed) != 0 &&
        gIsPaused.load(std::memory_order_relaxed) == 0 &&
        gWriterError.load(std::memory_order_relaxed) == 0) {
        gProducerBusy.store(1); // one producer, as the ring itself requires
        if (gCaptureEnabled.load() != 0 && gProducerPauses.load() == 0) {
            const std::size_t length = first.mData != nullptr ? first.mDataByteSize : 0;
            std::byte* where = nullptr;
            const std::size_t free = capture_ring_writable(&gCaptureRing, &where);
            if (free <= kWriterWakeThreshold)
                capture_writer_wake_all();
            if (free > length) {
                std::memcpy(where, first.mData, length);
                capture_ring_produce(&gCaptureRing, length);
                if (outputTime != nullptr)
                    capture_timeline_note(*outputTime, static_cast<std::uint32_t>(length));
            } else {
                noteDroppedBlock(free, length);
            }
        }
        gProducerBusy.store(0, std::memory_order_release);
    }

    // After the copy: mute silences the speakers, not the recording.
    if (gIsMute.load(std::memory_order_relaxed) != 0 && first.mData != nullptr)
        std::memset(first.mData, 0, first.mDataByteSize);
    return status;
}

bool capture_is_enabled() {
    return gCaptureEnabled.load() != 0;
}

void capture_set_device_observer(CaptureDeviceObserver observer) {
    std::lock_guard lock(gObserverMutex);
    gObserver = std::move(observer);
    gHasObserver.store(gObserver.audioDeviceStart || gObserver.audioDeviceStop,
                       std::memory_order_release);
}

void capture_clear_device_observer() {
    capture_set_device_observer({});
}

std::size_t capture_log_dropped_blocks() {
    static std::mutex consumer;
    std::lock_guard lock(consumer);
    std::size_t logged = 0;
    const std::uint64_t recorded = gDropsRecorded.load(std::memory_order_acquire);
    for (std::uint64_t n = gDropsLogged.load(std::memory_order_relaxed); n < recorded;
         ++n, ++logged) {
        const DroppedBlock block = gDrops[n % kDropSlots];
        gDropsLogged.store(n + 1, std::memory_order_release);
        snq::log::warning("buffer overflow: %ld / %ld / %ld", long(block.freeBytes),
                          long(block.blockBytes), long(kCaptureRingCapacity));
    }
    const std::uint64_t unrecorded = gDropsUnrecorded.exchange(0, std::memory_order_relaxed);
    for (std::uint64_t k = 0; k < unrecorded; ++k, ++logged)
        snq::log::warning(
            "buffer overflow: %ld / %ld / %ld", long(gLastDropFree.load(std::memory_order_relaxed)),
            long(gLastDropBlock.load(std::memory_order_relaxed)), long(kCaptureRingCapacity));
    return logged;
}
