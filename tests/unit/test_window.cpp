// Byte-level facts of window descriptions: the order of the library calls,
// the values pushed for elements, bound globals, handler references, the
// refresh function of a label, and the fatal wordings.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "code_bytes.h"
#include "codegen/codegen.h"
#include "fake_host.h"
#include "frontend/declare.h"
#include "pipeline/compiler.h"
#include "pipeline/pipeline.h"

namespace mivo {
namespace {

// Stand-ins for the window library: only names and parameter counts matter.
const char* kWindowLibrary =
    "func winBuka(t string, w int, h int)\n    return 1\n"
    "func winMuncul(w)\n    return 0\n"
    "func winGayaWin(w, k string, v string)\n    return 0\n"
    "func winGayaEl(e, k string, v string)\n    return 0\n"
    "func winCanvas(w, n string, x, y, a, b)\n    return 2\n"
    "func winInput(w, v, x, y, a, b)\n    return 3\n"
    "func winCheck(w, v, t string, x, y, a)\n    return 4\n"
    "func winSelect(w, v, o, x, y, a, b)\n    return 5\n"
    "func winList(w, v, o, x, y, a, b, d)\n    return 6\n"
    "func winText(w, t string, x, y, a, c string, f)\n    return 7\n"
    "func winGambarEl(w, t string, x, y, a, b)\n    return 8\n"
    "func winTombol(w, t string, x, y, a, f, n)\n    return 9\n"
    "func winOnKey(w, f, n)\n    return 0\n"
    "func winOnMouse(w, f, n)\n    return 0\n"
    "func winOnTimer(w, f, n, s double)\n    return 0\n"
    "func str(n int) string\n    return \"\"\n"
    "func listBaru()\n    return 0\n"
    "func listTambah(xs, v)\n    return 0\n";

// Compiles a program's top-level block on construction and keeps the compiler, so a test can
// inspect code, fixups and globals afterwards. An invalid program makes the constructor throw
// CompileError.
struct Window {
    fakes::FakeHost host;
    Compiler c{host};
    // Code starts at an arbitrary position; hex() begins there too, so a pattern sees just the
    // compiled block.
    int64_t start = 0x100;

    // The library is declared before the program, and both before the block is compiled, because
    // the window code refers to library functions by name. Sources are only declared here; no
    // stubs are emitted.
    explicit Window(const std::string& program) {
        c.linuxTarget = true;
        declareSourceText(c, "prelude.mvo", kWindowLibrary);
        declareSourceText(c, "prog.mvo", program);
        registerBuiltinGlobals(c);
        c.image.startCodeAt(start);
        compileBlock(c, 0);
    }

    std::string hex() const { return fakes::codeHex(c.image, start); }

    // The functions the code calls or takes the address of, in code order.
    std::vector<std::string> calls() const {
        // Sorts a copy, so the compiler's own list keeps its order. Taking a function's address
        // leaves a fixup in this list just as a call does, which is why handlers show up among the
        // names.
        std::vector<Fixup> fixups = c.image.callFixups;
        std::sort(fixups.begin(), fixups.end(), [](const Fixup& a, const Fixup& b) { return a.position < b.position; });
        std::vector<std::string> names;
        for (const Fixup& f : fixups) names.push_back(c.tables.functions[f.target].name);
        return names;
    }

    // The string literals in the order the code refers to them.
    std::vector<std::string> literals() const {
        // The same literal would be listed once for each place that refers to it, since the list
        // follows references and not the pool.
        std::vector<Fixup> fixups = c.image.stringFixups;
        std::sort(fixups.begin(), fixups.end(), [](const Fixup& a, const Fixup& b) { return a.position < b.position; });
        std::vector<std::string> texts;
        for (const Fixup& f : fixups) texts.push_back(c.image.strings[f.target]);
        return texts;
    }
};

// Searches anywhere in the text. Each ? becomes one hex digit, while other characters reach the
// regex unchanged, so a pattern may also use .* to span code of unknown length.
bool containsPattern(const std::string& hex, const std::string& pattern) {
    std::string expression;
    for (char ch : pattern) expression += ch == '?' ? std::string("[0-9A-F]") : std::string(1, ch);
    return std::regex_search(hex, std::regex(expression));
}

// Returns the full text of the fatal error, or "no error" when the program compiles, so a case
// that wrongly succeeds fails with a readable message.
std::string compileError(const std::string& program) {
    try {
        Window w(program);
    } catch (const CompileError& e) {
        return e.line;
    }
    return "no error";
}

TEST(WindowCode, AWindowWithoutTemplateOpensAndShowsAndDoesNothingElse) {
    Window w("newWindow(\"Halo\", 300, 200)\n");
    // The window is opened first and shown last; whatever a template adds goes between these two
    // calls.
    EXPECT_EQ(w.calls(), (std::vector<std::string>{"winBuka", "winMuncul"}));
    // Arguments are pushed left to right and the caller removes them: three take 24 bytes, the 18
    // after the first call. 2C 01 is 300 and C8 is 200. The window returned by winBuka is kept at
    // [rbp-8] and pushed again for each later library call.
    EXPECT_TRUE(fakes::codeMatches(w.c.image, w.start,
                                   "B8 01 00 00 00 48 89 05 ?? ?? ?? ?? "  // the line
                                   "48 8D 05 ?? ?? ?? ?? 50 "              // the title
                                   "48 B8 2C 01 00 00 00 00 00 00 50 48 B8 C8 00 00 00 00 00 00 00 50 "
                                   "E8 ?? ?? ?? ?? 48 81 C4 18 00 00 00 "  // winBuka
                                   "48 89 85 F8 FF FF FF "                 // into the window slot
                                   "48 8B 85 F8 FF FF FF 50 "
                                   "E8 ?? ?? ?? ?? 48 81 C4 08 00 00 00"));  // winMuncul
}

TEST(WindowCode, WindowStylesComeFirstAndEachElementIsFollowedByItsOwnStyles) {
    Window w(
        "templateStyle S (\n    background: \"navy\"\n    no colon here\n)\n"
        "templateStyle Big (\n    font-size: 20\n    color: \"red\"\n)\n"
        "windowTemplate T (\n    newText(\"a\", 1, 2, Big)\n    newImage(\"p.png\", 3, 4)\n)\n"
        "newWindow(\"W\", 100, 50, T, S)\n");
    // The window style S gives one call because its line without a colon is skipped silently. Big
    // has two entries and gives two winGayaEl calls directly after the text they belong to, before
    // the image is created.
    EXPECT_EQ(w.calls(), (std::vector<std::string>{"winBuka", "winGayaWin", "winText", "winGayaEl", "winGayaEl",
                                                   "winGambarEl", "winMuncul"}));
    // Style values are passed as text, so the number 20 arrives as "20" and quoted values lose
    // their quotes. The empty string after "a" fills the text parameter of winText that the
    // template leaves out.
    EXPECT_EQ(w.literals(), (std::vector<std::string>{"W", "background", "navy", "a", "", "font-size", "20", "color",
                                                      "red", "p.png"}));
    // Each element's result goes to the element slot, which its styles push.
    EXPECT_TRUE(containsPattern(w.hex(), "48 89 85 F0 FF FF FF 48 8B 85 F0 FF FF FF 50"));
}

TEST(WindowCode, AnInputCreatesItsMissingGlobalAsAnEmptyTextAndPassesWidth200AndSize0) {
    Window w("windowTemplate T (\n    newInput(nama, 10, 10)\n)\nnewWindow(\"W\", 100, 50, T)\n");
    // The program never declares nama; the template element itself makes the compiler add it.
    int slot = w.c.tables.findGlobal("nama");
    ASSERT_GE(slot, 0);
    EXPECT_EQ(w.c.tables.globals[slot].type, "string");
    EXPECT_EQ(w.literals(), (std::vector<std::string>{"W", ""}));
    // The first push is the address of the global, not its value, so the library can write typed
    // text back. Then come x and y, both 0A for 10, and the two defaults: C8 for a width of 200
    // and 0 for the size.
    EXPECT_TRUE(containsPattern(w.hex(), "48 8D 05 ?? ?? ?? ?? 50 48 B8 0A 00 00 00 00 00 00 00 50 48 B8 0A 00 00 00 00 00 00 00 50 "
                                         "48 C7 C0 C8 00 00 00 50 48 C7 C0 00 00 00 00 50 E8"));
}

TEST(WindowCode, ALabelOfAnExpressionPassesARefreshFunctionAndOneOfALiteralPassesZero) {
    Window computed("be skor = 5\nwindowTemplate T (\n    newText(skor, 1, 2)\n)\nnewWindow(\"W\", 100, 50, T)\n");
    // The refresh function is placed in the middle of the block, so a jmp leads around it. Its
    // body runs from the push of rbp to the ret, and its address is then pushed as the last
    // argument of winText.
    EXPECT_TRUE(containsPattern(computed.hex(), "E9 ?? ?? ?? ?? 55 48 89 E5 .* 5D C3 48 8D 05 ?? ?? ?? ?? 50 E8"))
        << computed.hex();
    Window fixed("windowTemplate T (\n    newText(\"skor\", 1, 2)\n)\nnewWindow(\"W\", 100, 50, T)\n");
    // A literal never changes, so no function is generated; the absence of a frame prologue
    // anywhere in the block shows it.
    EXPECT_FALSE(containsPattern(fixed.hex(), "55 48 89 E5"));
    EXPECT_TRUE(containsPattern(fixed.hex(), "48 8D 05 ?? ?? ?? ?? 50 48 C7 C0 00 00 00 00 50 E8")) << fixed.hex();
}

TEST(WindowCode, AButtonPassesTheAddressOfItsHandlerAndItsParameterCount) {
    Window w("func mulai()\n    print 1\nwindowTemplate T (\n    newButton(onclick(mulai()), \"Go\", 1, 2)\n)\n"
             "newWindow(\"W\", 100, 50, T)\n");
    // mulai is listed between the two library calls because its address is loaded while the
    // arguments of winTombol are pushed. Its body is not run at that point.
    EXPECT_EQ(w.calls(), (std::vector<std::string>{"winBuka", "mulai", "winTombol", "winMuncul"}));
    // After the handler's address comes its parameter count, here 0. The cleanup of 38 hex is 56
    // bytes, which matches the seven parameters of winTombol.
    EXPECT_TRUE(containsPattern(w.hex(), "48 8D 05 ?? ?? ?? ?? 50 48 C7 C0 00 00 00 00 50 E8 ?? ?? ?? ?? 48 81 C4 38"));
}

TEST(WindowCode, HandlersWithUntypedParametersGetInstancesForTheOfferedTypes) {
    Window w("func key(k)\n    print k\nfunc mouse(x, y)\n    print x\n"
             "windowTemplate T (\n    onKey(key())\n    onMouse(mouse())\n)\nnewWindow(\"W\", 100, 50, T)\n");
    // The element decides the parameter types: a key handler is offered one string and a mouse
    // handler two ints. The instance name joins the function name and those types with #.
    EXPECT_EQ(w.calls(), (std::vector<std::string>{"winBuka", "key#string", "winOnKey", "mouse#int,int", "winOnMouse",
                                                   "winMuncul"}));
}

TEST(WindowCode, TimerSecondsOfAnIntAreConvertedToADoubleInPlace) {
    Window w("func tick()\n    print 1\nwindowTemplate T (\n    onTimer(tick(), 2)\n)\nnewWindow(\"W\", 100, 50, T)\n");
    // The int 2 is pushed first, then loaded from the top of the stack, converted to 2.0 and
    // written back to the same 8 bytes. The number of pushed arguments therefore stays the same.
    EXPECT_TRUE(containsPattern(w.hex(), "48 B8 02 00 00 00 00 00 00 00 50 F2 48 0F 2A 84 24 00 00 00 00 F2 0F 11 84 24 00 00 00 00 E8"))
        << w.hex();
}

TEST(WindowCode, ACanvasIsAlsoStoredInAnIntGlobalOfItsName) {
    Window w("windowTemplate T (\n    newCanvas(papan, 0, 0, 64, 32)\n)\nnewWindow(\"W\", 100, 50, T)\n");
    int slot = w.c.tables.findGlobal("papan");
    ASSERT_GE(slot, 0);
    EXPECT_EQ(w.c.tables.globals[slot].type, "int");
    // The canvas name goes to the library as text, unlike the variable of an input, which is
    // passed by address.
    EXPECT_EQ(w.literals(), (std::vector<std::string>{"W", "papan"}));
}

TEST(WindowCode, MistakesAreFatalErrorsAtTheStatementLine) {
    // Shared by two checks: one adds a handler with a parameter the button cannot supply, the
    // other leaves the handler undefined.
    const std::string button = "windowTemplate T (\n    newButton(onclick(mulai()), \"Go\", 1, 2)\n)\n";
    struct Case {
        std::string program, message;
    };
    // Each program breaks one rule: too few arguments, an unknown name or element, a handler with
    // too many parameters, or a bound variable or option list of the wrong type. Messages that
    // show a signature answer a wrong argument count.
    for (const Case& k : std::vector<Case>{
             {"newWindow(\"W\", 1)\n", "newWindow(judul, lebar, tinggi, template, style)"},
             {"newWindow(\"W\", 1, 2, Nope)\n", "windowTemplate / templateStyle tidak dikenal: Nope"},
             {"windowTemplate T (\n    newSlider(1, 2)\n)\nnewWindow(\"W\", 1, 2, T)\n",
              "isi windowTemplate yang belum didukung: newSlider"},
             {"windowTemplate T (\n    newCanvas(c, 1, 2)\n)\nnewWindow(\"W\", 1, 2, T)\n",
              "newCanvas(nama, x, y, lebar, tinggi)"},
             {"windowTemplate T (\n    newList(v, o, 1, 2)\n)\nnewWindow(\"W\", 1, 2, T)\n",
              "newList(variabel, pilihan, x, y, lebar, ...)"},
             {"func mulai(x)\n    print x\n" + button + "newWindow(\"W\", 1, 2, T)\n",
              "handler mulai menerima paling banyak 0 parameter"},
             {"func t()\n    print 1\nwindowTemplate T (\n    onTimer(t(), \"x\")\n)\nnewWindow(\"W\", 1, 2, T)\n",
              "onTimer: detik harus angka"},
             {"be v = 1\nwindowTemplate T (\n    newInput(v, 1, 2)\n)\nnewWindow(\"W\", 1, 2, T)\n",
              "newInput butuh variabel global bertipe teks: v"},
             {"be v = \"a\"\nwindowTemplate T (\n    newCheck(v, \"ok\", 1, 2)\n)\nnewWindow(\"W\", 1, 2, T)\n",
              "newCheck butuh variabel global bertipe bool: v"},
             {"windowTemplate T (\n    newSelect(v, [1, 2], 1, 2, 80)\n)\nnewWindow(\"W\", 1, 2, T)\n",
              "newSelect: pilihan harus list teks"},
             // Inside a function a missing global cannot be created.
             {"windowTemplate T (\n    newInput(v, 1, 2)\n)\nfunc buka()\n    newWindow(\"W\", 1, 2, T)\nbuka()\n",
              "newInput butuh variabel global bertipe teks: v"},
         }) {
        // Only the prefix and the message are compared; the line number between them is left open.
        std::string line = compileError(k.program);
        EXPECT_TRUE(line.rfind("Error prog.mvo baris ", 0) == 0 && line.ends_with(": " + k.message)) << line;
    }
    EXPECT_EQ(compileError(button + "newWindow(\"W\", 1, 2, T)\n"),
              "error E0070 in prog.mvo:4: function mulai not found");
}

}  // namespace
}  // namespace mivo
