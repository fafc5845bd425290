// Types' initializers, default parameter values and foreign blocks become
// ordinary source: an `init` line turns into a method plus a generated
// Type__new, a function with defaults gets one variant per shorter argument
// count, and each foreign function a wrapper that calls it through callp.
#include "frontend/expand.h"

#include <cstdint>
#include <optional>

#include "driver/host.h"
#include "frontend/declare.h"
#include "pipeline/compiler.h"

namespace mivo {

namespace {

// rfind with position 0 can match only at the start, so a long text is not searched any further.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool isIndented(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

std::string leadingBlanks(const std::string& line) {
    size_t k = 0;
    while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
    return line.substr(0, k);
}

std::string firstWord(const std::string& text) {
    std::vector<std::string> words = splitWhite(text);
    return words.empty() ? "" : words[0];
}

// The range is half open, from up to but not including to, so equal bounds give an empty string.
// Passing to = k yields just the first k declarations of a variant.
std::string joinPieces(const std::vector<std::string>& pieces, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) {
        if (i > from) out += ", ";
        out += pieces[i];
    }
    return out;
}

// A cheap filter only: it also accepts an "=" inside a string or after the parameter list. Callers
// may over-trigger because expandDefaultParameters hands the header back unchanged when no
// parameter has a default.
bool hasEqualsAfterStart(const std::string& t) {
    size_t eq = t.find('=');
    return eq != std::string::npos && eq > 0;
}

std::string lineMarker(long long line) { return std::string("  #") + "@@" + std::to_string(line); }

// For "a int = 5" the declaration is "a int", the name "a" and the default "5". An empty default
// text does not mean there is none, which is why hasDefault is separate.
struct Parameter {
    std::string declaration;
    std::string name;
    std::string defaultValue;
    bool hasDefault = false;
};

// A piece is cut at its first "=" only when no string literal comes first.
Parameter parseParameter(const std::string& piece) {
    Parameter p;
    size_t eq = piece.find('=');
    size_t quote = piece.find('"');
    // In s string = "a=b" the first "=" comes before the quote, so the default is the whole
    // literal "a=b", with its inner "=" untouched.
    if (eq != std::string::npos && (quote == std::string::npos || eq < quote)) {
        p.declaration = trim(piece.substr(0, eq));
        p.defaultValue = trim(piece.substr(eq + 1));
        p.hasDefault = true;
    } else {
        p.declaration = trim(piece);
    }
    // The name is written before the type, so the first word is enough. An empty piece gives an
    // empty name.
    p.name = firstWord(p.declaration);
    return p;
}

// Marks the generated functions from index from on as exported, so that a
// module keeps their names: the variants of an exported function and the
// constructors of its types.
void exportFunctions(std::vector<std::string>& generated, size_t from) {
    // Body lines start with four blanks and exported headers with "ex ", so neither matches, and
    // running over the same range twice changes nothing.
    for (size_t i = from; i < generated.size(); ++i)
        if (startsWith(generated[i], "func ")) generated[i] = "ex " + generated[i];
}

// "init q" inside a type: the method line, and the constructor appended.
// Defaults belong to the constructor, which gets the variants of any
// function with defaults; the init method always receives every argument.
std::string expandInitializer(Compiler& c, const std::string& line, const std::string& t, const std::string& type,
                              long long n, std::vector<std::string>& generated) {
    // The caller passes "init" alone or "init " plus parameters, so cutting four characters is
    // valid even for the bare word. The parameters have no parentheses around them here.
    std::string q = trim(t.substr(4));
    std::vector<std::string> names, declarations;
    if (!q.empty()) {
        for (const std::string& piece : splitTopLevelCommas(q)) {
            Parameter p = parseParameter(piece);
            names.push_back(p.name);
            declarations.push_back(p.declaration);
        }
    }
    std::string header = "func " + type + "__new(" + q + ") " + type;
    // Taken before the defaults are expanded, so that the variants appended by that call are
    // exported together with the constructor itself.
    size_t constructorFrom = generated.size();
    // The variants must be appended before the constructor's header is pushed; otherwise their
    // lines would land between that header and its body. For "init x int, y int = 0" in type P,
    // P__new_a1(x int) comes first and returns P__new(x, 0), then P__new(x int, y int) follows.
    if (hasEqualsAfterStart(q)) header = expandDefaultParameters(c, header, n, generated);
    generated.push_back(header);
    generated.push_back("    be own = " + type + "__alloc()");
    generated.push_back(names.empty() ? "    " + type + "__init(own)"
                                      : "    " + type + "__init(own, " + joinPieces(names, 0, names.size()) + ")");
    generated.push_back("    return own");
    // The constructor is found under the type's name, in a module too.
    exportFunctions(generated, constructorFrom);
    // The original indentation is kept so that the line still belongs to the type's body. Its
    // declarations carry no defaults, since the constructor passes all the arguments.
    return leadingBlanks(line) + "func init(" + joinPieces(declarations, 0, declarations.size()) + ")";
}

// A method with defaults: its variants are the top-level Type__m_aK, and
// the line itself keeps the method form the declaration pass expects.
std::string expandMethodDefaults(Compiler& c, const std::string& line, const std::string& t,
                                 const std::string& type, long long n, std::vector<std::string>& generated) {
    size_t open = t.find('(');
    if (open == std::string::npos) return line;
    long long close = matchingParenthesis(t, open);
    if (close < 0) return line;
    std::string method = trim(t.substr(5, open - 5));
    std::string params = t.substr(open + 1, close - open - 1);
    std::string rest = t.substr(close + 1);
    std::string self = "own " + type + ", ";
    // The receiver becomes an ordinary first parameter, so it counts in K. In type Box, "func
    // area(k int = 2) int" becomes Box__area(own Box, k int = 2), whose one variant is
    // Box__area_a1(own Box), returning Box__area(own, 2).
    std::string full = "func " + type + "__" + method + "(" + self + params + ")" + rest;
    std::string rewritten = expandDefaultParameters(c, full, n, generated);
    std::string remainder = rewritten.substr(rewritten.find('(') + 1);
    // The receiver was added only for the expansion and is taken off again, leaving "func area(k
    // int) int". The match relies on joinPieces using the same ", " separator as self.
    if (startsWith(remainder, self)) remainder = remainder.substr(self.size());
    return leadingBlanks(line) + "func " + method + "(" + remainder;
}

// The wrapper of one function line of a foreign block: looks the symbol up
// on every call, converts the arguments and the result.
void expandForeignFunction(Compiler& c, const std::string& t, const std::string& library,
                           std::optional<uintptr_t> loaded, const std::string& modulePrefix,
                           std::vector<std::string>& generated) {
    size_t open = t.find('(');
    size_t close = t.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        c.diag.fatal("ffi: func nama(parameter) tipe [as nama_c]");
    std::string name = trim(t.substr(5, open - 5));
    std::string rest = trim(t.substr(close + 1));
    std::string cName = name;
    std::string returnType = rest;
    // The C name may follow directly or after a return type. "func add(a int, b int) int as c_add"
    // gives cName c_add and returnType int; without "as" the C name is the function's own name.
    if (startsWith(rest, "as ")) {
        cName = trim(rest.substr(3));
        returnType = "";
    } else if (size_t as = rest.find(" as "); as != std::string::npos) {
        cName = trim(rest.substr(as + 4));
        returnType = trim(rest.substr(0, as));
    }
    // An empty optional means the library was not examined, so the symbol cannot be judged here.
    // The generated wrapper still tests for it when it is called.
    if (loaded && !c.host.findSymbol(*loaded, cName))
        c.diag.error(20, "ffi: function " + cName + " is not in " + library);
    // A name already in the function table gets no second wrapper. The symbol check above runs
    // first and so covers these lines as well.
    if (c.tables.findFunction(name) >= 0) return;
    std::vector<std::string> declarations;
    std::string arguments;
    std::string parameterText = t.substr(open + 1, close - open - 1);
    if (!trim(parameterText).empty()) {
        for (const std::string& piece : splitAt(parameterText, ',')) {
            std::vector<std::string> words = splitWhite(piece);
            // A lone word is taken as the type and the parameter is named by its position: "(int,
            // string)" becomes p0 int and p1 string.
            if (words.size() == 1) words.insert(words.begin(), "p" + std::to_string(declarations.size()));
            if (words.size() != 2) c.diag.fatal("ffi: parameter harus berbentuk nama tipe");
            const std::string& paramName = words[0];
            std::string type = words[1];
            if (type == "string") {
                // Each argument brings its own leading comma, so the list can be put straight
                // after ff and may be empty: "callp(ff, a, cstr(s))" or just "callp(ff)".
                arguments += ", cstr(" + paramName + ")";
            } else if (type == "int" || type == "int64" || type == "pointer") {
                arguments += ", " + paramName;
                type = "int";
            } else {
                c.diag.fatal("ffi: tipe parameter yang didukung hanya int, int64, pointer, dan string, bukan " + type);
            }
            declarations.push_back(paramName + " " + type);
        }
    }
    // Must be read before int64 and pointer are folded into int on the next line. Otherwise those
    // full-width results would also go through sx32.
    bool returnsInt = returnType == "int";
    if (returnType == "int64" || returnType == "pointer") returnType = "int";
    generated.push_back("func " + name + "(" + joinPieces(declarations, 0, declarations.size()) + ")" +
                        (returnType.empty() ? "" : " " + returnType));
    c.foreignWrappers.insert(name);
    c.foreignWrappers.insert(modulePrefix + name);
    // The generated body is ordinary source, so its indentation matters: four blanks for the
    // function's statements, eight for those under an if.
    generated.push_back("    be ff = dllFn(\"" + library + "\", \"" + cName + "\")");
    generated.push_back("    if ff == 0");
    generated.push_back("        _lemparK(10, \"ffi: function " + cName + " is not available in " + library + "\")");
    generated.push_back("    be rr = callp(ff" + arguments + ")");
    if (returnsInt) {
        generated.push_back("    if _linux() == 1");
        generated.push_back("        be rr = sx32(rr)");
    }
    if (returnType == "string") {
        generated.push_back("    return fromC(rr)");
    } else if (returnType == "bool") {
        // Only the low byte of a C bool result is meaningful, so the rest is dropped: 256 gives
        // false, 257 gives true.
        generated.push_back("    return rr % 256 != 0");
    } else {
        generated.push_back("    return rr");
    }
}

// The library named between the first two double quotes of a block header.
std::string foreignLibrary(Compiler& c, const std::string& t) {
    size_t first = t.find('"');
    // Without a first quote the search is skipped, because npos + 1 wraps to 0 and would start
    // again at the beginning. Either missing quote ends in the same error below.
    size_t second = first == std::string::npos ? first : t.find('"', first + 1);
    if (second == std::string::npos) c.diag.fatal("ffi harus berbentuk: ffi \"dll\" ( ... )");
    return t.substr(first + 1, second - first - 1);
}

// Loads a block's library once at compile time, when the host can and the
// program is for Windows; the handle checks the block's symbols.
std::optional<uintptr_t> loadForeignLibrary(Compiler& c, const std::string& library) {
    if (c.linuxTarget) return std::nullopt;
    std::optional<uintptr_t> loaded = c.host.loadLibrary(library);
    // Two outcomes must stay apart: an empty optional means the host did not try to load, a zero
    // handle means it tried and found nothing. Only the second is an error.
    if (loaded && *loaded == 0) c.diag.error(10, "ffi: file " + library + " not found");
    return loaded;
}

}  // namespace

// The scan starts on the opening parenthesis itself, which brings depth to 1, and the match is the
// one that returns it to 0. In f(g(1), ")") with open = 1 the result is 11: the inner pair cancels
// out and the quoted one is not counted.
long long matchingParenthesis(const std::string& text, size_t open) {
    int depth = 0;
    bool inString = false;
    for (size_t i = open; i < text.size(); ++i) {
        char ch = text[i];
        if (inString) {
            // Steps over the escaped character, so that \" does not end the string.
            if (ch == '\\') ++i;
            else if (ch == '"') inString = false;
            continue;
        }
        if (ch == '"') inString = true;
        else if (ch == '(') ++depth;
        else if (ch == ')' && --depth == 0) return static_cast<long long>(i);
    }
    return -1;
}

// All three bracket kinds share one depth counter. The text a list = [1, 2], b string = "," gives
// two pieces. Empty text gives one empty piece, not none, so callers test for emptiness first.
std::vector<std::string> splitTopLevelCommas(const std::string& text) {
    std::vector<std::string> pieces;
    std::string piece;
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (inString) {
            piece += ch;
            if (ch == '\\' && i + 1 < text.size()) piece += text[++i];
            else if (ch == '"') inString = false;
            continue;
        }
        if (ch == '"') inString = true;
        if (ch == '(' || ch == '[' || ch == '{') ++depth;
        if (ch == ')' || ch == ']' || ch == '}') --depth;
        if (ch == ',' && depth == 0) {
            pieces.push_back(trim(piece));
            piece.clear();
            continue;
        }
        piece += ch;
    }
    pieces.push_back(trim(piece));
    return pieces;
}

std::string expandDefaultParameters(Compiler& c, const std::string& header, long long line,
                                    std::vector<std::string>& generated) {
    size_t open = header.find('(');
    if (open == std::string::npos) return header;
    long long close = matchingParenthesis(header, open);
    if (close < 0) return header;
    std::string inner = header.substr(open + 1, close - open - 1);
    if (trim(inner).empty()) return header;
    // The header must start with "func ", five characters; callers strip "ex " beforehand and put
    // it back afterwards.
    std::string name = trim(header.substr(5, open - 5));
    std::string rest = header.substr(close + 1);

    std::vector<Parameter> params;
    for (const std::string& piece : splitTopLevelCommas(inner)) params.push_back(parseParameter(piece));
    // The parameter count stands for "no default found", which the loop condition uses to stop at
    // the first one.
    size_t first = params.size();
    for (size_t i = 0; i < params.size() && first == params.size(); ++i)
        if (params[i].hasDefault) first = i;
    if (first == params.size()) return header;
    // Variants drop arguments from the end only, so from the first default on, each parameter
    // needs a default of its own.
    for (size_t i = first; i < params.size(); ++i) {
        if (params[i].hasDefault) continue;
        c.diag.line = line;
        c.diag.error(121, "parameter " + params[i].name + " must come before parameters that have default values");
    }

    std::vector<std::string> declarations, names;
    for (const Parameter& p : params) {
        declarations.push_back(p.declaration);
        names.push_back(p.name);
    }
    // For f(a int, b int = 2, c int = 3) first is 1, so k runs over 1 and 2: f_a1(a int) returns
    // f(a, 2, 3) and f_a2(a int, b int) returns f(a, b, 3). The full count is left to the function
    // itself.
    for (size_t k = first; k < params.size(); ++k) {
        generated.push_back("func " + name + "_a" + std::to_string(k) + "(" + joinPieces(declarations, 0, k) + ")" +
                            rest + lineMarker(line));
        std::vector<std::string> arguments(names.begin(), names.begin() + static_cast<long>(k));
        // The default's source text is copied into the call, so it is compiled as part of the
        // variant's body.
        for (size_t j = k; j < params.size(); ++j) arguments.push_back(params[j].defaultValue);
        generated.push_back("    return " + name + "(" + joinPieces(arguments, 0, arguments.size()) + ")" +
                            lineMarker(line));
    }
    return "func " + name + "(" + joinPieces(declarations, 0, declarations.size()) + ")" + rest;
}

std::string expandSourceText(Compiler& c, const std::string& text, const std::string& modulePrefix) {
    std::optional<std::string> rewritten = rewrittenSourceText(c, text, modulePrefix);
    return rewritten ? std::move(*rewritten) : text;
}

// One pass over the lines, with the current type and the open foreign block as its state. Replaced
// lines stay in place one for one, and new functions collect in generated until the end, so the
// file's own line numbers do not shift.
std::optional<std::string> rewrittenSourceText(Compiler& c, const std::string& text, const std::string& modulePrefix) {
    std::vector<std::string> generated;
    // The rewritten text, built only from the first changed line on: the
    // text from copiedTo on is still to be copied as it stands.
    std::string out;
    bool changed = false;
    size_t copiedTo = 0;
    // Empty outside a type. Blank and comment-only lines leave it alone, so they do not end a
    // type's body.
    std::string currentType;
    bool inForeignBlock = false;
    std::string library;
    // Belongs to the block named by library and is reused for each function line until the block
    // closes.
    std::optional<uintptr_t> loadedLibrary;
    long long n = 0;
    size_t start = 0;
    // The bound includes text.size(), so empty text and the empty piece after a final newline
    // still count as a line. The loop leaves through last.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        bool last = end == std::string::npos;
        ++n;
        // An indented line outside types and foreign blocks (most lines of a
        // program) passes unchanged.
        bool indented = start < text.size() && (text[start] == ' ' || text[start] == '\t');
        // Skipped lines were already counted in n, which keeps later markers and error lines
        // right.
        if (indented && !inForeignBlock && currentType.empty()) {
            if (last) break;
            start = end + 1;
            continue;
        }
        std::string line = text.substr(start, last ? std::string::npos : end - start);
        std::string t = codeOfLine(line);
        std::string result = line;
        if (inForeignBlock) {
            // Every line of a block becomes empty, so numbering stays the file's.
            c.diag.line = n;
            if (t == ")") inForeignBlock = false;
            else if (startsWith(t, "func ")) expandForeignFunction(c, t, library, loadedLibrary, modulePrefix, generated);
            result = "";
        } else if (!isIndented(line) && startsWith(t, "ffi ")) {
            c.diag.line = n;
            library = foreignLibrary(c, t);
            c.usesForeignFunctions = true;
            loadedLibrary = loadForeignLibrary(c, library);
            inForeignBlock = true;
            result = "";
        } else if (!t.empty() && !isIndented(line)) {
            bool exported = startsWith(t, "ex ");
            std::string declaration = exported ? trim(t.substr(3)) : t;
            // An unindented line that reaches this branch either opens a type or, with any other
            // code, closes the current one.
            currentType = startsWith(declaration, "type ") ? trim(declaration.substr(5)) : "";
            if (startsWith(declaration, "func ") && hasEqualsAfterStart(declaration)) {
                size_t variantsFrom = generated.size();
                result = expandDefaultParameters(c, declaration, n, generated);
                if (exported) {
                    result = "ex " + result;
                    exportFunctions(generated, variantsFrom);
                }
            }
        } else if (!currentType.empty() && isIndented(line)) {
            // The blank after "init" is required, so that a field whose name merely begins with
            // those letters is not taken for an initializer.
            if (t == "init" || startsWith(t, "init "))
                result = expandInitializer(c, line, t, currentType, n, generated);
            else if (startsWith(t, "func ") && hasEqualsAfterStart(t)) {
                // Methods keep their names in a module, and so do their variants.
                size_t variantsFrom = generated.size();
                result = expandMethodDefaults(c, line, t, currentType, n, generated);
                exportFunctions(generated, variantsFrom);
            }
        }
        if (result != line) {
            out.append(text, copiedTo, start - copiedTo);
            out += result;
            // The line's newline is not replaced; copying resumes on it. If "cd" in "ab\ncd\nef"
            // becomes "Z", start is 3 and end 5: "ab\n" and "Z" are written now, and "\nef"
            // follows with the next copy.
            copiedTo = last ? text.size() : end;
            changed = true;
        }
        if (last) break;
        start = end + 1;
    }
    if (!changed && generated.empty()) return std::nullopt;
    out.append(text, copiedTo, std::string::npos);
    if (generated.empty()) return out;
    // Without this a file that lacks a final newline would have its last line run into the first
    // generated header.
    if (!out.empty() && out.back() != '\n') out += '\n';
    for (const std::string& g : generated) out += g + '\n';
    return out;
}

}  // namespace mivo
