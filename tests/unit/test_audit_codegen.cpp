// Byte-level facts found by reading the generators against their rules:
// the quotient of idiv survives a following pop, and messages show the
// names functions were written with.
#include <gtest/gtest.h>

#include <string>

#include "code_bytes.h"
#include "codegen/codegen.h"
#include "fake_host.h"
#include "frontend/lexer.h"
#include "pipeline/compiler.h"

namespace mivo {
namespace {

using fakes::codeHex;

class AuditTest : public ::testing::Test {
protected:
    fakes::FakeHost host;
    Compiler c{host};

    void SetUp() override { c.fn.locals = {{"x", -8, "int"}, {"y", -16, "int"}}; }

    std::string compile(const std::string& text) {
        c.tokens.install(tokenize(text, c.diag));
        return compileExpr(c);
    }
};

// The smallest int by -1 jumps over the division to the end of the
// sequence, so the push that ends it is a jump target and must stay when
// the consumer pops.
TEST_F(AuditTest, IdivKeepsItsPushWhenThePopFollows) {
    EXPECT_EQ(compile("idiv(x, y)"), "int");
    c.image.emitHex("58");
    std::string code = codeHex(c.image);
    const std::string tail = "48 83 F9 FF 75 06 48 F7 D8 50 EB 06 48 99 48 F7 F9 50 58";
    ASSERT_GE(code.size(), tail.size());
    EXPECT_EQ(code.substr(code.size() - tail.size()), tail);
}

TEST_F(AuditTest, DisplayNamesAreTheNamesAsWritten) {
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

}  // namespace
}  // namespace mivo
