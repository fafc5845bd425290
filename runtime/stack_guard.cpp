// A function prologue compares rsp with a limit 1 MiB above the bottom of
// the program's stack; below it, the check stub raises "stack overflow"
// with the running line, which a try can catch. The stub ignores a stack
// outside the main stack's region (threads started through foreign code).
#include "runtime/stack_guard.h"

#include "codegen/codegen.h"
#include "pipeline/compiler.h"
#include "runtime/stubs.h"

namespace mivo {

namespace {

constexpr int64_t kGuardBytes = 0x10000;      // inaccessible bottom of the Linux stack
constexpr int64_t kRaiseHeadroom = 0x100000;  // left for raising the error

}  // namespace

int stackFloorSlot(const Compiler& c) { return c.stubs.stackFloorSlot; }

int stackLimitSlot(const Compiler& c) { return c.stubs.stackFloorSlot + 1; }

void reserveStackSlots(Compiler& c) {
    int next = static_cast<int>(c.tables.globals.size());
    c.stubs.stackFloorSlot = next + (c.linuxTarget ? kLinuxSlotCount : 0);
}

void registerStackSlots(Compiler& c) {
    // The stubs emitted before this refer to the slots by these numbers.
    if (c.tables.addGlobal("$K0", "int", true) != stackFloorSlot(c) ||
        c.tables.addGlobal("$K1", "int", true) != stackLimitSlot(c))
        throw CompileError{"mivo: internal error: stack slots out of place"};
}

void emitStackBounds(Compiler& c) {
    Image& im = c.image;
    int64_t skip = 0;
    if (c.linuxTarget) {
        // rax: the stack mapping, or an error when the process stack is used.
        im.emitHex("48 3D 00 F0 FF FF 0F 87");  // cmp rax, -4096; ja rel32: no mapping of our own
        skip = im.position;
        im.emitDword(0);
        im.emitGlobalRef("48 89 05", stackFloorSlot(c));  // mov [floor], rax
        im.emitHex("50");                                  // push rax
        // mprotect(mapping, guard, none): a frame that jumps past the limit faults there
        im.emitHex("48 89 C7 BE");  // mov rdi, rax; mov esi, guard
        im.emitDword(kGuardBytes);
        im.emitHex("31 D2 B8 0A 00 00 00 0F 05");  // xor edx, edx; mov eax, 10; syscall
        im.emitHex("58");                          // pop rax
    } else {
        im.emitHex("65 48 8B 04 25 78 14 00 00");  // mov rax, gs:[0x1478]: the stack reserve's bottom
        im.emitHex("48 85 C0 0F 84");              // test rax, rax; jz rel32: unknown
        skip = im.position;
        im.emitDword(0);
        im.emitGlobalRef("48 89 05", stackFloorSlot(c));  // mov [floor], rax
    }
    im.emitHex("48 05");  // add rax, imm32
    im.emitDword(kGuardBytes + kRaiseHeadroom);
    im.emitGlobalRef("48 89 05", stackLimitSlot(c));  // mov [limit], rax
    im.patchRel32(skip, im.position);
}

void emitStackCheckStub(Compiler& c) {
    Image& im = c.image;
    c.stubs.stackCheck = im.position;
    im.emitGlobalRef("48 3B 25", stackFloorSlot(c));  // cmp rsp, [floor]
    im.emitHex("73 01 C3");                           // jae over the ret; ret: another stack
    // The check is off while the error is raised, inside the headroom.
    im.emitHex("31 C0");
    im.emitGlobalRef("48 89 05", stackLimitSlot(c));  // mov [limit], 0
    emitRaise(c, 261, "stack overflow");
}

void emitStackCheck(Compiler& c) {
    Image& im = c.image;
    im.emitGlobalRef("48 3B 25", stackLimitSlot(c));  // cmp rsp, [limit]
    im.emitHex("73 05");                              // jae over the call
    im.emitCallTo(c.stubs.stackCheck);
}

void emitStackRearm(Compiler& c) {
    Image& im = c.image;
    im.emitGlobalRef("48 8B 05", stackFloorSlot(c));  // mov rax, [floor]
    im.emitHex("48 85 C0 74 0D");                     // test rax, rax; jz over: no check
    im.emitHex("48 05");                              // add rax, imm32
    im.emitDword(kGuardBytes + kRaiseHeadroom);
    im.emitGlobalRef("48 89 05", stackLimitSlot(c));  // mov [limit], rax
}

}  // namespace mivo
