// The statement form table. Adding a form is a StatementKind, a row here
// and its compile function; the static checks below refuse a kind without
// its row.
#include "codegen/statement_forms.h"

#include <iterator>

#include "codegen/codegen.h"
#include "frontend/declare.h"
#include "pipeline/compiler.h"

namespace mivo {

namespace {

using K = StatementKind;
using Op = KeywordOperand;

// Parts of another form met on their own: the form that owns them consumes
// them, so reaching one here means it stands in the wrong place.
[[noreturn]] void rejectOption(Compiler& c) { c.diag.error(110, "option must be inside an options block"); }
[[noreturn]] void rejectCatch(Compiler& c) { c.diag.error(109, "catch must come right after a try block"); }
[[noreturn]] void rejectElse(Compiler& c) { c.diag.error(113, "unknown command: else"); }

void compileBreak(Compiler& c) { compileBreakContinue(c, true); }
void compileContinue(Compiler& c) { compileBreakContinue(c, false); }

// kind, keyword, operand, compile, debugger check, line store optional
// (be, func, for, lock and sh have parsers of their own in the declaration pass)
constexpr StatementForm kForms[] = {
    {K::Print, "print", Op::Optional, compilePrint, true, false},                  // p
    {K::Assign, "be", Op::Required, compileAssignment, true, false},               // b
    {K::Declare, "", Op::None, compileDeclaration, true, false},                   // d  "be name type"
    {K::IndexedAssign, "", Op::None, compileIndexedAssignment, true, false},       // s  "be" with [ or . in the target
    {K::If, "if", Op::Required, compileIf, true, true},                            // i
    {K::ElseIf, "else if", Op::Required, rejectElse, false, true},                 // ei
    {K::Else, "else", Op::None, rejectElse, false, false},                         // e
    {K::Loop, "loop", Op::Required, compileLoop, true, true},                      // l
    {K::For, "for", Op::Required, compileFor, true, false},                        // F
    {K::Break, "break", Op::None, compileBreak, false, false},                     // br
    {K::Continue, "continue", Op::None, compileContinue, false, false},            // ct
    {K::Return, "return", Op::Optional, compileReturn, true, true},                // r
    {K::Function, "func", Op::Required, skipFunction, false, false},               // f
    {K::Options, "options", Op::Required, compileOptions, false, false},           // O
    {K::Option, "option", Op::Required, rejectOption, false, false},               // op
    {K::Try, "try", Op::None, compileTry, false, false},                           // T
    {K::Catch, "catch", Op::Optional, rejectCatch, false, false},                  // C
    {K::Throw, "throw", Op::Required, compileThrow, false, false},                 // th
    {K::Delete, "delete", Op::Required, compileDelete, false, false},              // D
    {K::Lock, "lock", Op::Required, compileLock, false, false},                    // k
    {K::Call, "sh", Op::Required, compileCallStatement, true, false},              // x  also a line "name(...)" or "ask ..."
};

constexpr bool rowsFollowKinds() {
    for (size_t i = 0; i < std::size(kForms); ++i)
        if (static_cast<size_t>(kForms[i].kind) != i) return false;
    return true;
}
static_assert(std::size(kForms) == kStatementKindCount, "every statement kind needs its row");
static_assert(rowsFollowKinds(), "rows must follow the order of StatementKind");

}  // namespace

const StatementForm& statementForm(StatementKind kind) { return kForms[static_cast<size_t>(kind)]; }

std::span<const StatementForm> statementForms() { return kForms; }

bool matchesKeyword(const StatementForm& form, const std::string& t, std::string& operand) {
    const std::string_view k = form.keyword;
    // Every line is tried against every keyword: the first letter rules out most.
    if (k.empty() || t.empty() || t[0] != k[0] || t.compare(0, k.size(), k) != 0) return false;
    if (t.size() == k.size()) {
        if (form.operand == KeywordOperand::Required) return false;
        operand.clear();
        return true;
    }
    if (form.operand == KeywordOperand::None || t[k.size()] != ' ') return false;
    operand = trim(std::string_view(t).substr(k.size() + 1));
    return true;
}

}  // namespace mivo
