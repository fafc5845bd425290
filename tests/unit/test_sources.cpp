/*
 * Checks how source names become paths, how libraries and modules are loaded, how a module's
 * private names get a prefix, and how an errlang line picks the message language. The fixture puts
 * source texts into a fake host's file map, runs a scan on a compiler over that host, and reads
 * the loaded lists and declared tables back. The prefixing and errlang tests work on text alone.
 */
#include <gtest/gtest.h>

#include "diag/diagnostics.h"
#include "fake_host.h"
#include "frontend/declare.h"
#include "frontend/sources.h"
#include "pipeline/compiler.h"

namespace mivo {
namespace {

class SourcesTest : public ::testing::Test {
protected:
    fakes::FakeHost host;
    Compiler c{host};

    // Takes the scan as a function pointer, so library and module errors are caught by the same
    // code.
    std::string failure(void (*scan)(Compiler&, const std::string&), const std::string& file) {
        try {
            scan(c, file);
        } catch (const CompileError& e) {
            return e.line;
        }
        return "no error";
    }

    // Names come in table order, so comparing them also checks the order in which sources were
    // declared.
    std::vector<std::string> functionNames() const {
        std::vector<std::string> names;
        for (const FunctionRow& row : c.tables.functions) names.push_back(row.name);
        return names;
    }
};

TEST_F(SourcesTest, ResolvesLibraryNamesInTheCompilerFolder) {
    c.compilerFolder = "/opt/mivo/";
    EXPECT_EQ(resolveSourcePath(c, "prelude.mvo"), "/opt/mivo/prelude.mvo");
    EXPECT_EQ(resolveSourcePath(c, "lib\\mvo_json.mvo"), "/opt/mivo/lib/mvo_json.mvo");
    EXPECT_EQ(resolveSourcePath(c, "sub\\util.mvo"), "sub/util.mvo");
    host.windows = true;
    c.compilerFolder = "C:\\mivo\\";
    EXPECT_EQ(resolveSourcePath(c, "lib\\mvo_json.mvo"), "C:\\mivo\\lib\\mvo_json.mvo");
    EXPECT_EQ(resolveSourcePath(c, "prog.mvo"), "prog.mvo");
}

TEST_F(SourcesTest, LinuxTargetPrefersTheLinuxVariant) {
    // The variant exists from the start but is passed over until linuxTarget is set. mvo_json has
    // no such file and keeps its plain name even then.
    host.files["lib/mvo_os_linux.mvo"] = "";
    EXPECT_EQ(resolveSourcePath(c, "lib\\mvo_os.mvo"), "lib/mvo_os.mvo");
    c.linuxTarget = true;
    EXPECT_EQ(resolveSourcePath(c, "lib\\mvo_os.mvo"), "lib/mvo_os_linux.mvo");
    EXPECT_EQ(resolveSourcePath(c, "lib\\mvo_json.mvo"), "lib/mvo_json.mvo");
}

TEST_F(SourcesTest, LibrariesLoadOnceWhateverTheirSpelling) {
    // mvo_json is named twice here, once indented, and mvo_window once with .h and once by
    // mvo_json itself. Both still load a single time.
    host.files["prog.mvo"] = "lib mvo_json  # data\n    lib mvo_json\nlib mvo_window.h\nprint 1\n";
    host.files["lib/mvo_json.mvo"] = "lib mvo_window\nfunc jParse(s)\n";
    host.files["lib/mvo_window.mvo"] = "func winBuka()\n";
    libraryScan(c, "prog.mvo");
    EXPECT_EQ(c.loadedLibraries, (std::vector<std::string>{"mvo_json.mvo", "mvo_window.mvo"}));
    EXPECT_EQ(functionNames(), (std::vector<std::string>{"jParse", "winBuka"}));
    // The tables keep the backslash form of the name, although the host is asked for
    // lib/mvo_json.mvo.
    EXPECT_EQ(c.tables.statements[0].file, "lib\\mvo_json.mvo");
    // The parameter s is declared without a type and gets int.
    EXPECT_EQ(c.tables.functions[0].paramTypes, "int");
}

TEST_F(SourcesTest, LibrariesLoadTheLibrariesTheyName) {
    host.files["prog.mvo"] = "lib mvo_http\nprint 1\n";
    host.files["lib/mvo_http.mvo"] = "lib mvo_net\nlib mvo_json\nfunc httpGet(url)\n";
    host.files["lib/mvo_net.mvo"] = "lib mvo_json\nfunc tcpConnect(host)\n";
    // Closes a circle back to mvo_http; the scan ends because a library already on the loaded list
    // is skipped.
    host.files["lib/mvo_json.mvo"] = "lib mvo_http\nfunc parseJson(s)\n";
    libraryScan(c, "prog.mvo");
    EXPECT_EQ(c.loadedLibraries, (std::vector<std::string>{"mvo_http.mvo", "mvo_net.mvo", "mvo_json.mvo"}));
    EXPECT_EQ(functionNames(), (std::vector<std::string>{"httpGet", "tcpConnect", "parseJson"}));
}

TEST_F(SourcesTest, MissingLibraryIsError114AtTheLibLine) {
    // The message repeats the name as written, with its .h, and gives the line of the lib
    // statement.
    host.files["prog.mvo"] = "print 1\nlib mvo_nope.h\n";
    EXPECT_EQ(failure(libraryScan, "prog.mvo"),
              "error E0114 in prog.mvo:2: library mvo_nope.h not found (available: mvo_window, mvo_rand, "
              "mvo_crudfile, mvo_keyboard, mvo_console, mvo_sound, mvo_json, mvo_http, mvo_3d, mvo_os, "
              "mvo_db, mvo_net, mvo_big, mvo_thread)");
}

TEST_F(SourcesTest, ModulesAreFoundBesideTheImporterAndLoadedOnce) {
    host.files["app/main.mvo"] =
        "im util\n"
        "im a, b from \"sub/tool\"\n"
        "im util  # again\n"
        "print 1\n";
    host.files["app/util.mvol"] = "func step()\n";
    // helper is looked for beside tool, in app/sub, and not beside main.
    host.files["app/sub/tool.mvo"] = "im helper\nlib mvo_rand\nfunc step()\nex func pick()\n";
    host.files["app/sub/helper.mvo"] = "func step()\n";
    host.files["lib/mvo_rand.mvo"] = "func acak()\n";
    importScan(c, "app/main.mvo");
    // A module's place in this list is its prefix number: util 1, tool 2, helper 3. tool is listed
    // before helper but declared after it, because a module's own imports and libraries go in
    // first; hence mvom3_step stands before mvom2_step below.
    EXPECT_EQ(c.importedModules,
              (std::vector<std::string>{"app/util.mvol", "app/sub\\tool.mvo", "app/sub\\helper.mvo"}));
    // Each module's private step gets its own prefix; exported pick keeps its name.
    EXPECT_EQ(functionNames(),
              (std::vector<std::string>{"mvom1_step", "acak", "mvom3_step", "mvom2_step", "pick"}));
}

TEST_F(SourcesTest, MissingModuleIsError220WithSlashes) {
    host.files["app/main.mvo"] = "\nim \"sub/gone\"\n";
    EXPECT_EQ(failure(importScan, "app/main.mvo"), "error E0220 in app/main.mvo:2: file not found: app/sub/gone.mvo");
}

TEST(ModulePrefixing, PrivateNamesGetThePrefixEverywhereInTheModule) {
    // Only counter, LIMIT and step are private top-level names here. p.x and xs[0] assign to parts
    // and declare nothing, shown is exported, and step2 is a different word. Names after a dot,
    // field names, quoted text, comments and the im line stay untouched. The parameter step is
    // renamed in the signature and the body alike, so the method still works.
    const std::string text =
        "be counter = 0\n"
        "lock LIMIT = 3\n"
        "be p.x = 1\n"
        "be xs[0] = 2\n"
        "ex func shown()\n"
        "    return step(counter)\n"
        "func step(n)\n"
        "    be counter += p.counter  # counter here stays\n"
        "    print \"step counter\" + LIMIT\n"
        "    return step2(n)\n"
        "type Point\n"
        "    counter int\n"
        "    init x int\n"
        "    func move(step int)\n"
        "        be own.counter = step\n"
        "im counter\n";
    const std::string expected =
        "be m1_counter = 0\n"
        "lock m1_LIMIT = 3\n"
        "be p.x = 1\n"
        "be xs[0] = 2\n"
        "ex func shown()\n"
        "    return m1_step(m1_counter)\n"
        "func m1_step(n)\n"
        "    be m1_counter += p.counter  # counter here stays\n"
        "    print \"step counter\" + m1_LIMIT\n"
        "    return step2(n)\n"
        "type Point\n"
        "    counter int\n"
        "    init x int\n"
        "    func move(m1_step int)\n"
        "        be own.counter = m1_step\n"
        "im counter\n";
    EXPECT_EQ(modulePrefixing(text, "m1_"), expected);
    EXPECT_EQ(modulePrefixing("ex func a()\n    print 1\n", "m1_"), "ex func a()\n    print 1\n");
    // init keeps its name both where it is declared and where it is used, while x beside it gets
    // the prefix.
    EXPECT_EQ(modulePrefixing("func init()\nbe x = init\n", "m1_"), "func init()\nbe m1_x = init\n");
}

// The errlang line is found wherever it stands, with CR line ends, a
// comment or tabs, and the last one wins; look-alikes are left alone.
TEST(ErrlangLine, ChoosesTheLanguageOfTheLastErrlangLine) {
    fakes::FakeHost host;
    // The number is the expected setting: 1 for id, 2 for en, 0 when no errlang line is found. In
    // the third text id comes first, but the tabbed en line after it wins.
    const std::pair<std::string, int> cases[] = {
        {"print 1\nerrlang = id\n", 1},
        {"print 1\r\nerrlang=en\r\nprint 2", 2},
        {"errlang id\nprint 1\n\terrlang en # last\n", 2},
        {"print 1\nerrlang = id", 1},
        {"errlangs = id\nprint \"errlang\"\n# errlang id\n", 0},
        {"", 0},
    };
    for (const auto& [text, setting] : cases) {
        // A new object for each text, so a setting from the row before cannot carry over.
        Diagnostics diag;
        scanErrlangText(diag, host, text);
        EXPECT_EQ(diag.languageSetting, setting) << text;
    }
}

}  // namespace
}  // namespace mivo
