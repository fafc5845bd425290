// The machine-code stubs every program starts with, the raise mechanism's
// templates, and the Linux replacements of the Windows imports.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "codegen/image.h"
#include "writers/imports.h"

namespace mivo {

struct Compiler;

// The built-in global slots: "$H", "$E", the system slots "$S"0..15
// (system slot k is global slot 2 + k) and, on Linux targets, "$A"0..49.
constexpr int kSlotTryHead = 0;        // innermost try record, 0 when none
constexpr int kSlotErrorMessage = 1;   // message of the error being raised
constexpr int kSlotSystemFirst = 2;    // "$S"0
constexpr int kSystemSlotCount = 16;
constexpr int kSlotStdout = 11;        // standard-output handle (system slot 9)
constexpr int kSlotLine = 13;          // current source line (system slot 11)
constexpr int kSlotErrorCode = 14;     // code of the error being raised (system slot 12)
constexpr int kSlotFile = 15;          // current source file name (system slot 13)
constexpr int kSlotLanguage = 17;      // errlang setting: 0 none, 1 id, 2 en (system slot 15)
constexpr int kBuiltinSlotCount = kSlotSystemFirst + kSystemSlotCount;  // 18
constexpr int kSlotLinuxFirst = kBuiltinSlotCount;  // "$A"0 on Linux targets
constexpr int kLinuxSlotCount = 50;
constexpr int kSlotEntryStack = 20;    // rsp at process entry (Linux, "$A"2)
constexpr int kSlotPoisonSwitch = 25;  // the allocator overwrites freed blocks when set (Linux, "$A"7)
constexpr int kSlotLock = 47;          // allocator spin lock (dynamic Linux, "$A"29)

// Print integer .. foreign call, in order, recording each position.
void emitEntryStubs(Compiler& c);
// Needs the built-in slots registered; calls mvoTerjemah and mvoGalat.
void emitRaiseStub(Compiler& c);
// Registers "$A"0..49, emits the fourteen import replacements and the
// Linux entry stub, which falls through into the program entry code.
void emitLinuxStubs(Compiler& c);

// mov eax, code; slot 14 := code; rax := message; call the raise stub.
void emitRaise(Compiler& c, int code, const std::string& message);
// Raises unless the flags the caller just set satisfy one of the jumps
// over the raise: short jcc templates ("75") or near ones ("0F 85").
void emitRaiseUnless(Compiler& c, std::initializer_list<HexLiteral> jumpsOver, int code,
                     const std::string& message);
// The message is the pushed value.
void emitRaiseComputed(Compiler& c);
// Slot 0 := the record's previous record.
void emitRestoreHandler(Compiler& c, int64_t recordOffset);
void emitSetCurrentFile(Compiler& c, const std::string& file);
void emitLockAcquire(Compiler& c);
void emitLockRelease(Compiler& c);

}  // namespace mivo
