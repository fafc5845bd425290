/*
 * Takes the tables of a declared library through their byte form and back, and checks that damaged
 * bytes are refused. declaredBytes declares a small source in one compiler and encodes the result;
 * the tests decode those bytes, whole or altered, into fresh compilers.
 */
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
        // Stored under the resolved path, because the host is asked for that path and not for the
        // bare name.
        host.files[resolveSourcePath(c, "prelude.mvo")] = kLibrary;
        declareSource(c, "prelude.mvo");
        return encodeDeclaredTables(c);
    }
};

TEST_F(LibraryCacheTest, DecodedTablesAreTheDeclaredOnes) {
    std::string bytes = declaredBytes();
    Compiler restored{host};
    ASSERT_TRUE(decodeDeclaredTables(bytes, restored));
    // Encoding the restored tables again compares everything the form holds at once, without
    // naming the fields here.
    EXPECT_EQ(encodeDeclaredTables(restored), bytes);
    EXPECT_EQ(restored.tables.findFunction("twice"), 0);
    EXPECT_GE(restored.tables.findType("Point"), 0);
    EXPECT_EQ(restored.tables.statementCount, static_cast<int>(restored.tables.statements.size()));
}

TEST_F(LibraryCacheTest, EveryShortenedOrLengthenedFormIsRefused) {
    std::string bytes = declaredBytes();
    // Covers each proper prefix, from no bytes at all to one byte short.
    for (size_t length = 0; length < bytes.size(); ++length) {
        Compiler c{host};
        EXPECT_FALSE(decodeDeclaredTables(std::string_view(bytes).substr(0, length), c)) << "length " << length;
        EXPECT_TRUE(c.tables.statements.empty()) << "a refused form leaves the tables alone";
    }
    Compiler c{host};
    // The decoder has to end exactly at the last byte, so one extra zero is enough for a refusal.
    EXPECT_FALSE(decodeDeclaredTables(bytes + '\0', c));
}

// The number that starts at `at` replaced by one near 2^56.
std::string withHugeNumberAt(const std::string& bytes, size_t at) {
    // Numbers take seven bits per byte, with the high bit set while more bytes follow. The loop
    // stops on the old number's last byte; the eight new bytes carry 56 one bits, which is 2^56 -
    // 1.
    size_t end = at;
    while (static_cast<unsigned char>(bytes[end]) & 0x80) ++end;
    return bytes.substr(0, at) + "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F" + bytes.substr(end + 1);
}

TEST_F(LibraryCacheTest, HugeCountsAreRefusedWithoutAllocating) {
    // Offset 2 holds the text length only while the statement count fits in one byte, that is,
    // stays below 128.
    std::string bytes = declaredBytes();
    // The statement count, and the first text's length (after the kind).
    for (size_t at : {size_t{0}, size_t{2}}) {
        Compiler c{host};
        EXPECT_FALSE(decodeDeclaredTables(withHugeNumberAt(bytes, at), c)) << "at " << at;
    }
}

}  // namespace
}  // namespace mivo
