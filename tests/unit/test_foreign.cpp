// Foreign blocks turn into wrappers appended after the file's own lines;
// the block's lines become empty so the file keeps its numbering.
#include <gtest/gtest.h>

#include "diag/diagnostics.h"
#include "fake_host.h"
#include "frontend/expand.h"
#include "pipeline/compiler.h"

namespace mivo {
namespace {

// The host and compiler are built anew on each call, so one case cannot see another's flags or
// errors.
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
    // The header shows the language's own types, so int64 and pointer both appear as int and a
    // function without a result has none. The lookup uses the name after "as", while the header
    // keeps the declared one. A bool takes only the low byte of the result: 256 gives false and
    // 257 gives true.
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
    // Both expansions share one compiler: text without a block must leave the flag false, and then
    // even a block that declares no functions sets it.
    expandSourceText(c, "print 1\n");
    EXPECT_FALSE(c.usesForeignFunctions);
    expandSourceText(c, "ffi \"libc.so.6\" (\n)\n");
    EXPECT_TRUE(c.usesForeignFunctions);
}

// The error line of expanding a block on a host with a loader that knows
// kernel32.dll exporting Beep and SleepEx; empty when it expands.
std::string checkedOnLoaderHost(const std::string& block, bool linuxTarget = false) {
    fakes::FakeHost host;
    host.hasLoader = true;
    host.libraries = {{"kernel32.dll", {"Beep", "SleepEx"}}};
    Compiler c{host};
    c.diag.file = "prog.mvo";
    c.linuxTarget = linuxTarget;
    try {
        expandSourceText(c, "print 1\n" + block);
        return "";
    } catch (const CompileError& e) {
        return e.line;
    }
}

TEST(ForeignBlock, LoaderHostChecksLibrariesAndSymbolsOfWindowsPrograms) {
    struct Case {
        const char* block;
        const char* error;
    } cases[] = {
        {"ffi \"kernel32.dll\" (\n    func Beep(f int, d int) int\n    func Sleep(ms int) as SleepEx\n)\n", ""},
        {"ffi \"nope.dll\" (\n    func Beep(f int, d int) int\n)\n",
         "error E0010 in prog.mvo:2: ffi: file nope.dll not found"},
        {"ffi \"kernel32.dll\" (\n\n    func Sleep(ms int) as Snooze\n)\n",
         "error E0020 in prog.mvo:4: ffi: function Snooze is not in kernel32.dll"},
    };
    for (const Case& k : cases) EXPECT_EQ(checkedOnLoaderHost(k.block), k.error) << k.block;
}

TEST(ForeignBlock, LinuxProgramsAndHostsWithoutLoaderAreCheckedOnlyAtRunTime) {
    // This block would fail with E0010 on the loader host for a Windows program, so expanding it
    // without an error shows that the check was skipped.
    const std::string missing = "ffi \"nope.dll\" (\n    func Gone() int\n)\n";
    EXPECT_EQ(checkedOnLoaderHost(missing, /*linuxTarget=*/true), "");
    fakes::FakeHost host;  // no loader, as on Linux
    Compiler c{host};
    EXPECT_NE(expandSourceText(c, missing).find("func Gone() int\n"), std::string::npos);
}

}  // namespace
}  // namespace mivo
