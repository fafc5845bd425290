// try, catch and throw. Each open try owns a four-slot record in its frame,
// linked into the chain headed by slot 0; the raise stub resumes at the
// catch code through the innermost record.
#include "codegen/codegen.h"
#include "codegen/emit.h"
#include "pipeline/compiler.h"
#include "runtime/stubs.h"

namespace mivo {

namespace {

const Statement& current(const Compiler& c) { return c.tables.statements[c.currentStatement]; }

bool hasRecord(const Compiler& c) { return c.currentStatement < c.tables.statementCount; }

// Fills the record at rbp+record (previous head, rsp, rbp, catch address)
// and makes it the innermost; returns the catch address placeholder.
int64_t emitLinkRecord(Compiler& c, int64_t record) {
    Image& im = c.image;
    im.emitHex("48 8D 8D");  // lea rcx, [rbp+record]
    im.emitDword(record);
    im.emitGlobalRef("48 8B 05", kSlotTryHead);  // mov rax, [try head]
    im.emitHex("48 89 01");                      // mov [rcx], rax
    im.emitHex("48 89 61 08");                   // mov [rcx+8], rsp
    im.emitHex("48 89 69 10");                   // mov [rcx+16], rbp
    int64_t catchField = im.emitJumpPlaceholder("48 8D 05");  // lea rax, [rip+catch]
    im.emitHex("48 89 41 18");                   // mov [rcx+24], rax
    im.emitGlobalRef("48 89 0D", kSlotTryHead);  // mov [try head], rcx
    return catchField;
}

}  // namespace

void compileTry(Compiler& c) {
    const Statement header = current(c);
    int indent = header.indent;
    newLocalSlot(c);
    newLocalSlot(c);
    newLocalSlot(c);
    int64_t record = newLocalSlot(c);  // the lowest of the four
    int64_t catchField = emitLinkRecord(c, record);

    c.fn.tryStack.push_back(record);
    ++c.currentStatement;
    compileBlock(c, enterBlock(c, indent));
    c.fn.tryStack.pop_back();
    emitRestoreHandler(c, record);
    int64_t skipField = c.image.emitJumpPlaceholder("E9");  // jmp over the catch body

    if (!hasRecord(c) || current(c).indent != indent || current(c).kind != StatementKind::Catch) {
        c.diag.line = header.line;
        c.diag.error(100, "try must be followed by catch at the same indent");
    }
    c.image.patchToHere(catchField);
    c.diag.line = current(c).line;
    const std::string variable = current(c).name;
    ++c.currentStatement;
    if (!variable.empty()) {
        c.image.emitGlobalRef("48 8B 05", kSlotErrorMessage);  // mov rax, [message]
        storeVariable(c, variable, "string");
    }
    compileBlock(c, enterBlock(c, indent));
    c.image.patchToHere(skipField);
}

void compileThrow(Compiler& c) {
    c.tokens.install(tokenize(current(c).text, c.diag));
    TextChain message{c};
    while (!c.tokens.atEnd()) message.add(compileExpr(c));
    emitRaiseComputed(c);
    ++c.currentStatement;
}

}  // namespace mivo
