// SPDX-License-Identifier: GPL-3.0-or-later
//
// Memory layout (all in executable memory near the patched function, never freed):
//
// Patch head, one per patched function:
//   0   8   chain head: the newest hook record (initially the end-of-chain record at 40)
//   8   25  dispatch stub: mov r11, <address of offset 0>
//           loop: mov r11, [r11]; mov r10, [r11 + 8]; test r10, r10; jz loop; jmp r10
//   33  7   int3 padding
//   40  8   end-of-chain record, next: 0
//   48  8   end-of-chain record, replacement: address of offset 56
//   56  10  mov r10, <patched function's address>
//   66  n   the function's first instructions, moved
//   66+n 5  jmp back to the first instruction that was not moved
//
// Hook record, one per replacement:
//   0   8   next: the chain head when the record was added
//   8   8   replacement, 0 while it is being installed
//   16  25  call-through stub: the dispatch loop, starting from this record's own next field
//
// The patched function begins with a jmp to offset 8 of its head, then nop bytes up to the end
// of the moved instructions. r10 and r11 are free at a call boundary in the
// System V ABI (neither carries arguments), so the stubs may clobber them.
#include "capture/function_patcher.h"

#include "capture/x86_opcode_tables.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace snq::x86;

namespace {

constexpr std::size_t kMaxInstruction = 15;
constexpr std::size_t kJumpSize = 5;

// ---------------------------------------------------------------------------------------------
// Decoding

struct Decoded {
    std::size_t length = 0;
    // The table the opcode byte was found in (for groups, the one that escaped to the group).
    std::size_t opcodeTable = kMain;
    std::uint8_t opcode = 0;
    bool prefixed = false;
    bool ripRelative = false;
    std::size_t dispAt = 0; // offset of the RIP-relative disp32
    std::uint8_t modrm = 0;
};

std::uint16_t lookup(std::size_t table, std::uint8_t byte) {
    return kOpcodeTables[table * kTableEntries + byte];
}

bool isGroupTable(std::size_t table) {
    return table >= kGroup80 && table < kTableCount;
}

Decoded decode(const void* address) {
    const auto* start = static_cast<const std::uint8_t*>(address);
    const std::uint8_t* p = start;
    std::size_t table = kMain;
    unsigned operandSize = 32;
    unsigned addressSize = 64;
    bool rexW = false;
    Decoded d;
    std::uint16_t entry = 0;
    for (;;) {
        if (std::size_t(p - start) >= kMaxInstruction)
            return {};
        entry = lookup(table, *p);
        const unsigned kind = entry & kKindMask;
        if (kind == kKindInvalid)
            return {};
        if (kind == kKindComplete)
            break;
        const std::size_t next = continuationIndex(entry) / kTableEntries;
        if (kind == kKindPrefix) {
            const std::uint8_t byte = *p;
            if (byte == 0x66)
                operandSize = 16; // repeated 66 prefixes still mean 16 bits
            else if (byte == 0x67)
                addressSize = 32;
            // A REX prefix counts only when the opcode follows it directly.
            rexW = (byte & 0xF0) == 0x40 && (byte & 0x08) != 0;
            d.prefixed = true;
        } else if (isGroupTable(next)) {
            d.opcodeTable = table;
            d.opcode = *p;
        }
        table = next;
        ++p;
    }

    if (entry & kVexPrefix) {
        // C5 RvvvvLpp, or C4 RXBmmmmm WvvvvLpp; legacy and REX prefixes may not precede it.
        if (d.prefixed)
            return {};
        static constexpr Table kVexMaps[4] = {kMap0F, kMap660F, kMapF30F, kMapF20F};
        unsigned map = 1;
        unsigned pp = 0;
        if (*p == 0xC5) {
            pp = p[1] & 3;
            p += 2;
        } else {
            map = p[1] & 0x1F;
            pp = p[2] & 3;
            p += 3;
        }
        if (map < 1 || map > 3)
            return {};
        table = map == 1   ? std::size_t(kVexMaps[pp])
                : map == 2 ? std::size_t(kMap0F38)
                           : std::size_t(kMap0F3A);
        entry = lookup(table, *p);
        if ((entry & kKindMask) != kKindComplete)
            return {};
        d.prefixed = true;
    }

    if (!isGroupTable(table)) {
        d.opcodeTable = table;
        d.opcode = *p;
    }
    const std::uint8_t* q = p + 1;
    if (entry & kHasModRM) {
        const std::uint8_t* m = (entry & kModRMIsNext) ? q : p;
        if (entry & kModRMIsNext)
            ++q;
        d.modrm = *m;
        if (entry & kMemoryMask) {
            const unsigned mod = d.modrm >> 6;
            const unsigned rm = d.modrm & 7;
            const std::uint8_t bytes = kModRMTable[mod * 8 + rm];
            std::size_t extra = bytes & 0x7F;
            if (bytes & 0x80)
                extra += kSIBTable[mod * 8 + (*q & 7)]; // *q is the SIB byte
            if (mod == 0 && rm == 5) {
                d.ripRelative = true;
                d.dispAt = std::size_t(q - start);
            }
            q += extra;
        }
    }
    if (entry & kImmOperandSize)
        q += rexW ? ((entry & kImm64WithRexW) ? 8 : 4) : (operandSize == 16 ? 2 : 4);
    if (entry & kImmAddressSize)
        q += addressSize == 64 ? 8 : 4;
    q += entry >> kFixedBytesShift;
    d.length = std::size_t(q - start);
    if (d.length > kMaxInstruction)
        return {};
    return d;
}

// ---------------------------------------------------------------------------------------------
// Relative branches

enum class Branch { None, Call32, Jmp32, Jmp8, Jcc8, Jcc32, Unmovable };

Branch branchKind(const Decoded& d) {
    if (d.opcodeTable == kMain) {
        switch (d.opcode) {
        case 0xE8:
            return Branch::Call32;
        case 0xE9:
            return Branch::Jmp32;
        case 0xEB:
            return Branch::Jmp8;
        case 0xE0:
        case 0xE1:
        case 0xE2:
        case 0xE3:
            return Branch::Unmovable; // loop*, jrcxz
        case 0xC7:
            return d.modrm == 0xF8 ? Branch::Unmovable : Branch::None; // xbegin
        default:
            return d.opcode >= 0x70 && d.opcode <= 0x7F ? Branch::Jcc8 : Branch::None;
        }
    }
    if (d.opcodeTable >= kMap0F && d.opcodeTable <= kMapF30F && d.opcode >= 0x80 &&
        d.opcode <= 0x8F)
        return Branch::Jcc32;
    return Branch::None;
}

std::size_t movedSize(Branch kind, std::size_t length) {
    switch (kind) {
    case Branch::Call32:
    case Branch::Jmp32:
    case Branch::Jmp8:
        return 5;
    case Branch::Jcc8:
    case Branch::Jcc32:
        return 6;
    case Branch::Unmovable:
        return 0;
    case Branch::None:
        break;
    }
    return length;
}

// Where a relative branch goes.
std::uintptr_t branchTarget(const std::uint8_t* at, const Decoded& d, Branch kind) {
    std::int64_t disp = 0;
    if (kind == Branch::Jmp8 || kind == Branch::Jcc8) {
        disp = std::int8_t(at[d.length - 1]);
    } else {
        std::int32_t d32;
        std::memcpy(&d32, at + d.length - 4, 4);
        disp = d32;
    }
    return std::uintptr_t(at) + d.length + std::uintptr_t(disp);
}

bool fitsRel32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

// A jump that leaves the function for good: nothing after it in the same function need follow.
bool endsFlow(const Decoded& d, Branch kind) {
    if (kind == Branch::Jmp32 || kind == Branch::Jmp8)
        return true;
    if (d.opcodeTable == kMain) {
        switch (d.opcode) {
        case 0xC2:
        case 0xC3:
        case 0xCA:
        case 0xCB:
        case 0xCC:
        case 0xCF:
            return true;
        case 0xFF:
            return ((d.modrm >> 3) & 7) == 4 || ((d.modrm >> 3) & 7) == 5; // jmp indirect
        default:
            return false;
        }
    }
    return d.opcodeTable == kMap0F && d.opcode == 0x0B; // ud2
}

// ---------------------------------------------------------------------------------------------
// Executable memory near the patched functions

const std::size_t kPageSize = std::size_t(sysconf(_SC_PAGESIZE));
constexpr std::size_t kRegionSize = 64 * 1024;
// A region is within reach when every byte of it is this close to the function.
constexpr std::int64_t kReach = (std::int64_t(1) << 31) - (std::int64_t(1) << 20);

// Makes [address, address + size) writable while it lives (read, write and execute, so other
// threads may run code on the same pages meanwhile), and read + execute again afterwards.
class WritableCode {
  public:
    WritableCode(void* address, std::size_t size) {
        const auto first = std::uintptr_t(address) & ~(kPageSize - 1);
        const auto last = (std::uintptr_t(address) + size + kPageSize - 1) & ~(kPageSize - 1);
        begin_ = reinterpret_cast<void*>(first);
        length_ = last - first;
        ok_ = mprotect(begin_, length_, PROT_READ | PROT_WRITE | PROT_EXEC) == 0 ||
              mprotect(begin_, length_, PROT_READ | PROT_WRITE) == 0;
    }
    ~WritableCode() {
        if (ok_)
            mprotect(begin_, length_, PROT_READ | PROT_EXEC);
    }
    WritableCode(const WritableCode&) = delete;
    WritableCode& operator=(const WritableCode&) = delete;
    explicit operator bool() const { return ok_; }

  private:
    void* begin_ = nullptr;
    std::size_t length_ = 0;
    bool ok_ = false;
};

// Hands out pieces of read + execute regions, each region within ±2 GiB of the function it was
// made for. Regions are never unmapped: the code in them stays in use until the process ends.
class NearArena {
  public:
    // Room for `size` bytes, 16-aligned, whose whole extent is within reach of `near`. Not yet
    // taken: commit() takes it once the caller has succeeded.
    std::uint8_t* reserve(const void* near, std::size_t size) {
        const auto target = std::int64_t(std::uintptr_t(near));
        for (Region& region : regions_) {
            const std::size_t at = (region.used + 15) & ~std::size_t(15);
            const auto begin = std::int64_t(std::uintptr_t(region.base));
            if (at + size <= kRegionSize && begin - target > -kReach &&
                begin + std::int64_t(kRegionSize) - target < kReach) {
                pending_ = {&region, at + size};
                return region.base + at;
            }
        }
        std::uint8_t* base = mapNear(std::uintptr_t(near));
        if (base == nullptr)
            return nullptr;
        regions_.push_back(Region{base, 0});
        pending_ = {&regions_.back(), size};
        return base;
    }

    void commit() {
        if (pending_.region != nullptr)
            pending_.region->used = pending_.used;
        pending_ = {};
    }

  private:
    struct Region {
        std::uint8_t* base;
        std::size_t used;
    };
    struct Pending {
        Region* region = nullptr;
        std::size_t used = 0;
    };

    // Tries region-sized slots ever farther below and above the function until one is free.
    static std::uint8_t* mapNear(std::uintptr_t near) {
        const std::uintptr_t home = near & ~(kRegionSize - 1);
        constexpr std::uintptr_t kLowest = 0x10000;
        constexpr std::uintptr_t kHighest = std::uintptr_t(1) << 47;
        for (std::uintptr_t distance = 0; distance + kRegionSize < std::uintptr_t(kReach);
             distance += kRegionSize) {
            for (int side = 0; side < 2; ++side) {
                if (distance == 0 && side == 1)
                    continue;
                const std::uintptr_t candidate = side == 0 ? home - distance : home + distance;
                if (side == 0 && (home < distance || candidate < kLowest))
                    continue;
                if (side == 1 && candidate + kRegionSize > kHighest)
                    continue;
                void* got =
                    mmap(reinterpret_cast<void*>(candidate), kRegionSize, PROT_READ | PROT_EXEC,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
                if (got == MAP_FAILED)
                    continue;
                if (std::uintptr_t(got) == candidate)
                    return static_cast<std::uint8_t*>(got);
                munmap(got, kRegionSize); // a kernel that took the address only as a hint
            }
        }
        return nullptr;
    }

    std::vector<Region>
        regions_; // never shrinks; reserve() hands out pointers into it only until commit()
    Pending pending_;
};

// ---------------------------------------------------------------------------------------------
// Patch heads and hook records

constexpr std::size_t kStubSize = 25;
constexpr std::size_t kStubImmediate = 2; // offset of the imm64 in a stub
constexpr std::uint8_t kStubTemplate[kStubSize] = {
    0x49, 0xBB, 0,    0,    0, 0, 0, 0, 0, 0, // mov r11, imm64
    0x4D, 0x8B, 0x1B,                         // loop: mov r11, [r11]
    0x4D, 0x8B, 0x53, 0x08,                   // mov r10, [r11 + 8]
    0x4D, 0x85, 0xD2,                         // test r10, r10
    0x74, 0xF4,                               // jz loop
    0x41, 0xFF, 0xE2,                         // jmp r10
};

constexpr std::size_t kHeadChain = 0;
constexpr std::size_t kHeadDispatch = 8;
constexpr std::size_t kHeadEndRecord = 40;
constexpr std::size_t kHeadLoadTarget = 56;
constexpr std::size_t kHeadMoved = 66;

constexpr std::size_t kRecordNext = 0;
constexpr std::size_t kRecordReplacement = 8;
constexpr std::size_t kRecordStub = 16;
constexpr std::size_t kRecordSize = kRecordStub + kStubSize;

void storeWord(std::uint8_t* at, std::uintptr_t value) {
    // Aligned 8-byte stores, so a dispatch running meanwhile reads either the old or the new word.
    __atomic_store_n(reinterpret_cast<std::uintptr_t*>(at), value, __ATOMIC_RELEASE);
}

std::uintptr_t loadWord(const std::uint8_t* at) {
    return __atomic_load_n(reinterpret_cast<const std::uintptr_t*>(at), __ATOMIC_ACQUIRE);
}

void writeStub(std::uint8_t* stub, const std::uint8_t* chainStart) {
    std::memcpy(stub, kStubTemplate, kStubSize);
    const auto address = std::uintptr_t(chainStart);
    std::memcpy(stub + kStubImmediate, &address, sizeof address);
}

// Writes into `out` a jmp that, placed at address `at`, reaches `to` (checked by the caller).
void writeJump(std::uint8_t* out, std::uintptr_t at, std::uintptr_t to) {
    const auto d32 = std::int32_t(std::int64_t(to - (at + kJumpSize)));
    out[0] = 0xE9;
    std::memcpy(out + 1, &d32, 4);
}

bool jumpReaches(std::uintptr_t at, std::uintptr_t to) {
    return fitsRel32(std::int64_t(to - (at + kJumpSize)));
}

struct PatcherState {
    std::mutex mutex;
    std::unordered_map<const void*, std::uint8_t*> heads; // function -> its patch head
    std::unordered_set<const std::uint8_t*> records;      // every hook record made
    NearArena arena;
};

// Created on first use; its code memory outlives it.
PatcherState& patcher() {
    static PatcherState state;
    return state;
}

// Builds the patch head of `target` and points the function at it. Returns the head, or null
// with the function untouched.
std::uint8_t* installHead(PatcherState& state, std::uint8_t* target) {
    // Walk the first instructions until they cover a jump.
    struct Walked {
        Decoded d;
        Branch kind;
    };
    std::vector<Walked> walked;
    std::size_t covered = 0;
    std::size_t moved = 0;
    while (covered < kJumpSize) {
        const Decoded d = decode(target + covered);
        if (d.length == 0)
            return nullptr;
        const Branch kind = branchKind(d);
        if (d.prefixed && kind != Branch::None)
            return nullptr; // bnd/notrack/hinted branches: not worth the risk
        const std::size_t size = movedSize(kind, d.length);
        if (size == 0)
            return nullptr;
        covered += d.length;
        // The function may end before five bytes are covered: what follows is not ours to
        // overwrite.
        if (covered < kJumpSize && endsFlow(d, kind))
            return nullptr;
        moved += size;
        walked.push_back({d, kind});
    }
    // A branch among the moved instructions that lands inside them would land in the patch.
    {
        std::size_t offset = 0;
        for (const Walked& w : walked) {
            if (w.kind != Branch::None) {
                const std::uintptr_t to = branchTarget(target + offset, w.d, w.kind);
                if (to > std::uintptr_t(target) && to < std::uintptr_t(target) + covered)
                    return nullptr;
            }
            offset += w.d.length;
        }
    }

    const std::size_t headSize = kHeadMoved + moved + kJumpSize;
    std::uint8_t* head = state.arena.reserve(target, headSize);
    if (head == nullptr)
        return nullptr;
    {
        WritableCode writable(head, headSize);
        if (!writable)
            return nullptr;
        std::memset(head, 0xCC, headSize);
        storeWord(head + kHeadChain, std::uintptr_t(head + kHeadEndRecord));
        writeStub(head + kHeadDispatch, head + kHeadChain);
        storeWord(head + kHeadEndRecord, 0);
        storeWord(head + kHeadEndRecord + 8, std::uintptr_t(head + kHeadLoadTarget));
        head[kHeadLoadTarget] = 0x49; // mov r10, imm64
        head[kHeadLoadTarget + 1] = 0xBA;
        const auto targetAddress = std::uintptr_t(target);
        std::memcpy(head + kHeadLoadTarget + 2, &targetAddress, sizeof targetAddress);
        std::uint8_t* out = head + kHeadMoved;
        std::size_t offset = 0;
        for (const Walked& w : walked) {
            const std::size_t size = relocate_instruction(target + offset, out);
            if (size == 0)
                return nullptr; // out of reach from here; the reservation is not committed
            out += size;
            offset += w.d.length;
        }
        if (!jumpReaches(std::uintptr_t(out), std::uintptr_t(target + covered)))
            return nullptr;
        writeJump(out, std::uintptr_t(out), std::uintptr_t(target + covered));
    }

    {
        if (!jumpReaches(std::uintptr_t(target), std::uintptr_t(head + kHeadDispatch)))
            return nullptr;
        WritableCode writable(target, covered);
        if (!writable)
            return nullptr;
        std::uint8_t patch[kMaxInstruction + kJumpSize];
        writeJump(patch, std::uintptr_t(target), std::uintptr_t(head + kHeadDispatch));
        std::memset(patch + kJumpSize, 0x90, covered - kJumpSize);
        std::memcpy(target, patch, covered);
    }
    state.arena.commit();
    state.heads.emplace(target, head);
    return head;
}

} // namespace

std::size_t instruction_length(const void* address) {
    return address != nullptr ? decode(address).length : 0;
}

std::size_t relocate_instruction(const void* address, void* destination) {
    if (address == nullptr)
        return 0;
    const auto* from = static_cast<const std::uint8_t*>(address);
    auto* to = static_cast<std::uint8_t*>(destination);
    const Decoded d = decode(from);
    if (d.length == 0)
        return 0;
    const Branch kind = branchKind(d);
    if (kind != Branch::None && d.prefixed)
        return 0;
    const std::size_t size = movedSize(kind, d.length);
    if (size == 0 || to == nullptr)
        return size;

    if (kind != Branch::None) {
        const std::uintptr_t target = branchTarget(from, d, kind);
        const std::int64_t disp = std::int64_t(target - (std::uintptr_t(to) + size));
        if (!fitsRel32(disp))
            return 0;
        const auto d32 = std::int32_t(disp);
        switch (kind) {
        case Branch::Call32:
            to[0] = 0xE8;
            break;
        case Branch::Jmp32:
        case Branch::Jmp8:
            to[0] = 0xE9;
            break;
        case Branch::Jcc8:
            to[0] = 0x0F;
            to[1] = std::uint8_t(0x80 | (d.opcode & 0x0F));
            break;
        case Branch::Jcc32:
            to[0] = 0x0F;
            to[1] = d.opcode;
            break;
        default:
            return 0;
        }
        std::memcpy(to + size - 4, &d32, 4);
        return size;
    }

    std::uint8_t copy[kMaxInstruction];
    std::memcpy(copy, from, d.length);
    if (d.ripRelative) {
        // The displacement counts from the end of the instruction, which keeps its length.
        std::int32_t old;
        std::memcpy(&old, copy + d.dispAt, 4);
        const std::int64_t disp = std::int64_t(old) + (std::int64_t(std::uintptr_t(from)) -
                                                       std::int64_t(std::uintptr_t(to)));
        if (!fitsRel32(disp))
            return 0;
        const auto d32 = std::int32_t(disp);
        std::memcpy(copy + d.dispAt, &d32, 4);
    }
    std::memcpy(to, copy, d.length);
    return d.length;
}

void* patch_function(void* target, const void* replacement) {
    if (target == nullptr || replacement == nullptr)
        return nullptr;
    PatcherState& state = patcher();
    std::lock_guard lock(state.mutex);
    auto* function = static_cast<std::uint8_t*>(target);
    std::uint8_t* head = nullptr;
    if (auto found = state.heads.find(function); found != state.heads.end())
        head = found->second;
    else
        head = installHead(state, function);
    if (head == nullptr)
        return nullptr;

    std::uint8_t* record = state.arena.reserve(head, kRecordSize);
    if (record == nullptr)
        return nullptr;
    {
        WritableCode writable(record, kRecordSize);
        if (!writable)
            return nullptr;
        storeWord(record + kRecordReplacement, 0);
        storeWord(record + kRecordNext, loadWord(head + kHeadChain));
        writeStub(record + kRecordStub, record + kRecordNext);
    }
    state.arena.commit();
    {
        WritableCode writable(head, kHeadDispatch);
        if (!writable)
            return nullptr;
        // Linked first, live second: a call arriving in between skips the record.
        storeWord(head + kHeadChain, std::uintptr_t(record));
    }
    {
        WritableCode writable(record, kRecordSize);
        if (!writable)
            return nullptr;
        storeWord(record + kRecordReplacement, std::uintptr_t(replacement));
    }
    state.records.insert(record);
    return record + kRecordStub;
}

int patch_functions(PatchRequest* requests, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        requests[i].callThroughStub = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        requests[i].callThroughStub = patch_function(requests[i].target, requests[i].replacement);
        if (requests[i].callThroughStub != nullptr)
            continue;
        for (std::size_t k = 0; k < i; ++k) {
            patch_function_disable(requests[k].callThroughStub);
            requests[k].callThroughStub = nullptr;
        }
        return int(i);
    }
    return -1;
}

bool patch_function_disable(void* callThroughStub) {
    if (callThroughStub == nullptr)
        return false;
    PatcherState& state = patcher();
    std::lock_guard lock(state.mutex);
    auto* record = static_cast<std::uint8_t*>(callThroughStub) - kRecordStub;
    if (state.records.count(record) == 0)
        return false;
    WritableCode writable(record, kRecordSize);
    if (!writable)
        return false;
    storeWord(record + kRecordReplacement, 0);
    return true;
}
