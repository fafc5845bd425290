// compileFile: one source file into one executable, in the order of its
// steps; the function compile loop that runs after the top level.
#pragma once
#include <string>

namespace mivo {

struct Compiler;

// Loads, compiles, lays out and writes; prints the Done line unless quiet.
// A compile error is thrown as CompileError.
void compileFile(Compiler& c, const std::string& source, const std::string& output);

// Compiles needed functions, lowest index first, until none is left.
void compileNeededFunctions(Compiler& c);

// Compiles the body of a row whose return type is "?" once, discards the
// code and stores the type its returns gave ("int" when none had a value).
void inferReturnType(Compiler& c, int function);

}  // namespace mivo
