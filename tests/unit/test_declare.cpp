/*
 * Feeds short mivo sources to the declaration pass and compares the table rows it leaves behind
 * with hand-written ones; nothing here generates code. A fixture method stores the text in a fake
 * host, the pass reads it back by name and appends to the tables of one Compiler, and the helpers
 * flatten or look up those rows. That Compiler lives for a whole test, so files declared one after
 * another share names and the order of the calls matters. Failures come back as a CompileError
 * whose finished message line is compared in full. The last tests call text helpers and the name
 * index directly.
 */
#include <gtest/gtest.h>

#include "fake_host.h"
#include "frontend/declare.h"
#include "frontend/sources.h"
#include "pipeline/compiler.h"

namespace mivo {
namespace {

using K = StatementKind;

// A comparable copy of a Statement without its file. The defaults let an expected row name only
// the fields that matter, and any field left out is still checked to be empty, false or zero.
// Designated initializers must follow the declaration order, so moving a field breaks the lists
// below.
struct Record {
    StatementKind kind = StatementKind::Call;
    std::string text{}, name{}, value{}, type{}, params{};
    bool compound = false;
    long long line = 0;
    int indent = 0;
    bool operator==(const Record&) const = default;
};

// GoogleTest prints mismatched rows through this operator, which it finds by argument-dependent
// lookup, so it has to stay in the namespace of Record. The kind appears as its enum number.
std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << "{kind " << static_cast<int>(r.kind) << " | " << r.text << " | " << r.name << " | " << r.value << " | "
              << r.type << " | " << r.params << (r.compound ? " | compound" : "") << " | line " << r.line
              << " indent " << r.indent << "}";
}

// GoogleTest builds a new fixture for each test, so tables start empty every time. The host is
// declared before the compiler because members are constructed in that order and the compiler is
// given the host.
class DeclareTest : public ::testing::Test {
protected:
    fakes::FakeHost host;
    Compiler c{host};

    // The text is stored under the resolved path, where the pass will look for it, while the pass
    // itself gets the plain name, which is the one that error lines and statement rows show.
    void declare(const std::string& file, const std::string& text) {
        host.files[resolveSourcePath(c, file)] = text;
        declareSource(c, file);
    }

    // The finished line a declaration pass over text stops with.
    std::string declareError(const std::string& file, const std::string& text) {
        // Only CompileError is turned into text; another exception type would escape and fail the
        // test. The success value is a phrase rather than an empty string, so it can't be confused
        // with an error that has an empty line.
        try {
            declare(file, text);
        } catch (const CompileError& e) {
            return e.line;
        }
        return "no error";
    }

    // The row is built by position, so the order here must match the fields of Record exactly;
    // several neighbours are strings, and swapping two of them would still compile.
    std::vector<Record> records() const {
        std::vector<Record> out;
        for (const Statement& s : c.tables.statements)
            out.push_back({s.kind, s.text, s.name, s.value, s.type, s.params, s.compound, s.line, s.indent});
        return out;
    }

    // A missing name gives a negative index. EXPECT_GE reports the name but doesn't stop, and at()
    // then throws because the index converts to a huge unsigned value, so no row outside the table
    // is read.
    const FunctionRow& function(const std::string& name) const {
        int index = c.tables.findFunction(name);
        EXPECT_GE(index, 0) << name;
        return c.tables.functions.at(index);
    }
};

// Each of the 31 source lines yields one row, in source order. Nesting isn't judged at this stage:
// an else if without a body and a second catch are recorded like any other line.
TEST_F(DeclareTest, EveryStatementFormGetsItsRecord) {
    declare("prog.mvo",
            "print 1 + 2\n"
            "print\n"
            "be n int\n"
            "be xs list float\n"
            "be m map point\n"
            "be x = 5\n"
            "be y float = 2.5\n"
            "be a[i] = 3\n"
            "be p.x = 1\n"
            "if x > 1\n"
            "    print x\n"
            "else if x < 0\n"
            "else\n"
            "loop x < 10\n"
            "    break\n"
            "    continue\n"
            "for i in range(10)\n"
            "options x\n"
            "    option 1\n"
            "try\n"
            "catch\n"
            "catch err\n"
            "throw \"bad\"\n"
            "delete xs[0]\n"
            "lock LIMIT = 10\n"
            "ask.int(\"n\")\n"
            "ask name\n"
            "tulis(1)\n"
            "func f(a)\n"
            "    return a\n"
            "    return\n");
    // Whether a value is present decides between the two plain forms of be: "be n int" is a
    // Declare, "be y float = 2.5" an Assign that also carries a type. A target with an index or a
    // dot becomes an IndexedAssign. Type names are stored normalized, so float is already double
    // here.
    std::vector<Record> expected = {
        {.kind = K::Print, .text = "1 + 2", .line = 1},
        {.kind = K::Print, .line = 2},
        {.kind = K::Declare, .name = "n", .type = "int", .line = 3},
        {.kind = K::Declare, .name = "xs", .type = "list double", .line = 4},
        {.kind = K::Declare, .name = "m", .type = "map point", .line = 5},
        {.kind = K::Assign, .name = "x", .value = "5", .line = 6},
        {.kind = K::Assign, .name = "y", .value = "2.5", .type = "double", .line = 7},
        {.kind = K::IndexedAssign, .name = "a[i]", .value = "3", .line = 8},
        {.kind = K::IndexedAssign, .name = "p.x", .value = "1", .line = 9},
        {.kind = K::If, .text = "x > 1", .line = 10},
        {.kind = K::Print, .text = "x", .line = 11, .indent = 4},
        {.kind = K::ElseIf, .text = "x < 0", .line = 12},
        {.kind = K::Else, .line = 13},
        {.kind = K::Loop, .text = "x < 10", .line = 14},
        {.kind = K::Break, .line = 15, .indent = 4},
        {.kind = K::Continue, .line = 16, .indent = 4},
        {.kind = K::For, .name = "i", .value = "range(10)", .line = 17},
        {.kind = K::Options, .text = "x", .line = 18},
        {.kind = K::Option, .text = "1", .line = 19, .indent = 4},
        {.kind = K::Try, .line = 20},
        {.kind = K::Catch, .line = 21},
        {.kind = K::Catch, .name = "err", .line = 22},
        {.kind = K::Throw, .text = "\"bad\"", .line = 23},
        {.kind = K::Delete, .text = "xs[0]", .line = 24},
        {.kind = K::Lock, .name = "LIMIT", .value = "10", .line = 25},
        {.kind = K::Call, .text = "ask.int(\"n\")", .line = 26},
        {.kind = K::Call, .text = "ask name", .line = 27},
        {.kind = K::Call, .text = "tulis(1)", .line = 28},
        {.kind = K::Function, .name = "f", .params = "a", .line = 29},
        {.kind = K::Return, .text = "a", .line = 30, .indent = 4},
        {.kind = K::Return, .line = 31, .indent = 4},
    };
    EXPECT_EQ(records(), expected);
    // The counter is kept apart from the container, so the two are checked against each other.
    EXPECT_EQ(c.tables.statementCount, static_cast<int>(expected.size()));
    // Record leaves the file out, which is why it is checked separately.
    for (const Statement& s : c.tables.statements) EXPECT_EQ(s.file, "prog.mvo");
}

TEST_F(DeclareTest, CompoundAssignmentsSpellOutTheOperation) {
    declare("prog.mvo", "be x += 2\nbe a[i] *= 3\nbe p.n -= y + 1\nbe t string %= 4\nbe q /= 2\n");
    std::vector<Record> expected = {
        {.kind = K::Assign, .name = "x", .value = "x + (2)", .line = 1},
        {.kind = K::IndexedAssign, .name = "a[i]", .value = "a[i] * (3)", .compound = true, .line = 2},
        {.kind = K::IndexedAssign, .name = "p.n", .value = "p.n - (y + 1)", .compound = true, .line = 3},
        {.kind = K::Assign, .name = "t", .value = "t string % (4)", .type = "string", .line = 4},
        {.kind = K::Assign, .name = "q", .value = "q / (2)", .line = 5},
    };
    EXPECT_EQ(records(), expected);
}

// A keyword counts only as a whole word: names that begin like one are calls.
TEST_F(DeclareTest, KeywordsAreWholeWords) {
    // "show(5)" begins with sh and "before(3)" with be, yet both are calls. "try f()" is one too,
    // because the try form takes nothing after the word.
    declare("prog.mvo", "print(1)\niffy(2)\nbefore(3)\nreturned(4)\ntry f()\nshow(5)\n");
    std::vector<Record> expected = {
        {.kind = K::Call, .text = "print(1)", .line = 1},   {.kind = K::Call, .text = "iffy(2)", .line = 2},
        {.kind = K::Call, .text = "before(3)", .line = 3},  {.kind = K::Call, .text = "returned(4)", .line = 4},
        {.kind = K::Call, .text = "try f()", .line = 5},    {.kind = K::Call, .text = "show(5)", .line = 6},
    };
    EXPECT_EQ(records(), expected);
    int n = 0;
    // These words need something after them, or, like elsewhere, are no keyword at all, and have
    // no call form to fall back on. The counter gives each its own file, so "if" is expected in
    // bare1.mvo and "else if" in bare2.mvo.
    for (std::string bare : {"if", "else if", "loop", "options", "option", "throw", "be", "sh", "elsewhere"}) {
        std::string file = "bare" + std::to_string(++n) + ".mvo";
        EXPECT_EQ(declareError(file, bare + "\n"), "error E0113 in " + file + ":1: unknown command: " + bare);
    }
}

TEST_F(DeclareTest, BlankLinesCommentsAndMarkersKeepLineNumbers) {
    declare("prog.mvo",
            "# heading\n"
            "\n"
            "print \"a # not a comment\"  # a comment\n"
            "   \n"
            "print 2\t# a tab after text is fine\n"
            "func f_a1(a)  #@@42\n"
            "    return f(a, 2)  #@@42\n");
    std::vector<Record> expected = {
        {.kind = K::Print, .text = "\"a # not a comment\"", .line = 3},
        {.kind = K::Print, .text = "2", .line = 5},
        {.kind = K::Function, .name = "f_a1", .params = "a", .line = 42},
        {.kind = K::Return, .text = "f(a, 2)", .line = 42, .indent = 4},
    };
    EXPECT_EQ(records(), expected);
}

// A bare command is turned into a string literal, so its quotes and backslashes gain an escape:
// a\b is stored as a\\b. A command that already starts with a quote is kept as an expression,
// which lets it join in the variable dir.
TEST_F(DeclareTest, ShellCommandsBecomeShCodeCalls) {
    declare("prog.mvo", "sh echo \"hi\" > a\\b\nsh \"ls \" + dir\n");
    EXPECT_EQ(c.tables.statements[0].kind, StatementKind::Call);
    EXPECT_EQ(c.tables.statements[0].text, "shCode(\"echo \\\"hi\\\" > a\\\\b\")");
    EXPECT_EQ(c.tables.statements[1].text, "shCode(\"ls \" + dir)");
}

TEST_F(DeclareTest, LoaderLinesLeaveNoRecord) {
    declare("prelude.mvo",
            "lib mvo_json\n"
            "errlang = en\n"
            "ffi \"kernel32.dll\" (\n"
            "    func Beep(f int, d int) int\n"
            ")\n"
            "im util\n"
            "ex func shown()\n"
            "print 1\n");
    std::vector<Record> expected = {
        {.kind = K::Function, .name = "shown", .line = 7},
        {.kind = K::Print, .text = "1", .line = 8},
    };
    EXPECT_EQ(records(), expected);
    // A func line between the ffi parentheses describes a foreign function and must not enter the
    // ordinary function table.
    EXPECT_LT(c.tables.findFunction("Beep"), 0);
}

TEST_F(DeclareTest, TemplateBlocksCollectTheirTrimmedLines) {
    declare("prog.mvo",
            "templateStyle dark (\n"
            "    color = black  # night\n"
            "\n"
            "\tsize = 3\n"
            ")\n"
            "windowTemplate Main(\n"
            ")\n"
            "print 1\n");
    // ASSERT rather than EXPECT, because the lines after it index both entries.
    ASSERT_EQ(c.tables.templates.size(), 2u);
    EXPECT_EQ(c.tables.templates[0].kind, "s");
    EXPECT_EQ(c.tables.templates[0].name, "dark");
    EXPECT_EQ(c.tables.templates[0].body, "color = black\nsize = 3");
    EXPECT_EQ(c.tables.templates[1].kind, "t");
    EXPECT_EQ(c.tables.templates[1].name, "Main");
    EXPECT_EQ(c.tables.templates[1].body, "");
    EXPECT_EQ(records(), (std::vector<Record>{{.kind = K::Print, .text = "1", .line = 8}}));
}

// In the prelude a missing parameter or return type means int. In a user file it is stored as "?",
// a type still to be found out. Parameter types are joined with commas, and one type may itself
// contain a space, as in "list double,int".
TEST_F(DeclareTest, UntypedParametersDependOnTheFileKind) {
    declare("prelude.mvo", "func add(a, b)\n    return a + b\nfunc size(xs list float, n) string\n");
    declare("prog.mvo", "func mul(a, b)\n    return a * b\nfunc half(x float) float\nfunc none()\n");
    const FunctionRow& add = function("add");
    EXPECT_EQ(add.paramCount, 2);
    EXPECT_EQ(add.paramTypes, "int,int");
    EXPECT_EQ(add.returnType, "int");
    // This is a position in the statement table, not in the function table. The function half
    // shows the difference: it is function 3 but statement 5, because the two return lines take up
    // rows as well. A code position of -1 means that nothing has been compiled for the function
    // yet.
    EXPECT_EQ(add.statement, 0);
    EXPECT_EQ(add.codePosition, -1);
    EXPECT_EQ(function("size").paramTypes, "list double,int");
    EXPECT_EQ(function("size").returnType, "string");
    EXPECT_EQ(function("mul").paramTypes, "?,?");
    EXPECT_EQ(function("mul").returnType, "?");
    EXPECT_EQ(function("half").paramTypes, "double");
    EXPECT_EQ(function("half").returnType, "double");
    EXPECT_EQ(function("none").paramCount, 0);
    EXPECT_EQ(function("none").paramTypes, "");
    // Only user functions with a declared return type are listed.
    EXPECT_EQ(c.tables.typedFunctions, std::unordered_set<int>{function("half").statement});
}

// The user's version gets a row of its own named u$strLen, so both stay callable, while the
// statement keeps the name written in the source.
TEST_F(DeclareTest, UserFunctionShadowingALibraryOneIsRegisteredWithPrefix) {
    declare("prelude.mvo", "func strLen(s string) int\n");
    declare("prog.mvo", "func strLen(s)\n");
    EXPECT_EQ(c.tables.functions.size(), 2u);
    EXPECT_EQ(c.tables.functions[1].name, "u$strLen");
    EXPECT_EQ(c.tables.statements[1].name, "strLen");
    // One shadowing is allowed, a second user definition is not. The message points at the
    // library's row, prelude.mvo:1, and not at the definition in prog.mvo.
    EXPECT_EQ(declareError("other.mvo", "\n\nfunc strLen(x)\n"),
              "error E0118 in other.mvo:3: function strLen already exists (at prelude.mvo:1)");
}

// Shadowing works in one direction only: when the user function is declared first, a library
// function of the same name is refused.
TEST_F(DeclareTest, LibraryFunctionNamedLikeAUserOneIsAnError) {
    declare("prog.mvo", "\nfunc go()\n");
    EXPECT_EQ(declareError("lib\\mvo_x.mvo", "func go()\n"),
              "error E0118 in lib\\mvo_x.mvo:1: function go already exists (at prog.mvo:2)");
}

// A method becomes an ordinary function named Type__method with own as an added first parameter of
// that type. Its body moves out by one level, so an indent of 8 is recorded as 4. The type and
// field lines leave no rows, and a field may still follow a method, as items does.
TEST_F(DeclareTest, TypesFieldsAndMethods) {
    declare("prog.mvo",
            "type Box\n"
            "    a int\n"
            "    b string = t0\n"
            "    w float = 1.5\n"
            "    func area() int\n"
            "        return own.a\n"
            "    func grow(by int, extra)\n"
            "        be own.a += by\n"
            "    items list float\n"
            "print 1\n");
    int box = c.tables.findType("Box");
    ASSERT_EQ(box, 0);
    const TypeDecl& type = c.tables.types[box];
    EXPECT_EQ(type.fieldNames, (std::vector<std::string>{"a", "b", "w", "items"}));
    EXPECT_EQ(type.fieldTypes, (std::vector<std::string>{"int", "string", "double", "list double"}));
    // Defaults are kept as source text and not evaluated; an empty string means that none was
    // given.
    EXPECT_EQ(type.fieldDefaults, (std::vector<std::string>{"", "t0", "1.5", ""}));
    std::vector<Record> expected = {
        {.kind = K::Function, .name = "Box__area", .params = "own", .line = 5},
        {.kind = K::Return, .text = "own.a", .line = 6, .indent = 4},
        {.kind = K::Function, .name = "Box__grow", .params = "own,by,extra", .line = 7},
        {.kind = K::IndexedAssign, .name = "own.a", .value = "own.a + (by)", .compound = true, .line = 8, .indent = 4},
        {.kind = K::Print, .text = "1", .line = 10},
    };
    EXPECT_EQ(records(), expected);
    EXPECT_EQ(function("Box__area").paramTypes, "Box");
    EXPECT_EQ(function("Box__grow").paramTypes, "Box,int,?");
}

// Here line holds the whole expected message, not a line number.
struct ErrorCase {
    std::string file;
    std::string text;
    std::string line;
};

// Each case pairs a source with the exact message it must stop with. In the case "be += 3" the
// name is empty, so the expected text ends in a space after the colon; an editor that trims string
// contents would break it.
TEST_F(DeclareTest, DeclarationErrorsNameFileAndLine) {
    // Nine parameters, one more than a user function may have.
    const std::string nine = "func f(a, b, c, d, e, f, g, h, i)\n";
    const ErrorCase cases[] = {
        {"prog.mvo", "print 1\n\nx = 5\n", "error E0113 in prog.mvo:3: unknown command: x = 5"},
        {"prog.mvo", "type\n", "error E0113 in prog.mvo:1: unknown command: type"},
        {"prog.mvo", "options x\n    x = 1\n",
         "error E0104 in prog.mvo:2: only option or else is allowed inside options"},
        {"prog.mvo", "options x\n    option 1\n    x = 2\n",
         "error E0104 in prog.mvo:3: only option or else is allowed inside options"},
        {"prog.mvo", "be xs list point\n",
         "error E0234 in prog.mvo:1: unknown item type point, use: int, float, double, bool, string, list, "
         "map, json"},
        {"prog.mvo", "be xs list in\n",
         "error E0234 in prog.mvo:1: unknown item type in, use: int, float, double, bool, string, list, map, "
         "json"},
        {"prog.mvo", "lock LIMIT\n", "error E0096 in prog.mvo:1: lock needs a value: lock LIMIT = value"},
        {"prog.mvo", nine, "error E0119 in prog.mvo:1: a function can have at most 8 parameters"},
        {"prog.mvo", "type Box\ntype Box\n", "error E0262 in prog.mvo:2: type Box already exists"},
        {"prog.mvo", "type Box\n    a int\n    a string\n", "error E0270 in prog.mvo:3: field a already exists"},
        {"prog.mvo", "func Box()\ntype Box\n", "error E0126 in prog.mvo:2: name Box is already used by a function"},
        {"missing.mvo", "", "error E0134 in missing.mvo:0: readFile: file missing.mvo not found or cannot be opened"},
        {"prog.mvo", "print 1\n\tprint 2\n", "Error prog.mvo baris 2: pakai spasi untuk indentasi, bukan tab"},
        {"prog.mvo", "func f()\n    print 1\n  \tprint 2\n",
         "Error prog.mvo baris 3: pakai spasi untuk indentasi, bukan tab"},
        {"prog.mvo", "be = 3\n", "Error prog.mvo baris 1: bentuk yang benar: be nama = ekspresi"},
        {"prog.mvo", "be x\n", "Error prog.mvo baris 1: bentuk yang benar: be nama = ekspresi"},
        {"prog.mvo", "be a b c\n", "Error prog.mvo baris 1: bentuk yang benar: be nama tipe   atau   be nama list tipe"},
        {"prog.mvo", "be 1x = 3\n", "Error prog.mvo baris 1: nama variabel tidak valid: 1x"},
        {"prog.mvo", "be += 3\n", "Error prog.mvo baris 1: nama variabel tidak valid: "},
        {"prog.mvo", "for x\n", "Error prog.mvo baris 1: bentuk yang benar: for nama in range(...) / list / string"},
        {"prog.mvo", "lock my lock = 3\n", "Error prog.mvo baris 1: nama lock tidak valid: my lock"},
        {"prog.mvo", "func f\n", "Error prog.mvo baris 1: bentuk yang benar: func nama(param tipe, ...) tipe"},
        {"prog.mvo", "func f)(\n", "Error prog.mvo baris 1: bentuk yang benar: func nama(param tipe, ...) tipe"},
        {"prog.mvo", "func 2f()\n", "Error prog.mvo baris 1: nama fungsi tidak valid: 2f"},
        {"prog.mvo", "type 9Box\n", "Error prog.mvo baris 1: nama type tidak valid: 9Box"},
        {"prog.mvo", "type Box\n    a\n", "Error prog.mvo baris 2: field harus berbentuk: nama tipe"},
        {"prog.mvo", "type Box\n    func area\n", "Error prog.mvo baris 2: metode harus berbentuk: func nama(parameter) tipe"},
    };
    for (const ErrorCase& e : cases) {
        // Every case needs its own host and compiler. Many reuse the names prog.mvo, f and Box,
        // and rows left by an earlier case would cause duplicate errors in a later one.
        fakes::FakeHost freshHost;
        Compiler fresh(freshHost);
        if (e.file != "missing.mvo") freshHost.files[e.file] = e.text;
        std::string got = "no error";
        try {
            declareSource(fresh, e.file);
        } catch (const CompileError& error) {
            got = error.line;
        }
        EXPECT_EQ(got, e.line) << "source: " << e.text;
    }
}

// The limit holds for user files: f is exactly at it with 8, while g passes with 9 because it
// comes from a library path.
TEST_F(DeclareTest, EightParametersAreAllowedAndLibrariesHaveNoLimit) {
    declare("prog.mvo", "func f(a, b, c, d, e, f, g, h)\n");
    declare("lib\\mvo_big.mvo", "func g(a, b, c, d, e, f, g, h, i)\n");
    EXPECT_EQ(function("f").paramCount, 8);
    EXPECT_EQ(function("g").paramCount, 9);
}

// The text is handed over directly, without a file in the host. The function declares a return
// type, yet typedFunctions stays empty, so this pseudo file isn't counted as user code.
TEST_F(DeclareTest, SynthesizedSourceIsDeclaredUnderItsPseudoFile) {
    declareSourceText(c, "sintesis", "func toJ__int(x int) json\n    return jInt(x)\n");
    ASSERT_EQ(c.tables.statements.size(), 2u);
    EXPECT_EQ(c.tables.statements[0].file, "sintesis");
    EXPECT_EQ(function("toJ__int").returnType, "json");
    EXPECT_TRUE(c.tables.typedFunctions.empty());
}

// Carriage returns disappear everywhere, even inside a string literal, so the value of s shrinks
// to "a".
TEST_F(DeclareTest, CarriageReturnsAreRemovedFromFiles) {
    declare("prog.mvo", "print 1\r\nbe s = \"a\r\"\r\n");
    EXPECT_EQ(records(), (std::vector<Record>{{.kind = K::Print, .text = "1", .line = 1}, {.kind = K::Assign, .name = "s", .value = "\"a\"", .line = 2}}));
}

// Stripping a comment keeps the blank before it, which is left for trim. An escaped quote doesn't
// end a string, so the # after it in the third case is still text. Type names are normalized one
// level deep: "list float" changes, "list list float" doesn't.
TEST(TextHelpers, StripTrimSplitNormalize) {
    EXPECT_EQ(stripComment("print 1 # c"), "print 1 ");
    EXPECT_EQ(stripComment("print \"a#b\" # c"), "print \"a#b\" ");
    EXPECT_EQ(stripComment("print \"a\\\"#b\" # c"), "print \"a\\\"#b\" ");
    EXPECT_EQ(stripComment("no comment"), "no comment");
    EXPECT_EQ(trim(" \t\r\n x y \n\t"), "x y");
    EXPECT_EQ(trim(" \t "), "");
    EXPECT_EQ(splitWhite("  a\tb \n c  "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(splitWhite("   ").empty());
    const std::pair<std::string, std::string> types[] = {
        {"float", "double"},           {"array", "list double"}, {"list float", "list double"},
        {"map float", "map double"},   {"list list float", "list list float"},
        {"int", "int"},                {"Box", "Box"},
    };
    for (const auto& [in, out] : types) EXPECT_EQ(normalizeType(in), out) << in;
}

// The index keeps the first row of each name while it grows far past its
// first size, and a copy answers like the original.
TEST(NameIndexTest, FirstRowOfANameWinsThroughGrowth) {
    // Rows 3000 to 4999 add the names f0 to f1999 a second time, so f0 must still answer 0 and not
    // 3000. The name f3000 is never added, because the remainder stops at 2999.
    NameIndex index;
    for (int i = 0; i < 5000; ++i) index.add("f" + std::to_string(i % 3000), i);
    NameIndex copy = index;
    for (const NameIndex* x : {&index, &copy}) {
        EXPECT_EQ(x->find("f0"), 0);
        EXPECT_EQ(x->find("f2999"), 2999);
        EXPECT_EQ(x->find("f3000"), -1);
        EXPECT_EQ(x->find(""), -1);
    }
    // The empty name is an ordinary key: absent until added, then found. An implementation can't
    // use it to mark a free slot.
    NameIndex empty;
    EXPECT_EQ(empty.find("f0"), -1);
    empty.add("", 7);
    EXPECT_EQ(empty.find(""), 7);
}

// A column-0 "ex" with nothing after it exports nothing and leaves no record.
TEST_F(DeclareTest, BareExportMarkerIsABlankLine) {
    EXPECT_EQ(declareError("mod.mvo", "ex \nex # nothing\nprint 1\n"), "no error");
    ASSERT_EQ(c.tables.statements.size(), 1u);
    EXPECT_EQ(c.tables.statements[0].kind, StatementKind::Print);
    EXPECT_EQ(c.tables.statements[0].line, 3);
}

}  // namespace
}  // namespace mivo
