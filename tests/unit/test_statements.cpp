// Byte-level facts of statements and calls: comparison fusion, function
// prologue and epilogue, try records, the self tail call and the callback
// trampoline; and the source the text expansion generates.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "code_bytes.h"
#include "codegen/codegen.h"
#include "fake_host.h"
#include "frontend/declare.h"
#include "frontend/sources.h"
#include "frontend/expand.h"
#include "pipeline/compiler.h"
#include "pipeline/pipeline.h"

namespace mivo {
namespace {

// Whether hex text contains the pattern, where "??" stands for any byte.
bool containsPattern(const std::string& hex, const std::string& pattern) {
    std::string expression;
    // Characters other than ? are copied unescaped, so a pattern may also use regex signs: the dot
    // in "9." and the closing $ in "C3$" rely on this.
    for (char ch : pattern) expression += ch == '?' ? std::string("[0-9A-F]") : std::string(1, ch);
    return std::regex_search(hex, std::regex(expression));
}

// A program compiled over a tiny prelude: the top level and every
// function, the way the pipeline does it, without layout or writing.
struct Compiled {
    // Declared before c, which is built on it and so needs it to exist first.
    fakes::FakeHost host;
    Compiler c{host};
    int64_t topLevelEnd = 0;

    explicit Compiled(const std::string& program, bool linux = true) {
        c.linuxTarget = linux;
        // The prelude is declared before the program, so its two functions take the first rows of
        // the table.
        declareSourceText(c, "prelude.mvo",
                          "func strGabung(a string, b string) string\n    return a\n"
                          "func idxGalat(i int, n int)\n    return 0\n");
        declareSourceText(c, "prog.mvo", program);
        registerBuiltinGlobals(c);
        // Code positions count from here, which is why topLevelHex starts at 0x100.
        c.image.startCodeAt(0x100);
        c.currentStatement = 0;
        compileBlock(c, 0);
        // Taken before the functions are compiled, since their code is appended and moves the
        // position on.
        topLevelEnd = c.image.position;
        c.inFunction = true;
        compileNeededFunctions(c);
    }

    std::string topLevelHex() const { return fakes::codeHex(c.image, 0x100, topLevelEnd); }

    // The code of a compiled function, up to the next function or the end.
    std::string functionHex(const std::string& name) {
        // at() throws for a row number outside the table, so a bad lookup fails the test instead
        // of reading other memory.
        const FunctionRow& row = c.tables.functions.at(c.tables.findFunction(name));
        // Table order need not be code order, so the nearest higher position is searched among all
        // rows. With code at 0x140, 0x1A0 and 0x170, the function at 0x140 ends at 0x170.
        int64_t end = c.image.position;
        for (const FunctionRow& other : c.tables.functions)
            if (other.codePosition > row.codePosition && other.codePosition < end) end = other.codePosition;
        return fakes::codeHex(c.image, row.codePosition, end);
    }
};

TEST(StatementCode, AnIntComparisonConditionBecomesACompareAndAnInverseJump) {
    struct Case {
        const char* op;
        const char* jump;  // jcc on the inverse condition
    };
    // The jump skips the body, so it tests the opposite: x < y becomes cmp rax, rcx and jge, taken
    // when x >= y.
    for (Case k : {Case{"<", "0F 8D"}, Case{">", "0F 8E"}, Case{"<=", "0F 8F"}, Case{">=", "0F 8C"},
                   Case{"==", "0F 85"}, Case{"!=", "0F 84"}}) {
        Compiled p(std::string("func f(x int, y int) int\n    if x ") + k.op + " y\n        return 1\n    return 2\n");
        std::string code = p.functionHex("f");
        EXPECT_TRUE(containsPattern(code, std::string("48 39 C8 ") + k.jump + " ?? ?? ?? ??")) << k.op << ": " << code;
        // setcc al and movzx eax, al would mean the comparison was first turned into a 0 or 1
        // value.
        EXPECT_FALSE(containsPattern(code, "0F 9. C0 0F B6 C0")) << k.op << ": " << code;
    }
}

TEST(StatementCode, ConditionsThatDoNotEndInAnIntComparisonTestTheValue) {
    // The push before the test is merged away with the pop.
    Compiled p(
        "func f(x int, y int) int\n    if x < 10 and y > 2\n        return 1\n    return 2\n"
        "func g(a double, b double) int\n    if a < b\n        return 1\n    return 2\n");
    // test rax, rax and je: the condition is computed as a value, and zero skips the body. f ends
    // in an and, and g compares doubles, so neither can use the fused compare.
    EXPECT_TRUE(containsPattern(p.functionHex("f"), "48 85 C0 0F 84 ?? ?? ?? ??")) << p.functionHex("f");
    EXPECT_TRUE(containsPattern(p.functionHex("g"), "48 85 C0 0F 84 ?? ?? ?? ??")) << p.functionHex("g");
}

TEST(StatementCode, FunctionFramesAreMultiplesOfSixteenAndReturnsLeaveThroughTheEpilogue) {
    Compiled p(
        "func one(a int) int\n    be b = a\n    return b\n"
        "func tried() int\n    try\n        return 1\n    catch\n        return 2\n    return 3\n");
    std::string one = p.functionHex("one");
    // Eleven bytes in hex with spaces make 32 characters: push rbp; mov rbp, rsp; sub rsp, size.
    // The single 8-byte local is rounded up to 16.
    EXPECT_EQ(one.substr(0, 32), "55 48 89 E5 48 81 EC 10 00 00 00");  // one local: 16 bytes
    // mov rsp, rbp; pop rbp; ret. The $ pins the epilogue to the very end of the function.
    EXPECT_TRUE(containsPattern(one, "48 89 EC 5D C3$"));
    std::string tried = p.functionHex("tried");
    // Four slots of 8 bytes are 32, or 0x20, which is already a multiple of sixteen.
    EXPECT_EQ(tried.substr(0, 32), "55 48 89 E5 48 81 EC 20 00 00 00");  // the four-slot try record
}

TEST(StatementCode, AReturnOfAPlainValueStoresNoLineWhileAnIndexDoes) {
    Compiled p(
        "func plain(a int) int\n    return a + 1\n"
        "func indexed(xs list int) int\n    return xs[0]\n");
    EXPECT_FALSE(containsPattern(p.functionHex("plain"), "B8 02 00 00 00 48 89 05"));
    EXPECT_TRUE(containsPattern(p.functionHex("indexed"), "B8 04 00 00 00 48 89 05"));
}

TEST(StatementCode, ATryLinksItsFrameRecordAndUnlinksItOnEveryExit) {
    // The record holds the previous head at offset 0, rsp at 8, rbp at 16 and the catch address at
    // 24. A return that left it linked would leave the head pointing into a frame that no longer
    // exists.
    Compiled p("func f() int\n    try\n        return 1\n    catch e\n        print e\n    return 0\n");
    std::string code = p.functionHex("f");
    // lea rcx, [rbp-32]; mov rax, [head]; previous, rsp, rbp, catch address; head := rcx
    EXPECT_TRUE(containsPattern(code,
                                "48 8D 8D E0 FF FF FF 48 8B 05 ?? ?? ?? ?? 48 89 01 48 89 61 08 48 89 69 10 "
                                "48 8D 05 ?? ?? ?? ?? 48 89 41 18 48 89 0D"));
    // the return inside the body restores the head from the record before leaving
    EXPECT_TRUE(containsPattern(code, "48 8B 8D E0 FF FF FF 48 89 0D ?? ?? ?? ?? 48 89 EC 5D C3"));
}

TEST(StatementCode, ASelfTailCallStoresTheParametersAndJumpsBackWithTheFrameSize) {
    // Both new values must exist before either parameter is overwritten. For down(3, 0), 2 is
    // pushed and 1 is computed in rax; then 1 goes to acc at rbp+16, and the popped 2 goes to n at
    // rbp+24.
    Compiled p(
        "func down(n int, acc int) int\n    be t = 0\n    if n == 0\n        return acc\n"
        "    return down(n - 1, acc + 1)\n");
    std::string code = p.functionHex("down");
    // last argument into rbp+16 first (its push merged away); rsp reset to the 16-byte frame; jmp back
    EXPECT_TRUE(containsPattern(code,
                                "48 89 85 10 00 00 00 58 48 89 85 18 00 00 00 48 89 EC 48 81 EC 10 00 00 00 "
                                "E9 ?? ?? ?? ??"))
        << code;
    // The program contains no other call, so the list has to be empty.
    EXPECT_EQ(p.c.image.callFixups.size(), 0u);  // no call of itself remains
}

TEST(StatementCode, ATailCallIsNotUsedInsideATryOrWithACallAmongItsArguments) {
    // Jumping back to the start from inside the try in a would skip unlinking its record. In b the
    // argument is itself a call.
    Compiled p(
        "func a(n int) int\n    try\n        return a(n - 1)\n    catch\n        return 0\n    return 0\n"
        "func b(n int) int\n    return b(abs(n))\n"
        "func abs(n int) int\n    return n\n");
    // mov rsp, rbp followed directly by sub rsp marks the jump back; a normal epilogue has pop rbp
    // after the mov.
    EXPECT_FALSE(containsPattern(p.functionHex("a"), "48 89 EC 48 81 EC"));
    EXPECT_FALSE(containsPattern(p.functionHex("b"), "48 89 EC 48 81 EC"));
}

TEST(StatementCode, TheCallbackTrampolinePushesTheRegisterArgumentsOfTheTarget) {
    struct Case {
        bool linux;
        const char* pushes;
    };
    // The first two integer arguments arrive in rdi and rsi on Linux, and in rcx and rdx on
    // Windows. They are pushed first to last, leaving the last one lowest, where the functions
    // expect it.
    for (Case k : {Case{true, "57 56"}, Case{false, "51 52"}}) {
        Compiled p("func g(a int, b int) int\n    return a\nbe p = _callback(\"g\")\n", k.linux);
        // The trampoline lies inside the top-level code, so the jump must pass over its 21 bytes
        // (0x15). The lea that follows is 7 bytes long, so the start lies 28 bytes behind its end:
        // E4 FF FF FF is -28. The add of 16 drops the two pushed arguments.
        std::string top = p.topLevelHex();
        // jmp over; push rbx; mov rbx, [handle]; pushes; call g; add rsp, 16; pop rbx; ret; lea rax, [rip+t]
        EXPECT_TRUE(containsPattern(top, std::string("E9 15 00 00 00 53 48 8B 1D ?? ?? ?? ?? ") + k.pushes +
                                             " E8 ?? ?? ?? ?? 48 83 C4 10 5B C3 48 8D 05 E4 FF FF FF"))
            << top;
    }
}

TEST(TextExpansion, DefaultParametersBecomeMarkedShorterVariants) {
    fakes::FakeHost host;
    Compiler c{host};
    std::vector<std::string> generated;
    // The result is the declaration without its defaults, while the variants go to generated. The
    // number after _a is how many arguments the variant takes; the rest are filled in, so f_a1(a)
    // calls f(a, 2, 3). The 7 passed in comes back as the mark #@@7.
    EXPECT_EQ(expandDefaultParameters(c, "func f(a int, b int = 2, c int = 3) int", 7, generated),
              "func f(a int, b int, c int) int");
    std::vector<std::string> expected{"func f_a1(a int) int  #@@7", "    return f(a, 2, 3)  #@@7",
                                      "func f_a2(a int, b int) int  #@@7", "    return f(a, b, 3)  #@@7"};
    EXPECT_EQ(generated, expected);
    // Emptied so that index 1 below is the body line of the variant made for s.
    generated.clear();
    // The = inside the quotes belongs to the default value and does not split it.
    EXPECT_EQ(expandDefaultParameters(c, "func s(t string = \"a=b\")", 1, generated), "func s(t string)");
    EXPECT_EQ(generated.at(1), "    return s(\"a=b\")  #@@1");
    EXPECT_EQ(expandDefaultParameters(c, "func h(a int)", 1, generated), "func h(a int)");
}

TEST(TextExpansion, InitLinesBecomeAMethodAndAConstructor) {
    fakes::FakeHost host;
    Compiler c{host};
    // The constructors follow the whole source, so the lines above keep their numbers. The
    // generated constructor allocates, passes the new object to init as its first argument, and
    // returns it. An init without parameters gets one as well, and the missing final line end is
    // added.
    std::string text = expandSourceText(c,
                                        "type Box\n    w int\n    init w int, h int\n        print w\n"
                                        "type Empty\n    a int\n    init\nprint 1");
    EXPECT_EQ(text,
              "type Box\n    w int\n    func init(w int, h int)\n        print w\n"
              "type Empty\n    a int\n    func init()\nprint 1\n"
              "ex func Box__new(w int, h int) Box\n    be own = Box__alloc()\n    Box__init(own, w, h)\n    return own\n"
              "ex func Empty__new() Empty\n    be own = Empty__alloc()\n    Empty__init(own)\n    return own\n");
}

TEST(TextExpansion, InitDefaultsGiveTheConstructorVariants) {
    fakes::FakeHost host;
    Compiler c{host};
    // The defaults give variants of the constructor alone; the init method just loses its default
    // value. The mark 3 is the line of init in this text.
    std::string text = expandSourceText(c, "type Box\n    w int\n    init w int = 4\n        print w\n");
    EXPECT_EQ(text,
              "type Box\n    w int\n    func init(w int)\n        print w\n"
              "ex func Box__new_a0() Box  #@@3\n    return Box__new(4)  #@@3\n"
              "ex func Box__new(w int) Box\n    be own = Box__alloc()\n    Box__init(own, w)\n    return own\n");
}

TEST(TextExpansion, AMethodWithDefaultsKeepsItsMethodFormAndGetsTypeVariants) {
    fakes::FakeHost host;
    Compiler c{host};
    // own counts as an argument, so a call that leaves out k uses the variant _a1 and not _a0. The
    // method stays in the type, and the variant becomes an exported function after the source.
    std::string text = expandSourceText(c, "type Box\n    w int\n    func grow(k int = 2) int\n        return k\n");
    EXPECT_EQ(text,
              "type Box\n    w int\n    func grow(k int) int\n        return k\n"
              "ex func Box__grow_a1(own Box) int  #@@3\n    return Box__grow(own, 2)  #@@3\n");
}

TEST(TextExpansion, AParameterWithoutDefaultAfterOneWithIsError121AtTheDeclaration) {
    fakes::FakeHost host;
    Compiler c{host};
    // expandSourceText receives only text, so the file name for the error has to be set here.
    c.diag.file = "prog.mvo";
    try {
        expandSourceText(c, "print 1\nfunc g(a = 1, b int)\n    return b\n");
        // Without this the test would pass silently if the bad declaration were accepted.
        FAIL() << "no error";
    } catch (const CompileError& e) {
        EXPECT_EQ(e.line, "error E0121 in prog.mvo:2: parameter b must come before parameters that have default values");
    }
}

}  // namespace
}  // namespace mivo

namespace mivo {
namespace {

// The error line of compiling `program` with library files in the
// compiler's folder and a prelude that defines substr.
std::string callError(const std::string& program, const std::map<std::string, std::string>& libraries) {
    fakes::FakeHost host;
    // The libraries are put on the host but not loaded, so a hint has to come from searching their
    // files.
    for (const auto& [name, text] : libraries) host.files["/mivo/lib/" + name] = text;
    Compiler c{host};
    c.compilerFolder = "/mivo/";
    try {
        declareSourceText(c, "prelude.mvo", "func substr(t string, a int, n int) string\n    return t\n");
        declareSourceText(c, "prog.mvo", program);
        // registerBuiltinGlobals is not run on this path, so the global is added by hand before
        // any code is compiled.
        c.tables.addGlobal("$H", "int", true);
        compileBlock(c, 0);
    } catch (const CompileError& e) {
        return e.line;
    }
    return "no error";
}

TEST(CallDiagnostics, UnknownFunctionsNameTheLibraryThatDeclaresThem) {
    // mvo_rand has CR LF line ends and declares a type, so the search must cope with both to find
    // Dadu.
    std::map<std::string, std::string> libraries{{"mvo_window.mvo", "func winBuka(t string)\n    return 0\n"},
                                                 {"mvo_os.mvo", "func osJalan(c string)\n    return 0\n"},
                                                 {"mvo_rand.mvo", "type Dadu\r\n    n int\r\n"}};
    struct Case {
        const char* program;
        const char* line;
    };
    // Window and random names have messages of their own, and osJalan gets the general suggestion.
    // nowhere is in none of the libraries and gets the plain error. substr is declared, so its
    // error is about the argument count.
    for (Case k : {Case{"winBuka(\"a\")\n", "error E0112 in prog.mvo:1: this command needs the window library, add at "
                                            "the top: lib mvo_window"},
                   Case{"osJalan(\"a\")\n", "error E0351 in prog.mvo:1: osJalan() was not found. Maybe try using "
                                            "lib mvo_os"},
                   Case{"Dadu(1)\n", "error E0065 in prog.mvo:1: Dadu() needs the random library, add at the top: "
                                     "lib mvo_rand"},
                   Case{"nowhere(1)\n", "error E0070 in prog.mvo:1: function nowhere not found"},
                   Case{"substr(\"a\")\n", "error E0057 in prog.mvo:1: substr needs 2 or 3 arguments: substr(text, "
                                           "start, length)"}})
        EXPECT_EQ(callError(k.program, libraries), k.line) << k.program;
}

}  // namespace
}  // namespace mivo

namespace mivo {
namespace {

TEST(CallDiagnostics, ALoadedLibraryGetsNoHintWhenACallMissesItsOverloads) {
    fakes::FakeHost host;
    // The suffix names the parameter type: this pick takes a list of int, so pick(5) finds the
    // name but no fitting form.
    host.files["/mivo/lib/mvo_rand.mvo"] = "func pick__list_int(xs list int) int\n    return 0\n";
    host.files["prog.mvo"] = "lib mvo_rand\nprint pick(5)\n";
    Compiler c{host};
    c.compilerFolder = "/mivo/";
    try {
        declareSourceText(c, "prelude.mvo", "func substr(t string, a int, n int) string\n    return t\n");
        // Runs before the program is declared, so the library is already loaded when the call
        // fails; the error then speaks of the type and does not advise adding lib mvo_rand.
        libraryScan(c, "prog.mvo");
        declareSource(c, "prog.mvo");
        c.tables.addGlobal("$H", "int", true);
        compileBlock(c, 0);
        FAIL() << "no error";
    } catch (const CompileError& e) {
        EXPECT_EQ(e.line, "error E0350 in prog.mvo:2: pick() cannot be used on int");
    }
}

}  // namespace
}  // namespace mivo
