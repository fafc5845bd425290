// The block compiler, which compiles each record with its form's row, and
// the statements: the per-statement line bookkeeping, conditions with
// comparison fusion, print, calls, if, options and return.
#include "codegen/codegen.h"
#include "codegen/emit.h"
#include "codegen/statement_forms.h"
#include "codegen/window.h"
#include "frontend/expand.h"
#include "pipeline/compiler.h"
#include "runtime/debug.h"
#include "runtime/stubs.h"

namespace mivo {

using namespace std::literals;  // "int"sv: type names compare without a call

namespace {

Statement& current(Compiler& c) { return c.tables.statements[c.currentStatement]; }

bool hasRecord(const Compiler& c) { return c.currentStatement < c.tables.statementCount; }

// Runs before the statement's own code, so an error raised while it runs finds the file and line
// already stored. Records outside user files emit nothing here and leave both slots as they were.
void emitStatementPrologue(Compiler& c, const Statement& s) {
    if (!isUserFile(s.file)) return;
    if (c.multiFile) {
        c.image.emitStringRef(s.file);
        c.image.emitGlobalRef("48 89 05", kSlotFile);
    }
    const StatementForm& form = statementForm(s.kind);
    // lineStoreNeeded is asked only for forms whose row allows leaving the store out; the others
    // store the line without looking at their text.
    if (!form.lineStoreOptional || lineStoreNeeded(c, s)) {
        c.image.emitHex("B8");  // mov eax, line
        c.image.emitDword(s.line);
        c.image.emitGlobalRef("48 89 05", kSlotLine);
    }
    if (c.options.debug && form.debuggerCheck) emitDebuggerCheck(c, s.line, s.file);
}

// Prints the text on top and frees it: only this statement holds it.
void emitPrintAndFree(Compiler& c) {
    // The text is read but left on the stack, so its pointer outlives the call to the print stub
    // and can then be popped into rcx for the free stub.
    c.image.emitHex("48 8B 04 24");  // mov rax, [rsp]
    c.image.emitCallTo(c.stubs.printString);
    c.image.emitHex("59");  // pop rcx; call the free stub
    c.image.emitCallTo(c.stubs.free);
}

}  // namespace

// Expressions side by side are gathered in one TextChain and printed once after the loop, while a
// lone expression is printed directly. With no text at all, only the newline is emitted.
void compilePrint(Compiler& c) {
    c.tokens.install(tokenize(current(c).text, c.diag));
    TextChain line{c};
    while (!c.tokens.atEnd()) {
        std::string type = compileExpr(c);
        // The first of several pieces is recognised by the tokens still left, the last by the
        // pieces already in the chain. Only a lone expression fails both tests.
        if (line.pieces > 0 || !c.tokens.atEnd()) {
            line.add(type);
            continue;
        }
        // These types end up as a text that nothing else holds, so it is freed after printing. A
        // text that is not new may still belong to a variable and takes the path below, which does
        // not free.
        if (type == "json"sv || type == "double"sv || (type == "string"sv && topIsNewText(c))) {
            emitToText(c, type);
            emitPrintAndFree(c);
            continue;
        }
        if (type == "bool"sv || isListType(type) || isMapType(type) || isStructType(c, type)) {
            emitToText(c, type);
            type = "string";
        }
        if (type != "int"sv && type != "string"sv)
            c.diag.fatal("print hanya untuk int, string, dan bool, bukan " + type);
        c.image.emitHex("58");
        c.image.emitCallTo(type == "int"sv ? c.stubs.printInt : c.stubs.printString);
    }
    if (line.pieces > 0) {
        if (line.fresh) {
            emitPrintAndFree(c);
        } else {
            c.image.emitHex("58");
            c.image.emitCallTo(c.stubs.printString);
        }
    }
    c.image.emitCallTo(c.stubs.newline);
    ++c.currentStatement;
}

// A call used as a statement has no reader for its result, so the pop drops it and keeps the stack
// level. A line starting with newWindow( goes to its own compiler instead.
void compileCallStatement(Compiler& c) {
    const std::string& text = current(c).text;
    if (text.rfind("newWindow(", 0) == 0) {
        compileNewWindow(c, text);
    } else {
        compileExprText(c, text);
        c.image.emitHex("58");
    }
    ++c.currentStatement;
}

// Emits no code: it steps over the header and every deeper record after it, so control runs from
// the statement before the function to the one after it.
void skipFunction(Compiler& c) {
    int indent = current(c).indent;
    ++c.currentStatement;
    while (hasRecord(c) && current(c).indent > indent) ++c.currentStatement;
}

namespace {

// hasRecord comes first because a block may end with the last record, and then there is nothing to
// look at.
bool nextAtIndent(const Compiler& c, int indent, StatementKind kind) {
    return hasRecord(c) && c.tables.statements[c.currentStatement].indent == indent &&
           c.tables.statements[c.currentStatement].kind == kind;
}

}  // namespace

// p is the pending false jump of the latest condition and is patched to the start of the next
// branch, or to the end when there is none. ends collects the jumps that leave a finished branch:
// if, else if and else give two of them, both patched after the last block.
void compileIf(Compiler& c) {
    int indent = current(c).indent;
    std::vector<int64_t> ends;
    int64_t p = compileCondition(c, current(c).text);
    ++c.currentStatement;
    compileBlock(c, enterBlock(c, indent));
    for (;;) {
        if (nextAtIndent(c, indent, StatementKind::Else)) {
            // The exit jump must be emitted before p is patched. Otherwise a false condition would
            // land on that jump and skip the else block.
            ends.push_back(c.image.emitJumpPlaceholder("E9"));
            c.image.patchToHere(p);
            ++c.currentStatement;
            compileBlock(c, enterBlock(c, indent));
            break;
        }
        if (nextAtIndent(c, indent, StatementKind::ElseIf)) {
            ends.push_back(c.image.emitJumpPlaceholder("E9"));
            c.image.patchToHere(p);
            // This record is consumed here and not by compileBlock, so the line for compile errors
            // has to be moved by hand.
            c.diag.line = current(c).line;
            p = compileCondition(c, current(c).text);
            ++c.currentStatement;
            compileBlock(c, enterBlock(c, indent));
            continue;
        }
        c.image.patchToHere(p);
        break;
    }
    for (int64_t e : ends) c.image.patchToHere(e);
}

namespace {

bool isNumberLiteral(const std::string& w) {
    if (w.empty()) return false;
    if (isDigit(w[0])) return true;
    return w.size() > 1 && w[0] == '-' && isDigit(w[1]);
}

// Builds the source text of a condition that compares the hidden variable with each value. For an
// int subject in _opt0, the values 1,"a" give (_opt0 == (1)) or false: a literal of the wrong type
// becomes a plain false, not a comparison across types. The inner parentheses keep a value such as
// a + b in one piece.
std::string optionCondition(const std::string& values, const std::string& hidden,
                            const std::string& subject) {
    std::string cond;
    for (const std::string& w : splitTopLevelCommas(values)) {
        if (!cond.empty()) cond += " or ";
        bool text = !w.empty() && w[0] == '"';
        if ((subject == "string"sv && isNumberLiteral(w)) ||
            ((subject == "int"sv || subject == "double"sv) && text)) {
            cond += "false";
        } else {
            cond += "(" + hidden + " == (" + w + "))";
        }
    }
    return cond;
}

}  // namespace

// The subject is evaluated once and kept in a hidden variable, which the condition of each option
// then reads.
void compileOptions(Compiler& c) {
    std::string subject = compileExprText(c, current(c).text);
    // The counter gives each options block its own variable, so one nested inside a branch does
    // not overwrite the subject of the outer one.
    std::string hidden = "_opt" + std::to_string(c.optionsCounter++);
    c.image.emitHex("58");
    storeVariable(c, hidden, subject);
    int indent = current(c).indent;
    ++c.currentStatement;
    // Called only for its check that a deeper record follows; the indent of that first record is
    // then the one every option and the else must have.
    enterBlock(c, indent);
    int optionIndent = current(c).indent;
    std::vector<int64_t> ends;
    while (nextAtIndent(c, optionIndent, StatementKind::Option)) {
        c.diag.line = current(c).line;
        int64_t p = compileCondition(c, optionCondition(current(c).text, hidden, subject));
        ++c.currentStatement;
        compileBlock(c, enterBlock(c, optionIndent));
        // Emitted after every option, even the last one without an else, where it simply lands on
        // the next instruction.
        ends.push_back(c.image.emitJumpPlaceholder("E9"));
        c.image.patchToHere(p);
    }
    if (nextAtIndent(c, optionIndent, StatementKind::Else)) {
        ++c.currentStatement;
        compileBlock(c, enterBlock(c, optionIndent));
    }
    for (int64_t e : ends) c.image.patchToHere(e);
}

namespace {

// Leaves the value in rax. The type checks and the json conversion come first, while the value is
// still on the stack.
void compileReturnValue(Compiler& c, const std::string& value) {
    const std::string returnType = c.fn.returnType;
    std::string type = compileExprTextAs(c, value, returnType);
    if (returnType == "?"sv) {
        // The first return sets the inferred type, and a later double widens an int: return 1
        // followed by return 2.5 infers double. Other differences leave the first type in place.
        if (c.inferredReturnType.empty() || (c.inferredReturnType == "int"sv && type == "double"sv))
            c.inferredReturnType = type;
        // From here on "?" switches off the checks and conversions below.
        type = "?";
    }
    if (type != returnType && type != "?"sv && jsonConvertible(type, returnType)) {
        emitJsonConversion(c, 0, type, returnType);
        type = returnType;
    }
    if (type != returnType && type != "?"sv && !(returnType == "double"sv && type == "int"sv))
        c.diag.error(243, "function " + displayName(c, c.fn.name) + " must return " + returnType + ", not " + type);
    c.image.emitHex("58");
    // After the check above, only an int returned from a double function still differs, so this is
    // the int to double step.
    if (type != returnType && type != "?"sv) emitRaxAsDouble(c);
}

}  // namespace

// The order matters: the value goes into rax first, then owned locals are freed, then the handler
// is restored, and the epilogue comes last.
void compileReturn(Compiler& c) {
    if (!c.inFunction) c.diag.error(108, "return is only allowed inside a function");
    const std::string& value = current(c).text;  // records stay where they are as more are added
    const std::string& returnType = c.fn.returnType;
    if (value.empty() && (returnType == "?"sv || returnType == "string"sv)) {
        if (returnType == "?"sv && c.inferredReturnType.empty()) c.inferredReturnType = "string";
        pushStringLiteral(c, "");
        c.image.emitHex("58");
    } else if (value.empty()) {
        // xor eax, eax: a bare return gives zero for the remaining return types.
        c.image.emitHex("31 C0");
    } else if (std::vector<std::string> arguments = tailCallArguments(c, value); !arguments.empty()) {
        // An empty argument list means no tail call was found. When there is one, the frees, the
        // handler restore and the epilogue below are not emitted for this return.
        emitSelfTailCall(c, arguments);
        ++c.currentStatement;
        return;
    } else {
        compileReturnValue(c, value);
    }
    // Must follow the value, which may read these locals; rax is saved around the frees. A local
    // returned by its bare name is never among them, because the ownership scan rejects such a
    // use.
    emitFreeOwnedLocals(c);
    // A return leaves all open try blocks at once, so the first entry of the stack is restored,
    // not the latest.
    if (!c.fn.tryStack.empty()) emitRestoreHandler(c, c.fn.tryStack.front());
    c.image.emitEpilogue();
    ++c.currentStatement;
}

// Each compile function must move currentStatement past its record and the records it owns, or
// this loop would not advance. The diagnostics position is set before the prologue because that
// may already tokenize the text.
void compileBlock(Compiler& c, int minIndent) {
    while (hasRecord(c) && current(c).indent >= minIndent) {
        const Statement& s = current(c);
        c.diag.line = s.line;
        c.diag.file = s.file;
        emitStatementPrologue(c, s);
        statementForm(s.kind).compile(c);
    }
}

// Returns the smallest indent that belongs to the block. With a header at 4 the result is 5, so
// records at 8 or 6 are inside and the next one at 4 ends it.
int enterBlock(Compiler& c, int headerIndent) {
    if (!hasRecord(c)) c.diag.fatal("blok kosong di akhir file");
    if (current(c).indent <= headerIndent) {
        c.diag.line = current(c).line;
        c.diag.fatal("blok kosong: baris setelahnya harus lebih menjorok");
    }
    return headerIndent + 1;
}

namespace {

// The operators that cannot fail: + - * < > <= >= == != ( ).
bool harmlessOperator(const std::string& t) {
    // Characters not listed, such as / or [, count as able to fail and make the line store
    // necessary.
    if (t.size() == 1) return std::string_view("+-*<>()").find(t[0]) != std::string_view::npos;
    return t.size() == 2 && t[1] == '=' && std::string_view("<>=!").find(t[0]) != std::string_view::npos;
}

}  // namespace

// Whether the line store before a statement whose form allows leaving it out
// is still needed: its text calls something or uses an operator that can fail.
bool lineStoreNeeded(Compiler& c, const Statement& s) {
    const std::string& text = s.text;
    if (c.libraryLoaded("mvo_json.mvo")) return true;
    const std::vector<std::string>& tokens = c.tokenMemo.tokensOf(text, c.diag);
    // x + 1 > y needs no store, while a / b and f(x) do. A quoted text matches none of the
    // harmless forms, so it asks for the store too.
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        if (isDigit(t[0])) continue;
        if (isLetter(t[0])) {
            if (i + 1 < tokens.size() && tokens[i + 1] == "("sv) return true;
            continue;
        }
        if (!harmlessOperator(t)) return true;
    }
    return false;
}

// Returns the position of a jump taken when the condition is false. It has no target until the
// caller passes that position to patchToHere.
int64_t compileCondition(Compiler& c, const std::string& text) {
    emitTruth(c, compileExprText(c, text));
    return c.image.emitJumpIfFalse();
}


void compileIntText(Compiler& c, const std::string& text) { needInt(c, compileExprText(c, text)); }

void compileTextText(Compiler& c, const std::string& text) { emitToText(c, compileExprText(c, text)); }

}  // namespace mivo
