/* SPDX-License-Identifier: GPL-3.0-or-later */
/* Test hooks of the audio device layer: choose and inspect the default device's backend, give the
 * null device another format or pace, and watch what the device sends to the speakers. Not for
 * the program's own use. */
#ifndef SNQ_AUDIO_DEVICE_TESTING_H
#define SNQ_AUDIO_DEVICE_TESTING_H

#include "platform/audio/AudioDevice.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "null" or "portaudio": the backend of the default output device (chosen on first use). */
const char* SNQAudioBackendName(void);

/* Gives the default device a new backend: "auto", "portaudio" or "null". Fails with
 * kAudioHardwareIllegalOperationError while an IOProc is registered or the device runs, with
 * kAudioHardwareBadDeviceError when "portaudio" opens no device, kAudioHardwareUnspecifiedError
 * for an unknown name. */
OSStatus SNQAudioSelectBackend(const char* name);

typedef struct SNQNullDeviceConfig {
    AudioStreamBasicDescription format; /* linear PCM, interleaved; 0 channels is allowed */
    uint32_t bufferFrames;              /* frames per cycle */
    double speed;                       /* 1.0 = real time; 4.0 runs cycles four times as often */
} SNQNullDeviceConfig;

/* The null device's standard configuration: float32 stereo at 44,100 Hz, 4,096 frames
 * (the period of every backend), real time. */
void SNQAudioGetDefaultNullDeviceConfig(SNQNullDeviceConfig* outConfig);

/* Gives the default device a null backend with this configuration (null: the standard one).
 * Same restrictions as SNQAudioSelectBackend. */
OSStatus SNQAudioConfigureNullDevice(const SNQNullDeviceConfig* config);

/* Called on the device thread at the end of every cycle with the buffers as they go to the
 * speakers, after every IOProc has run. Null removes it; once this returns, a removed monitor is
 * no longer called (unless this is called from inside a cycle). */
typedef void (*SNQAudioOutputMonitor)(const AudioBufferList* output,
                                      const AudioTimeStamp* outputTime, void* context);
void SNQAudioSetOutputMonitor(SNQAudioOutputMonitor monitor, void* context);

#ifdef __cplusplus
}
#endif

#endif /* SNQ_AUDIO_DEVICE_TESTING_H */
