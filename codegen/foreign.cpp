// Foreign calls that carry doubles and single floats: `ccall` places each
// argument by the kind its signature text gives, in the System V or the
// Windows x64 convention, and returns rax or xmm0. The code is emitted at
// the call site, so a call costs what the platform's own call costs.
// `ccallback` is the other direction: a trampoline that C code calls with
// up to eight parameters, placed by the program function's declared types.
#include "codegen/foreign.h"

#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "frontend/declare.h"
#include "pipeline/compiler.h"
#include "runtime/stubs.h"

namespace mivo {

namespace {

// What a signature text says: one kind letter per argument and the result's.
struct Signature {
    std::string arguments;  // 'i' integer or pointer, 'd' double, 'f' single float
    char result = 'i';      // 'i' rax, 'd' xmm0 double, 'f' xmm0 single float
};

bool isKind(char k) { return k == 'i' || k == 'd' || k == 'f'; }

// "dd:d" is two doubles returning a double; without ":" the result is rax.
// Blanks are ignored, so "i d d : d" reads the same.
Signature parseSignature(Compiler& c, const std::string& text) {
    auto unknown = [&] { c.diag.fatal("ccall: tanda \"" + text + "\" tidak dikenal (pakai i, d, f dan :)"); };
    Signature s;
    bool inResult = false;
    bool resultGiven = false;
    for (char ch : text) {
        if (ch == ' ') continue;
        if (ch == ':' && !inResult) {
            inResult = true;
            continue;
        }
        if (!isKind(ch) || resultGiven) unknown();
        if (inResult) {
            s.result = ch;
            resultGiven = true;
        } else {
            s.arguments += ch;
        }
    }
    if (inResult && !resultGiven) unknown();
    return s;
}

// The signature must be the text literal that is the whole second argument:
// the first token after the first comma at the call's own depth.
bool signatureLiteral(const Compiler& c, size_t firstArgument, std::string& text) {
    const auto& tokens = c.tokens.tokens;
    int depth = 0;
    for (size_t i = firstArgument; i < c.tokens.pos && i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        if (t == "(" || t == "[" || t == "{") ++depth;
        if (t == ")" || t == "]" || t == "}") --depth;
        if (t != "," || depth != 0) continue;
        if (i + 2 >= tokens.size() || tokens[i + 1].empty() || tokens[i + 1][0] != '"') return false;
        const std::string& after = tokens[i + 2];
        if (after != "," && after != ")") return false;
        text = tokens[i + 1].substr(1);
        return true;
    }
    return false;
}

// An opcode followed by its 32-bit displacement or immediate.
void emitWithDisplacement(Image& im, std::string_view opcode, int64_t displacement) {
    im.emitHexText(opcode);
    im.emitDword(displacement);
}

// ModRM byte for [rbp+disp32] with xmm register k in its reg field.
std::string xmmFromFrame(int k) {
    static const char* modrm[] = {"85", "8D", "95", "9D", "A5", "AD", "B5", "BD"};
    return modrm[k];
}

// Where one argument goes.
struct Placement {
    char kind;
    int integerRegister = -1;  // index into the convention's integer registers
    int vectorRegister = -1;   // xmm index
    int stackSlot = -1;        // 8-byte slot above the outgoing home area
};

struct Convention {
    bool systemV;
    std::vector<Placement> places;
    int stackSlots = 0;
    int vectorCount = 0;
};

// System V counts integer and vector registers apart; Windows x64 gives the
// n-th argument the n-th register of its kind. Both spill the rest in order.
Convention placeArguments(const Signature& s, bool systemV) {
    Convention conv{systemV, {}, 0, 0};
    int integers = 0, vectors = 0;
    for (size_t k = 0; k < s.arguments.size(); ++k) {
        Placement p{s.arguments[k]};
        bool vector = p.kind != 'i';
        if (systemV) {
            if (!vector && integers < 6) p.integerRegister = integers++;
            else if (vector && vectors < 8) p.vectorRegister = vectors++;
            else p.stackSlot = conv.stackSlots++;
        } else if (k < 4) {
            if (vector) p.vectorRegister = static_cast<int>(k);
            // A double is repeated in the integer register for variadic callees.
            if (p.kind != 'f') p.integerRegister = static_cast<int>(k);
        } else {
            p.stackSlot = conv.stackSlots++;
        }
        if (p.vectorRegister >= 0) conv.vectorCount = p.vectorRegister + 1;
        conv.places.push_back(p);
    }
    return conv;
}

// mov reg, [rbp+disp32] for the convention's k-th integer register.
const char* loadIntegerRegister(bool systemV, int k) {
    static const char* systemVLoads[] = {"48 8B BD", "48 8B B5", "48 8B 95", "48 8B 8D", "4C 8B 85", "4C 8B 8D"};
    static const char* windowsLoads[] = {"48 8B 8D", "48 8B 95", "4C 8B 85", "4C 8B 8D"};  // rcx rdx r8 r9
    return systemV ? systemVLoads[k] : windowsLoads[k];
}

// Argument k's pushed value lies at [rbp + 8 + 8 (n - 1 - k)] once rbp is set.
int64_t argumentOffset(size_t n, size_t k) { return 8 + 8 * static_cast<int64_t>(n - 1 - k); }

void emitStackArgument(Image& im, const Placement& p, int64_t from, int64_t homeArea) {
    int64_t to = homeArea + 8 * p.stackSlot;
    if (p.kind == 'f') {
        emitWithDisplacement(im, "F2 0F 5A 85", from);      // cvtsd2ss xmm0, [rbp+from]
        emitWithDisplacement(im, "F3 0F 11 84 24", to);     // movss [rsp+to], xmm0
    } else {
        emitWithDisplacement(im, "48 8B 85", from);         // mov rax, [rbp+from]
        emitWithDisplacement(im, "48 89 84 24", to);        // mov [rsp+to], rax
    }
}

void emitRegisterArgument(Image& im, const Convention& conv, const Placement& p, int64_t from) {
    if (p.vectorRegister >= 0) {
        // movsd xmmk, [rbp+from] or, for a single float, cvtsd2ss xmmk, [rbp+from]
        im.emitHexText(p.kind == 'f' ? "F2 0F 5A" : "F2 0F 10");
        emitWithDisplacement(im, xmmFromFrame(p.vectorRegister), from);
    }
    if (p.integerRegister >= 0) emitWithDisplacement(im, loadIntegerRegister(conv.systemV, p.integerRegister), from);
}

// Emitted with the address, the signature text and the n arguments pushed;
// leaves the result pushed in their place.
void emitTypedCall(Compiler& c, const Signature& s) {
    Image& im = c.image;
    size_t n = s.arguments.size();
    bool systemV = c.linuxTarget;
    Convention conv = placeArguments(s, systemV);
    int64_t homeArea = systemV ? 0 : 32;
    int64_t outgoing = alignUp(homeArea + 8 * conv.stackSlots, 16);

    im.emitOpenFrame();
    if (systemV) im.emitHex("56 57");  // push rsi; push rdi: ours, the callee's to clobber
    im.emitHex("48 83 E4 F0");  // and rsp, -16
    if (outgoing > 0) emitWithDisplacement(im, "48 81 EC", outgoing);  // sub rsp, outgoing
    // Stack arguments first: their floats pass through xmm0 before it is loaded.
    for (size_t k = 0; k < n; ++k)
        if (conv.places[k].stackSlot >= 0) emitStackArgument(im, conv.places[k], argumentOffset(n, k), homeArea);
    for (size_t k = 0; k < n; ++k)
        if (conv.places[k].stackSlot < 0) emitRegisterArgument(im, conv, conv.places[k], argumentOffset(n, k));
    int64_t address = 8 + 8 * static_cast<int64_t>(n + 1);  // below the signature text
    emitWithDisplacement(im, "4C 8B 9D", address);  // mov r11, [rbp+address]
    if (systemV) emitWithDisplacement(im, "B8", conv.vectorCount);  // mov eax, vector registers used
    im.emitHex("41 FF D3");  // call r11
    if (s.result == 'f') im.emitHex("F3 0F 5A C0");     // cvtss2sd xmm0, xmm0
    if (s.result != 'i') im.emitHex("66 48 0F 7E C0");  // movq rax, xmm0
    if (systemV) im.emitHex("48 8D 65 F0 5F 5E");  // lea rsp, [rbp-16]; pop rdi; pop rsi
    else im.emitHex("48 89 EC");                   // mov rsp, rbp
    im.emitHex("5D");  // pop rbp
    emitWithDisplacement(im, "48 81 C4", 8 * static_cast<int64_t>(n + 2));  // drop address, text, arguments
    im.emitHex("50");  // push rax
}

// --- callbacks

constexpr int kMostCallbackParameters = 8;

// Where the trampoline finds each parameter, by the function's declared
// types: "double" in a vector register, anything else in an integer one.
Convention placeParameters(const std::string& paramTypes, int count, bool systemV) {
    Signature s;
    std::vector<std::string> types = splitAt(paramTypes, ',');
    for (int j = 0; j < count; ++j)
        s.arguments += j < static_cast<int>(types.size()) && trim(types[j]) == "double" ? 'd' : 'i';
    Convention conv = placeArguments(s, systemV);
    if (!systemV) {
        // Only the register of the parameter's own kind holds it on entry.
        for (Placement& p : conv.places)
            if (p.vectorRegister >= 0) p.integerRegister = -1;
    }
    return conv;
}

// push of the k-th integer parameter register of the convention.
const char* pushIntegerRegister(bool systemV, int k) {
    static const char* systemVPushes[] = {"57", "56", "52", "51", "41 50", "41 51"};  // rdi rsi rdx rcx r8 r9
    static const char* windowsPushes[] = {"51", "52", "41 50", "41 51"};               // rcx rdx r8 r9
    return systemV ? systemVPushes[k] : windowsPushes[k];
}

// The trampoline's pushes of the parameters, first to last, as the
// generated calling convention expects them. `below` is what the trampoline
// has pushed before them; stack parameters lie above the return address
// (and, on Windows, the caller's 32-byte home area).
void emitParameterPushes(Image& im, const Convention& conv, int64_t below) {
    int64_t firstStack = (conv.systemV ? 8 : 40) + below;
    int64_t pushed = 0;
    for (const Placement& p : conv.places) {
        if (p.integerRegister >= 0) {
            im.emitHexText(pushIntegerRegister(conv.systemV, p.integerRegister));
        } else if (p.vectorRegister >= 0) {
            static const char* modrm[] = {"04", "0C", "14", "1C", "24", "2C", "34", "3C"};
            im.emitHex("48 83 EC 08");  // sub rsp, 8
            im.emitHexText(std::string("F2 0F 11 ") + modrm[p.vectorRegister] + " 24");  // movsd [rsp], xmmk
        } else {
            emitWithDisplacement(im, "FF B4 24", firstStack + 8 * p.stackSlot + 8 * pushed);  // push [rsp+d]
        }
        ++pushed;
    }
}

}  // namespace

// A program function made callable from C. Inside it, a raise that no try
// of the callback catches prints the error and ends the program: the try
// chain is emptied on entry and given back on return, so no catch outside
// runs on top of the C frames in between.
void compileTypedCallback(Compiler& c, const std::vector<std::string>& types, size_t firstArgument) {
    const std::string usage = "ccallback(\"nama fungsi\")";
    if (types.size() != 1 || types[0] != "string") c.diag.fatal(usage);
    std::string target;
    const auto& tokens = c.tokens.tokens;
    if (firstArgument < tokens.size() && !tokens[firstArgument].empty() && tokens[firstArgument][0] == '"')
        target = tokens[firstArgument].substr(1);
    if (target.empty()) c.diag.fatal(usage);
    int index = c.tables.findFunction(target);
    if (index < 0) reportUnknownFunction(c, target, 0, {});
    const FunctionRow& f = c.tables.functions[index];
    if (f.paramCount > kMostCallbackParameters)
        c.diag.fatal("ccallback: fungsi " + target + " maksimal " + std::to_string(kMostCallbackParameters) +
                     " parameter");
    Convention conv = placeParameters(f.paramTypes, f.paramCount, c.linuxTarget);

    Image& im = c.image;
    InlineTrampoline t = openTrampoline(im);
    im.emitGlobalRef("FF 35", kSlotTryHead);          // push [try head]: given back on return
    im.emitHex("31 C0");                              // xor eax, eax
    im.emitGlobalRef("48 89 05", kSlotTryHead);       // mov [try head], rax
    emitParameterPushes(im, conv, 16);
    im.emitHex("E8");
    im.emitCallFixup(index);
    if (f.paramCount > 0) emitWithDisplacement(im, "48 81 C4", 8 * static_cast<int64_t>(f.paramCount));
    im.emitGlobalRef("8F 05", kSlotTryHead);          // pop [try head]
    im.emitHex("66 48 0F 6E C0");                     // movq xmm0, rax: a double result
    closeTrampoline(im, t);
}

InlineTrampoline openTrampoline(Image& im) {
    im.emitHex("58");  // drop the name text
    int64_t skip = im.emitJumpPlaceholder("E9");  // jmp over the trampoline
    int64_t start = im.position;
    im.markJumpTarget();
    im.emitHex("53");                           // push rbx
    im.emitGlobalRef("48 8B 1D", kSlotStdout);  // mov rbx, [standard-output handle]
    return {skip, start};
}

void closeTrampoline(Image& im, const InlineTrampoline& t) {
    im.emitHex("5B C3");  // pop rbx; ret
    im.patchToHere(t.skip);
    im.emitHex("48 8D 05");  // lea rax, [rip+trampoline]
    im.emitRel32(t.start);
    im.emitHex("50");
}

std::string compileTypedForeignCall(Compiler& c, const std::vector<std::string>& types, size_t firstArgument) {
    const std::string usage = "ccall(alamat int, \"tanda\", argumen...)";
    std::string text;
    if (types.size() < 2 || types[0] != "int" || types[1] != "string" || !signatureLiteral(c, firstArgument, text))
        c.diag.fatal(usage);
    Signature s = parseSignature(c, text);
    size_t n = types.size() - 2;
    if (s.arguments.size() != n)
        c.diag.fatal("ccall: tanda \"" + text + "\" untuk " + std::to_string(s.arguments.size()) +
                     " argumen, tapi diberi " + std::to_string(n));
    for (size_t k = 0; k < n; ++k) {
        const std::string& t = types[k + 2];
        int slot = static_cast<int>(n - 1 - k);
        if (s.arguments[k] == 'i') {
            if (t != "int") c.diag.fatal("ccall: argumen " + std::to_string(k + 1) + " harus int");
        } else if (t == "int") {
            emitSlotAsDouble(c, slot);
        } else if (t != "double") {
            c.diag.fatal("ccall: argumen " + std::to_string(k + 1) + " harus angka");
        }
    }
    emitTypedCall(c, s);
    return s.result == 'i' ? "int" : "double";
}

}  // namespace mivo
