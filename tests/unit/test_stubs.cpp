#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code_bytes.h"
#include "codegen/emit.h"
#include "fake_host.h"
#include "pipeline/compiler.h"
#include "runtime/stack_guard.h"
#include "pipeline/pipeline.h"
#include "runtime/stubs.h"
#include "writers/pe.h"

namespace mivo {
namespace {

using fakes::codeHex;
using fakes::codeMatches;
using fakes::rel32Target;

// A compiler set up the way the pipeline leaves it before the stubs:
// import tables written, built-in slots and the runtime hooks known.
struct StubTest : ::testing::Test {
    // The host stands before the compiler because members are built in declaration order and c is
    // constructed from it.
    fakes::FakeHost host;
    Compiler c{host};

    void SetUp() override {
        // Has to come first: the import tables fill the positions below 512, and the stubs call
        // through the address table inside them.
        startCodeAfterImports(c);
        registerBuiltinGlobals(c);
        reserveStackSlots(c);
        // The stubs refer to these hooks through the function table, so rows must exist even
        // though the hooks have no code in these tests.
        for (const char* name : {"mvoTerjemah", "mvoGalat", "mvoMalloc", "mvoFree"})
            c.tables.addFunction({name, 0, 0, -1, "", "int"});
    }

    // Returns the slot numbers in the order the fixups were recorded. A test that emits in several
    // steps passes `from` to leave out the ones it has already checked.
    std::vector<int64_t> globalFixupSlots(size_t from = 0) const {
        std::vector<int64_t> slots;
        for (size_t i = from; i < c.image.globalFixups.size(); ++i)
            slots.push_back(c.image.globalFixups[i].target);
        return slots;
    }
};

TEST_F(StubTest, EntryStubsFollowEachOtherFromTheFirstCodePosition) {
    emitEntryStubs(c);
    const StubPositions& s = c.stubs;
    EXPECT_EQ(s.printInt, 512);
    EXPECT_LT(s.printInt, s.write);
    const std::vector<int64_t> order = {s.printInt, s.write,    s.printString, s.newline,
                                        s.allocate, s.free,     s.importCall,  s.foreignCall};
    for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1], order[i]);

    // Write: WriteFile(rbx, rdx, r8, &count, 0) through import slot 1.
    EXPECT_TRUE(codeMatches(c.image, s.write,
                            "55 48 89 E5 48 83 E4 F0 48 83 EC 40 48 89 D9 4C 8D 4C 24 30 "
                            "48 C7 44 24 20 00 00 00 00 FF 15 ?? ?? ?? ?? 48 89 EC 5D C3",
                            s.printString));
    // The displacement sits 31 bytes in: 29 bytes of instructions come before the call, then its
    // two opcode bytes FF 15.
    EXPECT_EQ(rel32Target(c.image, s.write + 31), iatSlot(1));

    // The print-integer stub's operand-50 templates set no push mark, so
    // nothing in it merges: its length is the sum of its templates.
    EXPECT_EQ(s.write - s.printInt, 109);
    // Counted back from the next stub: four bytes of displacement and six bytes of code after the
    // call make ten.
    EXPECT_EQ(rel32Target(c.image, s.write - 10), iatSlot(1));

    // A string is an 8-byte length followed by its characters, so r8 is loaded from [rax] and rdx
    // becomes rax + 8. The stub ends in a jmp, which lets the ret of the write stub return
    // straight to the original caller.
    EXPECT_TRUE(codeMatches(c.image, s.printString, "48 89 C2 48 83 C2 08 4C 8B 00 E9 ?? ?? ?? ??",
                            s.newline));
    EXPECT_EQ(rel32Target(c.image, s.printString + 11), s.write);
    EXPECT_TRUE(codeMatches(c.image, s.newline,
                            "48 8D 15 ?? ?? ?? ?? 41 B8 01 00 00 00 E9 ?? ?? ?? ??", s.allocate));
    // The text written is the single byte at position 507, just below the first code, with a
    // length of 1 in r8.
    EXPECT_EQ(rel32Target(c.image, s.newline + 3), 507);
    EXPECT_EQ(rel32Target(c.image, s.newline + 14), s.write);
}

TEST_F(StubTest, FreeStubSkipsAddressesInsideTheImage) {
    emitEntryStubs(c);
    const StubPositions& s = c.stubs;
    // The address minus 0x140001000 is compared unsigned with a limit. Below the limit the stub
    // returns at once, since such data was never taken from the heap. An address lower than the
    // base wraps to a huge value and so goes on to HeapFree, like one above the limit.
    EXPECT_TRUE(codeMatches(c.image, s.free,
                            "48 89 C8 48 BA 00 10 00 40 01 00 00 00 48 29 D0 48 3D 00 00 00 00 "
                            "73 01 C3 55 48 89 E5 48 83 E4 F0 48 83 EC 40 48 89 4C 24 30 "
                            "FF 15 ?? ?? ?? ?? 48 89 C1 31 D2 4C 8B 44 24 30 FF 15 ?? ?? ?? ?? "
                            "48 89 EC 5D C3",
                            s.importCall));
    // The limit is the immediate operand of the cmp, still zero here. It follows 3 + 10 + 3 bytes
    // of instructions and two opcode bytes, hence 18.
    EXPECT_EQ(s.staticLimitField, s.free + 18);
    EXPECT_EQ(rel32Target(c.image, s.free + 44), iatSlot(3));
    EXPECT_EQ(rel32Target(c.image, s.free + 60), iatSlot(5));
    // The flags argument 8 asks HeapAlloc for zeroed memory.
    EXPECT_TRUE(codeMatches(c.image, s.allocate + 26, "BA 08 00 00 00", s.allocate + 31));
    EXPECT_EQ(rel32Target(c.image, s.allocate + 38), iatSlot(4));
}

TEST_F(StubTest, ImportCallIndexesTheAddressTable) {
    emitEntryStubs(c);
    const StubPositions& s = c.stubs;
    // The import number arrives in rax and is scaled by 8 from slot 0, so the value 1 would call
    // the same slot as the write stub.
    EXPECT_TRUE(codeMatches(c.image, s.importCall + 59,
                            "4C 8D 15 ?? ?? ?? ?? 41 FF 14 C2 48 89 EC 5D C3", s.foreignCall));
    EXPECT_EQ(rel32Target(c.image, s.importCall + 62), iatSlot(0));
}

TEST_F(StubTest, WindowsForeignCallMovesArgumentsFiveToTwelve) {
    emitEntryStubs(c);
    // The caller pushes the function first and then twelve arguments, so the function is at
    // [rbp+70h], argument 1 at [rbp+68h] and argument 12 at [rbp+10h]. Four go into registers. The
    // other eight start at [rsp+20h], above the 32 bytes the Windows convention reserves for the
    // callee.
    EXPECT_TRUE(codeMatches(c.image, c.stubs.foreignCall,
                            "55 48 89 E5 48 83 E4 F0 48 83 EC 70 "
                            "48 8B 4D 68 48 8B 55 60 4C 8B 45 58 4C 8B 4D 50 "
                            "48 8B 45 48 48 89 44 24 20 48 8B 45 40 48 89 44 24 28 "
                            "48 8B 45 38 48 89 44 24 30 48 8B 45 30 48 89 44 24 38 "
                            "48 8B 45 28 48 89 44 24 40 48 8B 45 20 48 89 44 24 48 "
                            "48 8B 45 18 48 89 44 24 50 48 8B 45 10 48 89 44 24 58 "
                            "48 8B 45 70 FF D0 48 89 EC 5D C3"));
}

TEST_F(StubTest, SystemVForeignCallOnLinuxTargets) {
    c.linuxTarget = true;
    emitEntryStubs(c);
    // Reads the same pushed layout but puts six arguments into registers and six on the stack from
    // [rsp]. rsi and rdi are saved because System V code may change them while the Windows
    // convention preserves them. The lea from rbp finds them again after the alignment has moved
    // rsp by an unknown amount. eax is zeroed because a variadic callee reads al as its count of
    // vector registers.
    EXPECT_TRUE(codeMatches(c.image, c.stubs.foreignCall,
                            "55 48 89 E5 56 57 48 83 E4 F0 48 83 EC 30 "
                            "48 8B 7D 68 48 8B 75 60 48 8B 55 58 48 8B 4D 50 4C 8B 45 48 4C 8B 4D 40 "
                            "48 8B 45 38 48 89 44 24 00 48 8B 45 30 48 89 44 24 08 "
                            "48 8B 45 28 48 89 44 24 10 48 8B 45 20 48 89 44 24 18 "
                            "48 8B 45 18 48 89 44 24 20 48 8B 45 10 48 89 44 24 28 "
                            "4C 8B 5D 70 31 C0 41 FF D3 48 8D 65 F0 5F 5E 5D C3"));
}

TEST_F(StubTest, RaiseStubMergesThePopsAfterItsCalls) {
    c.image.startCodeAt(1000);
    emitRaiseStub(c);
    int64_t r = c.stubs.raise;
    EXPECT_EQ(r, 1000);
    // Slot 0 holds the innermost handler record: the previous record at +0, rsp at +8, rbp at +16
    // and the resume address at +24. With no record the stub reports through mvoGalat and exits
    // with status 1. Otherwise it unlinks the record before jumping, so a raise inside the handler
    // reaches the next one out. The two pops after the first call appear as one add of 16, the
    // four after the second as one add of 32.
    EXPECT_TRUE(codeMatches(c.image, r,
                            "50 FF 35 00 00 00 00 E8 00 00 00 00 48 81 C4 10 00 00 00 "
                            "48 89 05 00 00 00 00 48 8B 0D 00 00 00 00 48 85 C9 0F 85 ?? ?? ?? ?? "
                            "FF 35 00 00 00 00 FF 35 00 00 00 00 FF 35 00 00 00 00 FF 35 00 00 00 00 "
                            "E8 00 00 00 00 48 81 C4 20 00 00 00 48 83 E4 F0 48 83 EC 20 "
                            "B9 01 00 00 00 FF 15 ?? ?? ?? ?? CC "
                            "31 C0 48 89 05 00 00 00 00 48 8B 01 48 89 05 00 00 00 00 "
                            // the stack overflow check armed again: limit := floor + 1 MiB + guard
                            "48 8B 05 00 00 00 00 48 85 C0 74 0D 48 05 00 00 11 00 48 89 05 00 00 00 00 "
                            "48 8B 61 08 48 8B 69 10 FF 61 18 "
                            // the allocate stub's "out of memory", code 0
                            "B8 00 00 00 00 48 89 05 00 00 00 00 48 8D 05 00 00 00 00 E8 ?? ?? ?? ??"));
    EXPECT_EQ(rel32Target(c.image, r + 173), r);  // the call of the raise stub itself
    EXPECT_EQ(rel32Target(c.image, r + 38), r + 98);  // jnz to the handler path
    EXPECT_EQ(rel32Target(c.image, r + 93), iatSlot(2));
    // The barrier is left at the handler path, which is entered by a jump as well as by position.
    EXPECT_EQ(c.image.barrier, r + 98);
    EXPECT_EQ(globalFixupSlots(), (std::vector<int64_t>{14, 1, 0, 1, 14, 13, 15, 14, 0, 18, 19, 14}));
    // Only the two hooks need call fixups; the call back to the raise stub is encoded directly
    // because its position is already known.
    ASSERT_EQ(c.image.callFixups.size(), 2u);
    EXPECT_EQ(c.image.callFixups[0].position, r + 8);
    EXPECT_EQ(c.image.callFixups[0].target, c.tables.findFunction("mvoTerjemah"));
    EXPECT_EQ(c.image.callFixups[1].target, c.tables.findFunction("mvoGalat"));
}

TEST_F(StubTest, RaiseTemplates) {
    // A made-up position is enough, since the templates only encode a call to it.
    c.stubs.raise = 600;
    c.image.startCodeAt(2000);
    emitRaise(c, 26, "boom");
    EXPECT_TRUE(codeMatches(c.image, 2000,
                            "B8 1A 00 00 00 48 89 05 00 00 00 00 48 8D 05 00 00 00 00 E8 ?? ?? ?? ??"));
    EXPECT_EQ(rel32Target(c.image, c.image.position - 4), 600);
    EXPECT_EQ(c.image.strings.back(), "boom");
    EXPECT_EQ(globalFixupSlots(), (std::vector<int64_t>{14}));

    // A throw of a just-pushed value: the push and the pop cancel.
    int64_t at = c.image.position;
    // Without the cancelling, a push and a pop of rax would stand between the lea and the call. No
    // code number is stored on this path, which the slot list at the end of the test confirms.
    pushStringLiteral(c, "x");
    emitRaiseComputed(c);
    EXPECT_TRUE(codeMatches(c.image, at, "48 8D 05 00 00 00 00 E8 ?? ?? ?? ??"));

    at = c.image.position;
    // The saved handler is read from [rbp-32], encoded as E0 FF FF FF, and put back into slot 0.
    emitRestoreHandler(c, -32);
    emitSetCurrentFile(c, "a.mvo");
    EXPECT_EQ(codeHex(c.image, at),
              "48 8B 8D E0 FF FF FF 48 89 0D 00 00 00 00 48 8D 05 00 00 00 00 48 89 05 00 00 00 00");
    EXPECT_EQ(globalFixupSlots(1), (std::vector<int64_t>{0, 15}));
}

TEST_F(StubTest, LockSpinsBackToThePause) {
    c.image.startCodeAt(3000);
    emitLockAcquire(c);
    // The loop is 2 + 5 + 7 + 3 + 2 = 19 bytes long, so the jump displacement ED, which is -19,
    // leads back to its first byte. The xchg with memory is atomic by itself; reading back a
    // nonzero value means another thread holds the lock.
    EXPECT_EQ(c.image.position - 19, 3000);
    EXPECT_EQ(codeHex(c.image, 3000),
              "F3 90 B9 01 00 00 00 48 87 0D 00 00 00 00 48 85 C9 75 ED");
    emitLockRelease(c);
    // Release uses only ecx, so a result waiting in rax survives it.
    EXPECT_EQ(codeHex(c.image, 3019), "31 C9 48 89 0D 00 00 00 00");
    EXPECT_EQ(globalFixupSlots(), (std::vector<int64_t>{47, 47}));
}

TEST_F(StubTest, CallWithoutArgumentsIsCallAndPush) {
    int64_t at = c.image.position;
    // With no arguments there is no stack to give back, so no add to rsp stands between the call
    // and the push of the result.
    emitCall(c, "mvoFree", 0);
    EXPECT_EQ(codeHex(c.image, at), "E8 00 00 00 00 50");
}

struct LinuxStubTest : StubTest {
    // Both flags are set before the first emitter runs, and the Linux stubs come last, directly
    // behind the raise stub.
    void emitFor(bool dynamic) {
        c.linuxTarget = true;
        c.dynamicImage = dynamic;
        emitEntryStubs(c);
        emitRaiseStub(c);
        emitLinuxStubs(c);
    }
};

TEST_F(LinuxStubTest, RegistersFiftyLockedSlots) {
    emitFor(false);
    // The 18 built-in slots are followed by fifty more, so "$A29" has number 18 + 29 = 47, the
    // slot the lock code uses.
    ASSERT_EQ(c.tables.globals.size(), 68u);
    EXPECT_EQ(c.tables.findGlobal("$A0"), 18);
    EXPECT_EQ(c.tables.findGlobal("$A29"), 47);
    EXPECT_EQ(c.tables.findGlobal("$A49"), 67);
    EXPECT_TRUE(c.tables.globals[47].locked);
    EXPECT_EQ(c.tables.globals[47].type, "int");
}

TEST_F(LinuxStubTest, StaticImageStubs) {
    emitFor(false);
    const std::vector<int64_t>& s = c.stubs.linuxSlots;
    ASSERT_EQ(s.size(), 14u);
    // Emission order 0, 1, 7, 2, 3, 4, 5, 6, 8, 9, 13, 10.
    const std::vector<int> order = {0, 1, 7, 2, 3, 4, 5, 6, 8, 9, 13, 10};
    for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(s[order[i - 1]], s[order[i]]);
    EXPECT_EQ(s[0], c.stubs.raise + 177);
    // Negates the handle number and subtracts 10, turning -10, -11 and -12 into the descriptors 0,
    // 1 and 2.
    EXPECT_EQ(codeHex(c.image, s[0], s[1]), "89 C8 F7 D8 83 E8 0A C3");
    // Moves Windows argument registers to those of the read system call. The byte count is stored
    // only if the count pointer is not null, and the result is 1 for anything but a negative
    // return, so end of file also counts as success.
    EXPECT_TRUE(codeMatches(c.image, s[7], "56 57 48 89 CF 48 89 D6 4C 89 C2 4D 89 CA B8 00 00 00 00 0F 05 "
                                           "4D 85 D2 74 03 49 89 02 48 85 C0 0F 99 C0 0F B6 C0 5F 5E C3",
                            s[2]));
    EXPECT_EQ(codeHex(c.image, s[2], s[3]), "48 89 CF B8 E7 00 00 00 0F 05 F4");
    // r8 carries the third argument, the size for HeapAlloc and the address for HeapFree. It is
    // pushed because the hooks take their arguments on the stack.
    EXPECT_EQ(codeHex(c.image, s[4], s[5]), "41 50 E8 00 00 00 00 48 81 C4 08 00 00 00 C3");
    EXPECT_EQ(codeHex(c.image, s[5], s[6]),
              "41 50 E8 00 00 00 00 48 81 C4 08 00 00 00 B8 01 00 00 00 C3");
    EXPECT_EQ(codeHex(c.image, s[10], c.stubs.linuxEntry), "31 C0 C3");
    // Without a dynamic loader, LoadLibraryA and GetProcAddress share the stub that returns zero.
    EXPECT_EQ(s[11], s[10]);
    EXPECT_EQ(s[12], s[10]);

    // The entry stub saves rsp in slot 20 and ends where the entry code begins.
    EXPECT_TRUE(codeMatches(c.image, c.stubs.linuxEntry,
                            "31 ED 48 89 25 00 00 00 00 31 FF BE 00 00 00 10 BA 03 00 00 00 "
                            "41 BA 22 40 00 00 49 C7 C0 FF FF FF FF 45 31 C9 B8 09 00 00 00 0F 05 "
                            "48 3D 00 F0 FF FF 77 07 48 8D A0 C0 FF FF 0F 48 83 E4 F0"));
    EXPECT_EQ(c.image.globalFixups.back().target, 20);
    EXPECT_EQ(c.image.globalFixups.back().position, c.stubs.linuxEntry + 5);
}

TEST_F(LinuxStubTest, DynamicImageStubs) {
    emitFor(true);
    const std::vector<int64_t>& s = c.stubs.linuxSlots;
    EXPECT_TRUE(codeMatches(c.image, s[2], "48 89 CF 48 83 E4 F0 FF 15 ?? ?? ?? ?? F4", s[3]));
    // Position 320 is slot 16 of the address table, 192 + 8 * 16, which the loader fills with
    // exit.
    EXPECT_EQ(rel32Target(c.image, s[2] + 9), 320);
    // The allocation is wrapped in the spin lock; the static form has the same middle part without
    // it.
    EXPECT_EQ(codeHex(c.image, s[4], s[5]),
              "F3 90 B9 01 00 00 00 48 87 0D 00 00 00 00 48 85 C9 75 ED "
              "41 50 E8 00 00 00 00 48 81 C4 08 00 00 00 31 C9 48 89 0D 00 00 00 00 C3");
    EXPECT_TRUE(codeMatches(c.image, s[5] + 33, "31 C9 48 89 0D 00 00 00 00 B8 01 00 00 00 C3", s[6]));
    EXPECT_LT(s[10], s[11]);
    EXPECT_LT(s[11], s[12]);
    // Two pushes and the 8 bytes taken from rsp, added to the return address, make 32, so the
    // stack is aligned for the C library if it was aligned at the call.
    EXPECT_TRUE(codeMatches(c.image, s[11],
                            "56 57 48 83 EC 08 48 89 CF BE 02 00 00 00 FF 15 ?? ?? ?? ?? "
                            "48 83 C4 08 5F 5E C3",
                            s[12]));
    EXPECT_EQ(rel32Target(c.image, s[11] + 16), 304);
    EXPECT_TRUE(codeMatches(c.image, s[12],
                            "56 57 48 83 EC 08 48 89 CF 48 89 D6 FF 15 ?? ?? ?? ?? 48 83 C4 08 5F 5E C3",
                            c.stubs.linuxEntry));
    EXPECT_EQ(rel32Target(c.image, s[12] + 14), 312);
}

}  // namespace
}  // namespace mivo
