// compileFile: one source file into one executable, in the order of its
// steps; the function compile loop that runs after the top level.
#pragma once
#include <cstdint>
#include <string>

#include "writers/pe.h"

namespace mivo {

struct Compiler;

// Loads, compiles, lays out and writes; prints the Done line unless quiet.
// A compile error is thrown as CompileError.
void compileFile(Compiler& c, const std::string& source, const std::string& output);

// The steps of compileFile that tests of the later passes build on, in the
// order compileFile takes them.

// Writes the import tables and moves the position to the first code byte.
void startCodeAfterImports(Compiler& c);
// The built-in global slots "$H", "$E" and the system slots, in slot order.
void registerBuiltinGlobals(Compiler& c);
// The entry stubs, the built-in globals, the raise stub, the thread
// directory and, for Linux, the replacements of the imports.
void emitRuntimeStubs(Compiler& c);
// The entry code before the top level; returns the position of its frame
// size, which emitAtExitAndExit fills in.
int64_t emitEntryPrologue(Compiler& c);
// The exit hooks of the loaded libraries, then ExitProcess(0).
void emitAtExitAndExit(Compiler& c, int64_t frameField);
// Points every call at its function's code.
void patchCalls(Compiler& c);
// Places the string literals after the code; returns where they end.
int64_t layOutStringPool(Compiler& c);
// Places the globals on the next page and points their references there.
SectionLayout placeGlobals(Compiler& c, int64_t entry, int64_t poolEnd);

// Error 84 at the declaration of a parameter, result or field of a user
// file whose type names no built-in or record type (a typo such as "strin").
void checkDeclaredTypes(Compiler& c);

// Compiles needed functions, lowest index first, until none is left.
void compileNeededFunctions(Compiler& c);

// Compiles the body of a row whose return type is "?" once, discards the
// code and stores the type its returns gave ("int" when none had a value).
void inferReturnType(Compiler& c, int function);

}  // namespace mivo
