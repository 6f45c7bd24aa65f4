// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/player/DeviceProcSlots.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>

namespace snq {
namespace {

// Hands out slot numbers, each standing for an IOProc with an address of its own. acquireProcSlot
// claims the lowest clear bit of the atomic mask, and procOfSlot gives the matching slotIOProc,
// which forwards to the RenderTarget in its client data.
constexpr int kProcSlots = 8;
// Bit i set: slot i is in use. Taken and given back with compare-and-swap.
std::atomic<std::uint32_t> gUsedProcSlots{0};

template <int Slot>
OSStatus slotIOProc(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList*,
                    const AudioTimeStamp*, AudioBufferList* output,
                    const AudioTimeStamp* outputTime, void* clientData) noexcept {
    const auto* target = static_cast<const RenderTarget*>(clientData);
    target->render(target->engine, output, outputTime);
    return kAudioHardwareNoError;
}

template <int... Slots>
constexpr std::array<AudioDeviceIOProc, sizeof...(Slots)>
makeProcs(std::integer_sequence<int, Slots...>) {
    // Entry i is slotIOProc<i>, so a slot number is also its index here.
    return {&slotIOProc<Slots>...};
}
constexpr auto kProcs = makeProcs(std::make_integer_sequence<int, kProcSlots>{});

} // namespace

int acquireProcSlot() {
    std::uint32_t used = gUsedProcSlots.load();
    for (;;) {
        int free = -1;
        for (int i = 0; i < kProcSlots; ++i) {
            if ((used & (1u << i)) == 0) {
                free = i;
                break;
            }
        }
        if (free < 0)
            return -1;
        // With slots 0 and 2 taken, `used` is binary 101, `free` is 1 and the new mask is 111. If
        // another thread got in first, the exchange reloads `used` and the search starts again.
        if (gUsedProcSlots.compare_exchange_weak(used, used | (1u << free)))
            return free;
    }
}

void releaseProcSlot(int slot) {
    if (slot >= 0)
        gUsedProcSlots.fetch_and(~(1u << slot));
}

// The slot is not range-checked: pass one that acquireProcSlot gave, not its -1.
AudioDeviceIOProc procOfSlot(int slot) {
    return kProcs[static_cast<std::size_t>(slot)];
}

} // namespace snq
