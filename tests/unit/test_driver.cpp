// The driver's rules (command forms, output names, test selection), the
// test command and the interactive loop over a scripted fake host.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "driver/driver.h"
#include "driver/host.h"
#include "fake_host.h"
#include "driver/repl.h"

namespace mivo {
namespace {

using fakes::FakeHost;

using Words = std::vector<std::string>;

// A form must match completely, otherwise the words fall through to a build whose source is the
// first word. So "run" alone builds a file called run, and "repl x" builds repl into x. In "run
// --trace" no file follows, so --trace itself is taken as the file and tracing stays off.
TEST(CommandForms, MatchedInOrder) {
    using K = CommandKind;
    // The rows are filled by position. The first list is the input, the second the words expected
    // to be passed on. An absent output differs from an empty one: "build p.mvo x" has none
    // because -o is missing, while the short form "p.mvo out" takes its second word.
    struct Case {
        Words w;
        K kind;
        std::string file;
        std::optional<std::string> output;
        Words words;
        bool debug, trace;
    } cases[] = {
        {{}, K::Repl, "", {}, {}, false, false},
        {{"repl"}, K::Repl, "", {}, {}, false, false},
        {{"repl", "x"}, K::Build, "repl", "x", {}, false, false},
        {{"run"}, K::Build, "run", {}, {}, false, false},
        {{"run", "p.mvo", "a", "b c"}, K::Run, "p.mvo", {}, {"a", "b c"}, false, false},
        {{"debug", "p.mvo", "a"}, K::Run, "p.mvo", {}, {"a"}, true, false},
        {{"debug", "--trace", "p.mvo"}, K::Run, "p.mvo", {}, {}, true, true},
        {{"run", "--trace", "p.mvo", "x"}, K::Run, "p.mvo", {}, {"x"}, false, true},
        {{"run", "--trace"}, K::Run, "--trace", {}, {}, false, false},
        {{"check", "p.mvo"}, K::Check, "p.mvo", {}, {}, false, false},
        {{"check", "--trace", "p.mvo"}, K::Check, "p.mvo", {}, {}, false, true},
        {{"check", "p.mvo", "x"}, K::Build, "check", "p.mvo", {}, false, false},
        {{"test"}, K::Test, "", {}, {}, false, false},
        {{"test", "--trace", "t"}, K::Test, "", {}, {"--trace", "t"}, false, false},
        {{"build", "p.mvo", "-o", "out.exe"}, K::Build, "p.mvo", "out.exe", {}, false, false},
        {{"build", "--trace", "p.mvo", "-o", "o"}, K::Build, "p.mvo", "o", {}, false, true},
        {{"build", "p.mvo", "-o"}, K::Build, "p.mvo", {}, {}, false, false},
        {{"build", "p.mvo", "x"}, K::Build, "p.mvo", {}, {}, false, false},
        {{"build"}, K::Build, "build", {}, {}, false, false},
        {{"p.mvo"}, K::Build, "p.mvo", {}, {}, false, false},
        {{"p.mvo", "out", "extra"}, K::Build, "p.mvo", "out", {}, false, false},
    };
    for (const Case& c : cases) {
        std::string label;
        // Brackets keep word borders visible in a failure message, since a word such as "b c"
        // contains a space.
        for (const std::string& w : c.w) label += "[" + w + "]";
        Command cmd = parseCommand(c.w);
        EXPECT_EQ(cmd.kind, c.kind) << label;
        EXPECT_EQ(cmd.file, c.file) << label;
        EXPECT_EQ(cmd.output, c.output) << label;
        EXPECT_EQ(cmd.words, c.words) << label;
        EXPECT_EQ(cmd.debug, c.debug) << label;
        EXPECT_EQ(cmd.trace, c.trace) << label;
    }
}

// Without the flag only the program name is dropped. With it, the words that start the compiler's
// own source go too: two in the third case, four in the one that names both mvoc files. If nothing
// follows, the result is empty.
TEST(StartUp, ArgumentsAfterTheProgramOrTheBootstrapSource) {
    EXPECT_EQ(commandArguments({"mivo", "run", "x"}, false), (Words{"run", "x"}));
    EXPECT_EQ(commandArguments({"mivo"}, false), Words{});
    EXPECT_EQ(commandArguments({"i", "src", "build", "f"}, true), (Words{"build", "f"}));
    EXPECT_EQ(commandArguments({"i", "-x", "a\\mvoc.mvo", "b\\mvoc.mvol", "run", "p"}, true),
              (Words{"run", "p"}));
    EXPECT_EQ(commandArguments({"i", "mvoc.mvo"}, true), Words{});
}

// The folder keeps its final separator, of either kind, so a file name can be appended directly. A
// bare program name gives an empty folder.
TEST(StartUp, CompilerFolderAndBootstrapFlag) {
    EXPECT_EQ(folderOf("/opt/mivo/mivo"), "/opt/mivo/");
    EXPECT_EQ(folderOf("C:\\m\\mivo.exe"), "C:\\m\\");
    EXPECT_EQ(folderOf("mivo"), "");
    EXPECT_TRUE(isBootstrapPath("C:\\Tools\\MvoLang_C.EXE"));
    EXPECT_FALSE(isBootstrapPath("/opt/mivo/mivo"));
}

TEST(OutputName, FollowsTheSourceAndTheHost) {
    struct Case {
        std::string source;
        std::optional<std::string> output;
        std::string suffix, expected;
    } cases[] = {
        {"prog.mvo", {}, ".exe", "prog.exe"},
        {"prog.mvo", {}, "", "prog"},
        {"prog.mvol", {}, ".exe", "prog.exe"},
        {"prog.mvol", {}, "", "prog"},
        {"prog", {}, "", "prog.out"},
        {"prog", {}, ".exe", "prog.exe"},
        {"prog.txt", {}, "", "prog.txt.out"},
        {"dir/a.b.mvo", {}, "", "dir/a.b"},
        {"prog.mvo", "out.exe", "", "out.exe"},
        {"prog.mvo", "out", ".exe", "out"},
        {"prog.mvo", "prog.mvo", "", "prog.mvo.out"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outputNameFor(c.source, c.output, c.suffix), c.expected) << c.source;
}

// Byte order puts the capital Z before the small letters, and "test_." before "test_a" because a
// dot sorts below letters. An entry ending in a slash is a folder and is left out, as are the
// endings .txt and .mvol.
TEST(TestFiles, SelectedByNameInByteOrder) {
    Words entries = {"util.mvo",  "test_a.mvo", "test_dir/", "b_test.mvo", "test_x.txt",
                     "Z_test.mvo", "a_test.mvol", "test_.mvo"};
    EXPECT_EQ(testFilesInFolder(".", entries, "/"),
              (Words{"./Z_test.mvo", "./b_test.mvo", "./test_.mvo", "./test_a.mvo"}));
    EXPECT_EQ(testFilesInFolder("t", {"util.mvo"}, "\\"), Words{});
}

// The code is padded to four digits, so 319 prints as E0319. In the second language only the fixed
// words change; the folder name stays.
TEST(UncaughtErrorLine, BothLanguages) {
    EXPECT_EQ(uncaughtErrorLine(319, "listFiles: folder x not found", false),
              "error E0319: listFiles: folder x not found");
    EXPECT_EQ(uncaughtErrorLine(319, "listFiles: folder x not found", true),
              "error E0319: listFiles: folder x tidak ditemukan");
}

// Runs the test command and returns what it printed.
std::string testOutput(FakeHost& host, const Words& paths, int& status) {
    // The command prints to the process's standard output, so it has to be captured around the
    // call. The exit status leaves through the reference, which means callers must check it after
    // this function has returned.
    testing::internal::CaptureStdout();
    status = runTests(host, "/opt/mivo/mivo", paths);
    return testing::internal::GetCapturedStdout();
}

// The fake shell fails any command that mentions test_a. Files of a folder run in sorted order,
// then the next argument; a file named directly runs even though extra.mvo fits no test pattern.
// One failure makes the whole status 1.
TEST(TestCommand, RunsEachTestAndSummarizes) {
    FakeHost host;
    host.folders["."] = {"test_a.mvo", "b_test.mvo", "util.mvo", "test_dir/"};
    host.files["extra.mvo"] = "";
    host.shell = [](const std::string& cmd) { return cmd.find("test_a") != std::string::npos ? 1 : 0; };
    int status = 0;
    EXPECT_EQ(testOutput(host, {".", "extra.mvo"}, status),
              "PASS  ./b_test.mvo\nFAIL  ./test_a.mvo\nPASS  extra.mvo\n2 passed, 1 failed\n");
    EXPECT_EQ(status, 1);
    // Each test runs as a separate process of the same compiler, with every word quoted.
    EXPECT_EQ(host.shellCommands[0], "'/opt/mivo/mivo' 'run' './b_test.mvo'");
}

TEST(TestCommand, AllPassingExitsZero) {
    FakeHost host;
    host.folders["."] = {"test_a.mvo"};
    // Starts at 1 so that the final 0 can only come from the call. The empty path list stands for
    // the current folder.
    int status = 1;
    EXPECT_EQ(testOutput(host, {}, status), "PASS  ./test_a.mvo\n1 passed, 0 failed\n");
    EXPECT_EQ(status, 0);
}

// A run that found nothing must not look like success, so it adds a message and returns 1.
TEST(TestCommand, NoTestFilesIsAFailure) {
    FakeHost host;
    host.folders["."] = {"util.mvo"};
    int status = 0;
    EXPECT_EQ(testOutput(host, {}, status),
              "0 passed, 0 failed\nmivo: no test files found (test_*.mvo or *_test.mvo)\n");
    EXPECT_EQ(status, 1);
}

// All paths are looked up before the first test starts. The folder "." is valid and holds a test,
// but the bad second path stops the command with no shell call made.
TEST(TestCommand, MissingFolderStopsBeforeRunningAnything) {
    FakeHost host;
    host.folders["."] = {"test_a.mvo"};
    // With this language value the message comes out in Indonesian.
    host.language = 33 + 1024;
    int status = 0;
    EXPECT_EQ(testOutput(host, {".", "nope"}, status),
              "error E0319: listFiles: folder nope tidak ditemukan\n");
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(host.shellCommands.empty());
}

// The compiler counts lines in the whole generated source, so the remembered lines in front are
// subtracted: 3 with a prefix of 2 becomes 1. A number not above the prefix lies inside an earlier
// definition and is kept, as 2 with 2 shows. Only the first marker is changed.
TEST(ReplLines, AdjustedByThePrefixLines) {
    struct Case {
        std::string text;
        long long prefixLines;
        std::string expected;
    } cases[] = {
        {"error E0021 in <repl>:3: unknown x", 2, "error E0021 in <repl>:1: unknown x"},
        {"error in <repl>:12: boom", 1, "error in <repl>:11: boom"},
        {"error in <repl>:2: in a definition", 2, "error in <repl>:2: in a definition"},
        {"error in <repl>:5: x", 0, "error in <repl>:5: x"},
        {"<repl>: no digits", 1, "<repl>: no digits"},
        {"no marker 5", 1, "no marker 5"},
        {"<repl>:5 then <repl>:7", 1, "<repl>:4 then <repl>:7"},
    };
    for (const Case& c : cases) EXPECT_EQ(adjustReplLine(c.text, c.prefixLines), c.expected) << c.text;
}

// Surrounding blanks and line ends are trimmed and every occurrence of the temporary path is
// replaced. The line number is then adjusted, here from 2 to 1.
TEST(ReplLines, OutputShownWithTheReplName) {
    EXPECT_EQ(cleanReplOutput("\r\n error in /tmp/mivo_repl_7.mvo:2: bad\r\n", "/tmp/mivo_repl_7.mvo", 1),
              "error in <repl>:1: bad");
    EXPECT_EQ(cleanReplOutput("a /tmp/s.mvo b /tmp/s.mvo", "/tmp/s.mvo", 1), "a <repl> b <repl>");
}

// No value means that the command isn't a cd at all, while an empty string is a cd without a
// folder. The /D switch and the quotes are removed.
TEST(ReplCapture, CdCommandsAreRecognized) {
    struct Case {
        std::string command;
        std::optional<std::string> folder;
    } cases[] = {
        {"cd", ""},
        {"  cd /tmp ", "/tmp"},
        {"cd /D \"C:\\x y\"", "C:\\x y"},
        {"cd \"a\"", "a"},
        {"cdx", std::nullopt},
        {"'mivo' build 'a' -o 'b'", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(cdTarget(c.command), c.folder) << c.command;
}

// The REPL over a fake host whose "compiler" accepts sources for which
// `compiles` holds and whose "program" prints `runOutput` of the source.
class Repl : public ::testing::Test {
protected:
    // Both paths must equal the ones the loop picks with this host, because the fake compiler
    // below finds the source and the program by these names.
    const std::string source = "/tmp/mivo_repl_42.mvo";
    const std::string exe = "/tmp/mivo_repl_42";
    FakeHost host;
    std::vector<std::string> builtSources;
    // There is no default, so a test that reaches a build has to set it; calling an empty
    // std::function throws std::bad_function_call.
    std::function<bool(const std::string&)> compiles;
    std::function<std::string(const std::string&)> compileError = [&](const std::string&) {
        return "error E0021 in " + source + ":2: unknown variable x\n";
    };
    std::function<std::string(const std::string&)> runOutput = [](const std::string&) { return ""; };

    void SetUp() override {
        // Stands in for both the compiler and the compiled program, told apart by the word build
        // in the command.
        host.capture = [this](const std::string& cmd) -> std::string {
            if (cmd.find(" build ") != std::string::npos) {
                const std::string& text = host.files[source];
                // Recorded before the verdict, so rejected sources are in the list too and indexes
                // into it count every attempt.
                builtSources.push_back(text);
                if (!compiles(text)) return compileError(text);
                // The "executable" is simply the source text, which lets the later run choose its
                // output from it. A failed build leaves the previous one in place.
                host.files[exe] = text;
                return "Done: " + exe + "\n";
            }
            return runOutput(host.files[exe]);
        };
    }

    // Plays the whole input as one session and returns everything printed, prompts included. The
    // exit status is handed out only when asked for.
    std::string session(const std::string& input, int* status = nullptr) {
        std::istringstream in(input);
        std::ostringstream out;
        int s = replLoop(host, "/opt/mivo/mivo", in, out);
        if (status) *status = s;
        return out.str();
    }
};

std::string prompts(int count) {
    std::string p;
    for (int i = 0; i < count; ++i) p += "> ";
    return p;
}

TEST_F(Repl, ExpressionIsPrintedFirst) {
    // With nothing remembered yet the prefix is empty, but its newline is still there, hence the
    // leading line break.
    compiles = [](const std::string& s) { return s == "\nprint 1 + 2"; };
    runOutput = [](const std::string&) { return "3\r\n"; };
    EXPECT_EQ(session("1 + 2\n:q\n"), "Mivo REPL. :help for help, :quit to exit.\n> 3\n> ");
    EXPECT_EQ(host.shellCommands[0],
              "'/opt/mivo/mivo' build '" + source + "' -o '" + exe + "' 2>&1");
    EXPECT_EQ(host.shellCommands[1], "'" + exe + "' 2>&1");
    // The source was written exclusively, and both temporary files are deleted by the end of the
    // session.
    EXPECT_TRUE(host.lastWriteExclusive);
    EXPECT_EQ(host.deleted, (Words{source, exe}));
}

TEST_F(Repl, OnlySuccessfulDefinitionsAreRemembered) {
    compiles = [](const std::string& s) { return s.find("bad") == std::string::npos; };
    runOutput = [](const std::string& s) { return s.find("x * 2") != std::string::npos ? "10\n" : ""; };
    std::string out = session("be x = 5\nbe y = bad\n:defs\nx * 2\n:reset\n:defs\n:quit\n");
    EXPECT_EQ(out,
              "Mivo REPL. :help for help, :quit to exit.\n"
              "> > error E0021 in <repl>:1: unknown variable x\n"
              "> be x = 5\n"
              "> 10\n"
              "> forgotten\n"
              "> > ");
    // Index 2 because each definition took one build: no print attempt is made for them.
    EXPECT_EQ(builtSources[2], "be x = 5\nprint x * 2");
}

// The dots are the prompts for the return line and for the empty line that closes the block. The
// block is stored as a single definition with its line breaks and indentation kept.
TEST_F(Repl, BlockEntryIsOneMultiLineDefinition) {
    compiles = [](const std::string&) { return true; };
    std::string out = session("func f() int\n    return 1\n\n:defs\n:exit\n");
    EXPECT_EQ(out,
              "Mivo REPL. :help for help, :quit to exit.\n"
              "> . . > func f() int\n    return 1\n> ");
    EXPECT_EQ(builtSources, Words{"\nfunc f() int\n    return 1"});
}

// An entry is tried as a print first and then as a statement. If the second error is E0113, the
// text was no statement at all and the print error is shown, as for zzz; otherwise the statement's
// own error is, as for "say it".
TEST_F(Repl, StatementErrorShownUnlessTheLineIsNoStatement) {
    compiles = [](const std::string&) { return false; };
    compileError = [](const std::string& s) -> std::string {
        if (s.find("print ") != std::string::npos) return "error from the print attempt";
        if (s.find("zzz") != std::string::npos) return "error E0113 in x:1: not a statement";
        return "error from the statement";
    };
    std::string out = session("zzz\nsay it\n:q\n");
    EXPECT_EQ(out,
              "Mivo REPL. :help for help, :quit to exit.\n"
              "> error from the print attempt\n"
              "> error from the statement\n> ");
}

// An entry of blanks counts as empty, so the three spaces are the 21st and the loop stops before
// reading the 1.
TEST_F(Repl, EndsAfterTwentyOneEmptyEntriesOrAtEndOfInput) {
    compiles = [](const std::string&) { return true; };
    std::string twenty(20, '\n');
    std::string out = session(twenty + "   \n" + "1\n");
    EXPECT_EQ(out, "Mivo REPL. :help for help, :quit to exit.\n" + prompts(21));
    EXPECT_TRUE(builtSources.empty());

    out = session(twenty + "1\n");  // an entry resets the count; then input ends
    // Twenty empty entries, the 1 and the end of input each get a prompt, which makes 22. The end
    // of input adds a line break, unlike the other ways out.
    EXPECT_EQ(out, "Mivo REPL. :help for help, :quit to exit.\n" + prompts(21 + 1) + "\n");
    EXPECT_EQ(session(""), "Mivo REPL. :help for help, :quit to exit.\n> \n");
}

TEST_F(Repl, HelpLines) {
    std::string out = session(":help\n:q\n");
    EXPECT_NE(out.find("> " "  type code and press Enter. An expression prints its value: 1 + 2\n"
                       "  blocks (func, type, if, for, loop, try) continue on the next lines; an "
                       "empty line ends them\n"),
              std::string::npos);
    EXPECT_NE(out.find("  each line runs in a fresh process: sh cd and state of earlier statements "
                       "do not carry over\n> "),
              std::string::npos);
}

// Two entries are given but one prompt appears: the failed write ends the session at once with
// status 1 instead of trying the next line.
TEST_F(Repl, UnwritableSourceEndsTheLoop) {
    host.writable = false;
    int status = 0;
    std::string out = session("1 + 2\n1 + 2\n", &status);
    EXPECT_EQ(out, "Mivo REPL. :help for help, :quit to exit.\n> error E0135: writeFile: file " +
                       source + " cannot be written\n");
    EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace mivo
