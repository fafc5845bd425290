// Variables come into being at their first assignment: globals at the top
// level of user code, locals in functions. Also be, lock and delete.
#include "codegen/codegen.h"
#include "codegen/emit.h"
#include "frontend/declare.h"
#include "pipeline/compiler.h"
#include "runtime/stubs.h"

namespace mivo {

using namespace std::literals;  // "int"sv: type names compare without a call

namespace {

// The first local of that name wins; null means the caller must go on to the globals or create the
// variable.
Local* findLocal(Compiler& c, const std::string& name) {
    for (Local& l : c.fn.locals)
        if (l.name == name) return &l;
    return nullptr;
}

// Expects the value in rax. The offset is relative to rbp and negative, as newLocalSlot hands it
// out.
void emitLocalStore(Compiler& c, int64_t offset) {
    c.image.emitHex("48 89 85");  // mov [rbp+disp32], rax
    c.image.emitDword(offset);
}

const Statement& current(const Compiler& c) { return c.tables.statements[c.currentStatement]; }

// A literal lives in the image: freeing it does nothing, so it needs no copy.
bool isPlainLiteral(const Compiler& c, const std::string& value) {
    // The cheap test on the first character avoids tokenizing most values. The token count then
    // tells "a" (one token) from "a" + b, which also starts with a quote but builds its text at
    // run time.
    if (value.size() < 2 || value.front() != '"') return false;
    return tokenize(value, c.diag).size() == 1;
}

}  // namespace

// Slots grow downwards from rbp: the first call gives -8, the second -16. Consecutive calls
// therefore give adjacent slots with the last one lowest, which compileTry relies on for its
// four-slot record.
int64_t newLocalSlot(Compiler& c) {
    ++c.fn.localCount;
    return -8 * static_cast<int64_t>(c.fn.localCount);
}

// Locals hide globals, and globals are seen only from user code. An empty result means the name
// has no variable yet, which compileAssignment uses to recognise a first assignment.
std::string variableType(const Compiler& c, const std::string& name) {
    for (const Local& l : c.fn.locals)
        if (l.name == name) return l.type;
    if (c.fn.userCode) {
        int slot = c.tables.findGlobal(name);
        if (slot >= 0) return c.tables.globals[slot].type;
    }
    return "";
}

// The most specific message comes first, since error does not return. A negative madeAt means
// there is no earlier line to report; storeVariable passes a line only for loop variables.
void assignTypeError(Compiler& c, const std::string& name, const std::string& oldType,
                     const std::string& newType, long long madeAt) {
    if (isListType(oldType) && isListType(newType))
        c.diag.error(230, name + " holds " + elementType(oldType) + ", it cannot be set to a list of " +
                              elementType(newType));
    if (madeAt >= 0)
        c.diag.error(343, name + " is already used as " + oldType + " on line " + std::to_string(madeAt) +
                              ", it cannot hold " + newType);
    if (oldType == "int"sv && newType == "double"sv)
        c.diag.error(229, name + " has type int, it cannot hold a decimal number; use int(...) to round down");
    c.diag.error(231, name + " has type " + oldType + ", it cannot hold " + newType);
}

// Takes the value in rax, so callers pop it first. The lookup goes local, then global, then a new
// variable, and a type mismatch stops compilation before any store is emitted.
void storeVariable(Compiler& c, const std::string& name, const std::string& type, StoreRole role) {
    bool loop = role == StoreRole::LoopVariable;
    if (Local* local = findLocal(c, name)) {
        if (local->type != type) assignTypeError(c, name, local->type, type, loop ? local->line : -1);
        emitLocalStore(c, local->offset);
        return;
    }
    int slot = -1;
    // A loop variable inside a function skips the globals, so a loop over i there gets its own
    // local instead of overwriting a global i.
    if (c.fn.userCode && !(loop && c.inFunction)) slot = c.tables.findGlobal(name);
    if (slot < 0 && c.fn.userCode && !c.inFunction) {
        slot = c.tables.addGlobal(name, type, false);
        c.tables.globals[slot].line = c.diag.line;
    }
    if (slot >= 0) {
        const GlobalVar& g = c.tables.globals[slot];
        if (g.type != type) assignTypeError(c, name, g.type, type, loop ? g.line : -1);
        // The raise replaces the store, so assigning to a locked global fails when the statement
        // runs, not while compiling.
        if (g.locked) {
            emitRaise(c, 5, name + " is locked, its value cannot be changed");
            return;
        }
        c.image.emitGlobalRef("48 89 05", slot);
        return;
    }
    int64_t offset = newLocalSlot(c);
    c.fn.locals.push_back({name, offset, type, c.diag.line});
    emitLocalStore(c, offset);
}

// Registers the name and type without emitting a store, so the code that uses the slot has to fill
// it.
void declareVariableSlot(Compiler& c, const std::string& name, const std::string& type) {
    if (c.fn.userCode && !c.inFunction && c.tables.findGlobal(name) < 0) {
        c.tables.globals[c.tables.addGlobal(name, type, false)].line = c.diag.line;
    } else {
        c.fn.locals.push_back({name, newLocalSlot(c), type, c.diag.line});
    }
}

void compileDeclaration(Compiler& c) {
    const Statement& s = current(c);  // records stay where they are as more are added
    const std::string& type = s.type;
    if (type == "int"sv || type == "bool"sv || type == "double"sv) {
        // Clears eax and with it all of rax. Zero bits serve as int 0, false and double 0.0 alike.
        c.image.emitHex("31 C0");
    } else if (type == "string"sv && isOwnedText(c, s.name, type)) {
        pushStringLiteral(c, "");
        emitOwnedTextStore(c, s.name, true);
        ++c.currentStatement;
        return;
    } else if (type == "string"sv) {
        c.image.emitStringRef("");
    } else if (isListType(type)) {
        // The call's result is not pushed but stays in rax, where storeVariable below expects it.
        callDiscard(c, "listBaru", 0);
    } else if (isMapType(type)) {
        callDiscard(c, "mapBaru", 0);
    } else if (type == "json"sv) {
        callDiscard(c, "jObjBaru", 0);
    } else if (!isStructType(c, type)) {
        c.diag.error(84, "unknown type " + type + ", use: int, float, double, bool, string, list, map, json");
    } else {
        c.diag.fatal("tipe " + type + " tidak bisa dibuat tanpa nilai; pakai: be nama = " + type + "(nilai, ...)");
    }
    storeVariable(c, s.name, type);
    ++c.currentStatement;
}

void compileAssignment(Compiler& c) {
    const Statement& s = current(c);  // records stay where they are as more are added
    std::string declared = s.type;
    std::string value = s.value;
    // Asking into a declared int must read a number: ask "Age" becomes ask.int "Age", with
    // substr(4) dropping the word and its space.
    if (declared == "int"sv && value.rfind("ask ", 0) == 0) value = "ask.int " + value.substr(4);
    std::string type = compileExprTextAs(c, value, declared.empty() ? variableType(c, s.name) : declared);
    // Decided before any conversion below can replace the value on top of the stack. It tells the
    // owned-text store whether the text can be taken over without a copy.
    bool fresh = topIsNewText(c) || isPlainLiteral(c, value);
    // An existing json variable acts as if json had been declared, so plain values assigned to it
    // are converted instead of rejected.
    if (declared.empty() && type != "json"sv && variableType(c, s.name) == "json"sv) declared = "json";
    if (!declared.empty() && declared != type && jsonConvertible(type, declared)) {
        emitJsonConversion(c, 0, type, declared);
        type = declared;
    }
    // An int for a declared double passes here because it is widened further down.
    if (!declared.empty() && declared != type && !(declared == "double"sv && type == "int"sv))
        assignTypeError(c, s.name, declared, type);
    // The value is still pushed at this point, as emitOwnedTextStore needs it. A variable that
    // already has another type falls through, so storeVariable can report the mismatch.
    if (isOwnedText(c, s.name, type) && (variableType(c, s.name).empty() || variableType(c, s.name) == type)) {
        emitOwnedTextStore(c, s.name, fresh);
        ++c.currentStatement;
        return;
    }
    c.image.emitHex("58");
    // Widening covers both a declared double and an existing double variable: 3 in rax becomes the
    // bit pattern of 3.0. The reverse, a double for an int variable, is left to fail in
    // storeVariable.
    if (type == "int"sv && (declared == "double"sv || (declared.empty() && variableType(c, s.name) == "double"sv))) {
        emitRaxAsDouble(c);
        type = "double";
    }
    storeVariable(c, s.name, type);
    ++c.currentStatement;
}

void compileLock(Compiler& c) {
    const Statement& s = current(c);  // records stay where they are as more are added
    if (c.inFunction) c.diag.fatal("lock hanya boleh di luar fungsi");
    // Ruling out an existing global lets storeVariable append a new one, which back() below then
    // refers to.
    if (c.tables.findGlobal(s.name) >= 0)
        c.diag.error(97, "variable " + s.name + " already exists; lock is only for creating new variables");
    std::string type = compileExprText(c, s.value);
    c.image.emitHex("58");
    storeVariable(c, s.name, type);
    // Set only after the store, since storeVariable would emit a raise for a global that is
    // already locked.
    c.tables.globals.back().locked = true;
    ++c.currentStatement;
}

void compileDelete(Compiler& c) {
    // One statement may name several variables, as in a, b; each is loaded and released in turn.
    for (const std::string& part : splitAt(current(c).text, ',')) {
        std::string type = loadVariable(c, trim(part));
        if (isListType(type)) {
            callDiscard(c, "listHapus", 1);
        } else if (type == "string"sv || isStructType(c, type)) {
            c.image.emitHex("59");  // pop rcx; call the free stub
            c.image.emitCallTo(c.stubs.free);
        } else {
            // Other types are not freed, but the loaded value must still be popped to keep the
            // stack balanced.
            c.image.emitHex("58");
        }
    }
    ++c.currentStatement;
}

}  // namespace mivo
