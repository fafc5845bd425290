/*
 * Checks when the program kept from an earlier compile may be written out again in place of
 * compiling. keep runs a compile through a RecordingHost, which notes what was asked and written,
 * and hands the record to keepProgram; keptProgramWritten then asks writeKeptProgram for the
 * bytes. Sources, output and cache entries share the fake host's one file map, so clearing it also
 * drops the kept program.
 */
#include <gtest/gtest.h>

#include "driver/program_cache.h"
#include "fake_host.h"

namespace mivo {
namespace {

// The fake host with a cache folder of its own.
class CachingHost : public fakes::FakeHost {
public:
    std::string cacheFolder() const override { return "/cache/"; }
    std::optional<std::string> readPrivateFile(const std::string& path) const override { return readFile(path); }
    bool writePrivateFile(const std::string& path, const std::string& data) const override {
        files[path] = data;
        return true;
    }
    // A fixed answer, so the stamp cannot differ between keeping and reusing.
    std::string executableStamp() const override { return "compiler 1"; }
};

const std::string kOutput = "/tmp/mvorun_1";
// Split after \x7F because the E that follows is a hex digit and would join the escape.
const std::string kProgram = "\x7F" "ELF program bytes";
const RunCompile kCompile{"prog.mvo", "/opt/mivo/", false, false, false};

// What a compile of prog.mvo does through the host: asks, then writes.
void compileThrough(const Host& host) {
    host.fileExists("prog.mvo");
    host.readFile("prog.mvo");
    host.environment("MIVO_POISON_FREE");
    host.writeFile(kOutput, reinterpret_cast<const uint8_t*>(kProgram.data()), kProgram.size(), true);
}

class ProgramCacheTest : public ::testing::Test {
protected:
    CachingHost host;

    void SetUp() override { host.files["prog.mvo"] = "print 1\n"; }

    void keep(const std::function<void(const Host&)>& compile) {
        RecordingHost record(host, kOutput);
        compile(record);
        // Gets the plain host, so the cache's own reads and writes stay out of the record.
        keepProgram(host, kCompile, record);
    }
    // Whether a later run writes the kept bytes instead of compiling.
    bool keptProgramWritten() {
        // With the old output gone, bytes found there afterwards can only come from
        // writeKeptProgram.
        host.files.erase(kOutput);
        return writeKeptProgram(host, kCompile, kOutput) && host.files[kOutput] == kProgram;
    }
};

TEST_F(ProgramCacheTest, TheKeptProgramIsUsedWhileEveryAnswerHolds) {
    keep(compileThrough);
    EXPECT_TRUE(keptProgramWritten());
    EXPECT_TRUE(host.lastWriteExclusive);
    host.files["prog.mvo"] = "print 2\n";
    EXPECT_FALSE(keptProgramWritten());
    // Putting the old text back makes the kept program valid again: a miss does not discard it.
    host.files["prog.mvo"] = "print 1\n";
    EXPECT_TRUE(keptProgramWritten());
    RunCompile traced = kCompile;
    // Source and cache still match here, so the refusal comes from the changed option alone.
    traced.trace = true;
    EXPECT_FALSE(writeKeptProgram(host, traced, kOutput));
}

TEST_F(ProgramCacheTest, ACompileThatDidWhatNoReplayRepeatsIsNotKept) {
    const std::vector<std::pair<const char*, std::function<void(const Host&)>>> cases = {
        {"ran a command", [](const Host& h) { h.runShell("true"); }},
        {"deleted a file", [](const Host& h) { h.deleteFile("prog.mvo"); }},
        {"asked for its process id", [](const Host& h) { (void)h.processId(); }},
        {"wrote another file", [](const Host& h) { h.writeFile("/tmp/other", nullptr, 0, false); }},
        {"wrote the output twice", [](const Host& h) { h.writeFile(kOutput, nullptr, 0, true); }},
        {"read a file that changed meanwhile",
         [this](const Host& h) {
             // compileThrough has already read the first text, so the same question now gets a
             // second, different answer.
             host.files["prog.mvo"] = "print 2\n";
             h.readFile("prog.mvo");
         }},
    };
    for (const auto& [name, extra] : cases) {
        host.files.clear();
        host.files["prog.mvo"] = "print 1\n";
        keep([&](const Host& h) {
            compileThrough(h);
            extra(h);
        });
        // Some cases delete or change the source. Without restoring it, the miss could come from
        // the different text and would prove nothing about keeping.
        host.files["prog.mvo"] = "print 1\n";
        EXPECT_FALSE(keptProgramWritten()) << name;
    }
}

}  // namespace
}  // namespace mivo
