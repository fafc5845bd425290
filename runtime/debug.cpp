// The debugger check: mvoDbgCek(line) decides; only when it says stop is the
// text of name=value lines built and passed to mvoDbgBerhenti.
#include "runtime/debug.h"

#include "codegen/codegen.h"
#include "codegen/emit.h"
#include "pipeline/compiler.h"

namespace mivo {

namespace {

bool isShownType(const std::string& type) {
    return type == "int" || type == "string" || type == "bool" || type == "double";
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

bool debuggerCheckApplies(const std::string& kind) {
    for (const char* k : {"p", "b", "d", "s", "x", "r", "i", "l", "F"})
        if (kind == k) return true;
    return false;
}

void emitDebuggerCheck(Compiler& c, long long line, const std::string& file) {
    Image& im = c.image;
    pushImmediate(c, line);
    emitCall(c, "mvoDbgCek", 1);
    im.emitHex("58");
    im.emitHex("48 85 C0 0F 84");  // test rax, rax; je past the stop
    int64_t skip = im.position;
    im.emitDword(0);
    pushStringLiteral(c, "");
    if (c.inFunction) {
        // Copied: loading a variable must not see the list change under it.
        const std::vector<Local> locals = c.fn.locals;
        for (const Local& l : locals)
            if (isShownType(l.type)) appendVariable(c, l.name, l.type);
    } else {
        for (size_t slot = 0; slot < c.tables.globals.size(); ++slot) {
            const GlobalVar g = c.tables.globals[slot];
            if (!g.name.empty() && g.name[0] != '$' && isShownType(g.type)) appendVariable(c, g.name, g.type);
        }
    }
    pushImmediate(c, line);
    pushStringLiteral(c, file);
    callDiscard(c, "mvoDbgBerhenti", 3);
    im.patchRel32(skip, im.position);
}

}  // namespace mivo
