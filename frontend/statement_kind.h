// The statement forms a record can have. Each kind has exactly one row in
// the form table (codegen/statement_forms.cpp), in this order; the comment
// gives the form's one-letter kind code.
#pragma once
#include <cstddef>
#include <cstdint>

namespace mivo {

enum class StatementKind : uint8_t {
    Print,            // p   print values
    Assign,           // b   be name = value, be name type = value
    Declare,          // d   be name type
    IndexedAssign,    // s   be target[i] = value, be target.field = value (also compound)
    If,               // i   if condition
    ElseIf,           // ei  else if condition
    Else,             // e   else
    Loop,             // l   loop condition
    For,              // F   for name in source
    Break,            // br  break
    Continue,         // ct  continue
    Return,           // r   return [value]
    Function,         // f   func name(params) type
    Options,          // O   options subject
    Option,           // op  option values
    Try,              // T   try
    Catch,            // C   catch [name]
    Throw,            // th  throw message
    Delete,           // D   delete names
    Lock,             // k   lock name = value
    Call,             // x   name(...), ask ..., sh command
    Count
};

inline constexpr size_t kStatementKindCount = static_cast<size_t>(StatementKind::Count);

}  // namespace mivo
