// Calls: argument lists, the inline built-ins, and calls of functions of
// the function table chosen by name, argument count and first argument type.
#include "codegen/codegen.h"
#include "codegen/emit.h"
#include "pipeline/compiler.h"
#include "pipeline/pipeline.h"
#include "runtime/stubs.h"

namespace mivo {

namespace {

bool allAre(const std::vector<std::string>& types, const std::string& t) {
    for (const std::string& x : types)
        if (x != t) return false;
    return true;
}

void requireInts(Compiler& c, const std::vector<std::string>& types, size_t count, const std::string& usage) {
    if (types.size() != count || !allAre(types, "int")) c.diag.fatal(usage);
}

std::string underscored(std::string type) {
    for (char& ch : type)
        if (ch == ' ') ch = '_';
    return type;
}

std::vector<std::string> compileArguments(Compiler& c, const std::string& name) {
    std::vector<std::string> types;
    if (c.tokens.peek() != ")") {
        for (;;) {
            std::string type = compileExpr(c);
            while (c.tokens.peek() != "," && c.tokens.peek() != ")" && !c.tokens.atEnd()) {
                emitToText(c, type);
                emitToText(c, compileExpr(c));
                emitCall(c, "strGabung", 2);
                type = "string";
            }
            types.push_back(type);
            if (c.tokens.peek() != ",") break;
            c.tokens.next();
        }
    }
    if (c.tokens.peek() != ")") c.diag.error(37, "missing ) after the arguments of " + name);
    c.tokens.next();
    return types;
}

// The built-ins compiled inline; false when the call is an ordinary one.
bool compileBuiltin(Compiler& c, const std::string& name, const std::vector<std::string>& types,
                    std::string& result) {
    Image& im = c.image;
    size_t n = types.size();
    if (name == "alloc" || name == "newBuffer") {
        requireInts(c, types, 1, "alloc(n int)");
        im.emitHex("59");
        im.emitCallTo(c.stubs.allocate);
        im.emitHex("50");
        result = "int";
        return true;
    }
    if (name == "free" || name == "freeBuffer") {
        requireInts(c, types, 1, "free(p int)");
        im.emitHex("59");
        im.emitCallTo(c.stubs.free);
        im.emitHex("6A 00");
        result = "int";
        return true;
    }
    if (name == "api") {
        if (n != 8) c.diag.fatal("api(indeks, a1, a2, a3, a4, a5, a6, a7) butuh 8 argumen");
        if (!allAre(types, "int")) c.diag.fatal("semua argumen api() harus int");
        im.emitCallTo(c.stubs.importCall);
        im.emitHex("48 81 C4");
        im.emitDword(64);
        im.emitHex("50");
        result = "int";
        return true;
    }
    if (name == "callp") {
        if (n < 1 || n > 13) c.diag.fatal("callp(alamat, a1..a12) butuh 1 sampai 13 argumen");
        if (!allAre(types, "int")) c.diag.fatal("semua argumen callp() harus int");
        for (size_t i = n; i < 13; ++i) im.emitHex("6A 00");
        im.emitCallTo(c.stubs.foreignCall);
        im.emitHex("48 81 C4");
        im.emitDword(104);
        im.emitHex("50");
        result = "int";
        return true;
    }
    if (name == "_callfn") {
        if (n < 1 || types[0] != "int") c.diag.fatal("_callfn(alamat, argumen...)");
        im.emitHex("FF 94 24");  // call [rsp + 8(n-1)]: the address is the first argument
        im.emitDword(8 * static_cast<int64_t>(n - 1));
        im.emitHex("48 81 C4");
        im.emitDword(8 * static_cast<int64_t>(n));
        im.emitHex("50");
        result = "int";
        return true;
    }
    if (name == "peek8" || name == "peek64") {
        requireInts(c, types, 2, name + "(p int, offset int)");
        im.emitHex(name == "peek8" ? "59 58 0F B6 04 08 50" : "59 58 48 8B 04 08 50");
        result = "int";
        return true;
    }
    if (name == "poke8" || name == "poke64") {
        requireInts(c, types, 3, name + "(p int, offset int, nilai int)");
        im.emitHex(name == "poke8" ? "5A 59 58 88 14 08 6A 00" : "5A 59 58 48 89 14 08 6A 00");
        result = "int";
        return true;
    }
    static const std::pair<const char*, const char*> reinterpretations[] = {
        {"asString", "string"}, {"asListI", "list int"}, {"asListS", "list string"},
        {"asListD", "list double"}, {"asJson", "json"}, {"asListJ", "list json"}};
    for (const auto& [word, type] : reinterpretations) {
        if (name != word) continue;
        requireInts(c, types, 1, name == "asJson" ? "asJson(p int)" : name == "asListJ" ? "asListJ(p int)"
                                                                                  : name + "(p int)");
        result = type;
        return true;
    }
    if (name == "asDouble") {
        requireInts(c, types, 1, "asDouble(bit int)");
        result = "double";
        return true;
    }
    if (name == "asInt") {
        const std::string t = n == 1 ? types[0] : "";
        bool ok = t == "string" || t == "double" || t == "json" || isListType(t) || isMapType(t) || t == "list" ||
                  t == "map";
        if (!ok) c.diag.fatal("asInt(string, list, map, json, atau double)");
        result = "int";
        return true;
    }
    if (name == "len" && n == 1 && types[0] == "json") {
        emitCall(c, "jPanjang", 1);
        result = "int";
        return true;
    }
    if (name == "len") {
        std::string t = n == 1 ? types[0] : "";
        if (t == "int" || t == "double" || t == "bool") {
            emitToText(c, t);
            t = "string";
        }
        if (t == "string" || isListType(t)) {
            im.emitHex("58 48 8B 00 50");  // the length or count in the first field
        } else if (isMapType(t)) {
            im.emitHex("58 48 8B 00 48 8B 00 50");  // the count of its keys list
        } else {
            c.diag.fatal("len(string, list, atau map)");
        }
        result = "int";
        return true;
    }
    if (name == "add" && n == 2 && types[0] == "json") {
        if (types[1] != "json") emitJsonConversion(c, 0, types[1], "json");
        emitCall(c, "jTambah", 2);
        result = "int";
        return true;
    }
    if (name == "add") {
        if (n >= 1 && !isListType(types[0])) c.diag.error(43, "the first argument of add must be a list");
        if (n != 2) c.diag.error(6, "add needs 2 arguments, but got " + std::to_string(n));
        std::string element = elementType(types[0]);
        if (!acceptType(c, element, types[1]))
            c.diag.error(228, "list holds " + element + " values, it cannot hold " + types[1]);
        emitCall(c, "listTambah", 2);
        result = "int";
        return true;
    }
    if (name == "_lempar") {
        if (n != 1 || types[0] != "string") c.diag.fatal("_lempar(pesan string)");
        im.emitHex("58");
        im.emitCallTo(c.stubs.raise);
        im.emitHex("6A 00");
        result = "int";
        return true;
    }
    if (name == "_lemparK") {
        if (n != 2 || types[0] != "int" || types[1] != "string") c.diag.fatal("_lemparK(kode int, pesan string)");
        im.emitHex("58 59");  // message to rax, code to rcx
        im.emitGlobalRef("48 89 0D", 14);
        im.emitCallTo(c.stubs.raise);
        im.emitHex("6A 00");
        result = "int";
        return true;
    }
    if (name == "_linux") {
        pushImmediate(c, c.linuxTarget ? 1 : 0);
        result = "int";
        return true;
    }
    if (name == "_gget") {
        requireInts(c, types, 1, "_gget(k int)");
        im.emitHex("59");
        im.emitGlobalRef("48 8D 05", 2);  // the address of system slot 0
        im.emitHex("48 8B 04 C8 50");
        result = "int";
        return true;
    }
    if (name == "_gset") {
        requireInts(c, types, 2, "_gset(k int, v int)");
        im.emitHex("5A 59");
        im.emitGlobalRef("48 8D 05", 2);
        im.emitHex("48 89 14 C8 6A 00");
        result = "int";
        return true;
    }
    if (name == "idiv") {
        requireInts(c, types, 2, "idiv(a int, b int)");
        im.emitHex("59 58");
        im.emitHex("48 85 C9 75 00");  // test rcx, rcx; jnz over the raise
        int64_t field = im.position - 1;
        emitRaise(c, 24, "cannot divide by zero");
        im.putByte(fileOffset(field), im.position - (field + 1));
        // The smallest int by -1 faults in idiv; negation wraps to the same value.
        im.emitHex("48 83 F9 FF 75 06 48 F7 D8 50 EB 06");  // cmp rcx, -1; jne; neg rax; push; jmp
        im.emitHex("48 99 48 F7 F9 50");                    // cqo; idiv rcx; push rax
        result = "int";
        return true;
    }
    if (name == "int" && n == 1 && types[0] == "double") {
        im.emitHex("58 66 48 0F 6E C0 F2 48 0F 2C C0 50");  // cvttsd2si: toward zero
        result = "int";
        return true;
    }
    if ((name == "float" || name == "double") && n == 1 && (types[0] == "int" || types[0] == "double")) {
        if (types[0] == "int") emitSlotAsDouble(c, 0);
        result = "double";
        return true;
    }
    return false;
}

bool hasFunction(const Compiler& c, const std::string& name) { return c.tables.findFunction(name) >= 0; }

std::string chooseOverload(const Compiler& c, const std::string& name, const std::vector<std::string>& types) {
    size_t n = types.size();
    std::string suffix = n == 0 ? "" : "__" + underscored(types[0]);
    std::string count = "_a" + std::to_string(n);
    std::vector<std::string> candidates{name + count + suffix, name + count, name + suffix};
    if (n > 0 && isListType(types[0])) candidates.push_back(name + "__list");
    if (n > 0 && isMapType(types[0])) candidates.push_back(name + "__map");
    for (const std::string& candidate : candidates)
        if (hasFunction(c, candidate)) return candidate;
    return name;
}

std::vector<std::string> splitTypes(const std::string& joined) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t comma = joined.find(',', start);
        out.push_back(joined.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

std::string parameterName(const Compiler& c, int function, size_t i) {
    const Statement& s = c.tables.statements[c.tables.functions[function].statement];
    std::vector<std::string> names = splitTypes(s.text2);
    if (i >= names.size()) return "";
    std::string n = names[i];
    size_t b = n.find_first_not_of(" \t");
    size_t e = n.find_last_not_of(" \t");
    return b == std::string::npos ? "" : n.substr(b, e - b + 1);
}

void checkArguments(Compiler& c, int callee, const std::string& name, const std::vector<std::string>& types) {
    const FunctionRow& row = c.tables.functions[callee];
    std::vector<std::string> params = splitTypes(row.paramTypes);
    bool libraryCallee = !isUserFile(c.tables.statements[row.statement].file);
    size_t n = types.size();
    for (size_t i = 0; i < n; ++i) {
        const std::string& p = params[i];
        const std::string& a = types[i];
        int depth = static_cast<int>(n - 1 - i);
        if (p == a) continue;
        if (p == "list" && isListType(a)) continue;
        if (p == "map" && isMapType(a)) continue;
        if (p == "double" && a == "int") {
            emitSlotAsDouble(c, depth);
        } else if (jsonConvertible(a, p)) {
            emitJsonConversion(c, depth, a, p);
        } else if (p == "string" && (a == "int" || a == "double") && libraryCallee) {
            emitSlotToText(c, depth, a);
        } else {
            c.diag.error(240, "parameter " + parameterName(c, callee, i) + " of function " + displayName(c, name) +
                                  " has type " + p + ", it cannot hold " + a);
        }
    }
}

}  // namespace

std::string displayName(const Compiler& c, const std::string& name) {
    std::string base = name.substr(0, name.find('#'));
    size_t sep = base.find("__");
    if (sep != std::string::npos && c.tables.findType(base.substr(0, sep)) >= 0) return base.substr(sep + 2);
    return base;
}

std::string compileCall(Compiler& c, const std::string& name) {
    c.tokens.next();
    size_t firstArgument = c.tokens.pos;
    std::vector<std::string> types = compileArguments(c, name);
    if ((name == "add" || name == "remove" || name == "takeLast") && !types.empty() && isUserFile(c.diag.file) &&
        c.fn.userCode && firstArgument + 1 < c.tokens.tokens.size()) {
        const std::string& target = c.tokens.tokens[firstArgument];
        const std::string& after = c.tokens.tokens[firstArgument + 1];
        int slot = c.tables.findGlobal(target);
        bool local = false;
        for (const Local& l : c.fn.locals) local = local || l.name == target;
        if (slot >= 0 && c.tables.globals[slot].locked && !local && (after == "," || after == ")"))
            emitRaise(c, 44, name + ": its contents are locked and cannot be changed");
    }
    std::string result;
    if (compileBuiltin(c, name, types, result)) return result;
    return compileUserCall(c, name, types);
}

std::string compileUserCall(Compiler& c, const std::string& requested, std::vector<std::string> types) {
    std::string name = requested;
    if (hasFunction(c, "u$" + name) && !isLibraryFile(c.diag.file)) name = "u$" + name;
    if (name == "wait" && hasFunction(c, "winTunggu__int")) name = "winTunggu";
    size_t n = types.size();
    bool promote = name == "max" || name == "min" || ((name == "atan2" || name == "pow") && n == 2);
    if (promote && n >= 2 && n <= 4) {
        bool numbers = true, anyDouble = false;
        for (const std::string& t : types) {
            numbers = numbers && (t == "int" || t == "double");
            anyDouble = anyDouble || t == "double";
        }
        if (numbers && anyDouble) {
            for (size_t i = 0; i < n; ++i) {
                if (types[i] != "int") continue;
                emitSlotAsDouble(c, static_cast<int>(n - 1 - i));
                types[i] = "double";
            }
        }
    }
    std::string callee = chooseOverload(c, name, types);
    int index = c.tables.findFunction(callee);
    if (index < 0) c.diag.error(70, "function " + callee + " not found");
    if ((name == "readFile" || name == "writeFile" || name == "fileExists") && isUserFile(c.diag.file) &&
        !c.libraryLoaded("mvo_crudfile.mvo"))
        c.diag.error(66, name + "() needs the file library, add at the top: lib mvo_crudfile");
    if (static_cast<int>(n) != c.tables.functions[index].paramCount)
        c.diag.error(72, "function " + displayName(c, name) + " needs " +
                             std::to_string(c.tables.functions[index].paramCount) + " arguments, but got " +
                             std::to_string(n));
    const FunctionRow row = c.tables.functions[index];
    if (n > 0 && row.paramTypes.find('?') != std::string::npos) {
        std::vector<std::string> params = splitTypes(row.paramTypes);
        std::string joined;
        for (size_t i = 0; i < n; ++i) {
            if (i) joined += ",";
            joined += params[i] == "?" ? types[i] : params[i];
        }
        std::string instance = callee + "#" + joined;
        if (!hasFunction(c, instance))
            c.tables.addFunction({instance, static_cast<int>(n), row.statement, -1, joined, row.returnType});
        callee = instance;
        index = c.tables.findFunction(instance);
    }
    checkArguments(c, index, name, types);
    if (c.tables.functions[index].returnType == "?") inferReturnType(c, index);
    emitCall(c, callee, static_cast<int>(n));
    if (callee == "values__map") return "list " + types[0].substr(4);
    if (callee == "remove__map") return types[0].substr(4);
    if (callee == "remove__list") return types[0].substr(5);
    return c.tables.functions[index].returnType;
}

}  // namespace mivo
