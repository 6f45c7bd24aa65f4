// SPDX-License-Identifier: GPL-3.0-or-later
// The tables are computed at compile time from the x86-64 opcode map (64-bit mode).
#include "capture/x86_opcode_tables.h"

namespace snq::x86 {
namespace {

using Tables = std::array<std::uint16_t, kTableCount * kTableEntries>;

constexpr std::uint16_t C = kKindComplete;
constexpr std::uint16_t fixed(unsigned n) {
    return std::uint16_t(n << kFixedBytesShift);
}
constexpr std::uint16_t escape(Table t) {
    return std::uint16_t(tableOffset(t) | kKindEscape);
}
constexpr std::uint16_t prefix(Table t) {
    return std::uint16_t(tableOffset(t) | kKindPrefix);
}

constexpr std::uint16_t kOne = C;                                            // 0003
constexpr std::uint16_t kImm8 = C | fixed(1);                                // 1003
constexpr std::uint16_t kImmOp = C | kImmOperandSize;                        // 0007
constexpr std::uint16_t kModRM = C | kHasModRM | kModRMIsNext | kMemoryMask; // 00F3
constexpr std::uint16_t kModRMImm8 = kModRM | fixed(1);
constexpr std::uint16_t kModRMImmOp = kModRM | kImmOperandSize;
constexpr std::uint16_t kLea = C | kHasModRM | kModRMIsNext | (2u << 4); // 00E3: memory form
constexpr std::uint16_t kMoffs = C | kImmAddressSize;                    // 000B
constexpr std::uint16_t kRel32 = C | fixed(4); // near branches: 32-bit displacement in 64-bit mode
// Group and x87 entries: the byte used as the index is the ModR/M byte.
constexpr std::uint16_t kInGroup = C | kHasModRM | kMemoryMask; // 0073

constexpr void fillMain(Tables& t, Table self) {
    auto set = [&](unsigned b, std::uint16_t e) { t[self * kTableEntries + b] = e; };
    // The eight ALU rows: r/m forms, AL/imm8, eAX/imm32.
    for (unsigned row = 0; row < 8; ++row) {
        for (unsigned k = 0; k < 4; ++k)
            set(row * 8 + k, kModRM);
        set(row * 8 + 4, kImm8);
        set(row * 8 + 5, kImmOp);
    }
    // 06 07 0E 16 17 1E 1F 27 2F 37 3F 60 61 62 82 9A C4/C5 (as LES/LDS) CE D4 D5 D6 EA: invalid
    // in 64-bit mode (62 is EVEX, which is not decoded). They stay 0.
    set(0x0F, escape(self == kMain66   ? kMap660F
                     : self == kMainF2 ? kMapF20F
                     : self == kMainF3 ? kMapF30F
                                       : kMap0F));
    for (unsigned b : {0x26u, 0x2Eu, 0x36u, 0x3Eu, 0x64u, 0x65u, 0xF0u})
        set(b, prefix(self));
    for (unsigned b = 0x40; b <= 0x4F; ++b) // REX
        set(b, prefix(self));
    for (unsigned b = 0x50; b <= 0x5F; ++b)
        set(b, kOne);
    set(0x63, kModRM); // movsxd
    // The last of F2 and F3 is the mandatory prefix and both win over 66.
    set(0x66, prefix(self == kMain ? kMain66 : self));
    set(0x67, prefix(self));
    set(0xF2, prefix(kMainF2));
    set(0xF3, prefix(kMainF3));
    set(0x68, kImmOp);
    set(0x69, kModRMImmOp);
    set(0x6A, kImm8);
    set(0x6B, kModRMImm8);
    for (unsigned b = 0x6C; b <= 0x6F; ++b)
        set(b, kOne);
    for (unsigned b = 0x70; b <= 0x7F; ++b)
        set(b, kImm8);
    set(0x80, escape(kGroup80));
    set(0x81, escape(kGroup81));
    set(0x83, escape(kGroup83));
    for (unsigned b = 0x84; b <= 0x8C; ++b)
        set(b, kModRM);
    set(0x8D, kLea);
    set(0x8E, kModRM);
    set(0x8F, escape(kGroup8F));
    for (unsigned b = 0x90; b <= 0x9F; ++b)
        set(b, kOne);
    set(0x9A, 0);
    for (unsigned b = 0xA0; b <= 0xA3; ++b)
        set(b, kMoffs);
    for (unsigned b = 0xA4; b <= 0xAF; ++b)
        set(b, kOne);
    set(0xA8, kImm8);
    set(0xA9, kImmOp);
    for (unsigned b = 0xB0; b <= 0xB7; ++b)
        set(b, kImm8);
    for (unsigned b = 0xB8; b <= 0xBF; ++b)
        set(b, kImmOp | kImm64WithRexW);
    set(0xC0, escape(kGroupC0));
    set(0xC1, escape(kGroupC1));
    set(0xC2, C | fixed(2));
    set(0xC3, kOne);
    set(0xC4, C | kVexPrefix);
    set(0xC5, C | kVexPrefix);
    set(0xC6, escape(kGroupC6));
    set(0xC7, escape(kGroupC7));
    set(0xC8, C | fixed(3));
    set(0xC9, kOne);
    set(0xCA, C | fixed(2));
    set(0xCB, kOne);
    set(0xCC, kOne);
    set(0xCD, kImm8);
    set(0xCF, kOne);
    set(0xD0, escape(kGroupD0));
    set(0xD1, escape(kGroupD1));
    set(0xD2, escape(kGroupD2));
    set(0xD3, escape(kGroupD3));
    set(0xD7, kOne);
    for (unsigned b = 0xD8; b <= 0xDF; ++b)
        set(b, escape(Table(kX87D8 + (b - 0xD8))));
    for (unsigned b = 0xE0; b <= 0xE7; ++b) // loop, jrcxz, in, out
        set(b, kImm8);
    set(0xE8, kRel32);
    set(0xE9, kRel32);
    set(0xEB, kImm8);
    for (unsigned b = 0xEC; b <= 0xEF; ++b)
        set(b, kOne);
    // F1 (int1) is left invalid: nothing we patch begins with it.
    set(0xF4, kOne);
    set(0xF5, kOne);
    set(0xF6, escape(kGroupF6));
    set(0xF7, escape(kGroupF7));
    for (unsigned b = 0xF8; b <= 0xFD; ++b)
        set(b, kOne);
    set(0xFE, escape(kGroupFE));
    set(0xFF, escape(kGroupFF));
}

constexpr void fillMap0F(Tables& t, Table self) {
    auto set = [&](unsigned b, std::uint16_t e) { t[self * kTableEntries + b] = e; };
    // Most of the map is "ModR/M, maybe memory"; the rest is set below.
    for (unsigned b = 0; b < 256; ++b)
        set(b, kModRM);
    set(0x04, 0);
    set(0x0A, 0);
    set(0x0C, 0);
    for (unsigned b : {0x05u, 0x06u, 0x07u, 0x08u, 0x09u, 0x0Bu, 0x0Eu})
        set(b, kOne);      // syscall clts sysret invd wbinvd ud2 femms
    set(0x0F, kModRMImm8); // 3DNow!: the opcode is an immediate suffix
    for (unsigned b = 0x24; b <= 0x27; ++b)
        set(b, 0);
    for (unsigned b = 0x30; b <= 0x37; ++b)
        set(b, kOne); // wrmsr rdtsc rdmsr rdpmc sysenter sysexit - getsec
    set(0x36, 0);
    set(0x38, escape(kMap0F38));
    set(0x39, 0);
    set(0x3A, escape(kMap0F3A));
    for (unsigned b = 0x3B; b <= 0x3F; ++b)
        set(b, 0);
    for (unsigned b = 0x70; b <= 0x73; ++b)
        set(b, kModRMImm8); // pshuf*, shift groups 12-14
    set(0x77, kOne);        // emms
    set(0x7A, 0);
    set(0x7B, 0);
    for (unsigned b = 0x80; b <= 0x8F; ++b)
        set(b, kRel32); // Jcc rel32
    for (unsigned b : {0xA0u, 0xA1u, 0xA2u, 0xA8u, 0xA9u, 0xAAu})
        set(b, kOne); // push/pop fs/gs, cpuid, rsm
    set(0xA6, 0);
    set(0xA7, 0);
    set(0xA4, kModRMImm8); // shld imm8
    set(0xAC, kModRMImm8); // shrd imm8
    set(0xBA, kModRMImm8); // bt group 8
    for (unsigned b : {0xC2u, 0xC4u, 0xC5u, 0xC6u})
        set(b, kModRMImm8);
    for (unsigned b = 0xC8; b <= 0xCF; ++b)
        set(b, kOne); // bswap
    // The mandatory prefixes change a few lengths.
    if (self == kMap0F)
        set(0xB8, 0); // jmpe: not in 64-bit mode (F3 0F B8 is popcnt)
    if (self == kMap660F || self == kMapF20F) {
        set(0x78, kModRM | fixed(2)); // extrq / insertq with two immediates
        set(0x79, kModRM);
    }
}

constexpr void fillGroup(Tables& t, Table self,
                         std::uint16_t (*entry)(unsigned mod, unsigned reg, unsigned rm)) {
    for (unsigned modrm = 0; modrm < 256; ++modrm)
        t[self * kTableEntries + modrm] = entry(modrm >> 6, (modrm >> 3) & 7, modrm & 7);
}

constexpr Tables makeTables() {
    Tables t{};
    for (Table m : {kMain, kMain66, kMainF2, kMainF3})
        fillMain(t, m);
    for (Table m : {kMap0F, kMap660F, kMapF20F, kMapF30F})
        fillMap0F(t, m);
    for (unsigned b = 0; b < 256; ++b) {
        t[kMap0F38 * kTableEntries + b] = kModRM;
        t[kMap0F3A * kTableEntries + b] = kModRMImm8;
    }
    auto all = [](unsigned, unsigned, unsigned) -> std::uint16_t { return kInGroup; };
    auto allImm8 = [](unsigned, unsigned, unsigned) -> std::uint16_t {
        return kInGroup | fixed(1);
    };
    auto allImmOp = [](unsigned, unsigned, unsigned) -> std::uint16_t {
        return kInGroup | kImmOperandSize;
    };
    fillGroup(t, kGroup80, allImm8);
    fillGroup(t, kGroup81, allImmOp);
    fillGroup(t, kGroup83, allImm8);
    fillGroup(t, kGroupC0, allImm8);
    fillGroup(t, kGroupC1, allImm8);
    for (Table g : {kGroupD0, kGroupD1, kGroupD2, kGroupD3})
        fillGroup(t, g, all);
    fillGroup(t, kGroup8F, [](unsigned, unsigned reg, unsigned) -> std::uint16_t {
        return reg == 0 ? kInGroup : 0; // pop r/m; the rest is AMD's XOP
    });
    fillGroup(t, kGroupC6, [](unsigned mod, unsigned reg, unsigned rm) -> std::uint16_t {
        if (reg == 0)
            return kInGroup | fixed(1);
        return mod == 3 && reg == 7 && rm == 0 ? std::uint16_t(kInGroup | fixed(1))
                                               : std::uint16_t(0); // xabort
    });
    fillGroup(t, kGroupC7, [](unsigned mod, unsigned reg, unsigned rm) -> std::uint16_t {
        if (reg == 0)
            return kInGroup | kImmOperandSize;
        return mod == 3 && reg == 7 && rm == 0 ? std::uint16_t(kInGroup | kImmOperandSize)
                                               : std::uint16_t(0); // xbegin
    });
    fillGroup(t, kGroupF6, [](unsigned, unsigned reg, unsigned) -> std::uint16_t {
        return reg <= 1 ? std::uint16_t(kInGroup | fixed(1)) : kInGroup; // test r/m, imm8
    });
    fillGroup(t, kGroupF7, [](unsigned, unsigned reg, unsigned) -> std::uint16_t {
        return reg <= 1 ? std::uint16_t(kInGroup | kImmOperandSize) : kInGroup;
    });
    fillGroup(t, kGroupFE, [](unsigned, unsigned reg, unsigned) -> std::uint16_t {
        return reg <= 1 ? kInGroup : 0; // inc, dec
    });
    fillGroup(t, kGroupFF, [](unsigned mod, unsigned reg, unsigned) -> std::uint16_t {
        if (reg == 7 || ((reg == 3 || reg == 5) && mod == 3)) // far call/jmp take memory only
            return 0;
        return kInGroup;
    });
    for (unsigned x = kX87D8; x <= kX87DF; ++x)
        fillGroup(t, Table(x), all);
    return t;
}

} // namespace

constinit const std::array<std::uint16_t, kTableCount* kTableEntries> kOpcodeTables = makeTables();

constinit const std::array<std::uint8_t, 32> kModRMTable = [] {
    std::array<std::uint8_t, 32> m{};
    for (unsigned rm = 0; rm < 8; ++rm) {
        m[0 * 8 + rm] = rm == 4 ? 0x81 : rm == 5 ? 4 : 0; // mod 0, rm 5: disp32 (RIP-relative)
        m[1 * 8 + rm] = rm == 4 ? 0x82 : 1;
        m[2 * 8 + rm] = rm == 4 ? 0x85 : 4;
        m[3 * 8 + rm] = 0;
    }
    return m;
}();

constinit const std::array<std::uint8_t, 32> kSIBTable = [] {
    std::array<std::uint8_t, 32> s{};
    s[0 * 8 + 5] = 4;
    return s;
}();

} // namespace snq::x86
