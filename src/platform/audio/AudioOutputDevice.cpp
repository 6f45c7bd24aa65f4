// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/audio/AudioOutputDevice.h"

#include <cstddef>
#include <cstring>
#include <ctime>
#include <thread>

namespace snq::audio {
namespace {

// Set on a backend's render thread for the length of a cycle: control calls made from inside an
// IOProc must neither wait for the cycle they run in nor start or stop the backend running them.
thread_local bool tInCycle = false;

std::uint64_t monotonicNanos() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000u + std::uint64_t(now.tv_nsec);
}

constexpr std::uint32_t kBufferListHeader = offsetof(AudioBufferList, mBuffers);

} // namespace

AudioOutputDevice::AudioOutputDevice(std::unique_ptr<AudioBackend> backend)
    : backend_(std::move(backend)) {}

AudioOutputDevice::~AudioOutputDevice() {
    std::unique_lock lock(mutex_);
    transitionDone_.wait(lock, [this] { return !transitioning_; });
    const bool running = backendRunning_;
    backendRunning_ = false;
    lock.unlock(); // an IOProc of the last cycle may still ask for a property
    if (running)
        backend_->stop();
}

bool AudioOutputDevice::anyRunning(const Table& table) noexcept {
    if (table.deviceStarted)
        return true;
    for (std::size_t i = 0; i < table.count; ++i)
        if (table.slots[i].running)
            return true;
    return false;
}

AudioOutputDevice::Table& AudioOutputDevice::editable(std::unique_lock<std::mutex>&) {
    const int inUse = active_.load();
    const int spare = 1 - inUse;
    // A cycle that read active_ before the last publish() may still be copying the spare table.
    // The copy is short and never blocks, so waiting for it with the mutex held is safe.
    while (readers_[spare].load() != 0)
        std::this_thread::yield();
    tables_[spare] = tables_[inUse];
    return tables_[spare];
}

void AudioOutputDevice::publish(std::unique_lock<std::mutex>&) {
    active_.store(1 - active_.load());
}

void AudioOutputDevice::waitForCycleEnd() noexcept {
    if (tInCycle)
        return;
    const std::uint32_t seen = cycle_.load();
    if (seen % 2 == 1)
        cycle_.wait(seen);
}

bool AudioOutputDevice::reconcile(std::unique_lock<std::mutex>& lock) {
    if (tInCycle)
        return true; // the next call from outside the cycle settles the backend
    for (;;) {
        transitionDone_.wait(lock, [this] { return !transitioning_; });
        const bool wanted = anyRunning(tables_[active_.load()]);
        if (wanted == backendRunning_)
            return true;
        transitioning_ = true;
        bool started = false;
        if (wanted) {
            const std::size_t bytes =
                std::size_t(backend_->bufferFrames()) * backend_->format().mBytesPerFrame;
            mixBuffer_.assign(bytes, 0);
            lock.unlock();
            started = backend_->start(*this);
            lock.lock();
            backendRunning_ = started;
        } else {
            backendRunning_ = false;
            lock.unlock();
            backend_->stop();
            lock.lock();
        }
        transitioning_ = false;
        transitionDone_.notify_all();
        if (wanted && !started)
            return false;
    }
}

OSStatus AudioOutputDevice::addIOProc(AudioDeviceIOProc proc, void* clientData) {
    if (proc == nullptr)
        return kAudioHardwareIllegalOperationError;
    std::unique_lock lock(mutex_);
    Table& table = editable(lock);
    for (std::size_t i = 0; i < table.count; ++i) {
        if (table.slots[i].proc == proc) {
            table.slots[i].clientData = clientData;
            publish(lock);
            return kAudioHardwareNoError;
        }
    }
    if (table.count == kMaxIOProcs)
        return kAudioHardwareIllegalOperationError;
    table.slots[table.count++] = Slot{proc, clientData, false};
    publish(lock);
    return kAudioHardwareNoError;
}

OSStatus AudioOutputDevice::removeIOProc(AudioDeviceIOProc proc) {
    std::unique_lock lock(mutex_);
    Table& table = editable(lock);
    std::size_t i = 0;
    while (i < table.count && table.slots[i].proc != proc)
        ++i;
    if (proc == nullptr || i == table.count)
        return kAudioHardwareIllegalOperationError;
    for (; i + 1 < table.count; ++i)
        table.slots[i] = table.slots[i + 1];
    table.slots[--table.count] = Slot{};
    publish(lock);
    reconcile(lock);
    lock.unlock();
    waitForCycleEnd();
    return kAudioHardwareNoError;
}

OSStatus AudioOutputDevice::start(AudioDeviceIOProc proc) {
    std::unique_lock lock(mutex_);
    Table& table = editable(lock);
    Slot* slot = nullptr;
    if (proc == nullptr) {
        table.deviceStarted = true;
    } else {
        for (std::size_t i = 0; i < table.count && slot == nullptr; ++i)
            if (table.slots[i].proc == proc)
                slot = &table.slots[i];
        if (slot == nullptr)
            return kAudioHardwareIllegalOperationError;
        slot->running = true;
    }
    publish(lock);
    if (reconcile(lock))
        return kAudioHardwareNoError;
    // The backend would not run: leave the proc (or the device) stopped, as before the call.
    Table& undo = editable(lock);
    if (proc == nullptr) {
        undo.deviceStarted = false;
    } else {
        for (std::size_t i = 0; i < undo.count; ++i)
            if (undo.slots[i].proc == proc)
                undo.slots[i].running = false;
    }
    publish(lock);
    return kAudioHardwareUnspecifiedError;
}

OSStatus AudioOutputDevice::stop(AudioDeviceIOProc proc) {
    std::unique_lock lock(mutex_);
    Table& table = editable(lock);
    if (proc == nullptr) {
        table.deviceStarted = false;
    } else {
        std::size_t i = 0;
        while (i < table.count && table.slots[i].proc != proc)
            ++i;
        if (i == table.count)
            return kAudioHardwareIllegalOperationError;
        table.slots[i].running = false;
    }
    publish(lock);
    reconcile(lock);
    lock.unlock();
    waitForCycleEnd();
    return kAudioHardwareNoError;
}

OSStatus AudioOutputDevice::getPropertyInfo(std::uint32_t channel, bool isInput,
                                            AudioDevicePropertyID property, std::uint32_t* outSize,
                                            SNQBoolean* outWritable) {
    std::uint32_t size = 0;
    std::lock_guard lock(mutex_);
    const AudioStreamBasicDescription& format = backend_->format();
    if (channel > format.mChannelsPerFrame)
        return kAudioHardwareIllegalOperationError;
    switch (property) {
    case kAudioDevicePropertyStreamConfiguration:
        size = kBufferListHeader + (isInput ? 0 : std::uint32_t(sizeof(AudioBuffer)));
        break;
    case kAudioDevicePropertyStreamFormat:
        if (isInput) // an output-only device has no input stream
            return kAudioHardwareUnknownPropertyError;
        size = sizeof(AudioStreamBasicDescription);
        break;
    case kAudioDevicePropertyDeviceIsRunning:
    case kAudioDevicePropertyBufferFrameSize:
        size = sizeof(std::uint32_t);
        break;
    default:
        return kAudioHardwareUnknownPropertyError;
    }
    if (outSize != nullptr)
        *outSize = size;
    if (outWritable != nullptr)
        *outWritable = 0;
    return kAudioHardwareNoError;
}

OSStatus AudioOutputDevice::getProperty(std::uint32_t channel, bool isInput,
                                        AudioDevicePropertyID property, std::uint32_t* ioSize,
                                        void* outData) {
    std::uint32_t needed = 0;
    if (OSStatus status = getPropertyInfo(channel, isInput, property, &needed, nullptr);
        status != 0)
        return status;
    if (ioSize == nullptr || outData == nullptr || *ioSize < needed)
        return kAudioHardwareBadPropertySizeError;
    std::lock_guard lock(mutex_);
    const AudioStreamBasicDescription& format = backend_->format();
    switch (property) {
    case kAudioDevicePropertyStreamConfiguration: {
        auto* list = static_cast<AudioBufferList*>(outData);
        list->mNumberBuffers = isInput ? 0 : 1;
        if (!isInput) {
            list->mBuffers[0].mNumberChannels = format.mChannelsPerFrame;
            list->mBuffers[0].mDataByteSize = backend_->bufferFrames() * format.mBytesPerFrame;
            list->mBuffers[0].mData = nullptr;
        }
        break;
    }
    case kAudioDevicePropertyStreamFormat:
        std::memcpy(outData, &format, sizeof format);
        break;
    case kAudioDevicePropertyDeviceIsRunning: {
        const std::uint32_t running = backendRunning_ ? 1 : 0;
        std::memcpy(outData, &running, sizeof running);
        break;
    }
    case kAudioDevicePropertyBufferFrameSize: {
        const std::uint32_t frames = backend_->bufferFrames();
        std::memcpy(outData, &frames, sizeof frames);
        break;
    }
    default:
        break;
    }
    *ioSize = needed;
    return kAudioHardwareNoError;
}

void AudioOutputDevice::setMonitor(SNQAudioOutputMonitor monitor, void* context) {
    std::unique_lock lock(mutex_);
    Table& table = editable(lock);
    table.monitor = monitor;
    table.monitorContext = context;
    publish(lock);
    lock.unlock();
    waitForCycleEnd();
}

const char* AudioOutputDevice::backendName() {
    std::lock_guard lock(mutex_);
    return backend_->name();
}

OSStatus AudioOutputDevice::replaceBackend(std::unique_ptr<AudioBackend> backend) {
    std::unique_lock lock(mutex_);
    transitionDone_.wait(lock, [this] { return !transitioning_; });
    const Table& table = tables_[active_.load()];
    if (backendRunning_ || table.count != 0 || table.deviceStarted)
        return kAudioHardwareIllegalOperationError;
    backend_ = std::move(backend);
    return kAudioHardwareNoError;
}

void AudioOutputDevice::render(void* buffer, std::uint32_t frames,
                               const AudioTimeStamp& outputTime) noexcept {
    tInCycle = true;
    cycle_.fetch_add(1); // odd: a cycle runs

    // Copy the table in use, announcing the copy so no editor overwrites it meanwhile; if the
    // table was switched before the announcement was seen, take the new one.
    Table table;
    for (;;) {
        const int index = active_.load();
        readers_[index].fetch_add(1);
        if (active_.load() == index) {
            table = tables_[index];
            readers_[index].fetch_sub(1);
            break;
        }
        readers_[index].fetch_sub(1);
    }

    // The backend's format cannot change while it runs (replaceBackend refuses), so reading it
    // here without the mutex is safe.
    const AudioStreamBasicDescription& format = backend_->format();
    const std::uint32_t bytes = frames * format.mBytesPerFrame;
    AudioTimeStamp now = outputTime;
    now.mHostTime = monotonicNanos();
    const AudioTimeStamp noInputTime{};
    AudioBufferList noInput{};
    noInput.mNumberBuffers = 0;

    if (bytes != 0) // a device without channels has no buffer at all
        std::memset(buffer, 0, bytes);
    std::size_t running = 0;
    for (std::size_t i = 0; i < table.count; ++i)
        running += table.slots[i].running ? 1 : 0;
    // The backends ask for buffers of bufferFrames() frames, which the mix buffer holds; should
    // one ever ask for more, the procs take turns on the device buffer instead of mixing.
    const bool mixing = running > 1 && bytes <= mixBuffer_.size();

    const bool mixFloat =
        (format.mFormatFlags & kAudioFormatFlagIsFloat) && format.mBitsPerChannel == 32;
    for (std::size_t i = 0; i < table.count; ++i) {
        const Slot& slot = table.slots[i];
        if (!slot.running)
            continue;
        // With one proc it renders straight into the device buffer; with several, each renders
        // into the mix buffer and float samples are summed (other formats: the last one wins).
        void* target = mixing ? static_cast<void*>(mixBuffer_.data()) : buffer;
        if (mixing && bytes != 0)
            std::memset(target, 0, bytes);
        AudioBufferList output{};
        output.mNumberBuffers = 1;
        output.mBuffers[0] = AudioBuffer{format.mChannelsPerFrame, bytes, target};
        slot.proc(kSNQDefaultOutputDevice, &now, &noInput, &noInputTime, &output, &outputTime,
                  slot.clientData);
        if (mixing) {
            if (mixFloat) {
                auto* out = static_cast<float*>(buffer);
                const auto* in = reinterpret_cast<const float*>(mixBuffer_.data());
                for (std::size_t k = 0; k < bytes / sizeof(float); ++k)
                    out[k] += in[k];
            } else if (bytes != 0) {
                std::memcpy(buffer, mixBuffer_.data(), bytes);
            }
        }
    }

    if (table.monitor != nullptr) {
        AudioBufferList output{};
        output.mNumberBuffers = 1;
        output.mBuffers[0] = AudioBuffer{format.mChannelsPerFrame, bytes, buffer};
        table.monitor(&output, &outputTime, table.monitorContext);
    }

    cycle_.fetch_add(1); // even: no cycle runs
    cycle_.notify_all();
    tInCycle = false;
}

} // namespace snq::audio
