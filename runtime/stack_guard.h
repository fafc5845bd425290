// The run-time check that turns a too deep recursion into the catchable
// run-time error 261 "stack overflow" on both targets.
#pragma once
#include <cstdint>

namespace mivo {

struct Compiler;

// The two global slots of the check: the lowest address of the program's
// own stack region ("$K0", 0 when unknown) and the lowest rsp a function
// may start with ("$K1", 0 while the check is off). They follow the
// other built-in slots, on Linux the "$A" slots too.
int stackFloorSlot(const Compiler& c);
int stackLimitSlot(const Compiler& c);
// Fixes their numbers before the stubs that use them, after the slots that
// come before them except the "$A" ones; registerStackSlots adds them.
void reserveStackSlots(Compiler& c);
void registerStackSlots(Compiler& c);

// After the entry code's frame: sets both slots for the main stack (on
// Linux from the stack mapping left in rax by the entry stub, with a guard
// at its bottom; on Windows from the thread's stack reserve).
void emitStackBounds(Compiler& c);
// The shared overflow check that function prologues call when rsp is
// below the limit; needs the raise stub.
void emitStackCheckStub(Compiler& c);
// In a function prologue, after its frame is made.
void emitStackCheck(Compiler& c);
// In the raise stub's path to a catch: the check is on again.
void emitStackRearm(Compiler& c);

}  // namespace mivo
