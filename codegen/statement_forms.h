// One row per statement form: how the declaration pass recognises it, how
// the block compiler compiles it, and what goes before it in user code.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "frontend/statement_kind.h"

namespace mivo {

struct Compiler;
struct Statement;

// What may follow a form's keyword.
enum class KeywordOperand : uint8_t {
    None,      // the keyword alone: "else"
    Required,  // keyword, space, text: "if x > 1"
    Optional,  // either: "return", "return x"
};

struct StatementForm {
    StatementKind kind;
    // The leading keyword; empty when another form's parser makes the record
    // (a declaration comes from "be") or the shape decides (a call).
    std::string_view keyword;
    KeywordOperand operand;
    // Compiles the record at c.currentStatement and moves past it (and past
    // the records it owns, such as a block).
    void (*compile)(Compiler& c);
    bool debuggerCheck;       // with --debug, the debugger may stop before it
    bool lineStoreOptional;   // the line store may be left out when its text cannot fail
};

const StatementForm& statementForm(StatementKind kind);
std::span<const StatementForm> statementForms();  // in the order of StatementKind

// Whether t is written with form's keyword; if so, operand gets the trimmed
// text after it. A form without keyword never matches.
bool matchesKeyword(const StatementForm& form, const std::string& t, std::string& operand);

}  // namespace mivo
