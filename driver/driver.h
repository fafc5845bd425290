// The command-line driver: start-up, the command forms and their actions.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace mivo {

class Host;

// Runs the command named by the split command line (element 0 is the
// program) and returns the process exit status. Compile errors propagate
// as CompileError.
int runDriver(const Host& host, const std::vector<std::string>& words);

// The test command over the given paths ("." when there are none): runs
// each test file through the compiler's run command and prints the results.
int runTests(const Host& host, const std::string& compilerPath, std::vector<std::string> paths);

// --- The pure rules behind the commands (driver_rules.cpp).

enum class CommandKind { Run, Repl, Check, Test, Build };

struct Command {
    CommandKind kind = CommandKind::Repl;
    std::string file;                   // run, check, build
    std::optional<std::string> output;  // build: the explicit output name
    std::vector<std::string> words;     // run: program arguments; test: paths
    bool debug = false;
    bool trace = false;
};

// True when the compiler runs as a source program under the bootstrap
// interpreter.
bool isBootstrapPath(const std::string& compilerPath);
// The path up to and including its last separator; empty without one.
std::string folderOf(const std::string& path);
// The words after the program (and, under the bootstrap interpreter,
// after the compiler's own source file).
std::vector<std::string> commandArguments(const std::vector<std::string>& words, bool bootstrap);
// Matches the argument list against the command forms, in their order.
Command parseCommand(std::vector<std::string> w);

// The output name of a plain build.
std::string outputNameFor(const std::string& source, const std::optional<std::string>& explicitOutput,
                          const std::string& exeSuffix);

bool isTestFileName(const std::string& name);
// The test files among a folder's entries, in ascending byte order, each
// as folder + separator + name.
std::vector<std::string> testFilesInFolder(const std::string& folder,
                                           std::vector<std::string> entries,
                                           const std::string& separator);

// The line of an uncaught run-time error that has no source line, as a
// compiled program prints it: "error E0319: listFiles: folder x not found".
std::string uncaughtErrorLine(int code, const std::string& englishMessage, bool indonesian);

}  // namespace mivo
