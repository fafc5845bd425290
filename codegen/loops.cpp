// loop, for over a range or a collection, break and continue. Jumps out of
// a body are collected per loop and patched when the loop ends.
#include "codegen/codegen.h"
#include "codegen/emit.h"
#include "frontend/expand.h"
#include "pipeline/compiler.h"
#include "runtime/stubs.h"

namespace mivo {

namespace {

// Emits x86-64 code for loops: a test at the head, the body, a jump back. compileLoop and
// compileFor take the header from the statement cursor, advance it past the header, then let
// compileBlock emit the body. loopEnter has to run before the body and loopExit after it, because
// compileBreakContinue relies on the marks pushed in between. Counters, bounds and collections
// live in frame slots, so nothing stays in registers across the body.
const Statement& current(const Compiler& c) { return c.tables.statements[c.currentStatement]; }

// Nested loops share the fixup lists; the sizes recorded here separate this loop's entries from
// those of the loops around it.
void loopEnter(Compiler& c) {
    c.breakMarks.push_back(c.breakFixups.size());
    c.continueMarks.push_back(c.continueFixups.size());
    c.tryDepthMarks.push_back(c.fn.tryStack.size());
}

// Patches only what was added since the mark: with 2 outer breaks pending and 1 inner one, the
// mark is 2, so one entry is patched and two stay for the outer loop.
void patchDown(Compiler& c, std::vector<int64_t>& fixups, std::vector<size_t>& marks, int64_t target) {
    size_t mark = marks.back();
    marks.pop_back();
    while (fixups.size() > mark) {
        c.image.patchRel32(fixups.back(), target);
        fixups.pop_back();
    }
}

void loopExit(Compiler& c, int64_t breakTarget, int64_t continueTarget) {
    patchDown(c, c.breakFixups, c.breakMarks, breakTarget);
    patchDown(c, c.continueFixups, c.continueMarks, continueTarget);
    c.tryDepthMarks.pop_back();
}

void emitFrameOp(Compiler& c, const char* op, int64_t offset) {
    c.image.emitHexText(op);
    c.image.emitDword(offset);
}

void storeLoopVariable(Compiler& c, const std::string& name, const std::string& type) {
    storeVariable(c, name, type, StoreRole::LoopVariable);
}

// Slot a holds the counter, b the end. Both bounds and the step are evaluated once, before the
// head, and the loop variable is only a copy of a.
void compileRangeFor(Compiler& c, const Statement& s, int64_t a, int64_t b, int64_t step) {
    // Drops the 6 characters of "range(" and the closing parenthesis: "range(1, 5)" has 11
    // characters, so 4 remain, "1, 5".
    std::string inner = s.value.substr(6, s.value.size() - 7);
    std::vector<std::string> pieces = splitTopLevelCommas(inner);
    if (pieces.size() > 3 || (pieces.size() == 1 && pieces[0].empty()))
        c.diag.error(48, "range needs 1 to 3 arguments: range(end), range(start, end), range(start, end, step)");
    if (pieces.size() == 1) {
        c.image.emitHex("31 C0");
        emitFrameOp(c, "48 89 85", a);
        compileIntText(c, pieces[0]);
    } else {
        compileIntText(c, pieces[0]);
        c.image.emitHex("58");
        emitFrameOp(c, "48 89 85", a);
        compileIntText(c, pieces[1]);
    }
    // Both branches arrive with the end value still on the stack.
    c.image.emitHex("58");
    emitFrameOp(c, "48 89 85", b);
    if (pieces.size() == 3) {
        compileIntText(c, pieces[2]);
        c.image.emitHex("58");
        // A zero step would never end: it is a run-time error instead.
        c.image.emitHex("48 85 C0");  // test rax, rax
        emitRaiseUnless(c, {"75"}, 49, "range: step cannot be 0");  // jnz
    } else {
        c.image.emitHex("B8 01 00 00 00");
    }
    emitFrameOp(c, "48 89 85", step);

    int64_t head = c.image.position;
    c.image.markJumpTarget();
    loopEnter(c);
    emitFrameOp(c, "48 8B 85", a);
    emitFrameOp(c, "48 8B 8D", b);
    emitFrameOp(c, "48 8B 95", step);
    // The step's sign may be known only at run time, so both tests are emitted. range(5, 0, -2)
    // gives 5, 3, 1 and leaves at -1 <= 0; range(0, 5, 2) gives 0, 2, 4 and leaves at 6 >= 5.
    c.image.emitHex("48 85 D2");  // test rdx, rdx
    int64_t upward = c.image.emitJumpPlaceholder("0F 8F");
    c.image.emitHex("48 39 C8");
    int64_t exitDown = c.image.emitJumpPlaceholder("0F 8E");
    int64_t body = c.image.emitJumpPlaceholder("E9");
    c.image.patchToHere(upward);
    c.image.emitHex("48 39 C8");
    int64_t exitUp = c.image.emitJumpPlaceholder("0F 8D");
    c.image.patchToHere(body);
    storeLoopVariable(c, s.name, "int");
    ++c.currentStatement;
    compileBlock(c, enterBlock(c, s.indent));
    // continue lands here, not at the head, or the counter would never advance.
    int64_t next = c.image.position;
    c.image.markJumpTarget();
    emitFrameOp(c, "48 8B 85", a);
    emitFrameOp(c, "48 03 85", step);  // add rax, [rbp+step]
    emitFrameOp(c, "48 89 85", a);
    c.image.emitJumpTo(head);
    c.image.patchToHere(exitDown);
    c.image.patchToHere(exitUp);
    loopExit(c, c.image.position, next);
}

// Slot a keeps the collection, evaluated once, and b the index. Text and lists both have their
// length at offset 0, so one head test serves both; an empty one exits at once.
void compileCollectionFor(Compiler& c, const Statement& s, int64_t a, int64_t b) {
    std::string type = compileExprText(c, s.value);
    if (isMapType(type)) {
        c.image.emitHex("58 48 8B 00 50");  // the map's keys list
        type = "list string";
    } else if (type == "json") {
        emitCall(c, "jIter", 1);
        type = "list json";
    }
    if (type != "string" && !isListType(type))
        c.diag.error(99, "for needs a list, text, or map; for numbers use range(), example: for i in range(10)");
    c.image.emitHex("58");
    emitFrameOp(c, "48 89 85", a);
    c.image.emitHex("31 C0");
    emitFrameOp(c, "48 89 85", b);
    int64_t head = c.image.position;
    c.image.markJumpTarget();
    loopEnter(c);
    emitFrameOp(c, "48 8B 85", b);
    emitFrameOp(c, "48 8B 8D", a);
    c.image.emitHex("48 3B 01");  // the length is re-read every iteration
    int64_t exit = c.image.emitJumpPlaceholder("0F 8D");
    std::string element;
    if (type == "string") {
        // Text bytes follow the 8-byte length, and each pass takes one byte, so a multi-byte UTF-8
        // character spans several passes.
        c.image.emitHex("0F B6 44 01 08");  // movzx eax, byte [rcx+rax+8]
        c.image.emitHex("50");
        callDiscard(c, "chr", 1);
        element = "string";
    } else {
        // Reloaded each pass, so a list whose storage moves while the body runs is still read
        // through its current pointer.
        c.image.emitHex("48 8B 49 10");  // items pointer
        c.image.emitHex("48 8B 04 C1");
        element = elementType(type);
    }
    storeLoopVariable(c, s.name, element);
    ++c.currentStatement;
    compileBlock(c, enterBlock(c, s.indent));
    int64_t next = c.image.position;
    c.image.markJumpTarget();
    emitFrameOp(c, "48 8B 85", b);
    c.image.emitHex("48 FF C0");
    emitFrameOp(c, "48 89 85", b);
    c.image.emitJumpTo(head);
    c.image.patchToHere(exit);
    loopExit(c, c.image.position, next);
}

}  // namespace

// continue goes straight to the head, which precedes the condition's code, so the condition is
// evaluated again.
void compileLoop(Compiler& c) {
    const Statement& s = current(c);  // records stay where they are as more are added
    int64_t head = c.image.position;
    c.image.markJumpTarget();
    loopEnter(c);
    int64_t p = compileCondition(c, s.text);
    ++c.currentStatement;
    compileBlock(c, enterBlock(c, s.indent));
    c.image.emitJumpTo(head);
    c.image.patchToHere(p);
    loopExit(c, c.image.position, head);
}

void compileFor(Compiler& c) {
    const Statement& s = current(c);  // records stay where they are as more are added
    int64_t a = newLocalSlot(c);
    int64_t b = newLocalSlot(c);
    int64_t step = newLocalSlot(c);
    const std::string& source = s.value;
    if (source.rfind("range(", 0) == 0 && source.size() >= 7 && source.back() == ')')
        compileRangeFor(c, s, a, b, step);
    else
        compileCollectionFor(c, s, a, b);
}

void compileBreakContinue(Compiler& c, bool isBreak) {
    const char* word = isBreak ? "break" : "continue";
    if ((isBreak ? c.breakMarks : c.continueMarks).empty())
        c.diag.error(71, std::string(word) + " is only allowed inside a loop");
    size_t depth = c.tryDepthMarks.back();
    // Leaving try blocks opened inside the loop needs the handler restored before the jump. Index
    // depth picks the outermost of them: with depth 1 and 3 entries, entry 1, not 2.
    if (c.fn.tryStack.size() > depth) emitRestoreHandler(c, c.fn.tryStack[depth]);
    int64_t field = c.image.emitJumpPlaceholder("E9");
    (isBreak ? c.breakFixups : c.continueFixups).push_back(field);
    ++c.currentStatement;
}

}  // namespace mivo
