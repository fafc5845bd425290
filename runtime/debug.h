// Instrumentation of the debug command: before a statement of user code,
// ask the library's debugger whether to stop, and if so hand it the values
// of the variables visible there.
#pragma once
#include <string>

namespace mivo {

struct Compiler;

// Which forms get the check is the table's debuggerCheck column
// (codegen/statement_forms.cpp).
void emitDebuggerCheck(Compiler& c, long long line, const std::string& file);
// At a user function's entry: "[trace] " + two spaces per traced call
// still running + the name as written + its arguments + its file and line.
void emitTraceEntry(Compiler& c, const std::string& function, const std::string& file, long long line);

}  // namespace mivo
