// The driver's commands: run, check, test, build and the interactive loop.
#include "driver/driver.h"

#include <functional>
#include <iostream>
#include <memory>

#include "diag/diagnostics.h"
#include "driver/help.h"
#include "driver/host.h"
#include "driver/lsp.h"
#include "driver/program_cache.h"
#include "driver/repl.h"
#include "frontend/sources.h"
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

bool speaksIndonesian(const Host& host) { return host.uiLanguage() % 1024 == 33; }

// Prints the missing-file message unless the source exists, and refuses a
// file that is not text (a built program given in place of its source).
bool sourceExists(const Host& host, const std::string& source) {
    if (!host.fileExists(source)) {
        say("mivo: file " + source + " not found");
        return false;
    }
    std::optional<std::string> bytes = host.readFile(source);
    if (bytes && looksBinary(*bytes)) {
        say(notTextLine(source, speaksIndonesian(host)));
        return false;
    }
    return true;
}

enum class OutputKind { Named, Temporary };

// Compiles the command's file into output; throws CompileError on the first
// error. A temporary executable is built quietly and created exclusively,
// since its name is predictable.
void compileSource(const Host& host, const Installation& where, const Command& cmd,
                   const std::string& output, OutputKind kind) {
    host.prepareHeapForCompile();
    bool temporary = kind == OutputKind::Temporary;
    // Never freed: the process ends soon after, and giving back thousands of
    // small tables would only delay it.
    Compiler* c = new Compiler(host);
    c->compilerFolder = where.compilerFolder;
    c->options.quiet = temporary;
    c->options.trace = cmd.trace;
    c->options.debug = cmd.debug;
    c->options.exclusiveOutput = temporary;
    c->options.poisonFreedBlocks = host.environment("MIVO_POISON_FREE") == "1";
    // The source is read once: the compile takes the text this scan read.
    scanErrlangText(c->diag, host, readSourceText(*c, cmd.file));
    try {
        compileFile(*c, cmd.file, output);
    } catch (CompileError& e) {
        // A compiler copied away from its library fails on the first file it reads.
        if (!host.fileExists(where.compilerFolder + "prelude.mvo"))
            e.line += "\n" + libraryMissingLine(where.compilerFolder, speaksIndonesian(host));
        throw;
    }
}

// A temporary executable name unique to this process.
std::string temporaryExecutable(const Host& host, const std::string& stem) {
    return host.tempFolder() + stem + std::to_string(host.processId()) + host.exeSuffix();
}

// A program run before and unchanged, with everything its compile read, is
// written as it was kept; any other is compiled, and the returned work
// keeps it for the next run.
std::function<void()> buildForRun(const Host& host, const Installation& where, const Command& cmd,
                                  const std::string& exe) {
    RunCompile compile{cmd.file, where.compilerFolder, host.exeSuffix() == ".exe", cmd.trace, cmd.debug};
    if (writeKeptProgram(host, compile, exe)) return {};
    auto record = std::make_shared<RecordingHost>(host, exe);
    compileSource(*record, where, cmd, exe, OutputKind::Temporary);
    return [&host, compile, record] { keepProgram(host, compile, *record); };
}

int runCommand(const Host& host, const Installation& where, const Command& cmd) {
    if (!sourceExists(host, cmd.file)) return 1;
    std::string exe = temporaryExecutable(host, "mvorun_");
    std::function<void()> keep = buildForRun(host, where, cmd, exe);
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), cmd.words.begin(), cmd.words.end());
    // Kept while the program runs, so that the wait for it is not longer.
    int status = host.runProgram(argv, keep);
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

// A plain build whose file is the first word may be a command line that
// named a command and missed its file, or misspelt a command.
int buildCommand(const Host& host, const Installation& where, const Command& cmd,
                 const std::vector<std::string>& w) {
    std::string output = outputNameFor(cmd.file, cmd.output, host.exeSuffix());
    if (!sourceExists(host, cmd.file)) {
        std::optional<std::string> hint;
        if (!w.empty() && w[0] == cmd.file && !host.fileExists(cmd.file))
            hint = missingFileHint(w, speaksIndonesian(host));
        if (hint) say(*hint);
        return 1;
    }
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
    std::vector<std::string> w = commandArguments(words, isBootstrapPath(where.compilerPath));
    // These words mean a file when one of that name exists, as any first word does.
    if (w.size() == 1 && (isHelpWord(w[0]) || isVersionWord(w[0])) && !host.fileExists(w[0])) {
        say(isHelpWord(w[0]) ? usageText(speaksIndonesian(host)) : versionLine());
        return 0;
    }
    if (w.size() == 1 && w[0] == "lsp" && !host.fileExists(w[0]))
        return lspMain(host, where.compilerFolder, std::cin, std::cout);
    Command cmd = parseCommand(w);
    switch (cmd.kind) {
        case CommandKind::Run: return runCommand(host, where, cmd);
        case CommandKind::Check: return checkCommand(host, where, cmd);
        case CommandKind::Test: return runTests(host, where.compilerPath, cmd.words);
        case CommandKind::Build: return buildCommand(host, where, cmd, w);
        case CommandKind::Repl: return replMain(host, where.compilerPath);
    }
    return 0;
}

}  // namespace mivo
