// The built-ins compiled inline: fixed templates, or a fixed run-time
// library function chosen by the argument types. Rows are tried in the
// order of `compileBuiltin`; the first that matches is compiled.
#include "codegen/codegen.h"
#include "codegen/emit.h"
#include "codegen/foreign.h"
#include "pipeline/compiler.h"
#include "runtime/stubs.h"

namespace mivo {

namespace {

// One call being dispatched: its name, the types of its pushed
// arguments, and where its argument tokens start.
struct Builtin {
    Compiler& c;
    const std::string& name;
    const std::vector<std::string>& types;
    size_t firstArgument;
    size_t n() const { return types.size(); }
    Image& im() { return c.image; }
};

bool allAre(const std::vector<std::string>& types, const std::string& t) {
    for (const std::string& x : types)
        if (x != t) return false;
    return true;
}

void requireInts(Builtin& b, size_t count, const std::string& usage) {
    if (b.n() != count || !allAre(b.types, "int")) b.c.diag.fatal(usage);
}

bool isNumber(const std::string& t) { return t == "int" || t == "double"; }

// The content of the last text-literal token among the argument tokens.
std::string lastTextLiteral(const Builtin& b) {
    std::string word;
    const auto& tokens = b.c.tokens.tokens;
    for (size_t i = b.firstArgument; i < b.c.tokens.pos && i < tokens.size(); ++i)
        if (!tokens[i].empty() && tokens[i][0] == '"') word = tokens[i].substr(1);
    return word;
}

// --- memory access by type word

void compilePoke(Builtin& b) {
    const auto& t = b.types;
    if (t[0] != "int" || t[1] != "int" || t[2] != "string" || !isNumber(t[3]))
        b.c.diag.fatal("poke(p int, offset int, \"tipe\", nilai)");
    std::string w = lastTextLiteral(b);
    bool floating = w == "double" || w == "float";
    if (floating && t[3] == "int") emitSlotAsDouble(b.c, 0);
    if (!floating && t[3] != "int") b.c.diag.fatal("poke: nilai untuk " + w + " harus bilangan bulat");
    const char* store = nullptr;
    if (w == "int8") store = "88 14 08";                                   // mov [rax+rcx], dl
    else if (w == "int16") store = "66 89 14 08";                          // mov [rax+rcx], dx
    else if (w == "int") store = "89 14 08";                               // mov [rax+rcx], edx
    else if (w == "int64" || w == "pointer" || w == "double") store = "48 89 14 08";  // mov [rax+rcx], rdx
    else if (w == "float") store = "66 48 0F 6E C2 F2 0F 5A C0 66 0F 7E C2 89 14 08";  // cvtsd2ss, store 32 bits
    else b.c.diag.fatal("poke: jenis tidak dikenal " + w);
    b.im().emitHex("5A 58 59 58");  // pop rdx: value; pop rax: type text; pop rcx: offset; pop rax: p
    b.im().emitHex(store);
    b.im().emitHex("6A 00");
}

std::string compilePeek(Builtin& b) {
    const auto& t = b.types;
    if (t[0] != "int" || t[1] != "int" || t[2] != "string") b.c.diag.fatal("peek(p int, offset int, \"tipe\")");
    std::string w = lastTextLiteral(b);
    const char* load = nullptr;
    std::string result = "int";
    if (w == "int8") load = "48 0F BE 04 08";       // movsx rax, byte
    else if (w == "int16") load = "48 0F BF 04 08"; // movsx rax, word
    else if (w == "int") load = "48 63 04 08";      // movsxd rax, dword
    else if (w == "int64" || w == "pointer") load = "48 8B 04 08";
    else if (w == "double") load = "48 8B 04 08", result = "double";
    else if (w == "float") load = "F3 0F 10 04 08 F3 0F 5A C0 66 48 0F 7E C0", result = "double";  // movss; cvtss2sd
    else b.c.diag.fatal("peek: jenis tidak dikenal " + w);
    b.im().emitHex("58 59 58");  // pop rax: type text; pop rcx: offset; pop rax: p
    b.im().emitHex(load);
    b.im().emitHex("50");
    return result;
}

// --- texts, arrays and type names

std::string compileWrite(Builtin& b) {
    size_t n = b.n();
    bool rightFresh = emitToText(b.c, b.types[n - 1]);
    for (size_t i = n - 1; i-- > 0;) {
        b.im().emitHex("58 59 50 51");  // swap the two top slots
        bool leftFresh = emitToText(b.c, b.types[i]);
        b.im().emitHex("58 59 50 51");
        emitTextJoin(b.c, leftFresh, rightFresh);
        rightFresh = true;
    }
    emitCall(b.c, "write__string", 1);
    int index = b.c.tables.findFunction("write__string");
    return index < 0 ? "int" : b.c.tables.functions[index].returnType;
}

std::string compileFilledArray(Builtin& b) {
    if (b.n() == 1) {
        b.im().emitHex("6A 00");  // fill value 0.0
    } else if (b.types[1] == "int") {
        emitSlotAsDouble(b.c, 0);
    } else if (b.types[1] != "double") {
        b.c.diag.fatal("array(n, nilai): nilai harus angka");
    }
    emitCall(b.c, "filledRaw", 2);
    return "list double";
}

std::string compileTypeOf(Builtin& b) {
    const std::string& t = b.types[0];
    if (t == "json") {
        emitCall(b.c, "jTipe", 1);
        return "string";
    }
    b.im().emitHex("58");
    pushStringLiteral(b.c, isListType(t) ? "list" : isMapType(t) ? "map" : t);
    return "string";
}

// Makes a program function callable with the platform's register
// convention: the trampoline pushes the register arguments first to last
// and calls the function with rbx holding the standard-output handle.
void compileCallback(Builtin& b) {
    if (b.n() != 1 || b.types[0] != "string") b.c.diag.fatal("_callback(\"nama fungsi\")");
    std::string target = lastTextLiteral(b);
    int index = b.c.tables.findFunction(target);
    if (index < 0) reportUnknownFunction(b.c, target, 0, {});
    int k = b.c.tables.functions[index].paramCount;
    if (k > 4) b.c.diag.fatal("_callback: fungsi " + target + " maksimal 4 parameter");
    Image& im = b.im();
    InlineTrampoline t = openTrampoline(im);
    static const char* linuxRegisters[] = {"57", "56", "52", "51"};        // rdi, rsi, rdx, rcx
    static const char* windowsRegisters[] = {"51", "52", "41 50", "41 51"};  // rcx, rdx, r8, r9
    for (int j = 0; j < k; ++j) im.emitHex(b.c.linuxTarget ? linuxRegisters[j] : windowsRegisters[j]);
    im.emitHex("E8");
    im.emitCallFixup(index);
    if (k > 0) {
        im.emitHex("48 83 C4");  // add rsp, 8k
        im.emitByte(8 * k);
    }
    closeTrampoline(im, t);
}

void compileForeignCall(Builtin& b) {
    size_t n = b.n();
    if (n < 1 || n > 13) b.c.diag.fatal("callp(alamat, a1..a12) butuh 1 sampai 13 argumen");
    if (!allAre(b.types, "int")) b.c.diag.fatal("semua argumen callp() harus int");
    for (size_t i = n; i < 13; ++i) b.im().emitHex("6A 00");
    b.im().emitCallTo(b.c.stubs.foreignCall);
    b.im().emitHex("48 81 C4");
    b.im().emitDword(104);
    b.im().emitHex("50");
}

// --- floating point

struct MathTemplate {
    const char* name;
    size_t arguments;
    const char* hex;
};

constexpr MathTemplate kMathTemplates[] = {
    {"_sqrt", 1, "F2 0F 10 04 24 F2 0F 51 C0 F2 0F 11 04 24"},  // movsd; sqrtsd; movsd back
    {"_sin", 1, "DD 04 24 D9 FE DD 1C 24"},                        // fld; fsin; fstp
    {"_cos", 1, "DD 04 24 D9 FF DD 1C 24"},                        // fld; fcos; fstp
    {"_tan", 1, "DD 04 24 D9 F2 DD D8 DD 1C 24"},                  // fld; fptan; drop 1.0; fstp
    // fld y; fld x; fpatan; fstp into y's slot; drop x's slot
    {"_atan2", 2, "DD 44 24 08 DD 04 24 D9 F3 DD 5C 24 08 48 83 C4 08"},
    // base ^ exponent: fyl2x, split with frndint, f2xm1 + 1, fscale
    {"_fpow", 2,
     "DD 04 24 DD 44 24 08 D9 F1 D9 C0 D9 FC DC E9 D9 C9 D9 F0 D9 E8 DE C1 D9 FD DD D9 DD 5C 24 08 48 83 C4 08"},
};

const MathTemplate* findMathTemplate(const std::string& name) {
    for (const MathTemplate& m : kMathTemplates)
        if (name == m.name) return &m;
    return nullptr;
}

void compileMath(Builtin& b, const MathTemplate& m) {
    size_t n = b.n();
    if (n != m.arguments) b.c.diag.fatal(b.name + " butuh " + std::to_string(m.arguments) + " argumen");
    for (size_t i = 0; i < n; ++i) {
        if (!isNumber(b.types[i])) b.c.diag.fatal(b.name + " butuh angka");
        if (b.types[i] == "int") emitSlotAsDouble(b.c, static_cast<int>(n - 1 - i));
    }
    b.im().emitHex(m.hex);
}

// --- lists

std::string compileListSlice(Builtin& b) {
    if (b.name == "reverse") {
        emitCall(b.c, "reverseList", 1);
    } else if (b.n() == 2) {
        emitCall(b.c, "sliceList1", 2);
    } else if (b.n() == 3) {
        emitCall(b.c, "sliceList2", 3);
    } else {
        b.c.diag.error(58, "slice needs 2 or 3 arguments: slice(list, start, end)");
    }
    return b.types[0];
}

std::string compileAddToList(Builtin& b) {
    size_t n = b.n();
    if (n >= 1 && !isListType(b.types[0])) b.c.diag.error(43, "the first argument of add must be a list");
    if (n != 2) b.c.diag.error(6, "add needs 2 arguments, but got " + std::to_string(n));
    std::string element = elementType(b.types[0]);
    if (!acceptType(b.c, element, b.types[1]))
        b.c.diag.error(228, "list holds " + element + " values, it cannot hold " + b.types[1]);
    emitCall(b.c, "listTambah", 2);
    return "int";
}

std::string compileLength(Builtin& b) {
    std::string t = b.n() == 1 ? b.types[0] : "";
    if (t == "int" || t == "double" || t == "bool") {
        emitToText(b.c, t);
        t = "string";
    }
    if (t == "string" || isListType(t)) {
        b.im().emitHex("58 48 8B 00 50");  // the length or count in the first field
    } else if (isMapType(t)) {
        b.im().emitHex("58 48 8B 00 48 8B 00 50");  // the count of its keys list
    } else {
        b.c.diag.fatal("len(string, list, atau map)");
    }
    return "int";
}

// --- records

// Compiles a field default in the middle of the caller's expression.
std::string compileDefault(Compiler& c, const std::string& text, const std::string& fieldType) {
    TokenCursor saved = c.tokens;
    std::string type = compileExprTextAs(c, text, fieldType);
    c.tokens = saved;
    return type;
}

// A zero-filled record with every field set to its default or empty value.
std::string compileRecordAllocation(Builtin& b, const TypeDecl& type) {
    Compiler& c = b.c;
    size_t m = type.fieldNames.size();
    c.image.emitHex("B9");  // mov ecx, size
    c.image.emitDword(8 * static_cast<int64_t>(m));
    c.image.emitCallTo(c.stubs.allocate);
    c.image.emitHex("50");
    for (size_t i = 0; i < m; ++i) {
        const std::string& fieldType = type.fieldTypes[i];
        const std::string def = i < type.fieldDefaults.size() ? type.fieldDefaults[i] : "";
        if (!def.empty()) {
            std::string t = compileDefault(c, def, fieldType);
            if (fieldType == "double" && t == "int") emitSlotAsDouble(c, 0);
        } else if (fieldType == "string") {
            pushStringLiteral(c, "");
        } else if (isListType(fieldType)) {
            emitCall(c, "listBaru", 0);
        } else if (isMapType(fieldType)) {
            emitCall(c, "mapBaru", 0);
        } else {
            c.image.emitHex("6A 00");
        }
        c.image.emitHex("5A 48 8B 04 24 48 89 90");  // pop rdx; mov rax, [rsp]; mov [rax+8i], rdx
        c.image.emitDword(8 * static_cast<int64_t>(i));
    }
    return type.name;
}

std::string compileRecordConstruction(Builtin& b, const TypeDecl& type) {
    Compiler& c = b.c;
    std::vector<std::string> types = b.types;
    size_t m = type.fieldNames.size();
    size_t given = types.size();
    for (size_t i = given; i < m; ++i) {
        const std::string def = i < type.fieldDefaults.size() ? type.fieldDefaults[i] : "";
        if (def.empty())
            c.diag.error(67, type.name + " needs " + std::to_string(m) + " values (" + std::to_string(m) +
                                 " fields), but got " + std::to_string(given));
        types.push_back(compileDefault(c, def, type.fieldTypes[i]));
    }
    size_t n = types.size();
    if (n != m)
        c.diag.error(254, type.name + " has " + std::to_string(m) + " fields, but got " + std::to_string(n) +
                              " values");
    for (size_t i = 0; i < n; ++i) {
        const std::string& fieldType = type.fieldTypes[i];
        if (fieldType == "double" && types[i] == "int") {
            emitSlotAsDouble(c, static_cast<int>(n - 1 - i));
        } else if (types[i] != fieldType) {
            c.diag.error(256, "field " + type.fieldNames[i] + " in type " + type.name + " has type " + fieldType +
                                  ", it cannot hold " + types[i]);
        }
    }
    c.image.emitHex("B9");  // mov ecx, size
    c.image.emitDword(8 * static_cast<int64_t>(n));
    c.image.emitCallTo(c.stubs.allocate);
    for (size_t i = 0; i < n; ++i) {
        c.image.emitHex("5A 48 89 90");  // pop rdx; mov [rax+8k], rdx: the last value first
        c.image.emitDword(8 * static_cast<int64_t>(n - 1 - i));
    }
    c.image.emitHex("50");
    return type.name;
}

// --- raw memory, casts, raising and system slots

bool compileRawMemory(Builtin& b, std::string& result) {
    const std::string& name = b.name;
    if (name == "peek8" || name == "peek64") {
        requireInts(b, 2, name + "(p int, offset int)");
        b.im().emitHex(name == "peek8" ? "59 58 0F B6 04 08 50"    // movzx eax, byte [rax+rcx]
                                       : "59 58 48 8B 04 08 50");  // mov rax, [rax+rcx]
        result = "int";
        return true;
    }
    if (name == "poke8" || name == "poke64") {
        requireInts(b, 3, name + "(p int, offset int, nilai int)");
        b.im().emitHex(name == "poke8" ? "5A 59 58 88 14 08 6A 00"      // mov [rax+rcx], dl
                                       : "5A 59 58 48 89 14 08 6A 00");  // mov [rax+rcx], rdx
        result = "int";
        return true;
    }
    return false;
}

bool compileReinterpretation(Builtin& b, std::string& result) {
    static const std::pair<const char*, const char*> casts[] = {
        {"asString", "string"}, {"asListI", "list int"}, {"asListS", "list string"},
        {"asListD", "list double"}, {"asJson", "json"}, {"asListJ", "list json"}};
    for (const auto& [word, type] : casts) {
        if (b.name != word) continue;
        requireInts(b, 1, b.name + "(p int)");
        result = type;
        return true;
    }
    if (b.name == "asDouble") {
        requireInts(b, 1, "asDouble(bit int)");
        result = "double";
        return true;
    }
    if (b.name == "asInt") {
        const std::string t = b.n() == 1 ? b.types[0] : "";
        bool ok = t == "string" || t == "double" || t == "json" || isListType(t) || isMapType(t) || t == "list" ||
                  t == "map" || isStructType(b.c, t);
        if (!ok) b.c.diag.fatal("asInt(string, list, map, json, atau double)");
        result = "int";
        return true;
    }
    return false;
}

bool compileRaiseOrSystem(Builtin& b, std::string& result) {
    Image& im = b.im();
    const std::string& name = b.name;
    const auto& t = b.types;
    result = "int";
    if (name == "_lempar") {
        if (b.n() != 1 || t[0] != "string") b.c.diag.fatal("_lempar(pesan string)");
        im.emitHex("58");
        im.emitCallTo(b.c.stubs.raise);
        im.emitHex("6A 00");
        return true;
    }
    if (name == "_lemparK") {
        if (b.n() != 2 || t[0] != "int" || t[1] != "string") b.c.diag.fatal("_lemparK(kode int, pesan string)");
        im.emitHex("58 59");  // message to rax, code to rcx
        im.emitGlobalRef("48 89 0D", kSlotErrorCode);
        im.emitCallTo(b.c.stubs.raise);
        im.emitHex("6A 00");
        return true;
    }
    if (name == "_linux") {
        pushImmediate(b.c, b.c.linuxTarget ? 1 : 0);
        return true;
    }
    if (name == "_gget") {
        requireInts(b, 1, "_gget(k int)");
        im.emitHex("59");
        im.emitGlobalRef("48 8D 05", kSlotSystemFirst);  // the address of system slot 0
        im.emitHex("48 8B 04 C8 50");     // mov rax, [rax+8rcx]; push
        return true;
    }
    if (name == "_gset") {
        requireInts(b, 2, "_gset(k int, v int)");
        im.emitHex("5A 59");
        im.emitGlobalRef("48 8D 05", kSlotSystemFirst);
        im.emitHex("48 89 14 C8 6A 00");  // mov [rax+8rcx], rdx
        return true;
    }
    return false;
}

void compileIntegerDivision(Builtin& b) {
    requireInts(b, 2, "idiv(a int, b int)");
    Image& im = b.im();
    im.emitHex("59 58");
    im.emitHex("48 85 C9");  // test rcx, rcx
    emitRaiseUnless(b.c, {"75"}, 24, "cannot divide by zero");  // jnz
    // The smallest int by -1 faults in idiv; negation wraps to the same value.
    im.emitHex("48 83 F9 FF 75 06 48 F7 D8 50 EB 06");  // cmp rcx, -1; jne; neg rax; push; jmp
    im.emitHex("48 99 48 F7 F9 50");                    // cqo; idiv rcx; push rax
    // The jmp above lands here, so the push just emitted must stay.
    im.markJumpTarget();
}

const TypeDecl* findType(const Compiler& c, const std::string& name) {
    int index = c.tables.findType(name);
    return index < 0 ? nullptr : &c.tables.types[index];
}

}  // namespace

bool compileBuiltin(Compiler& c, const std::string& name, const std::vector<std::string>& types,
                    size_t firstArgument, std::string& result) {
    Builtin b{c, name, types, firstArgument};
    Image& im = c.image;
    size_t n = types.size();
    result = "int";
    if (name == "poke" && n == 4) return compilePoke(b), true;
    if (name == "peek" && n == 3) return result = compilePeek(b), true;
    if (name == "write" && n >= 2) return result = compileWrite(b), true;
    if (name == "array" && n == 1 && (types[0] == "list int" || types[0] == "list double")) {
        emitCall(c, types[0] == "list int" ? "arrayDariI" : "arrayDariD", 1);
        return result = "list double", true;
    }
    if (name == "array" && (n == 1 || n == 2) && types[0] == "int") return result = compileFilledArray(b), true;
    if (name == "alloc" || name == "newBuffer") {
        requireInts(b, 1, "alloc(n int)");
        im.emitHex("59");
        im.emitCallTo(c.stubs.allocate);
        im.emitHex("50");
        return true;
    }
    if (name == "free" || name == "freeBuffer") {
        requireInts(b, 1, "free(p int)");
        im.emitHex("59");
        im.emitCallTo(c.stubs.free);
        im.emitHex("6A 00");
        return true;
    }
    if (name == "api") {
        if (n != 8) c.diag.fatal("api(indeks, a1, a2, a3, a4, a5, a6, a7) butuh 8 argumen");
        if (!allAre(types, "int")) c.diag.fatal("semua argumen api() harus int");
        im.emitCallTo(c.stubs.importCall);
        im.emitHex("48 81 C4");
        im.emitDword(64);
        im.emitHex("50");
        return true;
    }
    if (name == "typeOf" && n == 1) return result = compileTypeOf(b), true;
    if (name == "_callback" || name == "callback") return compileCallback(b), true;
    if (name == "callp") return compileForeignCall(b), true;
    if (name == "ccallback") return compileTypedCallback(c, types, firstArgument), true;
    if (name == "ccall") return result = compileTypedForeignCall(c, types, firstArgument), true;
    if (const MathTemplate* m = findMathTemplate(name)) return compileMath(b, *m), result = "double", true;
    if (name == "filled" && n == 2) {
        if (types[0] != "int") c.diag.fatal("filled(n, nilai)");
        emitCall(c, "filledRaw", 2);
        return result = "list " + types[1], true;
    }
    if ((name == "slice" || name == "reverse") && n >= 1 && isListType(types[0]))
        return result = compileListSlice(b), true;
    if (name == "contains" && n == 2 && holdsCollections(c, types[0])) {
        compileCollectionMembership(c, types[0], types[1]);
        return result = "bool", true;
    }
    if (name == "indexOf" && n == 2 && isListType(types[0])) {
        // The helpers compare slots as texts or as bits: the value must be an item.
        const std::string element = elementType(types[0]);
        if (!acceptType(c, element, types[1]))
            c.diag.error(240, "parameter value of function indexOf has type " + element + ", it cannot hold " +
                                  types[1]);
        emitCall(c, types[0] == "list string" ? "cariS" : "cariI", 2);
        return true;
    }
    if (name == "_callfn") {
        if (n < 1 || types[0] != "int") c.diag.fatal("_callfn(alamat, argumen...)");
        im.emitHex("FF 94 24");  // call [rsp + 8(n-1)]: the address is the first argument
        im.emitDword(8 * static_cast<int64_t>(n - 1));
        im.emitHex("48 81 C4");
        im.emitDword(8 * static_cast<int64_t>(n));
        im.emitHex("50");
        return true;
    }
    if (n == 0 && name.size() > 7 && name.compare(name.size() - 7, 7, "__alloc") == 0) {
        if (const TypeDecl* type = findType(c, name.substr(0, name.size() - 7)))
            return result = compileRecordAllocation(b, *type), true;
    }
    if (const TypeDecl* type = findType(c, name)) {
        if (c.tables.findFunction(name + "__new") >= 0) return result = compileUserCall(c, name + "__new", types), true;
        return result = compileRecordConstruction(b, *type), true;
    }
    if (compileRawMemory(b, result) || compileReinterpretation(b, result)) return true;
    if (name == "len" && n == 1 && types[0] == "json") {
        emitCall(c, "jPanjang", 1);
        return true;
    }
    if (name == "add" && n == 2 && types[0] == "json") {
        if (types[1] != "json") emitJsonConversion(c, 0, types[1], "json");
        emitCall(c, "jTambah", 2);
        return true;
    }
    if (name == "len") return result = compileLength(b), true;
    if (name == "add") return result = compileAddToList(b), true;
    if (compileRaiseOrSystem(b, result)) return true;
    if (name == "idiv") return compileIntegerDivision(b), true;
    if (name == "takeLast" && n == 1 && isListType(types[0]) && types[0] != "list int") {
        emitCall(c, "takeLast__list_int", 1);
        return result = elementType(types[0]), true;
    }
    if (name == "int" && n == 1 && types[0] == "double") {
        if (!isUserFile(c.diag.file)) {
            im.emitHex("58 66 48 0F 6E C0 F2 48 0F 2C C0 50");  // movq xmm0, rax; cvttsd2si: toward zero
            return true;
        }
        im.emitHex("58 66 48 0F 6E C0 F2 48 0F 2C C0");  // movq xmm0, rax; cvttsd2si: toward zero
        // Only nan, infinity and values outside the int range give the
        // smallest int besides itself: mvoKeInt tells them apart and raises.
        im.emitHex("48 83 F8 01");  // cmp rax, 1: overflows only for the smallest int
        int64_t valid = im.emitShortJumpPlaceholder("71");  // jno
        im.emitHex("66 48 0F 7E C0 50");  // movq rax, xmm0; push rax
        pushStringLiteral(c, "int");
        callDiscard(c, "mvoKeInt", 2);
        im.patchShortToHere(valid);
        im.emitHex("50");
        return true;
    }
    // A list, map or record reads as print shows it.
    if (name == "str" && n == 1 && (isListType(types[0]) || isMapType(types[0]) || isStructType(c, types[0]))) {
        emitToText(c, types[0]);
        return result = "string", true;
    }
    if ((name == "float" || name == "double") && n == 1 && isNumber(types[0])) {
        if (types[0] == "int") emitSlotAsDouble(c, 0);
        return result = "double", true;
    }
    return false;
}

}  // namespace mivo
