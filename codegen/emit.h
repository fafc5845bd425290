// Emission helpers that need the compiler's tables: calls by name and the
// shared push operations of statements.
#pragma once
#include <cstdint>
#include <string>

namespace mivo {

struct Compiler;

// "E8" + call fixup, "48 81 C4" + 8n when n > 0, "50".
void emitCall(Compiler& c, const std::string& name, int argumentCount);
// The same, with the result discarded.
void callDiscard(Compiler& c, const std::string& name, int argumentCount);
void pushStringLiteral(Compiler& c, const std::string& text);
void pushImmediate(Compiler& c, int64_t value);
// Whether the value on top was pushed, just now, by a call of a library
// function that always returns a new text of its own (str, dblStr, ...).
bool topIsNewText(const Compiler& c);

}  // namespace mivo
