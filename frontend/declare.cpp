// The declaration pass: every logical line of a source file becomes a
// statement record (its operands kept as source text), a function row, a
// type or field, or a template block. Nothing is compiled here.
#include "frontend/declare.h"

#include <algorithm>
#include <string_view>

#include "codegen/statement_forms.h"
#include "frontend/expand.h"
#include "frontend/lexer.h"
#include "frontend/sources.h"
#include "pipeline/compiler.h"

namespace mivo {

using namespace std::literals;  // "int"sv: type names compare without a call

namespace {

bool isWhite(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// Asked many times for every line: most lines fail on the first character.
bool startsWith(std::string_view s, std::string_view prefix) {
    if (prefix.empty()) return true;
    return !s.empty() && s[0] == prefix[0] && s.substr(0, prefix.size()) == prefix;
}

bool endsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool startsWithNameStart(const std::string& s) { return !s.empty() && isLetter(s[0]); }

std::string_view trimmedView(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && isWhite(text[b])) ++b;
    while (e > b && isWhite(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// The next white-separated word of text, which moves past it.
std::string_view nextWord(std::string_view& text) {
    size_t b = 0;
    while (b < text.size() && isWhite(text[b])) ++b;
    size_t e = b;
    while (e < text.size() && !isWhite(text[e])) ++e;
    std::string_view word = text.substr(b, e - b);
    text.remove_prefix(e);
    return word;
}

// The words of text joined with single blanks: a type written over several words.
std::string otherWords(std::string_view text) {
    std::string out;
    for (std::string_view w = nextWord(text); !w.empty(); w = nextWord(text)) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

std::string joinWords(const std::vector<std::string>& words, size_t from, const std::string& glue) {
    std::string out;
    for (size_t k = from; k < words.size(); ++k) {
        if (k > from) out += glue;
        out += words[k];
    }
    return out;
}


// Where the first "  #@@" line marker starts, or npos. Found from its "#",
// which few lines hold, rather than from its spaces, which most do.
size_t lineMarkerAt(std::string_view line) {
    for (size_t hash = line.find('#'); hash != std::string_view::npos; hash = line.find('#', hash + 1))
        if (hash >= 2 && line[hash - 2] == ' ' && line[hash - 1] == ' ' && line.substr(hash + 1, 2) == "@@"sv)
            return hash - 2;
    return std::string_view::npos;
}

// The number after a "  #@@" line marker, or fallback when there is none.
long long markedLine(std::string_view line, long long fallback) {
    constexpr size_t kMarkerSize = 5;
    size_t at = lineMarkerAt(line);
    if (at == std::string::npos) return fallback;
    size_t k = at + kMarkerSize;
    long long value = 0;
    bool any = false;
    while (k < line.size() && isDigit(line[k])) {
        // Markers the compiler writes hold real line numbers; a longer
        // number was typed by hand and is no marker.
        if (value > 999999999999LL) return fallback;
        value = value * 10 + (line[k] - '0');
        any = true;
        ++k;
    }
    return any ? value : fallback;
}

bool isListItemWord(const std::string& word) {
    for (const char* known : {"int", "float", "double", "bool", "string", "list", "map", "json"})
        if (word == known) return true;
    return false;
}

// A shell command written bare, as a string literal.
std::string quoteShellCommand(const std::string& command) {
    std::string out = "\"";
    for (char ch : command) {
        if (ch == '\\') out += "\\\\";
        else if (ch == '"') out += "\\\"";
        else out += ch;
    }
    return out + "\"";
}

// One run of the pass over one file's text.
class DeclarationPass {
public:
    DeclarationPass(Compiler& c, const std::string& file)
        : c_(c), tables_(c.tables), file_(std::string(file)), library_(isLibraryFile(file)) {}

    // Lines are read in place: only their code part is copied.
    void run(std::string_view text) {
        long long n = 1;
        for (size_t start = 0;; ++n) {
            size_t end = text.find('\n', start);
            declareLine(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), n);
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
        tables_.statementCount = static_cast<int>(tables_.statements.size());
    }

private:
    [[noreturn]] void fatal(const std::string& message) const { c_.diag.fatal(message); }
    [[noreturn]] void error(int code, const std::string& message) const { c_.diag.error(code, message); }

    // The default type of an untyped parameter or return value.
    std::string untypedDefault() const { return library_ ? "int" : "?"; }

    void declareLine(std::string_view line, long long n) {
        long long recordLine = markedLine(line, n);
        std::string t = codeOfLine(line);
        if (t.empty()) return;
        if (startsWith(line, "ex ")) {
            // A bare "ex" (or "ex" before a comment) exports nothing.
            t = t.size() > 3 ? t.substr(3) : "";
            if (t.empty()) return;
        }
        if (startsWith(line, "im ")) return;
        // Marked lines report errors at the declaration they were generated from.
        c_.diag.line = recordLine;
        if (takeTemplateLine(line, t)) return;
        int indent = measureIndent(line);
        if (!applyTypeContext(t, indent)) return;
        if (skipLoaderLine(t)) return;
        if (indent == 0 && startsWith(t, "type ")) {
            declareType(trim(std::string_view(t).substr(5)));
            return;
        }
        Statement record;
        record.line = recordLine;
        record.file = file_;
        record.indent = indent;
        classify(t, record);
        tables_.statements.push_back(std::move(record));
    }

    // Template blocks collect their lines verbatim (trimmed) until ")".
    bool takeTemplateLine(std::string_view line, const std::string& t) {
        if (inTemplate_) {
            if (t == ")"sv) {
                inTemplate_ = false;
            } else {
                std::string& body = tables_.templates.back().body;
                if (!body.empty()) body += '\n';
                body += t;
            }
            return true;
        }
        if (line.empty() || line[0] == ' ' || line[0] == '\t' || !endsWith(t, "(")) return false;
        for (auto [keyword, kind] : {std::pair{"templateStyle ", "s"}, std::pair{"windowTemplate ", "t"}}) {
            std::string key = keyword;
            if (!startsWith(t, key)) continue;
            std::string name = trim(std::string_view(t).substr(key.size(), t.size() - 1 - key.size()));
            tables_.templates.push_back({kind, name, ""});
            inTemplate_ = true;
            return true;
        }
        return false;
    }

    int measureIndent(std::string_view line) const {
        size_t spaces = 0;
        while (spaces < line.size() && line[spaces] == ' ') ++spaces;
        if (spaces < line.size() && line[spaces] == '\t') fatal("pakai spasi untuk indentasi, bukan tab");
        return static_cast<int>(spaces);
    }

    // Lines handled elsewhere: lib and errlang lines, and ffi blocks that
    // survive in files the text expansion does not touch.
    bool skipLoaderLine(const std::string& t) {
        if (inForeignBlock_) {
            if (t == ")"sv) inForeignBlock_ = false;
            return true;
        }
        if (startsWith(t, "lib ") || startsWith(t, "errlang")) return true;
        if (startsWith(t, "ffi ")) {
            inForeignBlock_ = true;
            return true;
        }
        return false;
    }

    // Methods and fields of the current type. Returns false when the line
    // was a field and makes no record; may rewrite t and indent.
    bool applyTypeContext(std::string& t, int& indent) {
        if (indent == 0) {
            currentType_ = -1;
            methodOpen_ = false;
            return true;
        }
        if (currentType_ < 0) return true;
        const std::string& typeName = tables_.types[currentType_].name;
        if (startsWith(t, "func ")) {
            t = methodHeader(t, typeName);
            methodIndent_ = indent;
            methodOpen_ = true;
            indent = 0;
            return true;
        }
        if (methodOpen_ && indent > methodIndent_) {
            indent -= methodIndent_;
            return true;
        }
        methodOpen_ = false;
        declareField(t);
        return false;
    }

    // "func m(p) r" inside type T as "func T__m(own T, p) r".
    std::string methodHeader(const std::string& t, const std::string& typeName) const {
        size_t open = t.find('(');
        size_t close = t.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            fatal("metode harus berbentuk: func nama(parameter) tipe");
        std::string method = trim(std::string_view(t).substr(5, open - 5));
        std::string params = trim(std::string_view(t).substr(open + 1, close - open - 1));
        std::string rest = t.substr(close + 1);
        std::string self = "own " + typeName;
        return "func " + typeName + "__" + method + "(" + (params.empty() ? self : self + ", " + params) +
               ")" + rest;
    }

    void declareField(const std::string& t) {
        std::string declaration = t, defaultValue;
        size_t eq = t.find('=');
        if (eq != std::string::npos && eq > 0) {
            declaration = trim(std::string_view(t).substr(0, eq));
            defaultValue = trim(std::string_view(t).substr(eq + 1));
        }
        std::vector<std::string> words = splitWhite(declaration);
        if (words.size() < 2) fatal("field harus berbentuk: nama tipe");
        TypeDecl& type = tables_.types[currentType_];
        for (const std::string& existing : type.fieldNames)
            if (existing == words[0]) error(270, "field " + words[0] + " already exists");
        type.fieldNames.push_back(words[0]);
        type.fieldTypes.push_back(normalizeType(joinWords(words, 1, " ")));
        type.fieldDefaults.push_back(defaultValue);
        type.fieldLines.push_back(c_.diag.line);
    }

    void declareType(const std::string& name) {
        if (tables_.findType(name) >= 0) error(262, "type " + name + " already exists");
        if (tables_.findFunction(name) >= 0) error(126, "name " + name + " is already used by a function");
        if (!startsWithNameStart(name)) fatal("nama type tidak valid: " + name);
        TypeDecl type;
        type.name = name;
        type.file = file_;
        currentType_ = tables_.addType(std::move(type));
        methodOpen_ = false;
    }

    // The record kind and texts of statement text t: the form whose keyword
    // it starts with (no two keywords match the same text), else a call.
    void classify(const std::string& t, Statement& r) {
        std::string operand;
        for (const StatementForm& form : statementForms()) {
            // The first letter rules out most forms without a call.
            if (form.keyword.empty() || t.empty() || form.keyword[0] != t[0]) continue;
            if (!matchesKeyword(form, t, operand)) continue;
            switch (form.kind) {
                case StatementKind::Assign: return declareBe(operand, r);
                case StatementKind::Function: return declareFunction(t, r);
                case StatementKind::For: return declareFor(operand, r);
                case StatementKind::Lock: return declareLock(operand, r);
                case StatementKind::Call: return declareShell(operand, r);
                case StatementKind::Catch:
                    r.kind = form.kind;
                    r.name = std::move(operand);
                    return;
                default:
                    r.kind = form.kind;
                    r.text = std::move(operand);
                    return;
            }
        }
        if (startsWithNameStart(t) && (t.find('(') != std::string::npos || startsWith(t, "ask "))) {
            r.kind = StatementKind::Call;
            r.text = t;
            return;
        }
        rejectStatement(t, r.indent);
    }

    [[noreturn]] void rejectStatement(const std::string& t, int indent) const {
        if (!tables_.statements.empty()) {
            const Statement& previous = tables_.statements.back();
            if ((previous.kind == StatementKind::Options && indent > previous.indent) ||
                (previous.kind == StatementKind::Option && indent == previous.indent))
                error(104, "only option or else is allowed inside options");
        }
        error(113, "unknown command: " + t);
    }

    void declareBe(const std::string& rest, Statement& r) {
        size_t eq = rest.find('=');
        if (eq == std::string::npos) {
            std::vector<std::string> words = splitWhite(rest);
            if (words.size() >= 2) {
                declareVariableType(words, r);
                return;
            }
        }
        if (eq == std::string::npos || eq == 0) fatal("bentuk yang benar: be nama = ekspresi");
        std::string left = trim(std::string_view(rest).substr(0, eq));
        std::string value = trim(std::string_view(rest).substr(eq + 1));
        bool compound = !left.empty() && std::string_view("+-*/%").find(left.back()) != std::string_view::npos;
        if (compound) {
            char op = left.back();
            left = trim(std::string_view(left).substr(0, left.size() - 1));
            value = left + " " + op + " (" + value + ")";
        }
        bool target = left.find('[') != std::string::npos || left.find('.') != std::string::npos;
        if (target) {
            r.kind = StatementKind::IndexedAssign;
            r.name = left;
            r.value = value;
            r.compound = compound;
            return;
        }
        // "name" or "name type words".
        std::string_view words = left;
        std::string_view first = nextWord(words);
        std::string name = left, type = otherWords(words);
        if (!type.empty()) {
            name = first;
            type = normalizeType(type);
        }
        if (!startsWithNameStart(name)) fatal("nama variabel tidak valid: " + name);
        r.kind = StatementKind::Assign;
        r.name = name;
        r.value = value;
        r.type = type;
    }

    // "be name type" and "be name list|map item".
    void declareVariableType(const std::vector<std::string>& words, Statement& r) {
        std::string type;
        if (words.size() == 3 && (words[1] == "list"sv || words[1] == "map"sv)) {
            if (words[1] == "list"sv && !isListItemWord(words[2]))
                error(234, "unknown item type " + words[2] + ", use: int, float, double, bool, string, list, map, json");
            type = normalizeType(words[1] + " " + words[2]);
        } else if (words.size() == 2) {
            type = normalizeType(words[1]);
        } else {
            fatal("bentuk yang benar: be nama tipe   atau   be nama list tipe");
        }
        r.kind = StatementKind::Declare;
        r.name = words[0];
        r.type = type;
    }

    void declareFor(const std::string& rest, Statement& r) {
        size_t in = rest.find(" in ");
        if (in == std::string::npos || in < 1) fatal("bentuk yang benar: for nama in range(...) / list / string");
        r.kind = StatementKind::For;
        r.name = trim(std::string_view(rest).substr(0, in));
        r.value = trim(std::string_view(rest).substr(in + 4));
        // "for i, v in xs" as other languages write it: for walks the items only.
        if (r.name.find(',') != std::string::npos)
            error(365, "for takes one name before in: for x in list, or for i in range(len(list)) for the positions");
    }

    void declareLock(const std::string& rest, Statement& r) {
        size_t eq = rest.find('=');
        if (eq == std::string::npos || eq < 1) error(96, "lock needs a value: lock " + rest + " = value");
        std::string name = trim(std::string_view(rest).substr(0, eq));
        if (!startsWithNameStart(name) || name.find(' ') != std::string::npos)
            fatal("nama lock tidak valid: " + name);
        r.kind = StatementKind::Lock;
        r.name = name;
        r.value = trim(std::string_view(rest).substr(eq + 1));
    }

    void declareShell(const std::string& command, Statement& r) {
        r.kind = StatementKind::Call;
        r.text = "shCode(" + (startsWith(command, "\"") ? command : quoteShellCommand(command)) + ")";
    }

    // The name a new function is registered under: its own, or "u$" + name
    // when a user function shadows a library one.
    std::string registeredName(const std::string& name) const {
        int existing = tables_.findFunction(name);
        if (existing < 0) existing = libraryOverload(name);
        if (existing < 0) return isShadowVariant(name) ? "u$" + name : name;
        const Statement& first = tables_.statements[tables_.functions[existing].statement];
        std::string shadow = "u$" + name;
        if (isLibraryFile(first.file) && !library_ && tables_.findFunction(shadow) < 0) return shadow;
        error(118, "function " + name + " already exists (at " + first.file.str() + ":" + std::to_string(first.line) + ")");
    }

    // A library function that provides name for some argument types or
    // counts (name__int, name_a1): a user function of that name must still
    // shadow it, or calls would pick the library's overload.
    int libraryOverload(const std::string& name) const {
        return library_ ? -1 : tables_.findLibraryOverload(name);
    }

    // The default-parameter variant name_aK of a user function registered
    // as "u$" + name goes under "u$" too, so calls with fewer arguments find it.
    bool isShadowVariant(const std::string& name) const {
        size_t at = name.rfind("_a");
        if (library_ || at == std::string::npos || at == 0 || at + 2 >= name.size()) return false;
        for (size_t i = at + 2; i < name.size(); ++i)
            if (!isDigit(name[i])) return false;
        int base = tables_.findFunction("u$" + name.substr(0, at));
        return base >= 0 && !isLibraryFile(tables_.statements[tables_.functions[base].statement].file);
    }

    void declareFunction(const std::string& t, Statement& r) {
        size_t open = t.find('(');
        size_t close = t.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            fatal("bentuk yang benar: func nama(param tipe, ...) tipe");
        std::string name = trim(std::string_view(t).substr(5, open - 5));
        std::string_view paramText = std::string_view(t).substr(open + 1, close - open - 1);
        size_t paramCount = trimmedView(paramText).empty() ? 0 : 1 + std::count(paramText.begin(), paramText.end(), ',');
        if (isUserFile(file_) && paramCount > 8) error(119, "a function can have at most 8 parameters");
        if (!startsWithNameStart(name)) fatal("nama fungsi tidak valid: " + name);

        FunctionRow row;
        row.name = registeredName(name);
        row.statement = static_cast<int>(tables_.statements.size());
        row.returnType = normalizeType(trim(std::string_view(t).substr(close + 1)));
        if (!row.returnType.empty() && isUserFile(file_)) tables_.typedFunctions.insert(row.statement);
        if (row.returnType.empty()) row.returnType = untypedDefault();

        // Each parameter "name type words": the names and the types, each joined with ",".
        std::string names, types;
        size_t start = 0;
        for (size_t k = 0; k < paramCount; ++k) {
            size_t comma = paramText.find(',', start);
            std::string_view part = paramText.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                             : comma - start);
            start = comma + 1;
            std::string_view first = nextWord(part);
            std::string type = otherWords(part);
            if (k > 0) {
                names += ',';
                types += ',';
            }
            names += first;
            types += type.empty() ? untypedDefault() : normalizeType(type);
        }
        row.paramCount = static_cast<int>(paramCount);
        row.paramTypes = std::move(types);
        tables_.addFunction(std::move(row));
        r.kind = StatementKind::Function;
        r.name = name;
        r.params = std::move(names);
    }

    Compiler& c_;
    Tables& tables_;
    const FileName file_;
    const bool library_;
    bool inTemplate_ = false;
    bool inForeignBlock_ = false;
    int currentType_ = -1;
    bool methodOpen_ = false;
    int methodIndent_ = 0;
};

bool expandsText(const std::string& file) {
    return file != "prelude.mvo"sv && file != "pustaka.mvo"sv && file != "sintesis"sv;
}

void declareText(Compiler& c, const std::string& fileName, const std::string& text,
                 const std::string& modulePrefix) {
    if (!expandsText(fileName)) return DeclarationPass(c, fileName).run(text);
    std::optional<std::string> rewritten = rewrittenSourceText(c, text, modulePrefix);
    const std::string& expanded = rewritten ? *rewritten : text;
    if (!modulePrefix.empty()) return DeclarationPass(c, fileName).run(modulePrefixing(expanded, modulePrefix));
    DeclarationPass(c, fileName).run(expanded);
}

}  // namespace

void declareSource(Compiler& c, const std::string& fileName, const std::string& modulePrefix) {
    c.diag.file = fileName;
    declareText(c, fileName, readSourceText(c, fileName), modulePrefix);
}

void declareSourceText(Compiler& c, const std::string& fileName, const std::string& text) {
    c.diag.file = fileName;
    declareText(c, fileName, text, "");
}

namespace {

// Where a comment starts in text ("#" outside a string), or its length.
size_t commentStart(std::string_view text) {
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (inString) {
            if (ch == '\\') ++i;
            else if (ch == '"') inString = false;
        } else if (ch == '"') {
            inString = true;
        } else if (ch == '#') {
            return i;
        }
    }
    return text.size();
}

}  // namespace

std::string stripComment(const std::string& text) { return text.substr(0, commentStart(text)); }

// The same as trim(stripComment(line)), with one copy: it runs for every line.
std::string codeOfLine(std::string_view line) {
    // A line without "#" has no comment to look for.
    size_t b = 0, e = line.find('#') == std::string_view::npos ? line.size() : commentStart(line);
    while (b < e && isWhite(line[b])) ++b;
    while (e > b && isWhite(line[e - 1])) --e;
    return std::string(line.substr(b, e - b));
}

std::string trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && isWhite(text[b])) ++b;
    while (e > b && isWhite(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

std::vector<std::string> splitAt(std::string_view text, char separator) {
    std::vector<std::string_view> views = splitViews(text, separator);
    return std::vector<std::string>(views.begin(), views.end());
}

std::vector<std::string_view> splitViews(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    parts.reserve(1 + std::count(text.begin(), text.end(), separator));
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::vector<std::string> splitWhite(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (true) {
        while (i < text.size() && isWhite(text[i])) ++i;
        if (i == text.size()) return words;
        size_t start = i;
        while (i < text.size() && !isWhite(text[i])) ++i;
        words.emplace_back(text.substr(start, i - start));
    }
}

std::string normalizeType(const std::string& type) {
    if (type == "float"sv) return "double";
    if (type == "array"sv || type == "list float"sv) return "list double";
    if (type == "map float"sv) return "map double";
    return type;
}

}  // namespace mivo
