/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The audio device layer (libsnqaudio): a small C interface through which every player in the
 * process reaches the sound output. Players register an output callback (IOProc) on a device and
 * start it; the device calls the IOProc on its real-time thread for every buffer it needs.
 * Devices run float32 stereo interleaved at 44,100 Hz whenever the backend accepts it.
 * Backends: PortAudio and "null" (clocked in real time, sound discarded); SNQ_AUDIO_OUTPUT =
 * auto | portaudio | null chooses, auto falling back to null when no device opens. */
#ifndef SNQ_AUDIO_DEVICE_H
#define SNQ_AUDIO_DEVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t OSStatus;
typedef uint32_t AudioDeviceID;
typedef uint32_t AudioDevicePropertyID;
typedef uint8_t SNQBoolean;

#define SNQ_FOURCC(a, b, c, d) \
    ((uint32_t)(a) << 24 | (uint32_t)(b) << 16 | (uint32_t)(c) << 8 | (uint32_t)(d))

enum {
    kAudioHardwareNoError = 0,
    kAudioHardwareUnspecifiedError = SNQ_FOURCC('w', 'h', 'a', 't'),
    kAudioHardwareBadDeviceError = SNQ_FOURCC('!', 'd', 'e', 'v'),
    kAudioHardwareUnknownPropertyError = SNQ_FOURCC('w', 'h', 'o', '?'),
    kAudioHardwareBadPropertySizeError = SNQ_FOURCC('!', 's', 'i', 'z'),
    kAudioHardwareIllegalOperationError = SNQ_FOURCC('n', 'o', 'p', 'e'),
    kAudioDeviceUnsupportedFormatError = SNQ_FOURCC('!', 'd', 'a', 't')
};

enum {
    kAudioDeviceUnknown = 0,
    /* Output stream configuration: an AudioBufferList describing the device's output buffers
     * (mData null). Output stream format: an AudioStreamBasicDescription. */
    kAudioDevicePropertyStreamConfiguration = SNQ_FOURCC('s', 'l', 'a', 'y'),
    kAudioDevicePropertyStreamFormat = SNQ_FOURCC('s', 'f', 'm', 't'),
    kAudioDevicePropertyDeviceIsRunning = SNQ_FOURCC('g', 'o', 'i', 'n'),
    kAudioDevicePropertyBufferFrameSize = SNQ_FOURCC('f', 's', 'i', 'z')
};

enum { kAudioFormatLinearPCM = SNQ_FOURCC('l', 'p', 'c', 'm') };

enum {
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsBigEndian = 1u << 1,
    kAudioFormatFlagIsSignedInteger = 1u << 2,
    kAudioFormatFlagIsPacked = 1u << 3,
    kAudioFormatFlagIsNonInterleaved = 1u << 5
};

typedef struct AudioTimeStamp {
    double mSampleTime;
    uint64_t mHostTime;
    double mRateScalar;
    uint64_t mWordClockTime;
    uint32_t mFlags;
    uint32_t mReserved;
} AudioTimeStamp;

typedef struct AudioBuffer {
    uint32_t mNumberChannels;
    uint32_t mDataByteSize;
    void* mData;
} AudioBuffer;

typedef struct AudioBufferList {
    uint32_t mNumberBuffers;
    AudioBuffer mBuffers[1]; /* mNumberBuffers entries */
} AudioBufferList;

/* 40 bytes. */
typedef struct AudioStreamBasicDescription {
    double mSampleRate;
    uint32_t mFormatID;
    uint32_t mFormatFlags;
    uint32_t mBytesPerPacket;
    uint32_t mFramesPerPacket;
    uint32_t mBytesPerFrame;
    uint32_t mChannelsPerFrame;
    uint32_t mBitsPerChannel;
    uint32_t mReserved;
} AudioStreamBasicDescription;

typedef OSStatus (*AudioDeviceIOProc)(AudioDeviceID device, const AudioTimeStamp* now,
                                      const AudioBufferList* inputData,
                                      const AudioTimeStamp* inputTime,
                                      AudioBufferList* outputData,
                                      const AudioTimeStamp* outputTime, void* clientData);

OSStatus AudioHardwareGetDefaultOutputDevice(AudioDeviceID* outDevice);
OSStatus AudioDeviceAddIOProc(AudioDeviceID device, AudioDeviceIOProc proc, void* clientData);
OSStatus AudioDeviceRemoveIOProc(AudioDeviceID device, AudioDeviceIOProc proc);
OSStatus AudioDeviceStart(AudioDeviceID device, AudioDeviceIOProc proc);
OSStatus AudioDeviceStop(AudioDeviceID device, AudioDeviceIOProc proc);
OSStatus AudioDeviceGetPropertyInfo(AudioDeviceID device, uint32_t channel, SNQBoolean isInput,
                                    AudioDevicePropertyID property, uint32_t* outSize,
                                    SNQBoolean* outWritable);
OSStatus AudioDeviceGetProperty(AudioDeviceID device, uint32_t channel, SNQBoolean isInput,
                                AudioDevicePropertyID property, uint32_t* ioSize, void* outData);

/* Time stamp flags set by the devices of this layer. */
enum { kAudioTimeStampSampleTimeValid = 1u << 0, kAudioTimeStampHostTimeValid = 1u << 1 };

/* The one device of this layer: the default output, always this ID. */
enum { kSNQDefaultOutputDevice = 1 };

/* On x86-64 the four IOProc functions above are plain functions that the capture engine patches
 * in place. On other CPUs they call through this table instead, and the capture engine installs
 * its replacements by swapping it (SNQ_AUDIO_DISPATCHED is 1 there). */
#ifndef SNQ_AUDIO_DISPATCHED /* may be set to 1 on x86-64 too, to try the dispatch path */
#if defined(__x86_64__)
#define SNQ_AUDIO_DISPATCHED 0
#else
#define SNQ_AUDIO_DISPATCHED 1
#endif
#endif

typedef struct SNQAudioDeviceDispatch {
    OSStatus (*addIOProc)(AudioDeviceID device, AudioDeviceIOProc proc, void* clientData);
    OSStatus (*removeIOProc)(AudioDeviceID device, AudioDeviceIOProc proc);
    OSStatus (*start)(AudioDeviceID device, AudioDeviceIOProc proc);
    OSStatus (*stop)(AudioDeviceID device, AudioDeviceIOProc proc);
} SNQAudioDeviceDispatch;

/* The layer's own implementations of the four functions. */
void SNQAudioDeviceGetPlatformDispatch(SNQAudioDeviceDispatch* outTable);
/* Routes the four exported functions through `table` (which must outlive its use; null restores
 * the layer's own). Has an effect only where SNQ_AUDIO_DISPATCHED is 1. */
void SNQAudioDeviceSetDispatch(const SNQAudioDeviceDispatch* table);

#ifdef __cplusplus
}
#endif

#endif /* SNQ_AUDIO_DEVICE_H */
