// The reports that end the compilation of a call: a name no function
// serves (with hints naming the library that defines it) and a wrong
// argument count (with the accepted range or a usage line).
#include <optional>

#include "codegen/codegen.h"
#include "driver/host.h"
#include "frontend/sources.h"
#include "pipeline/compiler.h"

namespace mivo {

namespace {

struct LibraryHint {
    const char* library;
    int code;
};

constexpr LibraryHint kLibraryHints[] = {
    {"mvo_window", 112}, {"mvo_keyboard", 60}, {"mvo_sound", 62}, {"mvo_json", 63}, {"mvo_console", 64},
    {"mvo_rand", 65},    {"mvo_crudfile", 66}, {"mvo_http", 292}, {"mvo_3d", 299},  {"mvo_os", 351},
    {"mvo_db", 351},     {"mvo_net", 351},     {"mvo_big", 351},  {"mvo_thread", 351},
};

std::string libraryLabel(const std::string& library) {
    if (library == "mvo_json") return "JSON";
    if (library == "mvo_rand") return "random";
    if (library == "mvo_crudfile") return "file";
    if (library == "mvo_http") return "HTTP";
    if (library == "mvo_3d") return "3D";
    return library.substr(4);
}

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

[[noreturn]] void reportLibraryHint(Compiler& c, const LibraryHint& hint, const std::string& name) {
    const std::string library = hint.library;
    if (hint.code == 351) c.diag.error(351, name + "() was not found. Maybe try using lib " + library);
    if (library == "mvo_window")
        c.diag.error(112, "this command needs the window library, add at the top: lib mvo_window");
    c.diag.error(hint.code,
                 name + "() needs the " + libraryLabel(library) + " library, add at the top: lib " + library);
}

// Whether the name is a method T__m of a type T (its receiver is not counted).
int receiverCount(const Compiler& c, const std::string& name) {
    size_t sep = name.find("__");
    bool method = displayName(c, name) != name && sep != std::string::npos &&
                  c.tables.findType(name.substr(0, sep)) >= 0 && !isConstructorName(name, sep);
    return method ? 1 : 0;
}

}  // namespace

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
    for (const LibraryHint& hint : kLibraryHints)
        if (!c.libraryLoaded(std::string(hint.library) + ".mvo") && libraryDeclares(c, hint.library, name))
            reportLibraryHint(c, hint, name);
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
    c.diag.error(6, shown + " needs " + std::to_string(row.paramCount) + " arguments, but got " +
                        std::to_string(given));
}

}  // namespace mivo
