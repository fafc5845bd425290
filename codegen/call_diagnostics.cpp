// The reports that end the compilation of a call: a name no function
// serves (with hints naming the library that defines it) and a wrong
// argument count (with the accepted range or a usage line).
#include <algorithm>
#include <optional>

#include "codegen/codegen.h"
#include "driver/host.h"
#include "frontend/libraries.h"
#include "frontend/sources.h"
#include "pipeline/compiler.h"

namespace mivo {

namespace {

bool occursIn(const std::string& name, const char* words) { return std::string(words).find(name) != std::string::npos; }

// Whether the library's source declares the name as a function or a type.
bool libraryDeclares(const Compiler& c, const std::string& library, const std::string& name) {
    std::string path = resolveSourcePath(c, "lib\\" + library + ".mvo");
    if (!c.host.fileExists(path)) return false;
    std::optional<std::string> text = c.host.readFile(path);
    if (!text) return false;
    for (const std::string& mark : {"func " + name + "(", "func " + name + "__", "func " + name + "_a",
                                    "type " + name + "\n", "type " + name + "\r"})
        if (text->find(mark) != std::string::npos) return true;
    return false;
}

constexpr int kGenericHint = 351;
constexpr int kWindowCommandHint = 112;  // its text names no function

// Whether the name is a method T__m of a type T (its receiver is not counted).
int receiverCount(const Compiler& c, const std::string& name) {
    size_t sep = name.find("__");
    bool method = displayName(c, name) != name && sep != std::string::npos &&
                  c.tables.findType(name.substr(0, sep)) >= 0 && !isConstructorName(name, sep);
    return method ? 1 : 0;
}

// Whether the name has overloads (name__type, by the first parameter's
// type), none of them for the type of the first argument given.
bool onlyOverloadsForOtherTypes(const Compiler& c, const std::string& name, const std::string& first) {
    const std::string prefix = name + "__";
    bool any = false;
    for (const FunctionRow& row : c.tables.functions) {
        if (row.name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string served = row.name.substr(prefix.size());
        if (served == typeInName(first) || (first == "int" && served == "double")) return false;
        any = true;
    }
    return any;
}

// Whether name has a form for count arguments: name_aN, or name_aN__type
// beside overloads name__type.
bool hasCountVariant(const Compiler& c, const std::string& name, int count) {
    const std::string variant = name + "_a" + std::to_string(count);
    if (c.tables.findFunction(variant) >= 0) return true;
    const std::string prefix = variant + "__";
    for (const FunctionRow& row : c.tables.functions)
        if (row.name.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

}  // namespace

void reportLibraryHint(Compiler& c, const LibraryInfo& library, const std::string& name) {
    const std::string lib(library.name);
    if (library.hintCode == kGenericHint)
        c.diag.error(kGenericHint, name + "() was not found. Maybe try using lib " + lib);
    if (library.hintCode == kWindowCommandHint)
        c.diag.error(kWindowCommandHint, "this command needs the " + std::string(library.label) +
                                             " library, add at the top: lib " + lib);
    c.diag.error(library.hintCode,
                 name + "() needs the " + std::string(library.label) + " library, add at the top: lib " + lib);
}

void reportUnknownFunction(Compiler& c, const std::string& name, size_t n, const std::vector<std::string>& types) {
    const std::string first = n >= 1 ? types[0] : "";
    if (n >= 1 && occursIn(name, "takeLast sort remove") && !isListType(first))
        c.diag.error(43, "the first argument of " + name + " must be a list");
    if (n >= 1 && occursIn(name, "keys values") && !isMapType(first))
        c.diag.error(47, name + " needs a map: " + name + "({\"a\": 1})");
    if (occursIn(name, "int float str bool double") && n != 1)
        c.diag.error(6, name + " needs 1 arguments, but got " + std::to_string(n));
    if (n >= 1 && occursIn(name, "int float abs max min round sqrt pow") && name.size() > 2)
        c.diag.error(350, name + "() cannot be used on " + (first == "string" ? std::string("text") : first));
    // A loaded library needs no hint: the call missed its overloads instead.
    for (const LibraryInfo& library : kLibraries) {
        std::string lib(library.name);
        if (!c.libraryLoaded(lib + ".mvo") && libraryDeclares(c, lib, name)) reportLibraryHint(c, library, name);
    }
    if (n >= 1 && onlyOverloadsForOtherTypes(c, name, first))
        c.diag.error(350, name + "() cannot be used on " + (first == "string" ? std::string("text") : first));
    c.diag.error(70, "function " + name + " not found");
}

void reportArgumentCount(Compiler& c, const std::string& name, int function, size_t n) {
    const FunctionRow& row = c.tables.functions[function];
    const std::string shown = displayName(c, name);
    const int given = static_cast<int>(n);
    if (isUserFile(c.tables.statements[row.statement].file)) {
        int r = receiverCount(c, name);
        int k = row.paramCount - r;
        int lo = k;
        for (int i = 0; i <= 12; ++i)
            if (c.tables.findFunction(name + "_a" + std::to_string(i)) >= 0 && i - r < lo) lo = i - r;
        if (lo < k)
            c.diag.error(73, "function " + shown + " needs " + std::to_string(lo) + " to " + std::to_string(k) +
                                 " arguments, but got " + std::to_string(given - r));
        c.diag.error(72, "function " + shown + " needs " + std::to_string(k) + " arguments, but got " +
                             std::to_string(given - r));
    }
    if (name == "substr") c.diag.error(57, "substr needs 2 or 3 arguments: substr(text, start, length)");
    if (name == "slice") c.diag.error(58, "slice needs 2 or 3 arguments: slice(list, start, end)");
    if (name == "split") c.diag.error(54, "split needs 1 or 2 arguments: split(text, separator)");
    if (name == "join") c.diag.error(55, "join needs 1 or 2 arguments: join(list, separator)");
    if (name == "exit") c.diag.error(59, "exit needs 0 or 1 arguments: exit() or exit(code)");
    if (name == "round") c.diag.error(52, "round needs 1 or 2 arguments: round(number) or round(number, digits)");
    // A library function with default parameters, or with forms for more
    // arguments (max_a3__int), takes a range of counts.
    int fewest = row.paramCount, most = row.paramCount;
    for (int i = 0; i <= 12; ++i) {
        if (!hasCountVariant(c, name, i)) continue;
        fewest = std::min(fewest, i);
        most = std::max(most, i);
    }
    if (fewest < most)
        c.diag.error(73, "function " + shown + " needs " + std::to_string(fewest) + " to " + std::to_string(most) +
                             " arguments, but got " + std::to_string(given));
    c.diag.error(6, shown + " needs " + std::to_string(row.paramCount) + " arguments, but got " +
                        std::to_string(given));
}

}  // namespace mivo
