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

// Parts of another form met on their own: the form that owns them consumes
// them, so reaching one here means it stands in the wrong place.
[[noreturn]] void rejectOption(Compiler& c) { c.diag.error(110, "option must be inside an options block"); }
[[noreturn]] void rejectCatch(Compiler& c) { c.diag.error(109, "catch must come right after a try block"); }
[[noreturn]] void rejectElse(Compiler& c) { c.diag.error(113, "unknown command: else"); }

void compileBreak(Compiler& c) { compileBreakContinue(c, true); }
void compileContinue(Compiler& c) { compileBreakContinue(c, false); }

// kind, keyword, operand, compile, debugger check, line store optional
constexpr StatementForm kForms[] = {
    {K::Print, "print", KeywordOperand::Optional, compilePrint, true, false},                    // p
    {K::Assign, "be", KeywordOperand::Required, compileAssignment, true, false},                 // b
    {K::Declare, "", KeywordOperand::None, compileDeclaration, true, false},                     // d
    {K::IndexedAssign, "", KeywordOperand::None, compileIndexedAssignment, true, false},         // s
    {K::If, "if", KeywordOperand::Required, compileIf, true, true},                              // i
    {K::ElseIf, "else if", KeywordOperand::Required, rejectElse, false, true},                   // ei
    {K::Else, "else", KeywordOperand::None, rejectElse, false, false},                           // e
    {K::Loop, "loop", KeywordOperand::Required, compileLoop, true, true},                        // l
    {K::For, "for", KeywordOperand::Required, compileFor, true, false},                          // F
    {K::Break, "break", KeywordOperand::None, compileBreak, false, false},                       // br
    {K::Continue, "continue", KeywordOperand::None, compileContinue, false, false},              // ct
    {K::Return, "return", KeywordOperand::Optional, compileReturn, true, true},                  // r
    {K::Function, "func", KeywordOperand::Required, skipFunction, false, false},                 // f
    {K::Options, "options", KeywordOperand::Required, compileOptions, false, false},             // O
    {K::Option, "option", KeywordOperand::Required, rejectOption, false, false},                 // op
    {K::Try, "try", KeywordOperand::None, compileTry, false, false},                             // T
    {K::Catch, "catch", KeywordOperand::Optional, rejectCatch, false, false},                    // C
    {K::Throw, "throw", KeywordOperand::Required, compileThrow, false, false},                   // th
    {K::Delete, "delete", KeywordOperand::Required, compileDelete, false, false},                // D
    {K::Lock, "lock", KeywordOperand::Required, compileLock, false, false},                      // k
    {K::Call, "sh", KeywordOperand::Required, compileCallStatement, true, false},                // x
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
    if (k.empty() || t.compare(0, k.size(), k) != 0) return false;
    if (t.size() == k.size()) {
        if (form.operand == KeywordOperand::Required) return false;
        operand.clear();
        return true;
    }
    if (form.operand == KeywordOperand::None || t[k.size()] != ' ') return false;
    operand = trim(t.substr(k.size() + 1));
    return true;
}

}  // namespace mivo
