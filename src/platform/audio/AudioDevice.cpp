// SPDX-License-Identifier: GPL-3.0-or-later
// The exported C functions of libsnqaudio. On x86-64 the four IOProc functions must stay plain
// functions with ordinary prologues: the capture engine patches their first bytes in place. This
// file is built with frame pointers and without sibling calls (see capture-device.cmake), so each
// of them begins with push %rbp; mov %rsp,%rbp and calls its implementation.
#include "platform/audio/AudioDevice.h"

#include "platform/core/Log.h"
#include "platform/audio/AudioDeviceTesting.h"
#include "platform/audio/AudioOutputDevice.h"
#include "platform/audio/NullAudioBackend.h"
#include "platform/audio/PortAudioBackend.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string_view>

using snq::audio::AudioBackend;
using snq::audio::AudioOutputDevice;
using snq::audio::NullAudioBackend;
using snq::audio::PortAudioBackend;

namespace {

// "auto" tries PortAudio and falls back to the null device, saying so once.
std::unique_ptr<AudioBackend> openBackend(std::string_view choice) {
    if (choice == "null")
        return std::make_unique<NullAudioBackend>();
    // May be null. The caller decides what that means: backendFromEnvironment() warns and falls
    // back, SNQAudioSelectBackend() reports an error.
    if (choice == "portaudio")
        return PortAudioBackend::open();
    if (choice != "auto")
        return nullptr;
    if (auto backend = PortAudioBackend::open())
        return backend;
    snq::log::info("no sound output device opens: playing to the null audio device");
    return std::make_unique<NullAudioBackend>();
}

std::unique_ptr<AudioBackend> backendFromEnvironment() {
    // An empty variable counts as unset and means "auto".
    const char* env = std::getenv("SNQ_AUDIO_OUTPUT");
    std::string_view choice = env != nullptr && *env != '\0' ? env : "auto";
    if (choice != "auto" && choice != "null" && choice != "portaudio") {
        // `env` cannot be null here, since a null one has already become "auto" and passed the
        // check.
        snq::log::warning("SNQ_AUDIO_OUTPUT=%s is not auto, portaudio or null: using auto", env);
        choice = "auto";
    }
    // Only "portaudio" can yield null at this point: unknown names were replaced above, and "auto"
    // ends in the null device by itself. That is why the warning below can name the setting
    // outright.
    if (auto backend = openBackend(choice))
        return backend;
    snq::log::warning(
        "SNQ_AUDIO_OUTPUT=portaudio: no output device opens, playing to the null audio device");
    return std::make_unique<NullAudioBackend>();
}

// Made on first use, stopped and destroyed at exit.
AudioOutputDevice& defaultDevice() {
    // The first caller, even one that only asks for a property, opens the backend and fixes the
    // choice; later changes to the environment variable have no effect. Initialisation of a local
    // static is thread-safe, so concurrent first calls share one device.
    static AudioOutputDevice device(backendFromEnvironment());
    return device;
}

AudioOutputDevice* lookup(AudioDeviceID device) {
    // The ID is checked first, so a call with a wrong one, such as kAudioDeviceUnknown (0), fails
    // without opening a sound output.
    return device == kSNQDefaultOutputDevice ? &defaultDevice() : nullptr;
}

// Kept out of line so that the exported function stays a prologue and a call instead of absorbing
// this body. Adding a proc that is already registered replaces its clientData and keeps its
// running state.
__attribute__((noinline)) OSStatus ownAddIOProc(AudioDeviceID device, AudioDeviceIOProc proc,
                                                void* clientData) {
    AudioOutputDevice* d = lookup(device);
    return d != nullptr ? d->addIOProc(proc, clientData) : kAudioHardwareBadDeviceError;
}

// Called from outside an IOProc, this returns only after a cycle in progress has ended, so the
// caller may then free the proc's clientData. From inside an IOProc it does not wait, and the
// current cycle may still call the proc.
__attribute__((noinline)) OSStatus ownRemoveIOProc(AudioDeviceID device, AudioDeviceIOProc proc) {
    AudioOutputDevice* d = lookup(device);
    return d != nullptr ? d->removeIOProc(proc) : kAudioHardwareBadDeviceError;
}

// The proc must have been added before. A null proc starts the device itself, which then runs
// cycles even without procs. If the backend does not start, the proc is left stopped and an error
// is returned.
__attribute__((noinline)) OSStatus ownStart(AudioDeviceID device, AudioDeviceIOProc proc) {
    AudioOutputDevice* d = lookup(device);
    return d != nullptr ? d->start(proc) : kAudioHardwareBadDeviceError;
}

// A null proc withdraws only the device's own start. The backend stops once neither that nor any
// proc keeps it running.
__attribute__((noinline)) OSStatus ownStop(AudioDeviceID device, AudioDeviceIOProc proc) {
    AudioOutputDevice* d = lookup(device);
    return d != nullptr ? d->stop(proc) : kAudioHardwareBadDeviceError;
}

// The order must match the struct's fields: removeIOProc, start and stop have the same signature,
// so swapping them would still compile.
constexpr SNQAudioDeviceDispatch kOwnDispatch{ownAddIOProc, ownRemoveIOProc, ownStart, ownStop};

// Written by whoever installs a table (start-up), read by every call of the four functions.
std::atomic<const SNQAudioDeviceDispatch*> gDispatch{&kOwnDispatch};

} // namespace

extern "C" {

// Answers without touching the device, so no backend is opened yet.
OSStatus AudioHardwareGetDefaultOutputDevice(AudioDeviceID* outDevice) {
    if (outDevice == nullptr)
        return kAudioHardwareIllegalOperationError;
    *outDevice = kSNQDefaultOutputDevice;
    return kAudioHardwareNoError;
}

#if SNQ_AUDIO_DISPATCHED

OSStatus AudioDeviceAddIOProc(AudioDeviceID device, AudioDeviceIOProc proc, void* clientData) {
    // The acquire load pairs with the release store in SNQAudioDeviceSetDispatch(), so a thread
    // that sees a new table also sees its contents. The pointer is read anew on each call: a swap
    // affects the next call, while one under way finishes in the old table's function.
    return gDispatch.load(std::memory_order_acquire)->addIOProc(device, proc, clientData);
}
OSStatus AudioDeviceRemoveIOProc(AudioDeviceID device, AudioDeviceIOProc proc) {
    return gDispatch.load(std::memory_order_acquire)->removeIOProc(device, proc);
}
OSStatus AudioDeviceStart(AudioDeviceID device, AudioDeviceIOProc proc) {
    return gDispatch.load(std::memory_order_acquire)->start(device, proc);
}
OSStatus AudioDeviceStop(AudioDeviceID device, AudioDeviceIOProc proc) {
    return gDispatch.load(std::memory_order_acquire)->stop(device, proc);
}

#else

// Not inlined into each other or folded together, so each keeps a body of its own to patch.
__attribute__((noinline)) OSStatus AudioDeviceAddIOProc(AudioDeviceID device,
                                                        AudioDeviceIOProc proc, void* clientData) {
    // This build never reads gDispatch, which is why installing a table changes nothing here.
    return ownAddIOProc(device, proc, clientData);
}
__attribute__((noinline)) OSStatus AudioDeviceRemoveIOProc(AudioDeviceID device,
                                                           AudioDeviceIOProc proc) {
    return ownRemoveIOProc(device, proc);
}
__attribute__((noinline)) OSStatus AudioDeviceStart(AudioDeviceID device, AudioDeviceIOProc proc) {
    return ownStart(device, proc);
}
__attribute__((noinline)) OSStatus AudioDeviceStop(AudioDeviceID device, AudioDeviceIOProc proc) {
    return ownStop(device, proc);
}

#endif

// Property calls go straight to the device in both builds and are not routed through the dispatch
// table. Any nonzero isInput counts as true.
OSStatus AudioDeviceGetPropertyInfo(AudioDeviceID device, uint32_t channel, SNQBoolean isInput,
                                    AudioDevicePropertyID property, uint32_t* outSize,
                                    SNQBoolean* outWritable) {
    AudioOutputDevice* d = lookup(device);
    return d != nullptr ? d->getPropertyInfo(channel, isInput != 0, property, outSize, outWritable)
                        : kAudioHardwareBadDeviceError;
}

// *ioSize is the capacity on entry and the size written on success. The output stream
// configuration takes 8 + 16 = 24 bytes on a 64-bit build; with *ioSize at 16 the call fails with
// kAudioHardwareBadPropertySizeError and leaves *ioSize alone.
OSStatus AudioDeviceGetProperty(AudioDeviceID device, uint32_t channel, SNQBoolean isInput,
                                AudioDevicePropertyID property, uint32_t* ioSize, void* outData) {
    AudioOutputDevice* d = lookup(device);
    return d != nullptr ? d->getProperty(channel, isInput != 0, property, ioSize, outData)
                        : kAudioHardwareBadDeviceError;
}

void SNQAudioDeviceGetPlatformDispatch(SNQAudioDeviceDispatch* outTable) {
    // Copies the layer's own table even while another is installed. A replacement must reach the
    // original through this copy, as calling the exported function would lead back to itself.
    if (outTable != nullptr)
        *outTable = kOwnDispatch;
}

void SNQAudioDeviceSetDispatch(const SNQAudioDeviceDispatch* table) {
    // Only the pointer is kept, so the caller's table must be filled in before this call and stay
    // unchanged while in use.
    gDispatch.store(table != nullptr ? table : &kOwnDispatch, std::memory_order_release);
}

const char* SNQAudioBackendName(void) {
    return defaultDevice().backendName();
}

OSStatus SNQAudioSelectBackend(const char* name) {
    // A null name is refused like any unknown one.
    std::string_view choice = name != nullptr ? name : "";
    if (choice != "auto" && choice != "null" && choice != "portaudio")
        return kAudioHardwareUnspecifiedError;
    // The new backend is opened before the old one is given up, so a failed open leaves the device
    // as it was. If replaceBackend() then refuses, the new backend is destroyed and the old one
    // stays.
    auto backend = openBackend(choice);
    if (backend == nullptr)
        return kAudioHardwareBadDeviceError;
    return defaultDevice().replaceBackend(std::move(backend));
}

void SNQAudioGetDefaultNullDeviceConfig(SNQNullDeviceConfig* outConfig) {
    if (outConfig != nullptr)
        *outConfig = NullAudioBackend::defaultConfig();
}

OSStatus SNQAudioConfigureNullDevice(const SNQNullDeviceConfig* config) {
    // The configuration is handed over without any check of its values.
    return defaultDevice().replaceBackend(std::make_unique<NullAudioBackend>(
        config != nullptr ? *config : NullAudioBackend::defaultConfig()));
}

void SNQAudioSetOutputMonitor(SNQAudioOutputMonitor monitor, void* context) {
    // Callback and context are published together in one table, so no cycle pairs a new monitor
    // with an old context.
    defaultDevice().setMonitor(monitor, context);
}

} // extern "C"
