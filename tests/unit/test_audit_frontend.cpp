#include <gtest/gtest.h>

#include "fake_host.h"
#include "frontend/declare.h"
#include "frontend/sources.h"
#include "pipeline/compiler.h"

namespace mivo {
namespace {

class AuditFrontendTest : public ::testing::Test {
protected:
    fakes::FakeHost host;
    Compiler c{host};

    // The finished error line of a declaration pass, or "no error".
    std::string declare(const std::string& file, const std::string& text) {
        host.files[resolveSourcePath(c, file)] = text;
        try {
            declareSource(c, file);
        } catch (const CompileError& e) {
            return e.line;
        }
        return "no error";
    }
};

// A column-0 "ex" with nothing after it exports nothing and leaves no record.
TEST_F(AuditFrontendTest, BareExportMarkerIsABlankLine) {
    EXPECT_EQ(declare("mod.mvo", "ex \nex # nothing\nprint 1\n"), "no error");
    ASSERT_EQ(c.tables.statements.size(), 1u);
    EXPECT_EQ(c.tables.statements[0].kind, StatementKind::Print);
    EXPECT_EQ(c.tables.statements[0].line, 3);
}

}  // namespace
}  // namespace mivo
