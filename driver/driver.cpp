// The driver's commands: run, check, test, build and the interactive loop.
#include "driver/driver.h"

#include <iostream>

#include "diag/diagnostics.h"
#include "driver/host.h"
#include "driver/repl.h"
#include "pipeline/compiler.h"
#include "pipeline/pipeline.h"

namespace mivo {

namespace {

// Where the compiler lives, found once at start-up.
struct Installation {
    std::string compilerPath;
    std::string compilerFolder;  // empty under the bootstrap interpreter
};

void say(const std::string& line) { std::cout << line << "\n" << std::flush; }

// Prints the missing-file message unless the source exists.
bool sourceExists(const Host& host, const std::string& source) {
    if (host.fileExists(source)) return true;
    say("mivo: file " + source + " not found");
    return false;
}

enum class OutputKind { Named, Temporary };

// Compiles the command's file into output; throws CompileError on the first
// error. A temporary executable is built quietly and created exclusively,
// since its name is predictable.
void compileSource(const Host& host, const Installation& where, const Command& cmd,
                   const std::string& output, OutputKind kind) {
    bool temporary = kind == OutputKind::Temporary;
    // Never freed: the process ends soon after, and giving back thousands of
    // small tables would only delay it.
    Compiler* c = new Compiler(host);
    c->compilerFolder = where.compilerFolder;
    c->options.quiet = temporary;
    c->options.trace = cmd.trace;
    c->options.debug = cmd.debug;
    c->options.exclusiveOutput = temporary;
    scanErrlang(c->diag, host, cmd.file);
    compileFile(*c, cmd.file, output);
}

// A temporary executable name unique to this process.
std::string temporaryExecutable(const Host& host, const std::string& stem) {
    return host.tempFolder() + stem + std::to_string(host.processId()) + host.exeSuffix();
}

int runCommand(const Host& host, const Installation& where, const Command& cmd) {
    if (!sourceExists(host, cmd.file)) return 1;
    std::string exe = temporaryExecutable(host, "mvorun_");
    compileSource(host, where, cmd, exe, OutputKind::Temporary);
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), cmd.words.begin(), cmd.words.end());
    int status = host.runProgram(argv);
    host.deleteFile(exe);
    return status;
}

int checkCommand(const Host& host, const Installation& where, const Command& cmd) {
    if (!sourceExists(host, cmd.file)) return 1;
    std::string exe = temporaryExecutable(host, "mvochk_");
    compileSource(host, where, cmd, exe, OutputKind::Temporary);
    host.deleteFile(exe);
    say("OK: " + cmd.file + " has no errors");
    return 0;
}

int buildCommand(const Host& host, const Installation& where, const Command& cmd) {
    std::string output = outputNameFor(cmd.file, cmd.output, host.exeSuffix());
    if (!sourceExists(host, cmd.file)) return 1;
    compileSource(host, where, cmd, output, OutputKind::Named);
    return 0;
}

Installation findInstallation(const Host& host) {
    Installation where;
    where.compilerPath = host.ownPath();
    if (!isBootstrapPath(where.compilerPath)) where.compilerFolder = folderOf(where.compilerPath);
    return where;
}

}  // namespace

int runDriver(const Host& host, const std::vector<std::string>& words) {
    Installation where = findInstallation(host);
    Command cmd = parseCommand(commandArguments(words, isBootstrapPath(where.compilerPath)));
    switch (cmd.kind) {
        case CommandKind::Run: return runCommand(host, where, cmd);
        case CommandKind::Check: return checkCommand(host, where, cmd);
        case CommandKind::Test: return runTests(host, where.compilerPath, cmd.words);
        case CommandKind::Build: return buildCommand(host, where, cmd);
        case CommandKind::Repl: return replMain(host, where.compilerPath);
    }
    return 0;
}

}  // namespace mivo
