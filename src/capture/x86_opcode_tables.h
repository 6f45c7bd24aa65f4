// SPDX-License-Identifier: GPL-3.0-or-later
// Read-only opcode tables for measuring x86-64 instructions (instruction_length). One array of
// 256-entry tables of 16-bit entries, the main table first; an entry that continues in another
// table names it by its byte offset from the start of the main table.
//
// Entry bits:
//   0-1    kind: 0 invalid, 1 escape (look the next byte up in the named table), 2 prefix
//          (skip it, continue with the named table), 3 opcode complete
//   2-15   (kinds 1 and 2, bits 0-1 cleared) byte offset of the table to continue with
//   2      an immediate of the operand size follows (4 bytes; 2 after 66 without REX.W)
//   3      an immediate of the address size follows (8 bytes; 4 after 67): moffs of A0-A3
//   4-5    nonzero: the ModR/M byte may name memory, so displacement and SIB bytes count
//   6      a ModR/M byte belongs to the instruction
//   7      the ModR/M byte is the next byte (clear: the byte just used as index is the ModR/M
//          byte, as in the group and x87 tables)
//   8      with REX.W the operand-size immediate is 8 bytes (mov r64, imm64: B8-BF)
//   9      a VEX prefix (C4, C5) begins here: the decoder reads it and continues in the map
//          it names
//   12-15  further fixed bytes (fixed-size immediates and displacements, 0 to 15)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace snq::x86 {

inline constexpr std::uint16_t kKindMask = 0x3;
inline constexpr std::uint16_t kKindInvalid = 0;
inline constexpr std::uint16_t kKindEscape = 1;
inline constexpr std::uint16_t kKindPrefix = 2;
inline constexpr std::uint16_t kKindComplete = 3;
inline constexpr std::uint16_t kImmOperandSize = 1u << 2;
inline constexpr std::uint16_t kImmAddressSize = 1u << 3;
inline constexpr std::uint16_t kMemoryMask = 3u << 4;
inline constexpr std::uint16_t kHasModRM = 1u << 6;
inline constexpr std::uint16_t kModRMIsNext = 1u << 7;
inline constexpr std::uint16_t kImm64WithRexW = 1u << 8;
inline constexpr std::uint16_t kVexPrefix = 1u << 9;
inline constexpr unsigned kFixedBytesShift = 12;

// The tables, in this order in kOpcodeTables.
enum Table : std::uint16_t {
    kMain,    // one-byte opcodes
    kMain66,  // the same after a 66 prefix: its 0F entry leads to the 66 0F map
    kMainF2,  // after F2 (the mandatory prefix when it comes with 66)
    kMainF3,  // after F3
    kMap0F,   // two-byte opcodes 0F xx
    kMap660F, // 66 0F xx
    kMapF20F, // F2 0F xx
    kMapF30F, // F3 0F xx
    kMap0F38, // 0F 38 xx, any mandatory prefix
    kMap0F3A, // 0F 3A xx, any mandatory prefix
    kGroup80,
    kGroup81,
    kGroup83,
    kGroup8F,
    kGroupC0,
    kGroupC1,
    kGroupC6,
    kGroupC7,
    kGroupD0,
    kGroupD1,
    kGroupD2,
    kGroupD3,
    kGroupF6,
    kGroupF7,
    kGroupFE,
    kGroupFF,
    kX87D8,
    kX87D9,
    kX87DA,
    kX87DB,
    kX87DC,
    kX87DD,
    kX87DE,
    kX87DF, // indexed by ModR/M
    kTableCount
};

inline constexpr std::size_t kTableEntries = 256;

constexpr std::uint16_t tableOffset(Table table) {
    return std::uint16_t(table * kTableEntries * sizeof(std::uint16_t));
}
// The table an escape or prefix entry continues with.
constexpr std::size_t continuationIndex(std::uint16_t entry) {
    return (entry & ~kKindMask) / sizeof(std::uint16_t);
}

extern const std::array<std::uint16_t, kTableCount * kTableEntries> kOpcodeTables;

// Indexed by mod * 8 + rm, for 32- and 64-bit addressing: the displacement bytes that follow the
// ModR/M byte; with the top bit set a SIB byte follows and the low seven bits count it too.
// (16-bit addressing cannot be selected in 64-bit mode, so it has no table here.)
extern const std::array<std::uint8_t, 32> kModRMTable;
// Indexed by mod * 8 + the SIB's base field: further displacement bytes (4 for mod 0, base 5).
extern const std::array<std::uint8_t, 32> kSIBTable;

} // namespace snq::x86
