// Compiling a body only to learn its return type leaves the compiler where
// it was: every part of the cursor, the image's emission state and the
// compile-time position.
#include <gtest/gtest.h>

#include "codegen/codegen.h"
#include "fake_host.h"
#include "frontend/declare.h"
#include "pipeline/compiler.h"
#include "pipeline/pipeline.h"
#include "runtime/stubs.h"

namespace mivo {
namespace {

// g touches what a body can: locals, a loop variable, texts, calls, a
// nested inference (h), loops with break and continue, a try and globals
// (the line stores of a user file).
const char* kProgram =
    "func h(n int)\n"
    "    return n + 1\n"
    "func g(x int)\n"
    "    be t = str(x)\n"
    "    for i in range(3)\n"
    "        if i == 1\n"
    "            continue\n"
    "        if i == 2\n"
    "            break\n"
    "    try\n"
    "        be u = h(x) % 7\n"
    "    catch e\n"
    "        print e\n"
    "    return t\n"
    "print 1\n";

// A caller in the middle of its work: inside a loop and a try, with locals,
// a pending tail call frame field, tokens half read and a fold just made.
void enterBusyCaller(Compiler& c) {
    c.fn.locals = {{"a", -8, "int", 3}, {"s", -16, "string", 4}};
    c.fn.localCount = 3;
    c.fn.tryStack = {-24};
    c.fn.returnType = "int";
    c.fn.name = "caller";
    c.fn.bodyStart = 0x120;
    c.fn.frameFixups = {0x130};
    c.inFunction = true;
    c.currentStatement = 1;
    c.tokens.install({"print", "g", "(", "1", ")"});
    c.tokens.next();
    c.tokenMemo.keep("a + 1", {"a", "+", "1"});
    c.inferredReturnType = "double";
    c.freeingCall = {0x140, 0x150};
    c.breakFixups = {0x160};
    c.continueFixups = {0x168};
    c.breakMarks = {0};
    c.continueMarks = {0};
    c.tryDepthMarks = {0};
    c.diag.file = "prog.mvo";
    c.diag.line = 9;

    Image& im = c.image;
    im.startCodeAt(0x200);
    im.markJumpTarget();
    im.emitGlobalRef("48 8B 05", kSlotLine);  // mov rax, [line]
    im.emitHex("50");
    int64_t start = im.position;
    im.emitHex("48 B8 07 00 00 00 00 00 00 00 50");  // mov rax, 7; push rax
    ASSERT_EQ(im.foldRightOperand(start, false), 1);
    im.emitStringRef("k");
    im.emitHex("50");
    im.emitHex("E8");
    im.emitCallFixup(0);
    im.emitHex("50");
}

TEST(Cursor, InferringAReturnTypeRewindsEveryPartOfTheState) {
    fakes::FakeHost host;
    Compiler c{host};
    c.linuxTarget = true;
    declareSourceText(c, "prelude.mvo",
                      "func str(x int) string\n    return \"\"\n"
                      "func strGabung(a string, b string) string\n    return a\n");
    declareSourceText(c, "prog.mvo", kProgram);
    registerBuiltinGlobals(c);
    enterBusyCaller(c);

    const CodegenCursor cursor = c;
    const Image::Mark image = c.image.mark();
    const size_t strings = c.image.strings.size();
    int g = c.tables.findFunction("g");
    try {
        inferReturnType(c, g);
    } catch (const CompileError& e) {
        FAIL() << e.line;
    }

    EXPECT_EQ(c.tables.functions[g].returnType, "string");
    EXPECT_EQ(c.tables.functions[c.tables.findFunction("h")].returnType, "int");
    // The trial did compile: its texts stay in the string list.
    EXPECT_GT(c.image.strings.size(), strings);

    EXPECT_TRUE(c.fn == cursor.fn);
    EXPECT_EQ(c.fn.frameFixups, cursor.fn.frameFixups);
    EXPECT_EQ(c.inFunction, cursor.inFunction);
    EXPECT_EQ(c.currentStatement, cursor.currentStatement);
    EXPECT_TRUE(c.tokens == cursor.tokens);
    EXPECT_TRUE(c.tokenMemo == cursor.tokenMemo);
    EXPECT_EQ(c.inferredReturnType, cursor.inferredReturnType);
    EXPECT_TRUE(c.freeingCall == cursor.freeingCall);
    EXPECT_EQ(c.breakFixups, cursor.breakFixups);
    EXPECT_EQ(c.continueFixups, cursor.continueFixups);
    EXPECT_EQ(c.breakMarks, cursor.breakMarks);
    EXPECT_EQ(c.continueMarks, cursor.continueMarks);
    EXPECT_EQ(c.tryDepthMarks, cursor.tryDepthMarks);
    EXPECT_TRUE(static_cast<const CodegenCursor&>(c) == cursor) << "a part of the cursor not named above";
    EXPECT_EQ(c.diag.file, "prog.mvo");
    EXPECT_EQ(c.diag.line, 9);

    // The image comes back whole, except that the discarded code's jump
    // targets still hold back the peephole.
    Image::Mark now = c.image.mark();
    EXPECT_GT(now.barrier, image.barrier);
    now.barrier = image.barrier;
    EXPECT_TRUE(now == image);
    EXPECT_EQ(c.image.foldedConstant, 7);
}

// The first compile error of a program over a tiny prelude, or "".
std::string firstError(const std::string& program) {
    fakes::FakeHost host;
    Compiler c{host};
    c.linuxTarget = true;
    try {
        declareSourceText(c, "prelude.mvo", "func str(x int) string\n    return \"\"\n");
        declareSourceText(c, "prog.mvo", program);
        registerBuiltinGlobals(c);
        c.image.startCodeAt(0x100);
        compileBlock(c, 0);
        c.inFunction = true;
        compileNeededFunctions(c);
    } catch (const CompileError& e) {
        return e.line;
    }
    return "";
}

TEST(Cursor, AVariableOfAFunctionInferredMidwayIsNotTakenForTheCallersOwn) {
    EXPECT_EQ(firstError("func h()\n"
                         "    be x = 5\n"
                         "    return 1\n"
                         "func g()\n"
                         "    be x = \"s\"\n"
                         "    be y = h()\n"
                         "    for x in range(2)\n"
                         "        print x\n"),
              "error E0343 in prog.mvo:7: x is already used as string on line 5, it cannot hold int");
}

}  // namespace
}  // namespace mivo
