// Host services: command-line words, shell quoting, the language from LANG
// and the exclusive write of temporary executables.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "driver/host.h"

namespace mivo {
namespace {

namespace fs = std::filesystem;

TEST(SplitCommandLine, WordsQuotesAndEmptyWords) {
    // Quotes only switch blank-splitting off and on and are then dropped, so they can open in the
    // middle of a word: a"b c"d becomes ab cd. An empty pair still makes a word, while runs of
    // blanks make none. A quote left open runs to the end of the text.
    struct Case {
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"prog \"a b\" c", {"prog", "a b", "c"}},
        {"prog \"\"", {"prog", ""}},
        {"  prog   x  ", {"prog", "x"}},
        {"", {}},
        {"   ", {}},
        {"a\"b c\"d e", {"ab cd", "e"}},
        {"prog \"open to the end", {"prog", "open to the end"}},
        {"C:\\dir\\mivo.exe run", {"C:\\dir\\mivo.exe", "run"}},  // no escape character
    };
    for (const Case& c : cases) EXPECT_EQ(splitCommandLine(c.text), c.words) << c.text;
}

TEST(CommandLine, JoinedArgumentsSplitBackUnchanged) {
    // These arguments cover what needs quoting: an empty one, a space and a tab. None contains a
    // quote mark, because splitCommandLine has no escape that could carry one through.
    std::vector<std::string> args = {"prog", "", "a b", "tab\there", "plain"};
    std::string line = joinArgumentsAsCommandLine(args);
    EXPECT_EQ(line, "prog \"\" \"a b\" \"tab\there\" plain");
    EXPECT_EQ(splitCommandLine(line), args);
}

TEST(WindowsCommandLine, BackslashesAndQuotesAsWindowsProgramsSplitThem) {
    // Backslashes are special only in front of a quote. An odd count makes the quote literal, so
    // c\"d gives c"d. An even count is halved and the quote then opens or closes: in a\\"b c" one
    // backslash stays and the blank belongs to the word.
    struct Case {
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"p.exe \"a b\" c\\\"d \"\"", {"p.exe", "a b", "c\"d", ""}},
        {"\"C:\\my dir\\m.exe\" run x", {"C:\\my dir\\m.exe", "run", "x"}},
        {"p a\\\\\"b c\" d", {"p", "a\\b c", "d"}},          // 2n backslashes: n, and quoting
        {"p \"a\"\"b\"", {"p", "a\"b"}},                         // a doubled quote inside quotes
        {"p C:\\dir\\ x\ty", {"p", "C:\\dir\\", "x", "y"}},  // plain backslashes; a tab separates
        {"p \"open to the end", {"p", "open to the end"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitWindowsCommandLine(c.text), c.words) << c.text;
}

TEST(WindowsCommandLine, QuotedWordsSplitBackUnchanged) {
    // The awkward words are those that end in a backslash or have one before a quote. Once such a
    // word is quoted, its last backslashes would escape the closing quote unless they are doubled.
    std::vector<std::string> args = {"p.exe", "", "a\"b", "\"", "a b\\", "\\\"x\\", "C:\\dir\\", "&|<>^%"};
    std::string line = "p.exe";
    // The program name goes in unquoted, so the loop starts at the second word.
    for (size_t i = 1; i < args.size(); ++i) line += " " + windowsQuote(args[i]);
    EXPECT_EQ(windowsQuote("a\"b"), "\"a\\\"b\"");
    EXPECT_EQ(splitWindowsCommandLine(line), args);
}

TEST(CommandLine, OwnProcessArgumentsComeBack) {
    std::vector<std::string> words = splitCommandLine(currentHost().commandLine());
    ASSERT_FALSE(words.empty());
    // This holds only while the test executable has mivo_unit in its path.
    EXPECT_NE(words[0].find("mivo_unit"), std::string::npos);
}

TEST(ShellQuote, LinuxQuotingSurvivesTheShell) {
    // Nothing can be escaped inside single quotes, so the quoting closes them, adds an escaped
    // quote and opens them again.
    EXPECT_EQ(linuxShellQuote("it's"), "'it'\\''s'");
    EXPECT_EQ(linuxShellQuote(""), "''");
    EXPECT_EQ(linuxShellQuote("a b $HOME"), "'a b $HOME'");
    const Host& host = currentHost();
    std::string text = "it's a \"b\" $x `y`";
    // A real shell reads the quoted text here. printf %s adds no newline, so the output must equal
    // the input exactly, with $x and the backticks left unexpanded.
    EXPECT_EQ(host.runShellCapture("printf %s " + host.shellQuote(text)), text);
}

TEST(LastSeparator, EitherSlashCounts) {
    // Positions count from zero and the last slash of either kind wins; -1 means that there is
    // none.
    EXPECT_EQ(lastSeparator("/usr/bin/mivo"), 8);
    EXPECT_EQ(lastSeparator("C:\\m\\mivo.exe"), 4);
    EXPECT_EQ(lastSeparator("a/b\\c"), 3);
    EXPECT_EQ(lastSeparator("mivo"), -1);
}

// Sets LANG for one test and puts the old value back.
class LangSetting {
public:
    explicit LangSetting(const char* value) {
        // The value is copied at once, since the pointer from getenv may not survive the setenv
        // below.
        if (const char* old = std::getenv("LANG")) saved_ = old;
        if (value)
            setenv("LANG", value, 1);
        else
            unsetenv("LANG");
    }
    ~LangSetting() {
        if (saved_)
            setenv("LANG", saved_->c_str(), 1);
        else
            unsetenv("LANG");
    }

private:
    // Empty when LANG was not set at all, which the destructor restores by unsetting it rather
    // than by setting an empty text.
    std::optional<std::string> saved_;
};

TEST(UiLanguage, IndonesianOnlyWhenLangStartsWithId) {
    struct Case {
        const char* lang;
        int language;
    } cases[] = {{"id_ID.UTF-8", 33}, {"id", 33}, {nullptr, 9}, {"en_US.UTF-8", 9}, {"xid", 9}};
    for (const Case& c : cases) {
        // The setting lives for one turn of the loop, so LANG is back to its old value before the
        // next case changes it.
        LangSetting setting(c.lang);
        EXPECT_EQ(currentHost().uiLanguage(), c.language) << (c.lang ? c.lang : "(unset)");
    }
}

TEST(LinuxHost, FixedAnswers) {
    const Host& host = currentHost();
    EXPECT_EQ(host.tempFolder(), "/tmp/");
    EXPECT_EQ(host.exeSuffix(), "");
    EXPECT_EQ(host.pathSeparator(), "/");
    EXPECT_EQ(host.wrapCommand("a 'b'"), "a 'b'");
    EXPECT_EQ(host.processId(), getpid());
    EXPECT_EQ(host.ownPath(), fs::read_symlink("/proc/self/exe").string());
}

TEST(LinuxHost, ShellStatusAndCapture) {
    const Host& host = currentHost();
    // The result is the exit code itself, not the raw wait status, which would be 768 for exit 3.
    EXPECT_EQ(host.runShell("exit 3"), 3);
    EXPECT_EQ(host.runShell("true"), 0);
    EXPECT_EQ(host.runShellCapture("printf 'a\\nb'"), "a\nb");
    // A command that fails without printing gives an empty text; the capture does not report its
    // exit code.
    EXPECT_EQ(host.runShellCapture("exit 4"), "");
}

// Recursion that needs about depth kilobytes of stack.
int deepSum(int depth) {
    // The array is volatile so that the compiler has to keep it, and the kilobyte it costs, in the
    // frames.
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    // Each odd depth adds 1, so the sum is half of an even depth: deepSum(4) counts 3 and 1 and
    // gives 2. The expected 32 * 1024 and 512 + 1 below come from this.
    return depth == 0 ? 0 : (frame[0] & 1) + deepSum(depth - 1);
}

TEST(LinuxHost, LargeStackRunsWorkDeeperThanTheProcessStack) {
    const Host& host = currentHost();
    // 64 MiB of frames: beyond the usual 8 MiB limit of the process's own stack.
    EXPECT_EQ(host.runOnLargeStack([] { return deepSum(64 * 1024); }), 32 * 1024);
    // Called again, and from work already on it, it still gives the result.
    EXPECT_EQ(host.runOnLargeStack([&host] { return host.runOnLargeStack([] { return deepSum(1024); }) + 1; }),
              513);
    // What the work throws comes out where it was called.
    EXPECT_THROW(host.runOnLargeStack([]() -> int { throw std::runtime_error("from the work"); }),
                 std::runtime_error);
}

// A fresh folder of its own for each file test.
class HostFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/mivo_host_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the test goes on.
    static void put(const std::string& p, const std::string& text) { std::ofstream(p) << text; }
    static std::string contents(const std::string& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static bool write(const std::string& p, const std::string& text, bool exclusive) {
        return currentHost().writeFile(p, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                       exclusive);
    }

    std::string dir_;
};

TEST_F(HostFiles, ExclusiveWriteNeverFollowsAPlantedLink) {
    // If the write followed the link, the victim's text would change. The link itself must go and
    // a regular file take its place under the same name.
    put(path("victim"), "keep");
    fs::create_symlink(path("victim"), path("mvorun_1"));
    ASSERT_TRUE(write(path("mvorun_1"), "program", true));
    EXPECT_EQ(contents(path("victim")), "keep");
    EXPECT_FALSE(fs::is_symlink(path("mvorun_1")));
    EXPECT_EQ(contents(path("mvorun_1")), "program");
}

TEST_F(HostFiles, ExclusiveWriteReplacesAStaleFile) {
    // The old text is longer than the new one, so a write without truncation would leave its tail
    // behind. The old file also lacks the execute bit, which makes the check below proof that a
    // new file was created.
    put(path("stale"), "an old and longer text");
    ASSERT_TRUE(write(path("stale"), "new", true));
    EXPECT_EQ(contents(path("stale")), "new");
    struct stat info {};
    ASSERT_EQ(stat(path("stale").c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);  // created afresh as an executable
}

TEST_F(HostFiles, PlainWriteTruncatesAndCreatesExecutables) {
    put(path("out"), "an old and longer text");
    ASSERT_TRUE(write(path("out"), "new", false));
    EXPECT_EQ(contents(path("out")), "new");
    // The execute bit is checked on a file that did not exist before, because out was already
    // created without it. A missing parent folder is not created; the write returns false.
    ASSERT_TRUE(write(path("fresh"), "x", false));
    struct stat info {};
    ASSERT_EQ(stat(path("fresh").c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    EXPECT_FALSE(write(path("missing/out"), "x", false));
}

TEST_F(HostFiles, ExistsReadAndDelete) {
    const Host& host = currentHost();
    put(path("f.mvo"), "print 1\n");
    fs::create_directory(path("sub"));
    EXPECT_TRUE(host.fileExists(path("f.mvo")));
    // A folder does not count as a file: it neither exists for fileExists nor can be read. The
    // second delete returns false because the first has already removed the file.
    EXPECT_FALSE(host.fileExists(path("sub")));
    EXPECT_FALSE(host.fileExists(path("none")));
    EXPECT_EQ(host.readFile(path("f.mvo")), "print 1\n");
    EXPECT_FALSE(host.readFile(path("none")).has_value());
    EXPECT_FALSE(host.readFile(path("sub")).has_value());
    EXPECT_TRUE(host.deleteFile(path("f.mvo")));
    EXPECT_FALSE(host.deleteFile(path("f.mvo")));
}

TEST_F(HostFiles, ListFolderMarksFoldersAndSorts) {
    // The entries are created out of order so that the sorting shows. A missing folder gives no
    // value, which callers can tell apart from an empty list.
    put(path("b.txt"), "");
    put(path("c"), "");
    fs::create_directory(path("a"));
    std::vector<std::string> expected = {"a/", "b.txt", "c"};
    EXPECT_EQ(currentHost().listFolder(dir_), expected);
    EXPECT_FALSE(currentHost().listFolder(path("none")).has_value());
}

}  // namespace
}  // namespace mivo
