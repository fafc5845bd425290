// The machine-code stubs every program starts with, the raise mechanism's
// templates, and the Linux replacements of the Windows imports.
#pragma once
#include <cstdint>
#include <string>

namespace mivo {

struct Compiler;

// Built-in global slots the stubs and raise templates use.
constexpr int kSlotTryHead = 0;        // innermost try record, 0 when none
constexpr int kSlotErrorMessage = 1;   // message of the error being raised
constexpr int kSlotLine = 13;          // current source line
constexpr int kSlotErrorCode = 14;     // code of the error being raised
constexpr int kSlotFile = 15;          // current source file name
constexpr int kSlotLinuxFirst = 18;    // "$A"0 on Linux targets
constexpr int kSlotEntryStack = 20;    // rsp at process entry (Linux)
constexpr int kSlotLock = 47;          // allocator spin lock (dynamic Linux)
constexpr int kLinuxStubCount = 14;

// Print integer .. foreign call, in order, recording each position.
void emitEntryStubs(Compiler& c);
// Needs the built-in slots registered; calls mvoTerjemah and mvoGalat.
void emitRaiseStub(Compiler& c);
// Registers "$A"0..49, emits the fourteen import replacements and the
// Linux entry stub, which falls through into the program entry code.
void emitLinuxStubs(Compiler& c);

// mov eax, code; slot 14 := code; rax := message; call the raise stub.
void emitRaise(Compiler& c, int code, const std::string& message);
// The message is the pushed value.
void emitRaiseComputed(Compiler& c);
// Slot 0 := the record's previous record.
void emitRestoreHandler(Compiler& c, int64_t recordOffset);
void emitSetCurrentFile(Compiler& c, const std::string& file);
void emitLockAcquire(Compiler& c);
void emitLockRelease(Compiler& c);

}  // namespace mivo
