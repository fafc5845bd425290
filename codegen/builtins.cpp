// The built-ins compiled inline: fixed templates, or a fixed run-time
// library function chosen by the argument types; and the rules particular
// names bring to ordinary calls. Both are tables at the end of this file:
// a new built-in is a compile function here plus one row of kBuiltins.
#include "codegen/builtins.h"

#include <iterator>
#include <unordered_map>

#include "codegen/codegen.h"
#include "codegen/emit.h"
#include "codegen/foreign.h"
#include "pipeline/compiler.h"
#include "runtime/stubs.h"

namespace mivo {

using namespace std::literals;  // "int"sv: type names compare without a call

namespace {

// One call being dispatched: its name, the types of its pushed arguments,
// which of them are new texts, and where its argument tokens start.
struct Builtin {
    Compiler& c;
    const std::string& name;
    const std::vector<std::string>& types;
    const std::vector<bool>& fresh;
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

bool isNumber(const std::string& t) { return t == "int"sv || t == "double"sv; }

// The content of the last text-literal token among the argument tokens.
std::string lastTextLiteral(const Builtin& b) {
    std::string word;
    const auto& tokens = b.c.tokens.tokens;
    for (size_t i = b.firstArgument; i < b.c.tokens.pos && i < tokens.size(); ++i)
        if (!tokens[i].empty() && tokens[i][0] == '"') word = tokens[i].substr(1);
    return word;
}

const TypeDecl* findType(const Compiler& c, const std::string& name) {
    int index = c.tables.findType(name);
    return index < 0 ? nullptr : &c.tables.types[index];
}

// Types of the prelude and pustaka read from the cache have no file.
bool declaredByProgram(const TypeDecl* type) { return type && !type->file.empty() && isUserFile(type->file); }

// A program's own type is built by the calls the program wrote; library
// and synthesized code keep the built-in or library function of its name.
const TypeDecl* builtType(const Builtin& b) {
    const TypeDecl* type = findType(b.c, b.name);
    return declaredByProgram(type) && !writtenByProgram(b.c) ? nullptr : type;
}

// The type T of a call of T__alloc, or null.
const TypeDecl* allocatedType(const Builtin& b) {
    const std::string& name = b.name;
    if (name.size() <= 7 || name.compare(name.size() - 7, 7, "__alloc") != 0) return nullptr;
    return findType(b.c, name.substr(0, name.size() - 7));
}

// --- memory access by type word

std::string compilePoke(Builtin& b) {
    const auto& t = b.types;
    if (t[0] != "int"sv || t[1] != "int"sv || t[2] != "string"sv || !isNumber(t[3]))
        b.c.diag.fatal("poke(p int, offset int, \"tipe\", nilai)");
    std::string w = lastTextLiteral(b);
    bool floating = w == "double"sv || w == "float"sv;
    if (floating && t[3] == "int"sv) emitSlotAsDouble(b.c, 0);
    if (!floating && t[3] != "int"sv) b.c.diag.fatal("poke: nilai untuk " + w + " harus bilangan bulat");
    const char* store = nullptr;
    if (w == "int8"sv) store = "88 14 08";                                   // mov [rax+rcx], dl
    else if (w == "int16"sv) store = "66 89 14 08";                          // mov [rax+rcx], dx
    else if (w == "int"sv) store = "89 14 08";                               // mov [rax+rcx], edx
    else if (w == "int64"sv || w == "pointer"sv || w == "double"sv) store = "48 89 14 08";  // mov [rax+rcx], rdx
    else if (w == "float"sv) store = "66 48 0F 6E C2 F2 0F 5A C0 66 0F 7E C2 89 14 08";  // cvtsd2ss, store 32 bits
    else b.c.diag.fatal("poke: jenis tidak dikenal " + w);
    b.im().emitHex("5A 58 59 58");  // pop rdx: value; pop rax: type text; pop rcx: offset; pop rax: p
    b.im().emitHexText(store);
    b.im().emitHex("6A 00");
    return "int";
}

std::string compilePeek(Builtin& b) {
    const auto& t = b.types;
    if (t[0] != "int"sv || t[1] != "int"sv || t[2] != "string"sv) b.c.diag.fatal("peek(p int, offset int, \"tipe\")");
    std::string w = lastTextLiteral(b);
    const char* load = nullptr;
    std::string result = "int";
    if (w == "int8"sv) load = "48 0F BE 04 08";       // movsx rax, byte
    else if (w == "int16"sv) load = "48 0F BF 04 08"; // movsx rax, word
    else if (w == "int"sv) load = "48 63 04 08";      // movsxd rax, dword
    else if (w == "int64"sv || w == "pointer"sv) load = "48 8B 04 08";
    else if (w == "double"sv) load = "48 8B 04 08", result = "double";
    else if (w == "float"sv) load = "F3 0F 10 04 08 F3 0F 5A C0 66 48 0F 7E C0", result = "double";  // movss; cvtss2sd
    else b.c.diag.fatal("peek: jenis tidak dikenal " + w);
    b.im().emitHex("58 59 58");  // pop rax: type text; pop rcx: offset; pop rax: p
    b.im().emitHexText(load);
    b.im().emitHex("50");
    return result;
}

// --- raw memory and the allocator

std::string compileRawPeek(Builtin& b) {
    requireInts(b, 2, b.name + "(p int, offset int)");
    b.im().emitHexText(b.name == "peek8"sv ? "59 58 0F B6 04 08 50"    // movzx eax, byte [rax+rcx]
                                     : "59 58 48 8B 04 08 50");  // mov rax, [rax+rcx]
    return "int";
}

std::string compileRawPoke(Builtin& b) {
    requireInts(b, 3, b.name + "(p int, offset int, nilai int)");
    b.im().emitHexText(b.name == "poke8"sv ? "5A 59 58 88 14 08 6A 00"      // mov [rax+rcx], dl
                                     : "5A 59 58 48 89 14 08 6A 00");  // mov [rax+rcx], rdx
    return "int";
}

std::string compileAllocation(Builtin& b) {
    requireInts(b, 1, "alloc(n int)");
    b.im().emitHex("59");
    b.im().emitCallTo(b.c.stubs.allocate);
    b.im().emitHex("50");
    return "int";
}

std::string compileFree(Builtin& b) {
    requireInts(b, 1, "free(p int)");
    b.im().emitHex("59");
    b.im().emitCallTo(b.c.stubs.free);
    b.im().emitHex("6A 00");
    return "int";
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

std::string compileArrayOfList(Builtin& b) {
    emitCall(b.c, b.types[0] == "list int"sv ? "arrayDariI" : "arrayDariD", 1);
    return "list double";
}

std::string compileFilledArray(Builtin& b) {
    if (b.n() == 1) {
        b.im().emitHex("6A 00");  // fill value 0.0
    } else if (b.types[1] == "int"sv) {
        emitSlotAsDouble(b.c, 0);
    } else if (b.types[1] != "double"sv) {
        b.c.diag.fatal("array(n, nilai): nilai harus angka");
    }
    emitCall(b.c, "filledRaw", 2);
    return "list double";
}

std::string compileFilledList(Builtin& b) {
    if (b.types[0] != "int"sv) b.c.diag.fatal("filled(n, nilai)");
    emitCall(b.c, "filledRaw", 2);
    return "list " + b.types[1];
}

std::string compileTypeOf(Builtin& b) {
    const std::string& t = b.types[0];
    if (t == "json"sv) {
        emitCall(b.c, "jTipe", 1);
        return "string";
    }
    b.im().emitHex("58");
    pushStringLiteral(b.c, isListType(t) ? "list" : isMapType(t) ? "map" : t);
    return "string";
}

// --- calls through addresses and callbacks

std::string compileImportCall(Builtin& b) {
    if (b.n() != 8) b.c.diag.fatal("api(indeks, a1, a2, a3, a4, a5, a6, a7) butuh 8 argumen");
    if (!allAre(b.types, "int")) b.c.diag.fatal("semua argumen api() harus int");
    b.im().emitCallTo(b.c.stubs.importCall);
    b.im().emitHex("48 81 C4");
    b.im().emitDword(64);
    b.im().emitHex("50");
    return "int";
}

// Makes a program function callable with the platform's register
// convention: the trampoline pushes the register arguments first to last
// and calls the function with rbx holding the standard-output handle.
std::string compileCallback(Builtin& b) {
    if (b.n() != 1 || b.types[0] != "string"sv) b.c.diag.fatal("_callback(\"nama fungsi\")");
    std::string target = lastTextLiteral(b);
    int index = b.c.tables.findFunction(target);
    if (index < 0) reportUnknownFunction(b.c, target, 0, {});
    int k = b.c.tables.functions[index].paramCount;
    if (k > 4) b.c.diag.fatal("_callback: fungsi " + target + " maksimal 4 parameter");
    Image& im = b.im();
    InlineTrampoline t = openTrampoline(im);
    static const char* linuxRegisters[] = {"57", "56", "52", "51"};        // rdi, rsi, rdx, rcx
    static const char* windowsRegisters[] = {"51", "52", "41 50", "41 51"};  // rcx, rdx, r8, r9
    for (int j = 0; j < k; ++j) im.emitHexText(b.c.linuxTarget ? linuxRegisters[j] : windowsRegisters[j]);
    im.emitHex("E8");
    im.emitCallFixup(index);
    if (k > 0) {
        im.emitHex("48 83 C4");  // add rsp, 8k
        im.emitByte(8 * k);
    }
    closeTrampoline(im, t);
    return "int";
}

std::string compileForeignCall(Builtin& b) {
    size_t n = b.n();
    if (n < 1 || n > 13) b.c.diag.fatal("callp(alamat, a1..a12) butuh 1 sampai 13 argumen");
    if (!allAre(b.types, "int")) b.c.diag.fatal("semua argumen callp() harus int");
    for (size_t i = n; i < 13; ++i) b.im().emitHex("6A 00");
    b.im().emitCallTo(b.c.stubs.foreignCall);
    b.im().emitHex("48 81 C4");
    b.im().emitDword(104);
    b.im().emitHex("50");
    return "int";
}

// The foreign calls and callbacks with doubles (foreign.cpp) as rows.
std::string compileTypedCallbackRow(Builtin& b) {
    compileTypedCallback(b.c, b.types, b.firstArgument);
    return "int";
}

std::string compileTypedForeignCallRow(Builtin& b) { return compileTypedForeignCall(b.c, b.types, b.firstArgument); }

std::string compileAddressCall(Builtin& b) {
    size_t n = b.n();
    if (n < 1 || b.types[0] != "int"sv) b.c.diag.fatal("_callfn(alamat, argumen...)");
    b.im().emitHex("FF 94 24");  // call [rsp + 8(n-1)]: the address is the first argument
    b.im().emitDword(8 * static_cast<int64_t>(n - 1));
    b.im().emitHex("48 81 C4");
    b.im().emitDword(8 * static_cast<int64_t>(n));
    b.im().emitHex("50");
    return "int";
}

// --- floating point

struct MathTemplate {
    std::string_view name;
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

// The template of the row's name: every row of compileMath has one.
std::string compileMath(Builtin& b) {
    const MathTemplate* m = kMathTemplates;
    while (m->name != b.name) ++m;
    size_t n = b.n();
    if (n != m->arguments) b.c.diag.fatal(b.name + " butuh " + std::to_string(m->arguments) + " argumen");
    for (size_t i = 0; i < n; ++i) {
        if (!isNumber(b.types[i])) b.c.diag.fatal(b.name + " butuh angka");
        if (b.types[i] == "int"sv) emitSlotAsDouble(b.c, static_cast<int>(n - 1 - i));
    }
    b.im().emitHexText(m->hex);
    return "double";
}

std::string compileTruncation(Builtin& b) {
    Image& im = b.im();
    if (!isUserFile(b.c.diag.file)) {
        im.emitHex("58 66 48 0F 6E C0 F2 48 0F 2C C0 50");  // movq xmm0, rax; cvttsd2si: toward zero
        return "int";
    }
    im.emitHex("58 66 48 0F 6E C0 F2 48 0F 2C C0");  // movq xmm0, rax; cvttsd2si: toward zero
    // Only nan, infinity and values outside the int range give the
    // smallest int besides itself: mvoKeInt tells them apart and raises.
    im.emitHex("48 83 F8 01");  // cmp rax, 1: overflows only for the smallest int
    int64_t valid = im.emitShortJumpPlaceholder("71");  // jno
    im.emitHex("66 48 0F 7E C0 50");  // movq rax, xmm0; push rax
    pushStringLiteral(b.c, "int");
    callDiscard(b.c, "mvoKeInt", 2);
    im.patchShortToHere(valid);
    im.emitHex("50");
    return "int";
}

// A list, map or record reads as print shows it.
std::string compileCollectionText(Builtin& b) {
    emitToText(b.c, b.types[0]);
    return "string";
}

std::string compileToDouble(Builtin& b) {
    if (b.types[0] == "int"sv) emitSlotAsDouble(b.c, 0);
    return "double";
}

std::string compileIntegerDivision(Builtin& b) {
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
    return "int";
}

// --- lists, texts and json values

std::string compileListSlice(Builtin& b) {
    if (b.name == "reverse"sv) {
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

std::string compileCollectionContains(Builtin& b) {
    compileCollectionMembership(b.c, b.types[0], b.types[1]);
    return "bool";
}

std::string compileListIndexOf(Builtin& b) {
    // The value must be an item (converted when it can be).
    const std::string element = elementType(b.types[0]);
    if (!acceptType(b.c, element, b.types[1]))
        b.c.diag.error(240, "parameter value of function indexOf has type " + element + ", it cannot hold " +
                                b.types[1]);
    // Doubles and collections are equal by ==, not by bits or address, as
    // in finds them; a record has no ==, so it is found as itself.
    const std::string& list = b.types[0];
    bool byEquality = element == "double"sv || (holdsCollections(b.c, list) && !isStructType(b.c, element));
    if (byEquality)
        emitCall(b.c, positionFunctionFor(b.c, list), 2);
    else
        emitCall(b.c, list == "list string"sv ? "cariS" : "cariI", 2);
    return "int";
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

// Every item is one slot, so the int version serves every list.
std::string compileTakeLast(Builtin& b) {
    emitCall(b.c, "takeLast__list_int", 1);
    return elementType(b.types[0]);
}

std::string compileJsonLength(Builtin& b) {
    emitCall(b.c, "jPanjang", 1);
    return "int";
}

std::string compileJsonAdd(Builtin& b) {
    if (b.types[1] != "json"sv) emitJsonConversion(b.c, 0, b.types[1], "json");
    emitCall(b.c, "jTambah", 2);
    return "int";
}

std::string compileLength(Builtin& b) {
    std::string t = b.n() == 1 ? b.types[0] : "";
    if (t == "int"sv || t == "double"sv || t == "bool"sv) {
        emitToText(b.c, t);
        t = "string";
    }
    if (t == "string"sv || isListType(t)) {
        b.im().emitHex("58 48 8B 00 50");  // the length or count in the first field
    } else if (isMapType(t)) {
        b.im().emitHex("58 48 8B 00 48 8B 00 50");  // the count of its keys list
    } else {
        b.c.diag.fatal("len(string, list, atau map)");
    }
    return "int";
}

// The length of a text only this call held: read it, then free the text.
std::string compileLengthFreeingText(Builtin& b) {
    b.im().emitHex("59 FF 31");  // pop rcx; push qword [rcx]
    b.im().emitCallTo(b.c.stubs.free);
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
std::string compileRecordAllocation(Builtin& b) {
    Compiler& c = b.c;
    const TypeDecl& type = *allocatedType(b);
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
            if (fieldType == "double"sv && t == "int"sv) emitSlotAsDouble(c, 0);
        } else if (fieldType == "string"sv) {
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

// The constructor generated from the type's init.
std::string compileConstructorCall(Builtin& b) { return compileUserCall(b.c, b.name + "__new", b.types); }

std::string compileRecordConstruction(Builtin& b) {
    Compiler& c = b.c;
    const TypeDecl& type = *findType(c, b.name);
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
        if (fieldType == "double"sv && types[i] == "int"sv) {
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

// --- reinterpretation: the pushed value stays, only its type changes

struct PointerCast {
    std::string_view name;
    const char* type;
};

constexpr PointerCast kPointerCasts[] = {{"asString", "string"},   {"asListI", "list int"},
                                         {"asListS", "list string"}, {"asListD", "list double"},
                                         {"asJson", "json"},       {"asListJ", "list json"}};

// The cast of the row's name: every row of compilePointerCast has one.
std::string compilePointerCast(Builtin& b) {
    const PointerCast* cast = kPointerCasts;
    while (cast->name != b.name) ++cast;
    requireInts(b, 1, b.name + "(p int)");
    return cast->type;
}

std::string compileAsDouble(Builtin& b) {
    requireInts(b, 1, "asDouble(bit int)");
    return "double";
}

std::string compileAsInt(Builtin& b) {
    const std::string t = b.n() == 1 ? b.types[0] : "";
    bool ok = t == "string"sv || t == "double"sv || t == "json"sv || isListType(t) || isMapType(t) || t == "list"sv ||
              t == "map"sv || isStructType(b.c, t);
    if (!ok) b.c.diag.fatal("asInt(string, list, map, json, atau double)");
    return "int";
}

// --- raising and system slots

std::string compileRaise(Builtin& b) {
    if (b.n() != 1 || b.types[0] != "string"sv) b.c.diag.fatal("_lempar(pesan string)");
    b.im().emitHex("58");
    b.im().emitCallTo(b.c.stubs.raise);
    b.im().emitHex("6A 00");
    return "int";
}

std::string compileRaiseWithCode(Builtin& b) {
    const auto& t = b.types;
    if (b.n() != 2 || t[0] != "int"sv || t[1] != "string"sv) b.c.diag.fatal("_lemparK(kode int, pesan string)");
    Image& im = b.im();
    im.emitHex("58 59");  // message to rax, code to rcx
    im.emitGlobalRef("48 89 0D", kSlotErrorCode);
    im.emitCallTo(b.c.stubs.raise);
    im.emitHex("6A 00");
    return "int";
}

std::string compileTargetTest(Builtin& b) {
    pushImmediate(b.c, b.c.linuxTarget ? 1 : 0);
    return "int";
}

std::string compileSystemSlotRead(Builtin& b) {
    requireInts(b, 1, "_gget(k int)");
    Image& im = b.im();
    im.emitHex("59");
    im.emitGlobalRef("48 8D 05", kSlotSystemFirst);  // the address of system slot 0
    im.emitHex("48 8B 04 C8 50");                    // mov rax, [rax+8rcx]; push
    return "int";
}

std::string compileSystemSlotWrite(Builtin& b) {
    requireInts(b, 2, "_gset(k int, v int)");
    Image& im = b.im();
    im.emitHex("5A 59");
    im.emitGlobalRef("48 8D 05", kSlotSystemFirst);
    im.emitHex("48 89 14 C8 6A 00");  // mov [rax+8rcx], rdx
    return "int";
}

// --- the conditions of the rows, beyond the name

template <size_t N>
bool hasArguments(const Builtin& b) {
    return b.n() == N;
}

template <size_t N>
bool hasAtLeastArguments(const Builtin& b) {
    return b.n() >= N;
}

bool isIntOrDoubleList(const Builtin& b) {
    return b.n() == 1 && (b.types[0] == "list int"sv || b.types[0] == "list double"sv);
}

bool isSizeAndFill(const Builtin& b) { return (b.n() == 1 || b.n() == 2) && b.types[0] == "int"sv; }

bool startsWithList(const Builtin& b) { return b.n() >= 1 && isListType(b.types[0]); }

bool isListAndItem(const Builtin& b) { return b.n() == 2 && isListType(b.types[0]); }

bool isOneJson(const Builtin& b) { return b.n() == 1 && b.types[0] == "json"sv; }

bool startsTwoWithJson(const Builtin& b) { return b.n() == 2 && b.types[0] == "json"sv; }

bool isOneListOtherThanInt(const Builtin& b) {
    return b.n() == 1 && isListType(b.types[0]) && b.types[0] != "list int"sv;
}

bool isOneDouble(const Builtin& b) { return b.n() == 1 && b.types[0] == "double"sv; }

bool isOneCollection(const Builtin& b) {
    return b.n() == 1 && (isListType(b.types[0]) || isMapType(b.types[0]) || isStructType(b.c, b.types[0]));
}

bool isCollectionListAndItem(const Builtin& b) { return b.n() == 2 && holdsCollections(b.c, b.types[0]); }

bool isOneNumber(const Builtin& b) { return b.n() == 1 && isNumber(b.types[0]); }

// A text that only this call holds, in user code, measured by the library's len.
bool isOneFreshText(const Builtin& b) {
    return b.n() == 1 && b.types[0] == "string"sv && b.fresh[0] && b.c.fn.userCode &&
           borrowsTextArguments(b.c, b.name);
}

bool namesAllocation(const Builtin& b) { return b.n() == 0 && allocatedType(b) != nullptr; }

bool namesTypeWithConstructor(const Builtin& b) {
    return builtType(b) != nullptr && b.c.tables.findFunction(b.name + "__new") >= 0;
}

bool namesType(const Builtin& b) { return builtType(b) != nullptr; }

// --- the table

struct BuiltinRow {
    std::string_view name;             // empty: a row of every name, its condition decides
    bool (*condition)(const Builtin&);  // null: any arguments
    std::string (*compile)(Builtin&);   // returns the result type; stops on bad arguments
};

// Tried in this order; the first row whose name and condition match is
// compiled. A name without a matching row is an ordinary call.
constexpr BuiltinRow kBuiltins[] = {
    {"len", isOneFreshText, compileLengthFreeingText},  // ahead of every row: it frees the text
    {"poke", hasArguments<4>, compilePoke},
    {"peek", hasArguments<3>, compilePeek},
    {"write", hasAtLeastArguments<2>, compileWrite},
    {"array", isIntOrDoubleList, compileArrayOfList},
    {"array", isSizeAndFill, compileFilledArray},
    {"alloc", nullptr, compileAllocation},
    {"newBuffer", nullptr, compileAllocation},
    {"free", nullptr, compileFree},
    {"freeBuffer", nullptr, compileFree},
    {"api", nullptr, compileImportCall},
    {"typeOf", hasArguments<1>, compileTypeOf},
    {"_callback", nullptr, compileCallback},
    {"callback", nullptr, compileCallback},
    {"callp", nullptr, compileForeignCall},
    {"ccallback", nullptr, compileTypedCallbackRow},
    {"ccall", nullptr, compileTypedForeignCallRow},
    {"_sqrt", nullptr, compileMath},
    {"_sin", nullptr, compileMath},
    {"_cos", nullptr, compileMath},
    {"_tan", nullptr, compileMath},
    {"_atan2", nullptr, compileMath},
    {"_fpow", nullptr, compileMath},
    {"filled", hasArguments<2>, compileFilledList},
    {"slice", startsWithList, compileListSlice},
    {"reverse", startsWithList, compileListSlice},
    {"contains", isCollectionListAndItem, compileCollectionContains},
    {"indexOf", isListAndItem, compileListIndexOf},
    {"_callfn", nullptr, compileAddressCall},
    {"", namesAllocation, compileRecordAllocation},        // T__alloc()
    {"", namesTypeWithConstructor, compileConstructorCall},  // T(...) with an init
    {"", namesType, compileRecordConstruction},            // T(...) from its fields
    {"peek8", nullptr, compileRawPeek},
    {"peek64", nullptr, compileRawPeek},
    {"poke8", nullptr, compileRawPoke},
    {"poke64", nullptr, compileRawPoke},
    {"asString", nullptr, compilePointerCast},
    {"asListI", nullptr, compilePointerCast},
    {"asListS", nullptr, compilePointerCast},
    {"asListD", nullptr, compilePointerCast},
    {"asJson", nullptr, compilePointerCast},
    {"asListJ", nullptr, compilePointerCast},
    {"asDouble", nullptr, compileAsDouble},
    {"asInt", nullptr, compileAsInt},
    {"len", isOneJson, compileJsonLength},
    {"add", startsTwoWithJson, compileJsonAdd},
    {"len", nullptr, compileLength},
    {"add", nullptr, compileAddToList},
    {"_lempar", nullptr, compileRaise},
    {"_lemparK", nullptr, compileRaiseWithCode},
    {"_linux", nullptr, compileTargetTest},
    {"_gget", nullptr, compileSystemSlotRead},
    {"_gset", nullptr, compileSystemSlotWrite},
    {"idiv", nullptr, compileIntegerDivision},
    {"takeLast", isOneListOtherThanInt, compileTakeLast},
    {"int", isOneDouble, compileTruncation},
    {"str", isOneCollection, compileCollectionText},
    {"float", isOneNumber, compileToDouble},
    {"double", isOneNumber, compileToDouble},
};

// A row after an unconditional row of its own name could never be chosen.
constexpr bool everyRowReachable() {
    for (size_t i = 0; i < std::size(kBuiltins); ++i)
        for (size_t j = 0; j < i; ++j)
            if (!kBuiltins[i].name.empty() && kBuiltins[j].name == kBuiltins[i].name && !kBuiltins[j].condition)
                return false;
    return true;
}
static_assert(everyRowReachable(), "a built-in row follows an unconditional row of the same name");

// compileMath and compilePointerCast find their row's name in their own tables.
constexpr bool rowsHaveTheirTemplates() {
    for (const BuiltinRow& row : kBuiltins) {
        bool found = true;
        if (row.compile == compileMath) {
            found = false;
            for (const MathTemplate& m : kMathTemplates) found = found || m.name == row.name;
        }
        if (row.compile == compilePointerCast) {
            found = false;
            for (const PointerCast& cast : kPointerCasts) found = found || cast.name == row.name;
        }
        if (!found) return false;
    }
    return true;
}
static_assert(rowsHaveTheirTemplates(), "a math or pointer-cast row without its template");

// The rows a name can match, in table order: its own rows with the rows of
// every name among them.
class BuiltinIndex {
public:
    BuiltinIndex() {
        for (const BuiltinRow& row : kBuiltins)
            if (!row.name.empty()) byName_[row.name];
        for (const BuiltinRow& row : kBuiltins) {
            if (!row.name.empty()) {
                byName_[row.name].push_back(&row);
                continue;
            }
            everyName_.push_back(&row);
            for (auto& [name, rows] : byName_) rows.push_back(&row);
        }
    }

    const std::vector<const BuiltinRow*>& rowsOf(std::string_view name) const {
        auto found = byName_.find(name);
        return found == byName_.end() ? everyName_ : found->second;
    }

    // The rows of every name: those that build records.
    const std::vector<const BuiltinRow*>& rowsOfEveryName() const { return everyName_; }

private:
    std::unordered_map<std::string_view, std::vector<const BuiltinRow*>> byName_;
    std::vector<const BuiltinRow*> everyName_;
};

// --- rules of ordinary calls

constexpr CallRule kCallRules[] = {
    {.name = "add", .guardsLockedFirstArgument = true},
    {.name = "remove", .guardsLockedFirstArgument = true},
    {.name = "takeLast", .guardsLockedFirstArgument = true},
    {.name = "fmtTeks", .copiesLiteralTexts = true},
    {.name = "max", .mixedNumbersUpTo = 4},
    {.name = "min", .mixedNumbersUpTo = 4},
    {.name = "atan2", .mixedNumbersUpTo = 2},
    {.name = "pow", .mixedNumbersUpTo = 2},
    // A window program waits with its windows still answering.
    {.name = "wait", .standIn = "winTunggu", .standInWhen = "winTunggu__int"},
    {.name = "readFile", .library = "mvo_crudfile"},
    {.name = "writeFile", .library = "mvo_crudfile"},
    {.name = "fileExists", .library = "mvo_crudfile"},
    {.name = "values__map", .result = ResultOfFirst::listOfElements},
    {.name = "remove__map", .result = ResultOfFirst::element},
    {.name = "remove__list", .result = ResultOfFirst::element},
};

// The index keeps one rule per name.
constexpr bool callRuleNamesUnique() {
    for (size_t i = 0; i < std::size(kCallRules); ++i)
        for (size_t j = 0; j < i; ++j)
            if (kCallRules[j].name == kCallRules[i].name) return false;
    return true;
}
static_assert(callRuleNamesUnique(), "two call rules of the same name");

}  // namespace

std::optional<std::string> compileBuiltin(Compiler& c, const CallArguments& call) {
    static const BuiltinIndex index;
    Builtin b{c, call.name, call.types, call.fresh, call.firstToken};
    // The program's own type takes the calls of its name that the program
    // writes, as its own function of a built-in's name does.
    bool ownType = declaredByProgram(builtType(b));
    for (const BuiltinRow* row : ownType ? index.rowsOfEveryName() : index.rowsOf(call.name))
        if (!row->condition || row->condition(b)) return row->compile(b);
    return std::nullopt;
}

const CallRule& callRule(std::string_view name) {
    static const CallRule none{};
    static const std::unordered_map<std::string_view, const CallRule*> index = [] {
        std::unordered_map<std::string_view, const CallRule*> rules;
        for (const CallRule& rule : kCallRules) rules.emplace(rule.name, &rule);
        return rules;
    }();
    auto found = index.find(name);
    return found == index.end() ? none : *found->second;
}

}  // namespace mivo
