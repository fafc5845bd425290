// Path resolution, lib and im lines, and the prefixing of a module's
// private names.
#include "frontend/sources.h"

#include <algorithm>
#include <unordered_set>

#include "driver/host.h"
#include "frontend/declare.h"
#include "frontend/lexer.h"
#include "frontend/libraries.h"
#include "pipeline/compiler.h"

namespace mivo {

namespace {

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Expects the name as written, before any slash conversion: "lib/x.mvo" with a forward slash does
// not count as a library.
bool isLibraryName(const std::string& name) {
    return name == "prelude.mvo" || name == "pustaka.mvo" || startsWith(name, "lib\\");
}

std::string replaceAll(std::string s, char from, char to) {
    std::replace(s.begin(), s.end(), from, to);
    return s;
}

// A text that ends in a line feed gives a final empty piece ("a\n" gives "a" and ""), and an empty
// text gives one empty line. modulePrefixing relies on this to join the pieces back into the same
// lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
}

// The lines of a text one by one as views into it, for scans that copy
// none of them: the line from start, with start moved past it; false once
// the last line (the piece after the last line feed) was given.
bool nextLine(std::string_view text, size_t& start, std::string_view& line) {
    if (start > text.size()) return false;
    size_t lf = text.find('\n', start);
    line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    // One past the size marks the end. A start equal to the size is still valid and gives the
    // empty line after a final line feed.
    start = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
    return true;
}

bool sourceExists(const Compiler& c, const std::string& name) {
    return c.host.fileExists(resolveSourcePath(c, name));
}

bool isNameChar(char ch) { return isLetter(ch) || isDigit(ch); }

// The longest run of letters, digits and "_" at the start of text.
std::string leadingIdentifier(const std::string& text) {
    size_t k = 0;
    while (k < text.size() && isNameChar(text[k])) ++k;
    return text.substr(0, k);
}

bool isColumnZeroLine(const std::string& line) {
    return !line.empty() && line[0] != ' ' && line[0] != '\t' && line[0] != '#';
}

// The private name a column-0 line declares, or "" when it declares none.
std::string declaredPrivateName(const std::string& line) {
    std::string t = codeOfLine(line);
    if (startsWith(t, "func ")) {
        size_t paren = t.find('(');
        if (paren == std::string::npos || paren < 5) return "";
        return trim(t.substr(5, paren - 5));
    }
    if (startsWith(t, "be ")) {
        std::string rest = trim(t.substr(3));
        std::string name = leadingIdentifier(rest);
        // "be items[0] = 1" and "be p.x = 2" store into something that already exists, so they
        // declare no name.
        if (name.size() < rest.size() && (rest[name.size()] == '[' || rest[name.size()] == '.'))
            return "";
        return name;
    }
    if (startsWith(t, "lock ")) return leadingIdentifier(trim(t.substr(5)));
    return "";
}

std::vector<std::string> collectPrivateNames(const std::vector<std::string>& lines) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const std::string& line : lines) {
        if (!isColumnZeroLine(line)) continue;
        std::string name = declaredPrivateName(line);
        // A func name is taken whole up to its "(", so it may start with a character no identifier
        // has; such names are skipped. "init" keeps its name in every module.
        if (name.empty() || !isNameChar(name[0]) || name == "init") continue;
        if (seen.insert(name).second) names.push_back(name);
    }
    return names;
}

// A field line of a type: copied untouched so field names keep their names.
bool isFieldLine(const std::string& line) {
    // With spaces, a field sits at exactly four; five or more belong to deeper code, whose names
    // do get prefixed.
    bool fourSpaces = startsWith(line, "    ") && (line.size() == 4 || line[4] != ' ');
    if (!fourSpaces && !startsWith(line, "\t")) return false;
    std::string t = trim(line);
    return !startsWith(t, "func ") && !startsWith(t, "init ");
}

// Prefixes every private name in one line, leaving strings, comments and
// names after "." alone.
std::string prefixNamesInLine(const std::string& line, const std::unordered_set<std::string>& names,
                              const std::string& prefix) {
    std::string out;
    size_t i = 0;
    while (i < line.size()) {
        char ch = line[i];
        if (ch == '"') {
            // A backslash skips the character after it, so \" does not end the string. That step
            // can pass the end of the line, hence the clamp below, which also lets an unclosed
            // string run to the line's end.
            size_t k = i + 1;
            while (k < line.size() && line[k] != '"') k += line[k] == '\\' ? 2 : 1;
            k = std::min(k + 1, line.size());
            out += line.substr(i, k - i);
            i = k;
        } else if (ch == '#') {
            out += line.substr(i);
            break;
        } else if (isNameChar(ch)) {
            // Taking the whole word before the look-up keeps a private "count" from changing
            // "counter".
            std::string word = leadingIdentifier(line.substr(i));
            bool afterDot = i > 0 && line[i - 1] == '.';
            out += (!afterDot && names.count(word)) ? prefix + word : word;
            i += word.size();
        } else {
            out += ch;
            ++i;
        }
    }
    return out;
}

}  // namespace

// The steps build on each other: the compiler's folder is put in front of library names with
// nothing added between, then slashes are converted for the host, then a Linux variant is looked
// for. For a Linux target "lib\mvo_net.mvo" becomes "lib/mvo_net_linux.mvo" under that folder if
// the file exists, else the plain file is used.
std::string resolveSourcePath(const Compiler& c, const std::string& name) {
    std::string path = name;
    if (!c.compilerFolder.empty() && isLibraryName(name)) path = c.compilerFolder + name;
    if (!c.host.isWindows()) path = replaceAll(path, '\\', '/');
    // Tests name rather than path, since path may by now have a folder in front and forward
    // slashes.
    if (c.linuxTarget && startsWith(name, "lib\\") && endsWith(name, ".mvo")) {
        std::string variant = path.substr(0, path.size() - 4) + "_linux.mvo";
        if (c.host.fileExists(variant)) return variant;
    }
    return path;
}

// Each file is read once: the library and import scans and the declaration
// pass all ask for the same texts.
const std::string& readSourceText(Compiler& c, const std::string& name) {
    std::string path = resolveSourcePath(c, name);
    // Keyed by the resolved path. The scans below keep views into a returned text while their
    // recursion adds more, so the map must not move its elements when it grows.
    auto cached = c.sourceTexts.find(path);
    if (cached != c.sourceTexts.end()) return cached->second;
    std::optional<std::string> text = c.host.readFile(path);
    // The next line reads *text, so this relies on error not returning.
    if (!text) c.diag.error(134, "readFile: file " + path + " not found or cannot be opened");
    std::erase(*text, '\r');
    return c.sourceTexts.emplace(path, std::move(*text)).first->second;
}

// Works depth first: a library is declared as soon as its line is met, then its own lib lines are
// followed before the next line here is read.
void libraryScan(Compiler& c, const std::string& file) {
    c.diag.file = file;
    const std::string_view text = readSourceText(c, file);
    std::string_view line;
    size_t start = 0;
    for (size_t n = 1; nextLine(text, start, line); ++n) {
        // Only a line whose text begins with "lib " can load a library.
        size_t first = 0;
        while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
        // Tested on the view, so lines that load nothing are passed over without being copied.
        if (first == line.size() || line.compare(first, 4, "lib ") != 0) continue;
        std::string t = codeOfLine(line);
        if (!startsWith(t, "lib ")) continue;
        std::string written = trim(t.substr(4));
        std::string base = endsWith(written, ".h") ? written.substr(0, written.size() - 2) : written;
        std::string fileName = base + ".mvo";
        if (!sourceExists(c, "lib\\" + fileName)) {
            // Set again because scanning an earlier library left diag.file at that library's name.
            c.diag.file = file;
            c.diag.line = static_cast<long long>(n);
            c.diag.error(114, "library " + written + " not found (available: " + shippedLibraryList() + ")");
        }
        auto& loaded = c.loadedLibraries;
        if (std::find(loaded.begin(), loaded.end(), fileName) != loaded.end()) continue;
        // Recorded before the recursion, so libraries that load each other end here instead of
        // looping. The recorded name has no "_linux", whichever variant was read.
        loaded.push_back(fileName);
        declareSource(c, "lib\\" + fileName);
        // The libraries a library builds on load after it, like later lib lines.
        libraryScan(c, "lib\\" + fileName);
    }
}

namespace {

// The module file named by the text after "im ", without its folder.
std::string moduleName(const std::string& line) {
    // The caller has checked that the line starts with "im ". For im x from "sub/tools" the result
    // is sub\tools: the part before " from " is dropped, quotes are removed and slashes turned.
    std::string rest = trim(stripComment(line).substr(3));
    size_t from = rest.find(" from ");
    if (from != std::string::npos) rest = trim(rest.substr(from + 6));
    std::string name;
    for (char ch : rest)
        if (ch != '"') name += ch == '/' ? '\\' : ch;
    return name;
}

std::string withModuleExtension(const Compiler& c, const std::string& folder, const std::string& name) {
    if (endsWith(name, ".mvo") || endsWith(name, ".mvol")) return name;
    // ".mvol" is chosen when it exists and ".mvo" does not. With neither there, the ".mvo" name is
    // returned and ends up in the caller's error.
    if (!sourceExists(c, folder + name + ".mvo") && sourceExists(c, folder + name + ".mvol"))
        return name + ".mvol";
    return name + ".mvo";
}

}  // namespace

void importScan(Compiler& c, const std::string& file) {
    size_t separator = file.find_last_of("\\/");
    // Imports are relative to the importing file: "app\main.mvo" gives "app\", and a file without
    // a folder gives "".
    std::string folder = separator == std::string::npos ? "" : file.substr(0, separator + 1);
    c.diag.file = file;
    const std::string_view text = readSourceText(c, file);
    std::string_view line;
    size_t start = 0;
    for (size_t n = 1; nextLine(text, start, line); ++n) {
        // Unlike lib lines, an im line counts only at column 0.
        if (line.substr(0, 3) != "im ") continue;
        std::string path = folder + withModuleExtension(c, folder, moduleName(std::string(line)));
        auto& imported = c.importedModules;
        if (std::find(imported.begin(), imported.end(), path) != imported.end()) continue;
        imported.push_back(path);
        // Taken before the recursion appends more modules. If the main file imports a and a
        // imports b, a has position 1 and b 2, so a keeps "mvom1_" although b is declared first.
        size_t position = imported.size();
        if (!sourceExists(c, path)) {
            c.diag.file = file;
            c.diag.line = static_cast<long long>(n);
            c.diag.error(220, "file not found: " + replaceAll(path, '\\', '/'));
        }
        // The module's libraries and imports are declared before the module itself. It was already
        // recorded above, so a circular import is skipped rather than followed forever.
        libraryScan(c, path);
        importScan(c, path);
        declareSource(c, path, "mvom" + std::to_string(position) + "_");
    }
}

std::string modulePrefixing(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines = splitLines(text);
    // Names are gathered from the whole text first, so a use above its declaration is prefixed
    // too.
    std::vector<std::string> collected = collectPrivateNames(lines);
    if (collected.empty()) return text;
    std::unordered_set<std::string> names(collected.begin(), collected.end());
    std::string out;
    bool inType = false;
    for (size_t k = 0; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        // Lines are neither added nor dropped, so line numbers still match the module's source.
        if (k > 0) out += '\n';
        if (isColumnZeroLine(line)) {
            // Blank, indented and "#" lines leave inType as it was; the next column-0 code line
            // decides it anew.
            inType = startsWith(line, "type ");
            if (startsWith(line, "im ") || startsWith(line, "lib ") || startsWith(line, "ffi ")) {
                out += line;
                continue;
            }
        }
        if (inType && isFieldLine(line)) {
            out += line;
            continue;
        }
        // With prefix "mvom1_" and a private total, "be total = p.total" becomes "be mvom1_total =
        // p.total".
        out += prefixNamesInLine(line, names, prefix);
    }
    return out;
}

}  // namespace mivo
