#include <gtest/gtest.h>

#include "fake_host.h"
#include "frontend/declare.h"
#include "frontend/library_cache.h"
#include "frontend/sources.h"
#include "pipeline/compiler.h"

namespace mivo {
namespace {

// A small library with every kind of table row the declaration pass makes.
const char* kLibrary =
    "func twice(n) int\n"
    "    return n * 2\n"
    "type Point\n"
    "    x int\n"
    "    y int = 3\n"
    "    func norm() int\n"
    "        return own.x + own.y\n"
    "templateStyle plain (\n"
    "    color red\n"
    ")\n"
    "be counter = 0\n"
    "print twice(4)\n";

class LibraryCacheTest : public ::testing::Test {
protected:
    fakes::FakeHost host;

    std::string declaredBytes() {
        Compiler c{host};
        host.files[resolveSourcePath(c, "prelude.mvo")] = kLibrary;
        declareSource(c, "prelude.mvo");
        return encodeDeclaredTables(c);
    }
};

TEST_F(LibraryCacheTest, DecodedTablesAreTheDeclaredOnes) {
    std::string bytes = declaredBytes();
    Compiler restored{host};
    ASSERT_TRUE(decodeDeclaredTables(bytes, restored));
    EXPECT_EQ(encodeDeclaredTables(restored), bytes);
    EXPECT_EQ(restored.tables.findFunction("twice"), 0);
    EXPECT_GE(restored.tables.findType("Point"), 0);
    EXPECT_EQ(restored.tables.statementCount, static_cast<int>(restored.tables.statements.size()));
}

TEST_F(LibraryCacheTest, EveryShortenedOrLengthenedFormIsRefused) {
    std::string bytes = declaredBytes();
    for (size_t length = 0; length < bytes.size(); ++length) {
        Compiler c{host};
        EXPECT_FALSE(decodeDeclaredTables(std::string_view(bytes).substr(0, length), c)) << "length " << length;
        EXPECT_TRUE(c.tables.statements.empty()) << "a refused form leaves the tables alone";
    }
    Compiler c{host};
    EXPECT_FALSE(decodeDeclaredTables(bytes + '\0', c));
}

TEST_F(LibraryCacheTest, HugeCountsAreRefusedWithoutAllocating) {
    std::string bytes = declaredBytes();
    // The highest byte of the statement count, and of the first text's length.
    for (size_t at : {size_t{7}, size_t{15}}) {
        std::string damaged = bytes;
        damaged[at] = '\x7F';
        Compiler c{host};
        EXPECT_FALSE(decodeDeclaredTables(damaged, c));
    }
}

}  // namespace
}  // namespace mivo
