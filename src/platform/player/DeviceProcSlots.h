// SPDX-License-Identifier: GPL-3.0-or-later
// The device layer tells IOProcs apart by their address, as the platform's did, so every player
// that plays at the same time needs an IOProc of its own: a small pool of identical trampolines,
// handed out one per playing player. Any thread.
#pragma once

#include "platform/audio/AudioDevice.h"

namespace snq {

// What an IOProc's client data points at: the player to render and how to reach it.
struct RenderTarget {
    void (*render)(void* engine, AudioBufferList* output,
                   const AudioTimeStamp* outputTime) noexcept;
    void* engine;
};

// A free slot (0 and up), or -1 when every slot is in use.
int acquireProcSlot();
// Gives a slot back; -1 is ignored.
void releaseProcSlot(int slot);
// The IOProc of a slot: it renders the RenderTarget it is given as client data.
AudioDeviceIOProc procOfSlot(int slot);

} // namespace snq
