// Foreign blocks turn into wrappers appended after the file's own lines;
// the block's lines become empty so the file keeps its numbering.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "frontend/expand.h"
#include "pipeline/compiler.h"

namespace mivo {
namespace {

std::string expanded(const std::string& text) {
    fakes::FakeHost host;
    Compiler c{host};
    return expandSourceText(c, text);
}

TEST(ForeignBlock, WrappersFollowTheFileAndTheBlockLeavesEmptyLines) {
    EXPECT_EQ(expanded("ffi \"kernel32.dll\" (\n    func Beep(freq int, dur int) int\n)\nprint 1"),
              "\n\n\nprint 1\n"
              "func Beep(freq int, dur int) int\n"
              "    be ff = dllFn(\"kernel32.dll\", \"Beep\")\n"
              "    if ff == 0\n"
              "        _lemparK(10, \"ffi: function Beep is not available in kernel32.dll\")\n"
              "    be rr = callp(ff, freq, dur)\n"
              "    if _linux() == 1\n"
              "        be rr = sx32(rr)\n"
              "    return rr\n");
}

TEST(ForeignBlock, BareTypesAreNumberedAndTextsPassTheirBytes) {
    std::string text = expanded("ffi \"user32.dll\" (\n    func MessageBoxA(int, string, string, int) int\n)\n");
    EXPECT_NE(text.find("func MessageBoxA(p0 int, p1 string, p2 string, p3 int) int\n"), std::string::npos);
    EXPECT_NE(text.find("    be rr = callp(ff, p0, cstr(p1), cstr(p2), p3)\n"), std::string::npos);
}

TEST(ForeignBlock, CNamesAndResultKinds) {
    struct Case {
        const char* line;
        const char* header;
        const char* lookup;
        const char* result;
    } cases[] = {
        {"func Sleep(ms int) as SleepEx", "func Sleep(ms int)\n", "\"SleepEx\")", "    return rr\n"},
        {"func Tick() int64 as GetTickCount64", "func Tick() int\n", "\"GetTickCount64\")", "    return rr\n"},
        {"func Name() string", "func Name() string\n", "\"Name\")", "    return fromC(rr)\n"},
        {"func Ok(p pointer) bool", "func Ok(p int) bool\n", "\"Ok\")", "    return rr % 256 != 0\n"},
    };
    for (const Case& k : cases) {
        std::string text = expanded(std::string("ffi \"x.dll\" (\n    ") + k.line + "\n)\n");
        EXPECT_NE(text.find(k.header), std::string::npos) << k.line;
        EXPECT_NE(text.find(k.lookup), std::string::npos) << k.line;
        EXPECT_NE(text.find(k.result), std::string::npos) << k.line;
        EXPECT_EQ(text.find("sx32"), std::string::npos) << k.line << ": only int results are narrowed";
    }
}

TEST(ForeignBlock, SetsTheForeignUseFlag) {
    fakes::FakeHost host;
    Compiler c{host};
    expandSourceText(c, "print 1\n");
    EXPECT_FALSE(c.usesForeignFunctions);
    expandSourceText(c, "ffi \"libc.so.6\" (\n)\n");
    EXPECT_TRUE(c.usesForeignFunctions);
}

}  // namespace
}  // namespace mivo
