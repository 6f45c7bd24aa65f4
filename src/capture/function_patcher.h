// SPDX-License-Identifier: GPL-3.0-or-later
// In-process function patching for x86-64. A patched function begins with a jump to its patch
// head, which dispatches to the newest replacement in the function's hook chain; each replacement
// reaches the older ones, and at the end the function's own code, through its call-through stub.
// Patches stay for the life of the process.
#pragma once

#include <cstddef>

// Adds `replacement` in front of the chain of `target`, patching `target` on first use. Returns
// the new record's call-through stub (call it with the target's signature to run what ran before
// this replacement), or null when the target's first instructions cannot be decoded or moved, or
// no memory within reach of it can be had. Thread-safe; calls of `target` may run meanwhile.
void* patch_function(void* target, const void* replacement);

// Several patches that only make sense together: each request's target gets its replacement and
// its stub is stored, in order. If one cannot be patched, the replacements already added are
// made transparent again (patch_function_disable), every stub is left null and the result is
// the index of the failing request; -1 when all succeeded.
struct PatchRequest {
    void* target;
    const void* replacement;
    void* callThroughStub; // out
};
int patch_functions(PatchRequest* requests, std::size_t count);

// Makes the hook record behind `callThroughStub` transparent again: calls skip it, as if it had
// never been added. False if the stub is not one patch_function returned.
bool patch_function_disable(void* callThroughStub);

// The length in bytes of the x86-64 instruction at `address`, 0 if it cannot be decoded.
std::size_t instruction_length(const void* address);

// Copies the instruction at `address` to `destination` so that it does the same there: relative
// branches and RIP-relative operands are recomputed (short branches grow to their 32-bit forms).
// With a null destination it only measures. Returns the bytes it occupies when moved, 0 if it
// cannot be moved (undecodable, a loop/jrcxz/xbegin, a prefixed branch, or a displacement that
// does not reach from `destination`).
std::size_t relocate_instruction(const void* address, void* destination);
