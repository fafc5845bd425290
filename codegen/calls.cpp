// Calls: argument lists, then either an inline built-in or a call of a
// function of the function table chosen by name, argument count and first
// argument type.
#include <algorithm>

#include "codegen/builtins.h"
#include "codegen/codegen.h"
#include "codegen/emit.h"
#include "frontend/expand.h"
#include "frontend/declare.h"
#include "frontend/libraries.h"
#include "pipeline/compiler.h"
#include "pipeline/pipeline.h"
#include "runtime/stubs.h"

namespace mivo {

using namespace std::literals;  // "int"sv: type names compare without a call

namespace {
const std::string& currentStatementFile(const Compiler& c);
}  // namespace

// Code the program wrote itself, where its own functions shadow the
// library's; library, synthesized and foreign-block code keep the library's.
bool writtenByProgram(const Compiler& c) {
    return isUserFile(currentStatementFile(c)) && c.foreignWrappers.count(c.fn.name) == 0;
}

namespace {

// The declared type of parameter i of the program's own function name, or "":
// an empty [] or {} passed there takes its element type from it.
std::string ownParameterType(const Compiler& c, const std::string& name, size_t i) {
    if (!writtenByProgram(c)) return "";
    int f = c.tables.findShadow(name);
    if (f < 0) f = c.tables.findFunction(name);
    if (f < 0) f = c.tables.findFunction(name + "__new");  // a type's constructor with init
    int type = c.tables.findType(name);
    if (f < 0 && type >= 0) {  // a record built from its fields
        const std::vector<std::string>& fields = c.tables.types[type].fieldTypes;
        return i < fields.size() ? fields[i] : "";
    }
    if (f < 0 || !isUserFile(c.tables.statements[c.tables.functions[f].statement].file)) return "";
    std::vector<std::string> params = splitAt(c.tables.functions[f].paramTypes, ',');
    return i < params.size() ? params[i] : "";
}

}  // namespace

bool compileEmptyArgument(Compiler& c, const std::string& callee, size_t index, std::string& type) {
    const TokenCursor& t = c.tokens;
    // Most arguments are not [] or {}: they need no look at the callee.
    if (!(t.peek() == "["sv && t.ahead(1) == "]"sv) && !(t.peek() == "{"sv && t.ahead(1) == "}"sv)) return false;
    std::string target = ownParameterType(c, callee, index);
    bool list = t.peek() == "["sv && t.ahead(1) == "]"sv && isListType(target);
    bool map = t.peek() == "{"sv && t.ahead(1) == "}"sv && isMapType(target);
    if ((!list && !map) || (t.ahead(2) != ","sv && t.ahead(2) != ")"sv)) return false;
    emitCall(c, list ? "listBaru" : "mapBaru", 0);
    c.tokens.next();
    c.tokens.next();
    type = target;
    return true;
}

namespace {

std::vector<std::string> compileArguments(Compiler& c, const std::string& name, std::vector<bool>& fresh) {
    std::vector<std::string> types;
    const bool copiesLiteralTexts = callRule(name).copiesLiteralTexts;
    if (c.tokens.peek() != ")"sv) {
        for (;;) {
            std::string target;
            if (compileEmptyArgument(c, name, types.size(), target)) {
                types.push_back(target);
                fresh.push_back(false);
                if (c.tokens.peek() != ","sv) break;
                c.tokens.next();
                continue;
            }
            std::string type = compileExpr(c);
            bool newText = type == "string"sv && topIsNewText(c);
            if (c.tokens.peek() != ","sv && c.tokens.peek() != ")"sv && !c.tokens.atEnd()) {
                TextChain pieces{c};
                pieces.add(type);
                while (c.tokens.peek() != ","sv && c.tokens.peek() != ")"sv && !c.tokens.atEnd())
                    pieces.add(compileExpr(c));
                type = "string";
                newText = pieces.fresh;
            }
            if (copiesLiteralTexts && type == "string"sv && !newText) {
                pushStringLiteral(c, "");
                emitCall(c, "strGabung", 2);
            }
            types.push_back(type);
            fresh.push_back(type == "string"sv && newText);
            if (c.tokens.peek() != ","sv) break;
            c.tokens.next();
        }
    }
    if (c.tokens.peek() != ")"sv) c.diag.error(37, "missing ) after the arguments of " + name);
    c.tokens.next();
    return types;
}

// The file of the statement being compiled, which may differ from the
// compile-time file while a default or a synthesized text is compiled.
const std::string& currentStatementFile(const Compiler& c) {
    const auto& statements = c.tables.statements;
    if (c.currentStatement < 0 || c.currentStatement >= static_cast<int>(statements.size())) return c.diag.file;
    return statements[c.currentStatement].file;
}

bool hasFunction(const Compiler& c, const std::string& name) { return c.tables.findFunction(name) >= 0; }

// The new-text arguments of a call of user code that the callee only reads,
// which the call may free when it returns.
std::vector<bool> borrowedFreshArguments(const Compiler& c, const std::string& name, int index,
                                         const std::vector<bool>& fresh) {
    std::vector<bool> freed(fresh.size(), false);
    if (!c.fn.userCode || std::find(fresh.begin(), fresh.end(), true) == fresh.end()) return freed;
    if (borrowsTextArguments(c, name)) return fresh;
    const Statement& f = c.tables.statements[c.tables.functions[index].statement];
    auto user = c.borrowingParameters.find(f.name);
    if (!isUserFile(f.file) || f.indent != 0 || user == c.borrowingParameters.end()) return freed;
    for (size_t i = 0; i < fresh.size() && i < user->second.size(); ++i) freed[i] = fresh[i] && user->second[i];
    return freed;
}

// Far deeper than any list of lists a program writes by hand.
constexpr int kMaxInstanceTypeNesting = 32;

// The deepest run of "list " / "map " element prefixes in types joined by ",".
int typeNesting(const std::string& types) {
    int deepest = 0;
    for (const std::string& type : splitAt(types, ',')) {
        int depth = 0;
        for (size_t at = 0; type.compare(at, 5, "list ") == 0 || type.compare(at, 4, "map ") == 0;) {
            at += type.compare(at, 5, "list ") == 0 ? 5 : 4;
            ++depth;
        }
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

// The callee's statements stored their own line (and file): what fails in
// the rest of the calling statement must name the caller's.
void emitRestoreCallerPosition(Compiler& c) {
    if (c.multiFile) {
        c.image.emitStringRef(c.diag.file);  // the result is pushed already: rax is free
        c.image.emitGlobalRef("48 89 05", kSlotFile);
    }
    c.image.emitHex("B9");  // mov ecx, line
    c.image.emitDword(c.diag.line);
    c.image.emitGlobalRef("48 89 0D", kSlotLine);
}

std::string chooseOverload(Compiler& c, const std::string& name, const std::vector<std::string>& types) {
    if (!c.tables.hasOverloadVariants(name)) return name;
    size_t n = types.size();
    std::string suffix = n == 0 ? "" : "__" + typeInName(types[0]);
    std::string count = "_a" + std::to_string(n);
    std::vector<std::string> candidates{name + count + suffix, name + count, name + suffix};
    if (n > 0 && isListType(types[0])) candidates.push_back(name + "__list");
    if (n > 0 && isMapType(types[0])) candidates.push_back(name + "__map");
    for (const std::string& candidate : candidates)
        if (hasFunction(c, candidate)) return candidate;
    return name;
}

std::string parameterName(const Compiler& c, int function, size_t i) {
    const Statement& s = c.tables.statements[c.tables.functions[function].statement];
    std::vector<std::string> names = splitAt(s.params, ',');
    if (i >= names.size()) return "";
    return trim(names[i]);
}

void checkArguments(Compiler& c, int callee, const std::string& name, const std::vector<std::string>& types) {
    const FunctionRow& row = c.tables.functions[callee];
    // Copied: a conversion below may add rows and move the table.
    const std::string paramTypes = row.paramTypes;
    std::vector<std::string_view> views = splitViews(paramTypes, ',');
    bool libraryCallee = !isUserFile(c.tables.statements[row.statement].file);
    size_t n = types.size();
    for (size_t i = 0; i < n; ++i) {
        const std::string& a = types[i];
        if (views[i] == a) continue;
        const std::string p(views[i]);
        int depth = static_cast<int>(n - 1 - i);
        if (p == "list"sv && isListType(a)) continue;
        if (p == "map"sv && isMapType(a)) continue;
        if (p == "double"sv && a == "int"sv) {
            emitSlotAsDouble(c, depth);
        } else if (jsonConvertible(a, p)) {
            emitJsonConversion(c, depth, a, p);
        } else if (p == "string"sv && (a == "int"sv || a == "double"sv) && libraryCallee) {
            emitSlotToText(c, depth, a);
        } else {
            c.diag.error(240, "parameter " + parameterName(c, callee, i) + " of function " + displayName(c, name) +
                                  " has type " + p + ", it cannot hold " + a);
        }
    }
}

}  // namespace

// T__new or one of its default-parameter variants T__new_aK.
bool isConstructorName(const std::string& name, size_t sep) {
    return name.compare(sep, 5, "__new") == 0 && (name.size() == sep + 5 || name.compare(sep + 5, 2, "_a") == 0);
}

std::string displayName(const Compiler& c, const std::string& name) {
    std::string base = name.substr(0, name.find('#'));
    // A user function that shadows a library one is shown under the name the user wrote.
    if (base.rfind("u$", 0) == 0) base = base.substr(2);
    size_t sep = base.find("__");
    if (sep != std::string::npos && c.tables.findType(base.substr(0, sep)) >= 0) {
        // The generated constructor is called by the type's name.
        if (isConstructorName(base, sep)) return base.substr(0, sep);
        return base.substr(sep + 2);
    }
    return base;
}

namespace {

// A program's own function of a built-in's name is what its calls mean.
bool shadowsBuiltin(const Compiler& c, const std::string& name) {
    if (!writtenByProgram(c)) return false;
    if (c.tables.findShadow(name) >= 0) return true;
    int own = c.tables.findFunction(name);
    return own >= 0 && isUserFile(c.tables.statements[c.tables.functions[own].statement].file);
}

// A call of user code whose first argument, written alone, is a locked
// global collection raises error 44 when it runs; the call still follows.
void emitLockedArgumentCheck(Compiler& c, const std::string& name, size_t n, size_t firstArgument) {
    if (n == 0 || !isUserFile(c.diag.file) || !c.fn.userCode || firstArgument + 1 >= c.tokens.tokens.size()) return;
    const std::string& target = c.tokens.tokens[firstArgument];
    const std::string& after = c.tokens.tokens[firstArgument + 1];
    int slot = c.tables.findGlobal(target);
    bool local = false;
    for (const Local& l : c.fn.locals) local = local || l.name == target;
    if (slot >= 0 && c.tables.globals[slot].locked && !local && (after == ","sv || after == ")"sv))
        emitRaise(c, 44, name + ": its contents are locked and cannot be changed");
}

}  // namespace

std::string compileCall(Compiler& c, const std::string& name) {
    c.tokens.next();
    size_t firstArgument = c.tokens.pos;
    std::vector<bool> fresh;
    std::vector<std::string> types = compileArguments(c, name, fresh);
    if (callRule(name).guardsLockedFirstArgument) emitLockedArgumentCheck(c, name, types.size(), firstArgument);
    if (!shadowsBuiltin(c, name))
        if (std::optional<std::string> result = compileBuiltin(c, {name, types, fresh, firstArgument})) return *result;
    return compileUserCall(c, name, types, fresh);
}

std::string compileUserCall(Compiler& c, const std::string& requested, std::vector<std::string> types,
                            const std::vector<bool>& freshTexts) {
    std::string name = requested;
    if (c.tables.findShadow(name) >= 0 && writtenByProgram(c)) name = "u$" + name;
    const CallRule& written = callRule(name);
    if (!written.standIn.empty() && hasFunction(c, std::string(written.standInWhen))) name = written.standIn;
    const CallRule& rule = callRule(name);
    size_t n = types.size();
    if (n >= 2 && n <= rule.mixedNumbersUpTo) {
        bool numbers = true, anyDouble = false;
        for (const std::string& t : types) {
            numbers = numbers && (t == "int"sv || t == "double"sv);
            anyDouble = anyDouble || t == "double"sv;
        }
        if (numbers && anyDouble) {
            for (size_t i = 0; i < n; ++i) {
                if (types[i] != "int"sv) continue;
                emitSlotAsDouble(c, static_cast<int>(n - 1 - i));
                types[i] = "double";
            }
        }
    }
    std::string callee = chooseOverload(c, name, types);
    int index = c.tables.findFunction(callee);
    if (index < 0) reportUnknownFunction(c, name, n, types);
    // The hint is for the library's own function: a program's function of
    // that name is called as it is.
    bool libraryFunction = isLibraryFile(c.tables.statements[c.tables.functions[index].statement].file);
    if (!rule.library.empty() && libraryFunction && isUserFile(c.diag.file) &&
        !c.libraryLoaded(std::string(rule.library) + ".mvo"))
        reportLibraryHint(c, *findLibrary(rule.library), name);
    if (static_cast<int>(n) != c.tables.functions[index].paramCount) reportArgumentCount(c, name, index, n);
    // Read before an instance row is added; not used after that.
    const FunctionRow& row = c.tables.functions[index];
    if (n > 0 && row.paramTypes.find('?') != std::string::npos) {
        std::vector<std::string> params = splitAt(row.paramTypes, ',');
        std::string joined;
        for (size_t i = 0; i < n; ++i) {
            if (i) joined += ",";
            joined += params[i] == "?"sv ? types[i] : params[i];
        }
        std::string instance = callee + "#" + joined;
        if (!hasFunction(c, instance)) {
            // A function that calls itself with [x] would otherwise make
            // instances for list int, list list int, ... without end.
            if (typeNesting(joined) > kMaxInstanceTypeNesting)
                c.diag.fatal("instansiasi fungsi " + displayName(c, name) + " terlalu dalam bertingkat");
            c.tables.addFunction({instance, static_cast<int>(n), row.statement, -1, joined, row.returnType});
        }
        callee = instance;
        index = c.tables.findFunction(instance);
    }
    checkArguments(c, index, name, types);
    if (c.tables.functions[index].returnType == "?"sv) inferReturnType(c, index);
    std::vector<bool> freed = borrowedFreshArguments(c, name, index, freshTexts);
    freed.resize(n, false);
    if (std::find(freed.begin(), freed.end(), true) != freed.end()) {
        emitCallFreeingTexts(c, index, freed);
    } else {
        emitCall(c, callee, static_cast<int>(n));
    }
    if (isUserFile(c.diag.file) && isUserFile(c.tables.statements[c.tables.functions[index].statement].file))
        emitRestoreCallerPosition(c);
    switch (callRule(callee).result) {
    case ResultOfFirst::element: return elementType(types[0]);
    case ResultOfFirst::listOfElements: return "list " + elementType(types[0]);
    case ResultOfFirst::declared: break;
    }
    return c.tables.functions[index].returnType;
}

}  // namespace mivo

namespace mivo {

namespace {

// A tail-call argument: numbers, int locals and the arithmetic tokens only,
// so computing it can neither fail nor call anything.
bool isSimpleArgument(Compiler& c, const std::string& piece) {
    std::vector<std::string> tokens = tokenize(piece, c.diag);
    if (tokens.empty()) return false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        if (isDigit(t[0])) {
            if (t.find('.') != std::string::npos) return false;
            continue;
        }
        if (isLetter(t[0])) {
            bool intLocal = false;
            for (const Local& l : c.fn.locals) intLocal = intLocal || (l.name == t && l.type == "int"sv);
            if (!intLocal || (i + 1 < tokens.size() && tokens[i + 1] == "("sv)) return false;
            continue;
        }
        if (t != "+"sv && t != "-"sv && t != "*"sv && t != "%"sv && t != "("sv && t != ")"sv) return false;
    }
    return true;
}

bool balancedWithoutLiterals(const std::string& inner) {
    int depth = 0;
    for (char ch : inner) {
        if (ch == '"' || ch == '[' || ch == '{') return false;
        if (ch == '(') ++depth;
        if (ch == ')' && --depth < 0) return false;
    }
    return depth == 0;
}

}  // namespace

std::vector<std::string> tailCallArguments(Compiler& c, const std::string& value) {
    const std::string& f = c.fn.name;
    if (!c.inFunction || !c.fn.tryStack.empty() || c.fn.returnType != "int"sv) return {};
    int index = c.tables.findFunction(f);
    if (index < 0 || c.tables.functions[index].paramCount < 1) return {};
    const FunctionRow& row = c.tables.functions[index];
    if (value.rfind(f + "(", 0) != 0 || value.back() != ')') return {};
    for (std::string_view type : splitViews(row.paramTypes, ','))
        if (type != "int"sv) return {};
    std::string inner = value.substr(f.size() + 1, value.size() - f.size() - 2);
    if (!balancedWithoutLiterals(inner)) return {};
    std::vector<std::string> pieces = splitTopLevelCommas(inner);
    if (static_cast<int>(pieces.size()) != row.paramCount) return {};
    for (const std::string& piece : pieces)
        if (!isSimpleArgument(c, piece)) return {};
    return pieces;
}

// All new values are computed before any parameter changes; then the frame
// is reset to its size and control goes back to the body's start.
void emitSelfTailCall(Compiler& c, const std::vector<std::string>& arguments) {
    Image& im = c.image;
    std::vector<std::string> types;
    for (const std::string& piece : arguments) types.push_back(compileExprText(c, piece));
    // Operands side by side ("acc 1") join as a text: the same checks as a call.
    checkArguments(c, c.tables.findFunction(c.fn.name), c.fn.name, types);
    for (size_t i = 0; i < arguments.size(); ++i) {
        im.emitHex("58");        // pop rax
        im.emitHex("48 89 85");  // mov [rbp+parameter], rax: the last parameter first
        im.emitDword(16 + 8 * static_cast<int64_t>(i));
    }
    im.emitHex("48 89 EC");                                   // mov rsp, rbp
    c.fn.frameFixups.push_back(im.emitDwordPlaceholder("48 81 EC"));  // sub rsp, frame size
    im.emitJumpTo(c.fn.bodyStart);
}

}  // namespace mivo
