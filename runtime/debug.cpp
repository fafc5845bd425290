// The debugger check: mvoDbgCek(line) decides; only when it says stop is the
// text of name=value lines built and passed to mvoDbgBerhenti. Also the
// trace line at the entry of a user function.
#include "runtime/debug.h"

#include "codegen/codegen.h"
#include "codegen/emit.h"
#include "frontend/sources.h"
#include "pipeline/compiler.h"

namespace mivo {

namespace {

bool isShownType(const std::string& type) {
    return type == "int" || type == "string" || type == "bool" || type == "double";
}

// Lists, maps, json values and records: shown by `v` beside the others.
bool isCollectionType(const Compiler& c, const std::string& type) {
    return type == "json" || isListType(type) || isMapType(type) || isStructType(c, type);
}

// Appends "name=value\n" for a collection, its text cut to a line's length.
void appendCollection(Compiler& c, const std::string& name, const std::string& type) {
    pushStringLiteral(c, name + "=");
    loadVariable(c, name);
    emitToText(c, type);
    emitCall(c, "_dbgPendek", 1);
    emitCall(c, "strGabung", 2);
    pushStringLiteral(c, "\n");
    emitCall(c, "strGabung", 2);
    emitCall(c, "strGabung", 2);
}

// The trimmed source line, read once per file for all of its stops.
std::string sourceLine(Compiler& c, const std::string& file, long long line) {
    auto [at, fresh] = c.debugSourceLines.try_emplace(file);
    if (fresh) {
        std::string text = readSourceText(c, file);
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            at->second.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    if (line < 1 || static_cast<size_t>(line) > at->second.size()) return "";
    const std::string& whole = at->second[static_cast<size_t>(line) - 1];
    size_t b = whole.find_first_not_of(" \t");
    size_t e = whole.find_last_not_of(" \t");
    return b == std::string::npos ? "" : whole.substr(b, e - b + 1);
}

template <typename Visit>
void forEachVisibleVariable(Compiler& c, Visit visit) {
    if (c.inFunction) {
        // Copied: loading a variable must not see the list change under it.
        const std::vector<Local> locals = c.fn.locals;
        for (const Local& l : locals) visit(l.name, l.type);
    } else {
        for (size_t slot = 0; slot < c.tables.globals.size(); ++slot) {
            const GlobalVar g = c.tables.globals[slot];
            if (!g.name.empty() && g.name[0] != '$') visit(g.name, g.type);
        }
    }
}

// A function's name as the program wrote it: "Bank.open" for a method,
// without the prefixes of shadowing functions and module-private names.
std::string writtenName(const Compiler& c, const std::string& name) {
    std::string base = name.substr(0, name.find('#'));
    if (base.rfind("u$", 0) == 0) base = base.substr(2);
    if (base.rfind("mvom", 0) == 0) {
        size_t digits = 4;
        while (digits < base.size() && base[digits] >= '0' && base[digits] <= '9') ++digits;
        if (digits > 4 && digits < base.size() && base[digits] == '_') base = base.substr(digits + 1);
    }
    size_t sep = base.find("__");
    if (sep != std::string::npos && c.tables.findType(base.substr(0, sep)) >= 0)
        return base.substr(0, sep) + "." + base.substr(sep + 2);
    return base;
}

// A default-parameter variant ("f_a1") and a type's generated constructor
// ("T__new") only call the function the program wrote, which is traced itself.
bool isGeneratedWrapper(const Compiler& c, const std::string& name) {
    const std::string constructor = "__new";
    if (name.size() > constructor.size() &&
        name.compare(name.size() - constructor.size(), constructor.size(), constructor) == 0 &&
        c.tables.findType(name.substr(0, name.size() - constructor.size())) >= 0)
        return true;
    size_t at = name.rfind("_a");
    if (at == std::string::npos || at == 0 || at + 2 >= name.size()) return false;
    for (size_t i = at + 2; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return c.tables.findFunction(name.substr(0, at)) >= 0;
}

// Appends "name=value\n" to the accumulator on the stack.
void appendVariable(Compiler& c, const std::string& name, const std::string& type) {
    pushStringLiteral(c, name + "=");
    loadVariable(c, name);
    if (type == "string") {
        emitCall(c, "dbgS", 1);
    } else {
        emitToText(c, type);
    }
    emitCall(c, "strGabung", 2);
    pushStringLiteral(c, "\n");
    emitCall(c, "strGabung", 2);
    emitCall(c, "strGabung", 2);
}

}  // namespace

void emitDebuggerCheck(Compiler& c, long long line, const std::string& file) {
    Image& im = c.image;
    pushImmediate(c, line);
    emitCall(c, "mvoDbgCek", 1);
    im.emitHex("58");
    im.emitHex("48 85 C0");                        // test rax, rax
    int64_t skip = im.emitJumpPlaceholder("0F 84");  // je past the stop
    pushStringLiteral(c, sourceLine(c, file, line));
    pushStringLiteral(c, "");
    forEachVisibleVariable(c, [&](const std::string& name, const std::string& type) {
        if (isCollectionType(c, type)) appendCollection(c, name, type);
    });
    callDiscard(c, "mvoDbgSumber", 2);
    pushStringLiteral(c, "");
    forEachVisibleVariable(c, [&](const std::string& name, const std::string& type) {
        if (isShownType(type)) appendVariable(c, name, type);
    });
    pushImmediate(c, line);
    pushStringLiteral(c, file);
    callDiscard(c, "mvoDbgBerhenti", 3);
    im.patchToHere(skip);
}

void emitTraceEntry(Compiler& c, const std::string& function, const std::string& file, long long line) {
    if (isGeneratedWrapper(c, function)) return;
    Image& im = c.image;
    pushStringLiteral(c, "[trace] ");
    im.emitHex("55");  // the frame address tells the library how deep the call is
    emitCall(c, "mvoTraceDepth", 1);
    emitCall(c, "strGabung", 2);
    pushStringLiteral(c, writtenName(c, function) + "(");
    emitCall(c, "strGabung", 2);
    bool first = true;
    const std::vector<Local> parameters = c.fn.locals;  // at the entry, only the parameters
    for (const Local& p : parameters) {
        if (p.name == "own") continue;  // the receiver is named by the method
        bool scalar = isShownType(p.type);
        if (!scalar && !isCollectionType(c, p.type)) continue;
        pushStringLiteral(c, (first ? "" : ", ") + p.name + "=");
        loadVariable(c, p.name);
        if (p.type == "string") {
            emitCall(c, "dbgS", 1);
        } else {
            emitToText(c, p.type);
        }
        emitCall(c, "_dbgPendek", 1);
        emitCall(c, "strGabung", 2);
        emitCall(c, "strGabung", 2);
        first = false;
    }
    pushStringLiteral(c, ")  " + file + ":" + std::to_string(line));
    emitCall(c, "strGabung", 2);
    callDiscard(c, "mvoTrace", 1);
}

}  // namespace mivo
