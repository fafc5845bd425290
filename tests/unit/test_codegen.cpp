// Expression code as bytes: operand folding through real expressions, the
// modulo sequences, the comparison tail, decimal literals and text joining.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code_bytes.h"
#include "codegen/codegen.h"
#include "fake_host.h"
#include "frontend/lexer.h"
#include "pipeline/compiler.h"

namespace mivo {
namespace {

using fakes::codeHex;
using fakes::codeMatches;

// Local x (int, rbp-8), local y (int, rbp-16), local d (double, rbp-24) and
// global g (int), with the run-time functions the expressions call.
class ExprTest : public ::testing::Test {
protected:
    fakes::FakeHost host;
    Compiler c{host};

    void SetUp() override {
        // The calls are checked through fixup targets, which are indexes into this function table,
        // so the names only have to be registered; no bodies are needed.
        for (const char* name : {"str", "strGabung", "strGabungLepas", "dblStr", "listBaru", "listTambah", "idxGalat", "mapBaru",
                                 "mapSet", "mapGet", "mapDefault"})
            c.tables.addFunction({name, 0, 0, -1, "", "int"});
        c.fn.locals = {{"x", -8, "int"}, {"y", -16, "int"}, {"d", -24, "double"}};
        c.tables.addGlobal("g", "int", false);
    }

    // Compiles one full expression from position 0 and returns its type.
    std::string compile(const std::string& text) {
        // Installing tokens replaces the previous expression, but the image is not reset: a second
        // compile in the same test appends its code and its fixups. Tests that compare from
        // position 0 again therefore create a fresh Compiler.
        c.tokens.install(tokenize(text, c.diag));
        return compileExpr(c);
    }

    std::string bytesOf(const std::string& text) {
        compile(text);
        return codeHex(c.image);
    }
};

// The displacement is a little-endian 32-bit value, F8 FF FF FF being -8. The whole load takes 7
// bytes, which the positions expected below build on.
const std::string kLoadX = "48 8B 85 F8 FF FF FF";  // mov rax, [rbp-8]
// After loading a text or collection local: test rax, rax; jnz over the
// raise of error 260 (its be has not run).
const std::string kEmptyVariableCheck =
    " 48 85 C0 0F 85 18 00 00 00 B8 04 01 00 00 48 89 05 00 00 00 00 48 8D 05 00 00 00 00 E8 ?? ?? ?? ??";
const std::string kLoadY = "48 8B 85 F0 FF FF FF";

TEST_F(ExprTest, FoldLoadsLiteralRightOperandIntoRcxOverTheLeftPush) {
    EXPECT_EQ(compile("x + 7"), "int");
    EXPECT_EQ(codeHex(c.image), kLoadX + " 48 B9 07 00 00 00 00 00 00 00 48 01 C8 50");
    EXPECT_EQ(c.image.foldedConstant, 7);
    // The load of 7 starts right after the 7 bytes of kLoadX, exactly where the push of the left
    // operand had been.
    EXPECT_EQ(c.image.foldedLoadPosition, 7);
}

TEST_F(ExprTest, FoldOfAVariableLoad) {
    EXPECT_EQ(bytesOf("x - y"), kLoadX + " 48 8B 8D F0 FF FF FF 48 29 C8 50");
    // -1 stands for "no literal was folded": y was folded as a load into rcx (8B 8D instead of 8B
    // 85), but its value is unknown at compile time.
    EXPECT_EQ(c.image.foldedConstant, -1);
}

TEST_F(ExprTest, FoldOfAGlobalLoadMovesItsFixupWithTheLoad) {
    compile("x * g");
    EXPECT_TRUE(codeMatches(c.image, 0, kLoadX + " 48 8B 0D ?? ?? ?? ?? 48 0F AF C1 50"));
    ASSERT_EQ(c.image.globalFixups.size(), 1u);
    // 7 bytes of kLoadX plus the 3 opcode bytes. With the push still in front, the field would sit
    // at 11, so a fixup that stayed behind would patch the wrong four bytes.
    EXPECT_EQ(c.image.globalFixups[0].position, 10);  // the field after 48 8B 0D
}

TEST_F(ExprTest, FoldWithTheLeftValueStillPushedPopsIt) {
    // The left operand ends in push rdx, which the peephole cannot remove.
    compile("x % y * 3");
    std::string code = codeHex(c.image);
    // The remainder of idiv is in rdx, not rax. It stays on the stack while rcx takes the 3, and
    // the pop then brings it into rax for the multiplication.
    const std::string tail = "48 99 48 F7 F9 52 48 B9 03 00 00 00 00 00 00 00 58 48 0F AF C1 50";
    ASSERT_GE(code.size(), tail.size());
    EXPECT_EQ(code.substr(code.size() - tail.size()), tail);
}

TEST_F(ExprTest, RightOperandsLongerThanOneLoadAreNotFolded) {
    EXPECT_EQ(bytesOf("x + y * 1"), kLoadX + " 50 " + kLoadY +
                                        " 48 B9 01 00 00 00 00 00 00 00 48 0F AF C1 48 89 C1 58 48 01 C8 50");
    // The inner y * 1 does fold its literal, but the outer + must not inherit that 1 as its own
    // constant.
    EXPECT_EQ(c.image.foldedConstant, -1);
}

// The ten bytes are cmp rax, rcx (3), setcc al (3), movzx eax, al (3) and push rax (1). The movzx
// clears the rest of the register, so the pushed bool is exactly 0 or 1. The condition codes are
// the signed ones: -1 < 5 has to hold.
TEST_F(ExprTest, ComparisonEndsInTheTenByteTail) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"==", "94"}, {"!=", "95"}, {"<", "9C"}, {">", "9F"}, {"<=", "9E"}, {">=", "9D"},
    };
    for (const auto& [op, cc] : cases) {
        SCOPED_TRACE(op);
        Compiler fresh{host};
        fresh.fn.locals = {{"x", -8, "int"}};
        fresh.tokens.install(tokenize("x " + op + " 5", fresh.diag));
        EXPECT_EQ(compileExpr(fresh), "bool");
        EXPECT_EQ(codeHex(fresh.image),
                  kLoadX + " 48 B9 05 00 00 00 00 00 00 00 48 39 C8 0F " + cc + " C0 0F B6 C0 50");
    }
}

TEST_F(ExprTest, DoubleComparisonUsesUnsignedConditions) {
    // < compares the swapped operands with seta, which an unordered (NaN) result fails.
    EXPECT_EQ(compile("d < x"), "bool");
    // The bits of d go to xmm0 and x is converted into xmm1, then ucomisd xmm1, xmm0 with seta
    // asks whether x > d. NaN sets the carry flag, so comparing in written order with setb would
    // answer true. The conversion also needs x in rcx, hence the pushed left operand.
    EXPECT_EQ(codeHex(c.image), "48 8B 85 E8 FF FF FF 50 " + kLoadX +
                                    " 48 89 C1 58 66 48 0F 6E C0 F2 48 0F 2A C9 66 0F 2E C8 0F 97 C0 0F B6 C0 50");
}

TEST_F(ExprTest, ModuloByTenUsesTheMagicNumber) {
    EXPECT_EQ(compile("x % 10"), "int");
    // r8 keeps x. The magic number is negative as a signed factor, so x is added back to the high
    // half before the shift. For 37 the high half is -8, plus 37 is 29, shifted by 3 is 3, and 37
    // - 30 leaves 7. For -37 the shift gives -4; subtracting the sign (-1) corrects it to -3, and
    // the remainder is -7, signed like the dividend.
    EXPECT_EQ(codeHex(c.image), kLoadX +
                                    " 49 89 C0 48 B9 CD CC CC CC CC CC CC CC"
                                    " 48 F7 E9 4C 01 C2 48 C1 FA 03"
                                    " 4C 89 C0 48 C1 F8 3F 48 29 C2"
                                    " 48 69 D2 0A 00 00 00"
                                    " 4C 89 C0 48 29 D0 50");
}

TEST_F(ExprTest, ModuloByAPowerOfTwoUsesShifts) {
    // The sign mask shifted right by 54 leaves a bias of 1023 for negative x and 0 otherwise, so
    // the division rounds toward zero. For -1: -1 + 1023 = 1022, which the shifts turn into 0, and
    // the result is -1. Without the bias it would be 1023.
    EXPECT_EQ(bytesOf("x % 1024"), kLoadX +
                                       " 48 89 C2 48 C1 FA 3F 48 C1 EA 36"  // shr rdx, 54
                                       " 48 01 C2 48 C1 FA 0A"              // sar rdx, 10
                                       " 48 C1 E2 0A"                       // shl rdx, 10
                                       " 48 29 D0 50");
}

TEST_F(ExprTest, ModuloByConstantKeepsThePopOfAPushedLeftOperand) {
    compile("x % y % 2");
    std::string code = codeHex(c.image);
    // push rdx followed by pop rax is what moves the first remainder into rax; dropping the pair
    // would leave the quotient there. For 2 the bias is a single bit, hence the shift by 63.
    const std::string tail = "48 99 48 F7 F9 52 58 48 89 C2 48 C1 FA 3F 48 C1 EA 3F 48 01 C2 48 C1 FA 01";
    EXPECT_NE(code.find(tail), std::string::npos) << code;
}

TEST_F(ExprTest, ModuloConstantRange) {
    // 2147483647 is the largest divisor that fits the signed 32-bit immediate of imul rdx, rdx,
    // imm32. One more would be sign-extended to a negative factor.
    compile("x % 2147483647");
    EXPECT_TRUE(codeMatches(c.image, 0,
                            kLoadX + " 49 89 C0 48 B9 03 00 00 00 01 00 00 80 48 F7 E9 4C 01 C2 48 C1 FA 1E"
                                     " 4C 89 C0 48 C1 F8 3F 48 29 C2 48 69 D2 FF FF FF 7F 4C 89 C0 48 29 D0 50"));

    // Divisors from 2^31 on, and below 2, take the general division.
    for (const char* text : {"x % 2147483648", "x % 1", "x % 0"}) {
        SCOPED_TRACE(text);
        Compiler fresh{host};
        fresh.fn.locals = {{"x", -8, "int"}};
        fresh.tokens.install(tokenize(text, fresh.diag));
        compileExpr(fresh);
        std::string code = codeHex(fresh.image);
        // test rcx, rcx and jnz: the general path checks for a zero divisor at run time, even when
        // the source has a literal 0.
        EXPECT_NE(code.find("48 85 C9 75"), std::string::npos) << code;
        // 17 characters are the last six bytes: cqo, idiv rcx and push rdx, which delivers the
        // remainder.
        EXPECT_EQ(code.substr(code.size() - 17), "48 99 48 F7 F9 52");
    }
}

TEST(ModMagic, ExactForSmallAndLargestDivisors) {
    const std::vector<std::pair<int64_t, uint64_t>> cases = {
        {3, 0xAAAAAAAAAAAAAAABULL},
        {7, 0x924924924924924AULL},
        {10, 0xCCCCCCCCCCCCCCCDULL},
        {1000000007, 0x89705F3112A28FE5ULL},
        {2147483647, 0x8000000100000003ULL},
    };
    for (const auto& [d, magic] : cases) {
        // k becomes the smallest exponent with 2^k >= d, and the generated shift is k - 1. For 10,
        // k is 4 and the magic number is 2^67 / 10 rounded up; for 3, k is 2 and it is 2^65 / 3
        // rounded up.
        int k = 0;
        while ((int64_t(1) << k) < d) ++k;
        EXPECT_EQ(modMagic(d, k), magic) << d;
    }
}

TEST_F(ExprTest, DecimalLiteralsLoadTheBitsOfTheirNearestDouble) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2.5", "48 B8 00 00 00 00 00 00 04 40 50"},
        {"0.1", "48 B8 9A 99 99 99 99 99 B9 3F 50"},
        {"0.000", "48 B8 00 00 00 00 00 00 00 00 50"},
        {"1.7976931348623157e308", "48 B8 FF FF FF FF FF FF EF 7F 50"},
        // Past the largest double: infinity; below half the smallest: 0.0.
        {"1.7976931348623159e308", "48 B8 00 00 00 00 00 00 F0 7F 50"},
        {"2.4703282292062327e-324", "48 B8 00 00 00 00 00 00 00 00 50"},
        {"2.4703282292062328e-324", "48 B8 01 00 00 00 00 00 00 00 50"},
    };
    // The double travels as a plain 64-bit immediate in rax, lowest byte first: 2.5 is
    // 0x4004000000000000. The last two texts differ in one digit and lie on either side of half
    // the smallest double, so the conversion must not lose digits before it rounds.
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        Compiler fresh{host};
        fresh.tokens.install(tokenize(text, fresh.diag));
        EXPECT_EQ(compileExpr(fresh), "double");
        EXPECT_EQ(codeHex(fresh.image), expected);
    }
}

TEST_F(ExprTest, NegationFlipsTheSignBitOfADoubleAndNegatesAnInt) {
    EXPECT_EQ(compile("-d"), "double");
    // The mask is built as 1 shifted left by 63 and applied with xor. This also turns 0.0 into
    // -0.0, which subtracting from zero would not do.
    EXPECT_EQ(codeHex(c.image), "48 8B 85 E8 FF FF FF B9 01 00 00 00 48 C1 E1 3F 48 31 C8 50");
    Compiler fresh{host};
    fresh.fn.locals = {{"x", -8, "int"}};
    fresh.tokens.install(tokenize("-x * 2", fresh.diag));
    compileExpr(fresh);
    EXPECT_EQ(codeHex(fresh.image), kLoadX + " 48 F7 D8 48 B9 02 00 00 00 00 00 00 00 48 0F AF C1 50");
}

TEST_F(ExprTest, TextJoiningConvertsOnlyTheNonTextSide) {
    // Text first: only the right operand is converted, no swaps; the
    // converted text is freed by the join (bit 2).
    compile("\"n=\" + x");
    EXPECT_TRUE(codeMatches(c.image, 0,
                            "48 8D 05 ?? ?? ?? ?? 50 " + kLoadX +
                                " 50 E8 ?? ?? ?? ?? 48 81 C4 08 00 00 00 50"
                                " 48 C7 C0 02 00 00 00 50 E8 ?? ?? ?? ?? 48 81 C4 18 00 00 00 50"));
    // Fixups are appended in the order of the calls, so index 0 is the conversion and index 1 the
    // join.
    EXPECT_EQ(c.image.callFixups[0].target, c.tables.findFunction("str"));
    EXPECT_EQ(c.image.callFixups[1].target, c.tables.findFunction("strGabungLepas"));

    // Number first: swapped up, converted, swapped back.
    Compiler fresh{host};
    // The copied tables keep the function indexes the same, so the calls in the fresh image can
    // find the registered run-time functions.
    fresh.tables = c.tables;
    fresh.fn.locals = c.fn.locals;
    fresh.tokens.install(tokenize("x + \"!\"", fresh.diag));
    EXPECT_EQ(compileExpr(fresh), "string");
    // pop rcx, push rax, push rcx brings the number above the text, where str expects its
    // argument. The same three bytes after the call restore left before right. The mask is now 1,
    // because the left side is the temporary one.
    EXPECT_TRUE(codeMatches(fresh.image, 0,
                            kLoadX + " 50 48 8D 05 ?? ?? ?? ?? 59 50 51 E8 ?? ?? ?? ?? 48 81 C4 08 00 00 00"
                                     " 59 50 51 48 C7 C0 01 00 00 00 50 E8 ?? ?? ?? ?? 48 81 C4 18 00 00 00 50"));

    // Two texts: neither is the join's own, so the plain join keeps both.
    Compiler plain{host};
    plain.tables = c.tables;
    plain.fn.locals = c.fn.locals;
    plain.tokens.install(tokenize("\"a\" + \"b\"", plain.diag));
    EXPECT_EQ(compileExpr(plain), "string");
    EXPECT_EQ(plain.image.callFixups.back().target, plain.tables.findFunction("strGabung"));
}

TEST_F(ExprTest, SideBySideOperandsJoinAsText) {
    // The expression arrives as an argument, so the token stream starts out empty. The expected
    // bytes are those of an explicit + between a text and x.
    c.tokens.install({});
    EXPECT_EQ(compileExprText(c, "\"n\" x"), "string");
    EXPECT_TRUE(codeMatches(c.image, 0,
                            "48 8D 05 ?? ?? ?? ?? 50 " + kLoadX +
                                " 50 E8 ?? ?? ?? ?? 48 81 C4 08 00 00 00 50"
                                " 48 C7 C0 02 00 00 00 50 E8 ?? ?? ?? ?? 48 81 C4 18 00 00 00 50"));
}

// The decimal comes second, so the item type cannot be taken from the first item alone. Stored
// unconverted, the int 1 would be read back as the tiny double with that bit pattern.
TEST_F(ExprTest, ListLiteralWithADecimalItemIsAListOfDoubles) {
    EXPECT_EQ(compile("[1, 2.5]"), "list double");
    // The int item is converted in place before listTambah.
    EXPECT_NE(codeHex(c.image).find("F2 48 0F 2A 84 24 00 00 00 00 F2 0F 11 84 24 00 00 00 00"), std::string::npos);
}

TEST_F(ExprTest, ListIndexChecksBoundsUnsigned) {
    c.fn.locals.push_back({"xs", -32, "list int"});
    EXPECT_EQ(compile("xs[x]"), "int");
    // A list has its length at offset 0 and its data pointer at 16. An index of -1 is a huge
    // unsigned number, so the single jb rejects negative and too large indexes alike. It skips 16
    // bytes: push rcx (1), push of the length (2), call (5), stack cleanup (7) and push (1).
    EXPECT_TRUE(codeMatches(c.image, 0,
                            "48 8B 85 E0 FF FF FF" + kEmptyVariableCheck + " 50 " + kLoadX +
                                " 48 89 C1 58 48 3B 08 72 10 51 FF 30 E8 ?? ?? ?? ?? 48 81 C4 10 00 00 00 50"
                                " 48 8B 40 10 48 8B 04 C8 50"));
}

TEST_F(ExprTest, EachConverterIsSynthesizedOnceUnderItsPseudoFile) {
    c.fn.locals.push_back({"xs", -32, "list int"});
    compile("\"a\" + xs");
    int converter = c.tables.findFunction("koleksiStr__list_int");
    ASSERT_GE(converter, 0);
    // The second join has the operands the other way round but the same list type, so it must
    // reuse the converter instead of adding a function.
    size_t functionsAfterFirst = c.tables.functions.size();
    compile("xs + \"b\"");
    EXPECT_EQ(c.tables.functions.size(), functionsAfterFirst);
    int calls = 0;
    for (const Fixup& f : c.image.callFixups) calls += f.target == converter;
    EXPECT_EQ(calls, 2);
    const Statement& header = c.tables.statements[c.tables.functions[converter].statement];
    EXPECT_EQ(header.file, "sintesis");
    // The tokens of the expression being compiled survive the synthesis.
    EXPECT_TRUE(c.tokens.atEnd());
}

// Stores: the container and key are pushed before the value.
// The smallest int by -1 jumps over the division to the end of the
// sequence, so the push that ends it is a jump target and must stay when
// the consumer pops.
TEST_F(ExprTest, IdivKeepsItsPushWhenThePopFollows) {
    EXPECT_EQ(compile("idiv(x, y)"), "int");
    c.image.emitHex("58");
    std::string code = codeHex(c.image);
    // jne skips the 6 bytes of neg, push and jmp; jmp skips the 6 bytes of cqo, idiv and the last
    // push, landing on the pop. Each path thus pushes once. Cancelling the final push against the
    // pop would leave the -1 path with a value too many. That path negates because idiv faults on
    // this overflow.
    const std::string tail = "48 83 F9 FF 75 06 48 F7 D8 50 EB 06 48 99 48 F7 F9 50 58";
    ASSERT_GE(code.size(), tail.size());
    EXPECT_EQ(code.substr(code.size() - tail.size()), tail);
}

TEST_F(ExprTest, AnOperandThatIsNoNumberNamesItsOwnOperator) {
    struct Case {
        const char* expression;
        const char* message;
    };
    // In the first two cases another operator is parsed before the types are checked, so the
    // message must use the remembered operator rather than the latest one.
    for (Case k : {Case{"\"a\" - 2 * 3", "operator - needs numbers, but got text"},
                   Case{"true / (1 + 2)", "operator / needs numbers, but got bool"},
                   Case{"2 * 3 + true", "operator + needs numbers, but got bool"}}) {
        try {
            compile(k.expression);
            ADD_FAILURE() << k.expression << " compiled";
        } catch (const CompileError& e) {
            EXPECT_NE(e.line.find(k.message), std::string::npos) << k.expression << ": " << e.line;
        }
    }
}

// Messages show the names functions were written with.
TEST_F(ExprTest, DisplayNamesAreTheNamesAsWritten) {
    // The prefix before "__" is cut only when it names a type. Point is registered here, while
    // koleksiStr is not, so that name is shown whole.
    c.tables.addType({"Point", {"x"}, {"int"}, {""}});
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"g#int,string", "g"}, {"Point__area", "area"}, {"u$chr", "chr"},
        {"u$f#int", "f"},      {"koleksiStr__list_int", "koleksiStr__list_int"},
    };
    for (const auto& k : cases) EXPECT_EQ(displayName(c, k.name), k.shown) << k.name;
}

class StoreTest : public ExprTest {
protected:
    void SetUp() override {
        // The base must run first: it assigns the whole list of locals, which would wipe out the
        // ones appended below.
        ExprTest::SetUp();
        c.tables.addType({"Point", {"x", "y"}, {"int", "double"}, {"", ""}});
        c.fn.locals.push_back({"p", -32, "Point"});
        c.fn.locals.push_back({"m", -40, "map int"});
        c.fn.locals.push_back({"xs", -48, "list int"});
        c.tables.addGlobal("fixed", "list int", true);
    }
};

// test rax, rax; jnz over the raise of error 259 (the empty record).
const std::string kEmptyRecordCheck =
    " 48 85 C0 0F 85 18 00 00 00 B8 03 01 00 00 48 89 05 00 00 00 00 48 8D 05 00 00 00 00 E8 ?? ?? ?? ??";

TEST_F(StoreTest, FieldStorePopsValueThenRecord) {
    storeIndexed(c, "p.x", "5", false);
    // The value lies on top, so it is popped into rdx before the record goes to rax. The record is
    // checked only after the value has been computed, right before the write.
    EXPECT_TRUE(codeMatches(c.image, 0,
                            "48 8B 85 E0 FF FF FF 50 48 B8 05 00 00 00 00 00 00 00 50 5A 58" + kEmptyRecordCheck +
                                " 48 89 90 00 00 00 00"));
}

TEST_F(StoreTest, IntIntoDoubleFieldIsConvertedInPlace) {
    storeIndexed(c, "p.y", "2", false);
    // y is the second field, hence offset 8. The call ends at position 73 and its displacement B7
    // FF FF FF is -73, so the raise target is still position 0 in this fixture.
    EXPECT_EQ(codeHex(c.image), "48 8B 85 E0 FF FF FF 50 48 B8 02 00 00 00 00 00 00 00 50"
                                " F2 48 0F 2A 84 24 00 00 00 00 F2 0F 11 84 24 00 00 00 00"
                                " 5A 58 48 85 C0 0F 85 18 00 00 00 B8 03 01 00 00 48 89 05 00 00 00 00"
                                " 48 8D 05 00 00 00 00 E8 B7 FF FF FF 48 89 90 08 00 00 00");
}

TEST_F(StoreTest, ListStoreChecksBoundsBeforeWriting) {
    storeIndexed(c, "xs[x]", "7", false);
    // The variable check comes before the index is evaluated, the bounds check after the value:
    // rdx takes the value, rcx the index and rax the list, and only then are they compared.
    EXPECT_TRUE(codeMatches(c.image, 0,
                            "48 8B 85 D0 FF FF FF" + kEmptyVariableCheck + " 50 " + kLoadX +
                                " 50 48 B8 07 00 00 00 00 00 00 00 50"
                            " 5A 59 58 48 3B 08 72 10 51 FF 30 E8 ?? ?? ?? ?? 48 81 C4 10 00 00 00 50"
                            " 48 8B 40 10 48 89 14 C8"));
}

TEST_F(StoreTest, CompoundMapStoreMakesTheEntryFirst) {
    storeIndexed(c, "m[\"k\"]", "m[\"k\"] + (1)", true);
    // Map and key are copied for mapDefault while the originals stay for mapSet. Both copies read
    // [rsp+8], because the first push moves the key to that place. The compared range ends at 42
    // bytes of code plus the 33 of the variable check.
    EXPECT_TRUE(codeMatches(c.image, 0,
                            "48 8B 85 D8 FF FF FF" + kEmptyVariableCheck + " 50 48 8D 05 ?? ?? ?? ?? 50"
                            " 48 8B 44 24 08 50 48 8B 44 24 08 50 6A 00"
                            " E8 ?? ?? ?? ?? 48 81 C4 18 00 00 00",
                            42 + 33));
    // mapDefault runs first with 0, so reading the entry on the right side finds one even for a
    // new key; mapSet comes last and stores the sum.
    EXPECT_EQ(c.image.callFixups[0].target, c.tables.findFunction("mapDefault"));
    EXPECT_EQ(c.image.callFixups.back().target, c.tables.findFunction("mapSet"));
    // mapSet's result is discarded: its push and the pop cancel out.
    EXPECT_EQ(codeHex(c.image, c.image.position - 7), "48 81 C4 18 00 00 00");
}

TEST_F(StoreTest, ElementOfLockedGlobalRaisesWhenItRuns) {
    storeIndexed(c, "fixed[0]", "1", false);
    // Compiling succeeds and the raise is emitted ahead of the store. The 8 bytes compared are mov
    // eax, 81 (5) and the opcode of the store to the slot (3); its address field is left out.
    EXPECT_TRUE(codeMatches(c.image, 0, "B8 51 00 00 00 48 89 05", 8));  // mov eax, 81; slot 14 := code
    EXPECT_EQ(c.image.strings.front(), "fixed is locked, its contents cannot be changed");
    // The store itself still follows.
    EXPECT_EQ(codeHex(c.image, c.image.position - 8), "48 8B 40 10 48 89 14 C8");
}

}  // namespace
}  // namespace mivo
