// SPDX-License-Identifier: GPL-3.0-or-later
// One output device: the IOProcs registered on it, which of them run, and the backend that plays
// what they render. Control calls come from any thread and are serialised by a mutex; the
// backend's thread runs the cycles without taking it.
#pragma once

#include "platform/audio/AudioBackend.h"
#include "platform/audio/AudioDeviceTesting.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace snq::audio {

class AudioOutputDevice final : private AudioRenderer {
  public:
    static constexpr std::size_t kMaxIOProcs = 16;

    explicit AudioOutputDevice(std::unique_ptr<AudioBackend> backend);
    ~AudioOutputDevice();
    AudioOutputDevice(const AudioOutputDevice&) = delete;
    AudioOutputDevice& operator=(const AudioOutputDevice&) = delete;

    // Registering a proc that is already registered only gives it the new client data.
    OSStatus addIOProc(AudioDeviceIOProc proc, void* clientData);
    OSStatus removeIOProc(AudioDeviceIOProc proc);
    // A null proc starts (stops) the device itself, whether or not any proc runs.
    OSStatus start(AudioDeviceIOProc proc);
    OSStatus stop(AudioDeviceIOProc proc);

    OSStatus getPropertyInfo(std::uint32_t channel, bool isInput, AudioDevicePropertyID property,
                             std::uint32_t* outSize, SNQBoolean* outWritable);
    OSStatus getProperty(std::uint32_t channel, bool isInput, AudioDevicePropertyID property,
                         std::uint32_t* ioSize, void* outData);

    void setMonitor(SNQAudioOutputMonitor monitor, void* context);
    const char* backendName();
    // Only while no proc is registered and the device is stopped.
    OSStatus replaceBackend(std::unique_ptr<AudioBackend> backend);

  private:
    struct Slot {
        AudioDeviceIOProc proc = nullptr;
        void* clientData = nullptr;
        bool running = false;
    };
    // What a cycle needs to know, published as a whole (see publish()).
    struct Table {
        std::array<Slot, kMaxIOProcs> slots{};
        std::size_t count = 0;
        bool deviceStarted = false; // started with a null proc
        SNQAudioOutputMonitor monitor = nullptr;
        void* monitorContext = nullptr;
    };

    void render(void* buffer, std::uint32_t frames,
                const AudioTimeStamp& outputTime) noexcept override;

    // Control side, with mutex_ held: the table not in use, as a copy of the one in use.
    Table& editable(std::unique_lock<std::mutex>& lock);
    // Control side: makes the edited table the one in use.
    void publish(std::unique_lock<std::mutex>& lock);
    // Control side, with mutex_ released: returns once no cycle that began before the last
    // publish() still runs, so a stopped or removed proc is not called any more.
    void waitForCycleEnd() noexcept;
    // Starts or stops the backend to match the table in use; false if it had to start and could
    // not. Unlocks while the backend starts or stops.
    bool reconcile(std::unique_lock<std::mutex>& lock);
    static bool anyRunning(const Table& table) noexcept;

    std::mutex mutex_; // guards the control state below (not the atomics)
    std::condition_variable transitionDone_;
    std::unique_ptr<AudioBackend> backend_;
    bool backendRunning_ = false;
    bool transitioning_ = false; // a thread starts or stops the backend with mutex_ released
    // Two tables: the control side edits the one not in use and publishes it by switching
    // active_. A cycle copies the table in use at its start, counting itself in readers_ while
    // it copies, so an editor never overwrites a table being copied. cycle_ is odd while a cycle
    // runs.
    std::array<Table, 2> tables_{};
    std::atomic<int> active_{0};
    std::array<std::atomic<int>, 2> readers_{};
    std::atomic<std::uint32_t> cycle_{0};
    std::vector<unsigned char> mixBuffer_; // render thread only while running; sized while stopped
};

} // namespace snq::audio
