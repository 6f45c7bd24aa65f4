// SPDX-License-Identifier: GPL-3.0-or-later
// The x86-64 patcher on functions written as machine code into executable memory (the compiler
// will not produce these shapes on demand), and the length decoder against objdump on libc.
#include "capture/function_patcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <initializer_list>
#include <map>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fixtures/TempDir.h"

// Hand-written machine code is placed in executable pages, patched, and then called in two ways:
// at its own address, which must run the replacement, and through the stub that patching returns,
// which must still give the old result. Replacements that need the older code call it through
// atomic stub pointers shared by the tests, so a test stores the returned stub before it calls the
// patched address. The later tests run no code they decode: they compare instruction_length with a
// fixed table and with the instruction boundaries that objdump finds in libc.
extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;
using IntFn = int (*)();
using BinaryFn = int (*)(int, int);

// Read-write-execute pages for hand-written functions. The patcher leaves a patched function's
// page read + execute, so functions written after a patch go on pages of their own.
class CodeBuffer {
  public:
    static constexpr std::size_t kPage = 4096;
    explicit CodeBuffer(std::size_t pages = 4) : size_(pages * kPage) {
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE | PROT_EXEC,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
    }
    // Never unmapped: the patcher keeps its heads and its table entry for a patched function for
    // the life of the process, so the address must not come back as another test's function.
    ~CodeBuffer() = default;
    CodeBuffer(const CodeBuffer&) = delete;
    CodeBuffer& operator=(const CodeBuffer&) = delete;

    // The caller keeps offset plus length inside the mapping and writes before the page is
    // patched, because a later write to a read + execute page would fault.
    std::uint8_t* put(std::size_t offset, const Bytes& bytes) {
        std::memcpy(base_ + offset, bytes.data(), bytes.size());
        return base_ + offset;
    }
    // Gives an address without writing there, so a displacement can be worked out before its
    // instruction exists.
    std::uint8_t* at(std::size_t offset) const { return base_ + offset; }

  private:
    std::size_t size_;
    std::uint8_t* base_;
};

// Copies the value in host byte order, which on x86-64 is the little-endian order the instruction
// expects: 251 becomes FB 00 00 00. Values beyond 32 bits would be cut, so callers pass distances
// within one buffer.
Bytes rel32(std::int64_t value) {
    const auto v = std::int32_t(value);
    Bytes out(4);
    std::memcpy(out.data(), &v, 4);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Reads the map afresh on each call, so it sees a protection change made just before. Ranges are
// half-open: an address equal to the end belongs to the next mapping.
std::string pageProtection(const void* address) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto a = std::uintptr_t(address);
    while (std::getline(maps, line)) {
        unsigned long from = 0, to = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) == 3 && a >= from && a < to)
            return perms;
    }
    return "";
}

// The replacements of the chain test: each reaches the older code through its own stub.
std::atomic<BinaryFn> gFirstStub{nullptr};
// The endbr64 test uses this pointer too, since it also installs plusOne.
std::atomic<BinaryFn> gSecondStub{nullptr};
// Multiplying here and adding in plusOne makes the order of the chain visible: for 2 and 3, newest
// first gives 5 * 10 + 1 = 51, while the reverse would give (5 + 1) * 10 = 60.
int timesTen(int a, int b) {
    return gFirstStub.load()(a, b) * 10;
}
int plusOne(int a, int b) {
    return gSecondStub.load()(a, b) + 1;
}

// Shared by several tests; each stores its own stub here before a call can reach stubPlusOne,
// which would otherwise jump to null or to another test's function.
std::atomic<IntFn> gStub{nullptr};
int stubPlusOne() {
    return gStub.load()() + 1;
}

TEST(FunctionPatcher, ChainsReplacementsNewestFirst) {
    CodeBuffer code;
    // push rbp; mov rbp, rsp; lea eax, [rdi + rsi]; pop rbp; ret
    auto* add = code.put(0, {0x55, 0x48, 0x89, 0xE5, 0x8D, 0x04, 0x37, 0x5D, 0xC3});
    auto fn = reinterpret_cast<BinaryFn>(add);
    ASSERT_EQ(fn(2, 3), 5);

    auto* first = patch_function(add, reinterpret_cast<const void*>(&timesTen));
    ASSERT_NE(first, nullptr);
    gFirstStub = reinterpret_cast<BinaryFn>(first);
    // E9 is a five-byte jump. The instructions end at offsets 1, 4 and 7, so seven bytes have to
    // move to keep them whole, and the jump leaves two bytes over.
    EXPECT_EQ(add[0], 0xE9);
    EXPECT_EQ(add[5], 0x90); // the rest of the moved prologue
    EXPECT_EQ(pageProtection(add), "r-xp");
    EXPECT_EQ(fn(2, 3), 50);

    auto* second = patch_function(add, reinterpret_cast<const void*>(&plusOne));
    ASSERT_NE(second, nullptr);
    gSecondStub = reinterpret_cast<BinaryFn>(second);
    EXPECT_EQ(fn(2, 3), 51);                 // newest first, through the older one
    EXPECT_EQ(gSecondStub.load()(2, 3), 50); // its stub reaches the first replacement
    EXPECT_EQ(gFirstStub.load()(2, 3), 5);   // whose stub reaches the original code
    EXPECT_EQ(pageProtection(second), "r-xp");

    // A disabled record is skipped as if it had never been added.
    ASSERT_TRUE(patch_function_disable(first));
    // plusOne's stub now goes past timesTen straight to the addition, so the result is 5 + 1.
    EXPECT_EQ(fn(2, 3), 6);
    // A record is named by its stub, so the address of the patched function itself is turned down.
    EXPECT_FALSE(patch_function_disable(add));
}

TEST(FunctionPatcher, CallsKeepWorkingWhileAReplacementIsAdded) {
    CodeBuffer code;
    auto* f = code.put(0, {0x55, 0x48, 0x89, 0xE5, 0xB8, 0x07, 0, 0, 0, 0x5D, 0xC3}); // returns 7
    auto fn = reinterpret_cast<IntFn>(f);
    // The function is patched once before anyone calls it (as at start-up); the second
    // replacement only links a record into the chain while calls run.
    void* first = patch_function(f, reinterpret_cast<const void*>(+[]() { return 7; }));
    ASSERT_NE(first, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> calls{0};
    std::thread caller([&] {
        while (!stop.load()) {
            const int v = fn();
            // Both 7 (before the second record is linked) and 8 (after it) are right while the
            // change is under way; another value would mean a call saw a broken chain.
            if (v != 7 && v != 8)
                wrong.fetch_add(1);
            calls.fetch_add(1);
        }
    });
    // Makes sure the caller is well into its loop, so the second patch really happens while calls
    // run.
    while (calls.load() < 1000)
        std::this_thread::yield();
    // The caller may enter stubPlusOne before patch_function has returned the new stub. Through
    // the first stub it reaches the original code, so it already gets 7 + 1 = 8.
    gStub = reinterpret_cast<IntFn>(first); // stubPlusOne's stub must not be 0 once it is live
    void* second = patch_function(f, reinterpret_cast<const void*>(&stubPlusOne));
    ASSERT_NE(second, nullptr);
    // The new stub leads to the first replacement, which also returns 7, so changing the pointer
    // under the running caller leaves the answer at 8.
    gStub = reinterpret_cast<IntFn>(second);
    // Another thousand calls give the new chain time under load before the thread is stopped.
    const int before = calls.load();
    while (calls.load() < before + 1000)
        std::this_thread::yield();
    stop = true;
    caller.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(fn(), 8);
}

TEST(FunctionPatcher, LeadingJumpStillReachesItsTarget) {
    CodeBuffer code;
    auto* body = code.put(256, {0xB8, 0x2A, 0, 0, 0, 0xC3}); // mov eax, 42; ret
    // A jump counts from its own end, so the displacement is 256 - 5 = 251. Copied unchanged into
    // a stub elsewhere it would miss body, so the move has to recompute it.
    auto* f = code.put(0, concat({{0xE9}, rel32(body - code.at(5))}));
    auto* stub = patch_function(f, reinterpret_cast<const void*>(&stubPlusOne));
    ASSERT_NE(stub, nullptr);
    gStub = reinterpret_cast<IntFn>(stub);
    EXPECT_EQ(reinterpret_cast<IntFn>(f)(), 43);
    EXPECT_EQ(gStub.load()(), 42);
}

TEST(FunctionPatcher, ShortBranchesAndCallsInThePrologueAreRebuilt) {
    // test edi, edi; je +6; mov eax, 1; ret; mov eax, 2; ret
    CodeBuffer code;
    // The je ends at offset 4 and targets offset 10, the second mov. Nine bytes move (ends at 2, 4
    // and 9), so the target stays behind in the function, and one byte of displacement reaches at
    // most 127 bytes forward from the copy.
    auto* f = code.put(0, {0x85, 0xFF, 0x74, 0x06, 0xB8, 1, 0, 0, 0, 0xC3, 0xB8, 2, 0, 0, 0, 0xC3});
    auto* stub = patch_function(f, reinterpret_cast<const void*>(+[](int) { return 0; }));
    ASSERT_NE(stub, nullptr);
    using UnaryFn = int (*)(int);
    // Zero takes the rebuilt branch and 5 falls through it, so both ways out of the moved bytes
    // are run.
    EXPECT_EQ(reinterpret_cast<UnaryFn>(stub)(0), 2);
    EXPECT_EQ(reinterpret_cast<UnaryFn>(stub)(5), 1);
    EXPECT_EQ(reinterpret_cast<UnaryFn>(f)(5), 0);

    // push rbp; mov rbp, rsp; call g; pop rbp; ret -- the shape of libsnqaudio's exports
    auto* g = code.put(CodeBuffer::kPage + 512, {0xB8, 0x63, 0, 0, 0, 0xC3}); // returns 99
    // These two go on the second page because patching f took write access from the first. The
    // call ends at offset 9, so its displacement is 512 - 9 = 503.
    auto* h = code.put(CodeBuffer::kPage, concat({{0x55, 0x48, 0x89, 0xE5, 0xE8},
                                                  rel32(g - code.at(CodeBuffer::kPage + 9)),
                                                  {0x5D, 0xC3}}));
    auto* hStub = patch_function(h, reinterpret_cast<const void*>(+[]() { return -1; }));
    ASSERT_NE(hStub, nullptr);
    // 99 shows that the moved call found g and that g's return came back to the code after the
    // call.
    EXPECT_EQ(reinterpret_cast<IntFn>(hStub)(), 99);
    EXPECT_EQ(reinterpret_cast<IntFn>(h)(), -1);
}

TEST(FunctionPatcher, Endbr64Prologue) {
    CodeBuffer code;
    // endbr64; lea eax, [rdi + rsi]; ret
    auto* f = code.put(0, {0xF3, 0x0F, 0x1E, 0xFA, 0x8D, 0x04, 0x37, 0xC3});
    // Four bytes are one short of the jump, so the lea has to move as well.
    EXPECT_EQ(instruction_length(f), 4u);
    auto* stub = patch_function(f, reinterpret_cast<const void*>(&plusOne));
    ASSERT_NE(stub, nullptr);
    gSecondStub = reinterpret_cast<BinaryFn>(stub);
    EXPECT_EQ(reinterpret_cast<BinaryFn>(f)(20, 22), 43);
}

TEST(FunctionPatcher, RipRelativeFirstInstruction) {
    CodeBuffer code;
    // The word sits two pages away from f so that it stays writable after f's page becomes read +
    // execute; the test changes it later.
    auto* data = code.at(2 * CodeBuffer::kPage);
    std::int32_t value = 1234;
    std::memcpy(data, &value, 4);
    // mov eax, [rip + data]; ret
    auto* f = code.put(0, concat({{0x8B, 0x05}, rel32(data - code.at(6)), {0xC3}}));
    // The load is six bytes long and its displacement counts from its end, here 8192 - 6 = 8186.
    // The copy needs a different number to reach the same word.
    auto* stub = patch_function(f, reinterpret_cast<const void*>(&stubPlusOne));
    ASSERT_NE(stub, nullptr);
    gStub = reinterpret_cast<IntFn>(stub);
    EXPECT_EQ(reinterpret_cast<IntFn>(f)(), 1235);
    value = -7;
    std::memcpy(data, &value, 4); // the moved instruction still reads the same word
    EXPECT_EQ(reinterpret_cast<IntFn>(f)(), -6);
}

TEST(FunctionPatcher, RelocationRefusesDisplacementsOutOfReach) {
    CodeBuffer code;
    auto* f = code.put(0, concat({{0x48, 0x8B, 0x05}, rel32(100), {0xC3}})); // mov rax, [rip + 100]
    // With a null destination the result is still the length, seven bytes.
    EXPECT_EQ(relocate_instruction(f, nullptr), 7u);
    Bytes near(16);
    const std::uint8_t* wanted = f + 7 + 100;
    // The heap may lie more than 2 GiB from the mapping. The two sides are equal just when the
    // distance survives the cast to 32 bits, so this part runs only when the move is possible.
    if (std::int64_t(wanted - (near.data() + 7)) == std::int32_t(wanted - (near.data() + 7))) {
        ASSERT_EQ(relocate_instruction(f, near.data()), 7u);
        std::int32_t disp;
        std::memcpy(&disp, near.data() + 3, 4);
        // The displacement follows the prefix, opcode and ModRM bytes, and counts from the end of
        // the copy, not of the original.
        EXPECT_EQ(near.data() + 7 + disp, wanted);
    }
    // A page 3 GiB away cannot reach the operand with 32 bits.
    auto* hint = reinterpret_cast<void*>((std::uintptr_t(f) + (std::uintptr_t(3) << 30)) &
                                         ~std::uintptr_t(0xFFF));
    // MAP_FIXED_NOREPLACE makes mmap fail rather than replace a mapping already there; in that
    // case the far check is skipped.
    void* far = mmap(hint, 4096, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (far != MAP_FAILED) {
        EXPECT_EQ(relocate_instruction(f, far), 0u);
        munmap(far, 4096);
    }
}

TEST(FunctionPatcher, RefusesWhatItCannotMove) {
    // In the last case the jne ends at offset 4 and goes back 3, to offset 1. That lies inside the
    // five bytes that would move, so its target would be overwritten by the jump.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"invalid opcode 06", {0x06, 0x90, 0x90, 0x90, 0x90, 0x90, 0xC3}},
        {"invalid opcode 82", {0x82, 0xC0, 0x01, 0x90, 0x90, 0x90, 0xC3}},
        {"EVEX is not decoded", {0x62, 0xF1, 0x7C, 0x48, 0x10, 0x00, 0xC3}},
        {"function ends before five bytes", {0x31, 0xC0, 0xC3, 0xCC, 0xCC, 0xCC}},
        {"jrcxz has no long form", {0xE3, 0x05, 0x90, 0x90, 0x90, 0x90, 0xC3}},
        {"branch back into the moved bytes", {0x90, 0x90, 0x75, 0xFD, 0x90, 0xC3}},
    };
    for (const auto& [name, bytes] : cases) {
        // A fresh buffer per case keeps one outcome from affecting the next.
        CodeBuffer code(1);
        auto* f = code.put(0, bytes);
        EXPECT_EQ(patch_function(f, reinterpret_cast<const void*>(&stubPlusOne)), nullptr) << name;
        // A refusal must come before the first write, or be undone completely.
        EXPECT_EQ(std::memcmp(f, bytes.data(), bytes.size()), 0) << name << ": function changed";
    }
    EXPECT_EQ(patch_function(nullptr, reinterpret_cast<const void*>(&stubPlusOne)), nullptr);
}

TEST(FunctionPatcher, PatchesThatBelongTogetherAreAllOrNone) {
    CodeBuffer code(8);
    const Bytes returns7 = {0x55, 0x48, 0x89, 0xE5, 0xB8, 0x07, 0, 0, 0, 0x5D, 0xC3};
    auto* a = code.put(0, returns7);
    auto* b = code.put(CodeBuffer::kPage, returns7);
    auto* bad = code.put(2 * CodeBuffer::kPage, {0x31, 0xC0, 0xC3}); // too short to patch
    auto* d = code.put(3 * CodeBuffer::kPage, returns7);
    const auto* plus = reinterpret_cast<const void*>(&stubPlusOne);
    PatchRequest failing[] = {
        {a, plus, nullptr}, {b, plus, nullptr}, {bad, plus, nullptr}, {d, plus, nullptr}};
    // The result is the index of the request that failed, counted from 0; success is -1.
    EXPECT_EQ(patch_functions(failing, 4), 2);
    for (const PatchRequest& r : failing)
        EXPECT_EQ(r.callThroughStub, nullptr);
    // The two patched before the failure behave as before; the one after was never touched.
    EXPECT_EQ(reinterpret_cast<IntFn>(a)(), 7);
    EXPECT_EQ(reinterpret_cast<IntFn>(b)(), 7);
    // Bytes are compared for d alone; a and b had already been patched, so the test holds them to
    // their results.
    EXPECT_EQ(std::memcmp(d, returns7.data(), returns7.size()), 0);

    // Using a again shows that a function can be patched after its earlier patch was taken back.
    PatchRequest working[] = {{a, plus, nullptr}, {d, plus, nullptr}};
    ASSERT_EQ(patch_functions(working, 2), -1);
    gStub = reinterpret_cast<IntFn>(working[0].callThroughStub);
    EXPECT_EQ(reinterpret_cast<IntFn>(a)(), 8);
}

TEST(InstructionLength, Table) {
    // Several rows come in pairs that differ in one rule. F7 has an immediate when the ModRM reg
    // field is 0 (C0) and none when it is 2 (17). Prefix 66 cuts a four-byte immediate to two,
    // unless REX.W is present. Prefix 67 cuts the eight-byte address of A1 to four.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"push rbp", {0x55}},
        {"mov rbp, rsp", {0x48, 0x89, 0xE5}},
        {"sub rsp, imm8", {0x48, 0x83, 0xEC, 0x18}},
        {"sub rsp, imm32", {0x48, 0x81, 0xEC, 0x00, 0x10, 0, 0}},
        {"mov rax, imm64", {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"mov eax, imm32", {0xB8, 1, 2, 3, 4}},
        {"mov ax, imm16", {0x66, 0xB8, 1, 2}},
        {"add ax, imm16 with REX.W wins", {0x66, 0x48, 0x05, 1, 2, 3, 4}},
        {"two 66 prefixes still mean 16 bits", {0x66, 0x66, 0x05, 1, 2}},
        {"mov eax, [rsp + 8] (SIB, disp8)", {0x8B, 0x44, 0x24, 0x08}},
        {"mov eax, [rbx*4 + disp32] (SIB base 5)", {0x8B, 0x04, 0x9D, 1, 2, 3, 4}},
        {"mov rax, [rip + disp32]", {0x48, 0x8B, 0x05, 1, 2, 3, 4}},
        {"mov dword [rax + disp32], imm32", {0xC7, 0x80, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"test byte [rdi], imm8", {0xF6, 0x07, 0x01}},
        {"not dword [rdi]", {0xF7, 0x17}},
        {"test eax, imm32 (F7 /0)", {0xF7, 0xC0, 1, 2, 3, 4}},
        {"movabs eax, [moffs64]", {0xA1, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"movabs eax, [moffs32] with 67", {0x67, 0xA1, 1, 2, 3, 4}},
        {"fs: mov rax, [disp32]", {0x64, 0x48, 0x8B, 0x04, 0x25, 0x28, 0, 0, 0}},
        {"nopw cs:[rax + rax + 0]", {0x66, 0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0, 0, 0, 0}},
        {"movdqu xmm0, [rsi]", {0xF3, 0x0F, 0x6F, 0x06}},
        {"pshufd xmm0, xmm1, imm8", {0x66, 0x0F, 0x70, 0xC1, 0x1B}},
        {"crc32 eax, byte [rdi]", {0xF2, 0x0F, 0x38, 0xF0, 0x07}},
        {"pcmpistri xmm0, [rdi], imm8", {0x66, 0x0F, 0x3A, 0x63, 0x07, 0x1A}},
        {"jne rel32", {0x0F, 0x85, 1, 2, 3, 4}},
        {"fld qword [rsp + 8]", {0xDD, 0x44, 0x24, 0x08}},
        {"fxch st1", {0xD9, 0xC9}},
        {"vmovdqu ymm0, [rsi] (VEX C5)", {0xC5, 0xFE, 0x6F, 0x06}},
        {"vpcmpeqb ymm1, ymm0, [rdi + 32] (VEX C4 map 0F)", {0xC4, 0xE1, 0x7D, 0x74, 0x4F, 0x20}},
        {"vpalignr (VEX map 0F3A, imm8)", {0xC4, 0xE3, 0x7D, 0x0F, 0xC1, 0x01}},
        {"enter imm16, imm8", {0xC8, 0x10, 0x00, 0x00}},
        {"lock cmpxchg [rdi], esi", {0xF0, 0x0F, 0xB1, 0x37}},
    };
    for (const auto& [name, bytes] : cases) {
        Bytes padded = bytes;
        // The padding keeps reads past a short sequence inside the vector, and a length that is
        // too long shows up as a plain mismatch.
        padded.resize(bytes.size() + 16, 0x90);
        EXPECT_EQ(instruction_length(padded.data()), bytes.size()) << name;
    }
    // Zero is the answer for bytes that form no instruction. FF FF and FE 10, for example, select
    // ModRM reg values 7 and 2, which those opcodes do not define.
    const Bytes invalid[] = {
        {0x0F, 0x04}, {0xFF, 0xFF}, {0xFE, 0x10}, {0x8F, 0xC8}, {0xC5, 0xC5, 0x38, 0x00}};
    for (const Bytes& bytes : invalid) {
        Bytes padded = bytes;
        padded.resize(bytes.size() + 16, 0x90);
        EXPECT_EQ(instruction_length(padded.data()), 0u) << int(bytes[0]) << " " << int(bytes[1]);
    }
    // Fifteen prefixes leave no room for an opcode.
    Bytes prefixes(16, 0x66);
    // An x86 instruction may be at most 15 bytes long, so the decoder has to give up within the
    // run of prefixes.
    EXPECT_EQ(instruction_length(prefixes.data()), 0u);
}

// Runs a program with its standard output into a file; its exit status.
int runToFile(const std::vector<std::string>& argv, const std::string& outPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The array borrows the strings of argv, which outlive the call, and must end with a null
    // pointer.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // Looks the program up in PATH and returns an error number instead of setting errno.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // Waiting here means the output file is complete when the caller opens it.
    waitpid(pid, &status, 0);
    // Death by a signal gives -1, so it cannot pass for exit status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstructionLength, AgreesWithObjdumpOnLibcExports) {
    Dl_info info{};
    // Finds the file and load address of the library that holds printf, so objdump reads the same
    // code that is mapped in this process.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::printf), &info), 0);
    snq::test::TempDir dir;
    const std::string listing = (dir / "libc.dis").string();
    ASSERT_EQ(
        runToFile({"objdump", "-d", "--no-show-raw-insn", "-j", ".text", info.dli_fname}, listing),
        0)
        << "objdump (binutils) is needed for this test";

    // Each function label, then its instructions: the length of one is the distance to the next.
    constexpr int kInstructionsPerFunction = 4;
    const std::regex label(R"(^([0-9a-f]+) <([^>]+)>:$)");
    const std::regex insn(R"(^\s*([0-9a-f]+):\t(.*)$)");
    std::ifstream in(listing);
    std::string line, name;
    std::vector<std::pair<std::uintptr_t, std::string>> current;
    int functions = 0, checked = 0, mismatches = 0;
    std::ostringstream report;
    // Checks the collected instructions of one function and empties the list. The last entry
    // serves only as the end of the one before it, so five entries give four lengths, and none or
    // one gives nothing to check.
    auto finish = [&] {
        for (std::size_t i = 0; i + 1 < current.size(); ++i) {
            // Where objdump itself could not decode, its later boundaries prove nothing, so the
            // rest of the function is left out.
            if (current[i].second.find("(bad)") != std::string::npos)
                break;
            // The listing's addresses are relative to the library's base, so the load address is
            // added to reach the mapped bytes.
            const auto* at =
                reinterpret_cast<const std::uint8_t*>(info.dli_fbase) + current[i].first;
            const std::size_t expected = current[i + 1].first - current[i].first;
            const std::size_t got = instruction_length(at);
            ++checked;
            // Every mismatch is counted, but the text stops after twenty to keep the report
            // readable.
            if (got != expected && ++mismatches <= 20) {
                report << name << "+" << (current[i].first - current[0].first) << " '"
                       << current[i].second << "': objdump " << expected << ", we " << got
                       << ", bytes";
                for (std::size_t k = 0; k < expected; ++k)
                    report << ' ' << std::hex << int(at[k]) << std::dec;
                report << '\n';
            }
        }
        current.clear();
    };
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, label)) {
            // Must run before name changes, since the report prints the name of the function just
            // finished.
            finish();
            name = m[2];
            ++functions;
        } else if (!name.empty() && current.size() <= kInstructionsPerFunction &&
                   std::regex_match(line, m, insn)) {
            // One entry more than kInstructionsPerFunction is let in, to mark where the last
            // checked instruction ends.
            current.emplace_back(std::stoull(m[1], nullptr, 16), m[2]);
        } else if (line.empty()) {
            finish();
            // With no name set, instruction lines are ignored until the next label.
            name.clear();
        }
    }
    // The listing may end without a blank line, which would leave the last function unchecked.
    finish();
    // Without these two lower bounds, a listing whose format the patterns no longer match would
    // yield no mismatches and pass.
    EXPECT_GT(functions, 1000);
    EXPECT_GT(checked, 3 * functions);
    EXPECT_EQ(mismatches, 0) << report.str();
}

} // namespace
