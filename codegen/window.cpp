// Window descriptions: a newWindow(...) statement, its windowTemplate and
// its templateStyle blocks become a straight sequence of window-library
// calls at the statement's place. Nothing is interpreted at run time.
#include "codegen/window.h"

#include "codegen/codegen.h"
#include "codegen/emit.h"
#include "frontend/declare.h"
#include "frontend/expand.h"
#include "pipeline/compiler.h"

namespace mivo {

namespace {

// The trimmed text before the first "(" (all of it when there is none).
std::string callName(const std::string& text) { return trim(text.substr(0, text.find('('))); }

// The top-level pieces between the first "(" and the last ")".
std::vector<std::string> callArguments(const std::string& text) {
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    std::string inner = trim(text.substr(open + 1, close - open - 1));
    if (inner.empty()) return {};
    return splitTopLevelCommas(inner);
}

const TemplateBlock* findTemplate(const Compiler& c, const char* kind, const std::string& name) {
    for (const TemplateBlock& t : c.tables.templates)
        if (t.kind == kind && t.name == name) return &t;
    return nullptr;
}

std::vector<std::string> bodyLines(const std::string& body) { return splitAt(body, '\n'); }

void pushSlot(Compiler& c, int64_t offset) {
    c.image.emitHex("48 8B 85");  // mov rax, [rbp+slot]
    c.image.emitDword(offset);
    c.image.emitHex("50");
}

void storeSlot(Compiler& c, int64_t offset) {
    c.image.emitHex("48 89 85");  // mov [rbp+slot], rax
    c.image.emitDword(offset);
}

// One winGayaWin/winGayaEl call per "key: value" line of each style, in order.
void applyStyles(Compiler& c, const char* function, int64_t slot, const std::vector<std::string>& styles) {
    for (const std::string& name : styles) {
        const TemplateBlock* style = findTemplate(c, "s", name);
        if (!style) c.diag.fatal("templateStyle tidak dikenal: " + name);
        for (const std::string& line : bodyLines(style->body)) {
            size_t colon = line.find(':');
            if (colon == std::string::npos || colon == 0) continue;
            std::string key = trim(line.substr(0, colon));
            std::string value = trim(line.substr(colon + 1));
            if (value.size() >= 2 && value[0] == '"') value = value.substr(1, value.size() - 2);
            pushSlot(c, slot);
            pushStringLiteral(c, key);
            pushStringLiteral(c, value);
            callDiscard(c, function, 3);
        }
    }
}

// The address of a handler function and its parameter count; the handler
// may take at most the parameters the event offers.
void pushHandler(Compiler& c, std::string text, const std::vector<std::string>& offered) {
    text = trim(text);
    if (text.rfind("onclick(", 0) == 0) text = trim(text.substr(8, text.size() - 9));
    std::string name = callName(text);
    std::string callee = name;
    if (c.tables.findFunction("u$" + name) >= 0) callee = "u$" + name;
    int index = c.tables.findFunction(callee);
    if (index < 0) reportUnknownFunction(c, name, 0, {});
    const FunctionRow row = c.tables.functions[index];
    if (row.paramCount > static_cast<int>(offered.size()))
        c.diag.fatal("handler " + name + " menerima paling banyak " + std::to_string(offered.size()) + " parameter");
    int n = row.paramCount;
    if (n > 0 && row.paramTypes.find('?') != std::string::npos) {
        std::vector<std::string> params = splitAt(row.paramTypes, ',');
        std::string joined;
        for (int i = 0; i < n; ++i) {
            if (i) joined += ",";
            joined += params[i] == "?" ? offered[i] : params[i];
        }
        std::string instance = callee + "#" + joined;
        if (c.tables.findFunction(instance) < 0)
            c.tables.addFunction({instance, n, row.statement, -1, joined, row.returnType});
        index = c.tables.findFunction(instance);
    }
    c.image.emitHex("48 8D 05");  // lea rax, [rip+handler]
    c.image.emitCallFixup(index);
    c.image.emitHex("50");
    pushImmediate(c, n);
}

// The address of the global an element writes its input into; a missing
// global is created at the top level with an empty value.
void pushBoundGlobal(Compiler& c, const std::string& element, const std::string& variable,
                     const std::string& type) {
    if (c.tables.findGlobal(variable) < 0) {
        if (type == "bool")
            pushImmediate(c, 0);
        else
            pushStringLiteral(c, "");
        c.image.emitHex("58");
        storeVariable(c, variable, type);
    }
    int slot = c.tables.findGlobal(variable);
    if (slot < 0 || c.tables.globals[slot].type != type) {
        if (element == "newInput") c.diag.fatal("newInput butuh variabel global bertipe teks: " + variable);
        c.diag.fatal(element + " butuh variabel global bertipe " + type + ": " + variable);
    }
    c.image.emitGlobalRef("48 8D 05", slot);  // lea rax, [global]
    c.image.emitHex("50");
}

void pushOptions(Compiler& c, const std::string& element, const std::string& text) {
    if (compileExprText(c, text) != "list string") c.diag.fatal(element + ": pilihan harus list teks");
}

// A small function that recomputes a label's text from the current
// globals, so the window library can refresh it; 0 for a fixed text.
void pushRefreshFunction(Compiler& c, const std::string& text) {
    std::vector<std::string> tokens = tokenize(text, c.diag);
    bool literal = tokens.size() == 1 && tokens[0][0] == '"';
    if (c.inFunction || literal) return pushImmediate(c, 0);
    Image& im = c.image;
    int64_t skip = im.emitJumpPlaceholder("E9");  // jmp over the function
    int64_t start = im.position;
    im.markJumpTarget();
    im.emitOpenFrame();
    compileTextText(c, text);
    im.emitHex("58 5D C3");  // pop rax; pop rbp; ret
    im.patchToHere(skip);
    im.emitHex("48 8D 05");  // lea rax, [rip+function]
    im.emitRel32(start);
    im.emitHex("50");
}

// An element line's arguments after its fixed ones: style names and extra values.
struct Trailing {
    std::vector<std::string> styles, extras;
};

Trailing classifyTrailing(const Compiler& c, const std::vector<std::string>& args, size_t from) {
    Trailing t;
    for (size_t i = from; i < args.size(); ++i)
        (findTemplate(c, "s", args[i]) ? t.styles : t.extras).push_back(args[i]);
    return t;
}

void pushExtraInt(Compiler& c, const Trailing& t, size_t i, int64_t fallback) {
    if (i < t.extras.size())
        compileIntText(c, t.extras[i]);
    else
        pushImmediate(c, fallback);
}

// One row per element or event: its fixed argument count, the wording
// when there are fewer, and where its trailing arguments begin.
struct ElementForm {
    const char* name;
    size_t fixed;
    const char* usage;  // empty: the name + the select/list wording
    size_t trailingFrom;
};

constexpr ElementForm kElementForms[] = {
    {"newCanvas", 5, "newCanvas(nama, x, y, lebar, tinggi)", 5},
    {"newInput", 3, "newInput(variabel, x, y, lebar, ukuran)", 3},
    {"newCheck", 4, "newCheck(variabel, \"teks\", x, y, ukuran)", 4},
    {"newSelect", 5, "", 4},
    {"newList", 5, "", 4},
    {"newText", 3, "newText(teks, x, y, ukuran, warna)", 3},
    {"newImage", 3, "newImage(\"file.png\", x, y, lebar, tinggi)", 3},
    {"newButton", 4, "newButton(onclick(fungsi()), teks, x, y, ukuran)", 4},
    {"onKey", 1, "", 1},
    {"onMouse", 1, "", 1},
    {"onTimer", 2, "onTimer(fungsi(), detik)", 2},
};

const ElementForm* findElementForm(const std::string& name) {
    for (const ElementForm& f : kElementForms)
        if (name == f.name) return &f;
    return nullptr;
}

// The pushes after the window and the call of one element; false for the
// event rows, whose result is discarded and which take no styles.
bool emitElementCall(Compiler& c, const std::string& name, const std::vector<std::string>& a, const Trailing& t) {
    if (name == "newCanvas") {
        pushStringLiteral(c, a[0]);
        for (size_t i = 1; i <= 4; ++i) compileIntText(c, a[i]);
        emitCall(c, "winCanvas", 6);
    } else if (name == "newInput") {
        pushBoundGlobal(c, name, a[0], "string");
        compileIntText(c, a[1]);
        compileIntText(c, a[2]);
        pushExtraInt(c, t, 0, 200);
        pushExtraInt(c, t, 1, 0);
        emitCall(c, "winInput", 6);
    } else if (name == "newCheck") {
        pushBoundGlobal(c, name, a[0], "bool");
        compileTextText(c, a[1]);
        compileIntText(c, a[2]);
        compileIntText(c, a[3]);
        pushExtraInt(c, t, 0, 0);
        emitCall(c, "winCheck", 6);
    } else if (name == "newSelect" || name == "newList") {
        pushBoundGlobal(c, name, a[0], "string");
        pushOptions(c, name, a[1]);
        compileIntText(c, a[2]);
        compileIntText(c, a[3]);
        size_t extras = name == "newSelect" ? 2 : 3;
        for (size_t i = 0; i < extras; ++i) pushExtraInt(c, t, i, 0);
        emitCall(c, name == "newSelect" ? "winSelect" : "winList", static_cast<int>(5 + extras));
    } else if (name == "newText") {
        compileTextText(c, a[0]);
        compileIntText(c, a[1]);
        compileIntText(c, a[2]);
        pushExtraInt(c, t, 0, 0);
        if (t.extras.size() > 1)
            compileTextText(c, t.extras[1]);
        else
            pushStringLiteral(c, "");
        pushRefreshFunction(c, a[0]);
        emitCall(c, "winText", 7);
    } else if (name == "newImage") {
        compileTextText(c, a[0]);
        compileIntText(c, a[1]);
        compileIntText(c, a[2]);
        pushExtraInt(c, t, 0, 0);
        pushExtraInt(c, t, 1, 0);
        emitCall(c, "winGambarEl", 6);
    } else if (name == "newButton") {
        compileTextText(c, a[1]);
        compileIntText(c, a[2]);
        compileIntText(c, a[3]);
        pushExtraInt(c, t, 0, 0);
        pushHandler(c, a[0], {});
        emitCall(c, "winTombol", 7);
    } else if (name == "onKey") {
        pushHandler(c, a[0], {"string"});
        callDiscard(c, "winOnKey", 3);
        return false;
    } else if (name == "onMouse") {
        pushHandler(c, a[0], {"int", "int", "string", "string"});
        callDiscard(c, "winOnMouse", 3);
        return false;
    } else {  // onTimer
        pushHandler(c, a[0], {});
        std::string type = compileExprText(c, a[1]);
        if (type == "int")
            emitSlotAsDouble(c, 0);
        else if (type != "double")
            c.diag.fatal("onTimer: detik harus angka");
        callDiscard(c, "winOnTimer", 4);
        return false;
    }
    return true;
}

}  // namespace

void compileElement(Compiler& c, const std::string& line, int64_t windowSlot, int64_t elementSlot) {
    std::string name = callName(line);
    const ElementForm* form = findElementForm(name);
    if (!form) c.diag.fatal("isi windowTemplate yang belum didukung: " + name);
    std::vector<std::string> args = callArguments(line);
    if (args.size() < form->fixed) {
        if (*form->usage) c.diag.fatal(form->usage);
        if (name == "newSelect" || name == "newList") c.diag.fatal(name + "(variabel, pilihan, x, y, lebar, ...)");
        c.diag.fatal(name + "(fungsi())");  // the event rows need a handler
    }
    Trailing trailing = classifyTrailing(c, args, form->trailingFrom);
    pushSlot(c, windowSlot);
    if (!emitElementCall(c, name, args, trailing)) return;
    c.image.emitHex("58");
    storeSlot(c, elementSlot);
    if (name == "newCanvas") storeVariable(c, args[0], "int");
    applyStyles(c, "winGayaEl", elementSlot, trailing.styles);
}

void compileNewWindow(Compiler& c, const std::string& text) {
    std::vector<std::string> args = callArguments(text);
    if (args.size() < 3) c.diag.fatal("newWindow(judul, lebar, tinggi, template, style)");
    if (c.tables.findFunction("winBuka") < 0)
        c.diag.error(112, "this command needs the window library, add at the top: lib mvo_window");
    int64_t windowSlot = newLocalSlot(c);
    int64_t elementSlot = newLocalSlot(c);
    compileTextText(c, args[0]);
    compileIntText(c, args[1]);
    compileIntText(c, args[2]);
    emitCall(c, "winBuka", 3);
    c.image.emitHex("58");
    storeSlot(c, windowSlot);
    const TemplateBlock* layout = nullptr;
    std::vector<std::string> styles;
    for (size_t i = 3; i < args.size(); ++i) {
        if (const TemplateBlock* t = findTemplate(c, "t", args[i]))
            layout = t;
        else if (findTemplate(c, "s", args[i]))
            styles.push_back(args[i]);
        else
            c.diag.fatal("windowTemplate / templateStyle tidak dikenal: " + args[i]);
    }
    applyStyles(c, "winGayaWin", windowSlot, styles);
    if (layout)
        for (const std::string& line : bodyLines(layout->body)) compileElement(c, line, windowSlot, elementSlot);
    pushSlot(c, windowSlot);
    callDiscard(c, "winMuncul", 1);
}

}  // namespace mivo
