// Functions are compiled after the top level, one at a time, lowest needed
// index first: user-file functions always, library ones when called.
#include <functional>
#include <queue>

#include "codegen/codegen.h"
#include "codegen/emit.h"
#include "frontend/declare.h"
#include "pipeline/compiler.h"
#include "pipeline/pipeline.h"
#include "runtime/debug.h"
#include "runtime/stack_guard.h"
#include "runtime/stubs.h"

namespace mivo {

using namespace std::literals;  // "int"sv: type names compare without a call

namespace {

// Fresh per-function state with the parameters as locals above rbp.
void enterFunction(Compiler& c, const FunctionRow& row, const std::string& returnType) {
    const Statement& record = c.tables.statements[row.statement];
    c.fn = FunctionState{};
    c.fn.returnType = returnType;
    c.fn.name = row.name.substr(0, row.name.find('#'));
    c.fn.userCode = !isLibraryFile(record.file) && record.file != "sintesis";
    std::vector<std::string_view> names = splitViews(record.params, ',');
    std::vector<std::string_view> types = splitViews(row.paramTypes, ',');
    int n = row.paramCount;
    c.fn.locals.reserve(n);
    for (int i = 0; i < n; ++i) {
        std::string type(i < static_cast<int>(types.size()) ? types[i] : "int");
        c.fn.locals.push_back({trim(names[i]), 16 + 8 * (n - 1 - i), std::move(type)});
    }
}

void compileBody(Compiler& c, const FunctionRow& row) {
    const Statement& record = c.tables.statements[row.statement];
    c.currentStatement = row.statement + 1;
    c.diag.line = record.line;
    c.diag.file = record.file;
    compileBlock(c, enterBlock(c, record.indent));
}

bool isTyped(const Compiler& c, int statement) { return c.tables.typedFunctions.count(statement) > 0; }

// The last statement at the body's own indentation is a return with a value.
bool endsWithValueReturn(const Compiler& c, int statement) {
    const auto& st = c.tables.statements;
    int indent = st[statement].indent;
    int bodyIndent = -1;
    int last = -1;
    for (int i = statement + 1; i < c.tables.statementCount && st[i].indent > indent; ++i) {
        if (bodyIndent < 0) bodyIndent = st[i].indent;
        if (st[i].indent == bodyIndent) last = i;
    }
    return last >= 0 && st[last].kind == StatementKind::Return && !st[last].text.empty();
}

void compileFunction(Compiler& c, int index) {
    const FunctionRow row = c.tables.functions[index];
    const Statement& record = c.tables.statements[row.statement];
    enterFunction(c, row, row.returnType);
    Image& im = c.image;
    int64_t frameField = im.emitPrologue();
    emitStackCheck(c);
    int64_t clearField = -1;
    if (c.fn.userCode && needsClearedFrame(c, row.statement)) {
        // Owned texts free their old value: a slot must not start as garbage.
        im.emitHex("48 89 E7");                     // mov rdi, rsp
        clearField = im.emitDwordPlaceholder("B9");  // mov ecx, frame bytes
        im.emitHex("C1 E9 03 31 C0 F3 48 AB");      // shr ecx, 3; xor eax, eax; rep stosq
    }
    int64_t zeroCountField = -1;
    if (c.fn.userCode && clearField < 0) {
        // A local whose be sits in a branch that did not run must read as
        // empty, not as what an earlier call left in the frame.
        im.emitHex("B9");  // mov ecx, frame words
        zeroCountField = im.position;
        im.emitDword(0);
        im.emitHex("31 C0 E3 0A");        // xor eax, eax; jrcxz over the loop
        im.emitHex("48 89 44 CC F8");     // mov [rsp+rcx*8-8], rax
        im.emitHex("48 FF C9 75 F6");     // dec rcx; jnz back
    }
    bool checkReturn = isTyped(c, row.statement) && !endsWithValueReturn(c, row.statement);
    c.fn.bodyStart = im.position;
    im.markJumpTarget();
    if (c.options.trace && c.fn.userCode) emitTraceEntry(c, c.fn.name, record.file, record.line);
    int64_t savedLine = 0;
    if (checkReturn) {
        savedLine = newLocalSlot(c);
        im.emitGlobalRef("48 8B 05", kSlotLine);
        im.emitHex("48 89 85");
        im.emitDword(savedLine);
    }
    compileBody(c, row);
    if (checkReturn) {
        im.emitHex("48 8B 85");
        im.emitDword(savedLine);
        im.emitGlobalRef("48 89 05", kSlotLine);  // the error names the caller's line
        emitRaise(c, 241, "function " + displayName(c, row.name) + " must return " + row.returnType +
                              ", but there is no return");
    }
    if (row.returnType == "string"sv) {
        // Falling off the end of a text function yields the empty text, not a null pointer.
        im.emitStringRef("");
    } else {
        im.emitHex("31 C0");
    }
    emitFreeOwnedLocals(c);
    im.emitEpilogue();
    int64_t frame = alignUp(8 * static_cast<int64_t>(c.fn.localCount), 16);
    im.patchDword(frameField, frame);
    if (zeroCountField >= 0) im.patchDword(zeroCountField, frame / 8);
    // Without locals the zeroing is one short jump over itself.
    if (zeroCountField >= 0 && frame == 0) {
        im.putByte(fileOffset(zeroCountField - 1), 0xEB);  // jmp short over the 19 bytes
        im.putByte(fileOffset(zeroCountField), 17);
    }
    if (clearField >= 0) im.patchDword(clearField, frame);
    for (int64_t field : c.fn.frameFixups) im.patchDword(field, frame);
}

}  // namespace

// Inferences nest when an untyped function's body calls another one not yet
// inferred; each level costs a deep stretch of the compiler's own stack.
constexpr int kMaxInferenceDepth = 200;

void inferReturnType(Compiler& c, int function) {
    if (c.inferenceDepth == kMaxInferenceDepth)
        c.diag.fatal("inferensi tipe fungsi " + displayName(c, c.tables.functions[function].name) +
                     " terlalu dalam bertingkat");
    ++c.inferenceDepth;
    c.tables.functions[function].returnType = "int";
    CursorSnapshot before = snapshotCursor(c);

    const FunctionRow row = c.tables.functions[function];
    enterFunction(c, row, "?");
    c.inferredReturnType = "";
    c.inFunction = true;
    compileBody(c, row);
    std::string result = c.inferredReturnType.empty() ? "int" : c.inferredReturnType;

    int64_t trialBarrier = c.image.barrier;
    rewindCursor(c, before);
    // The discarded code's jump targets keep holding back the peephole until
    // emission passes them: letting it merge there would change the code
    // every caller of an untyped function gets.
    c.image.barrier = trialBarrier;
    c.tables.functions[function].returnType = result;
    --c.inferenceDepth;
}

// Needed rows wait in a min-heap of indexes, so each choice is the lowest
// needed index without rescanning the table.
namespace {

bool isKnownType(const Compiler& c, const std::string& type) {
    if (isListType(type) || isMapType(type)) return isKnownType(c, elementType(type));
    for (const char* known : {"", "?", "int", "double", "bool", "string", "json", "list", "map"})
        if (type == known) return true;
    return isStructType(c, type);
}

[[noreturn]] void reportUnknownType(Compiler& c, const std::string& file, long long line, const std::string& type) {
    c.diag.file = file;
    c.diag.line = line;
    c.diag.error(84, "unknown type " + type + ", use: int, float, double, bool, string, list, map, json");
}

}  // namespace

void checkDeclaredTypes(Compiler& c) {
    for (const FunctionRow& row : c.tables.functions) {
        const Statement& s = c.tables.statements[row.statement];
        if (!isUserFile(s.file) || row.name.find('#') != std::string::npos) continue;
        for (std::string_view piece : splitViews(row.paramTypes, ','))
            if (std::string type(piece); !isKnownType(c, type)) reportUnknownType(c, s.file, s.line, type);
        if (!isKnownType(c, row.returnType)) reportUnknownType(c, s.file, s.line, row.returnType);
    }
    for (const TypeDecl& type : c.tables.types) {
        // Library types (cached ones have no lines) are not checked.
        if (type.file.empty() || !isUserFile(type.file) || type.fieldLines.size() != type.fieldTypes.size()) continue;
        for (size_t i = 0; i < type.fieldTypes.size(); ++i)
            if (!isKnownType(c, type.fieldTypes[i])) reportUnknownType(c, type.file, type.fieldLines[i], type.fieldTypes[i]);
    }
}

void compileNeededFunctions(Compiler& c) {
    std::vector<bool> needed;
    std::priority_queue<int, std::vector<int>, std::greater<int>> ready;
    auto markNeeded = [&](size_t index) {
        if (needed[index]) return;
        needed[index] = true;
        ready.push(static_cast<int>(index));
    };
    size_t callsSeen = 0;
    for (;;) {
        auto& functions = c.tables.functions;
        while (needed.size() < functions.size()) {
            size_t index = needed.size();
            needed.push_back(false);
            if (isUserFile(c.tables.statements[functions[index].statement].file)) markNeeded(index);
        }
        auto& calls = c.image.callFixups;
        for (; callsSeen < calls.size(); ++callsSeen) markNeeded(static_cast<size_t>(calls[callsSeen].target));
        // A row with an untyped parameter is never compiled itself, only its instances.
        while (!ready.empty() && (functions[ready.top()].codePosition != -1 ||
                                  functions[ready.top()].paramTypes.find('?') != std::string::npos))
            ready.pop();
        if (ready.empty()) return;
        int chosen = ready.top();
        ready.pop();
        if (functions[chosen].returnType == "?"sv) inferReturnType(c, chosen);
        functions[chosen].codePosition = c.image.position;
        compileFunction(c, chosen);
    }
}

}  // namespace mivo
