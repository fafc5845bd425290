// The driver's decisions that need no host and no compiler: which command
// a command line names, output names and test-file selection.
#include <algorithm>

#include "diag/diagnostics.h"
#include "driver/driver.h"
#include "driver/host.h"

namespace mivo {

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the tail, and compare throws when its start lies past the end.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool startsWith(const std::string& text, const std::string& head) {
    // No size test is needed here: compare stops at the end of a shorter text, which then simply
    // differs from head.
    return text.compare(0, head.size(), head) == 0;
}

std::string lowerCase(std::string text) {
    // Only the ASCII letters change, so the result depends on no locale and UTF-8 bytes stay as
    // they are.
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

std::vector<std::string> wordsFrom(const std::vector<std::string>& w, size_t first) {
    // An iterator past the end would be undefined, as with no words at all and first = 1.
    if (first >= w.size()) return {};
    return {w.begin() + static_cast<long>(first), w.end()};
}

Command plainBuild(const std::vector<std::string>& w, bool debug, bool trace) {
    Command c;
    c.kind = CommandKind::Build;
    c.file = w[0];
    // The caller guarantees a first word; the output stays unset without a second.
    if (w.size() >= 2) c.output = w[1];
    c.debug = debug;
    c.trace = trace;
    return c;
}

}  // namespace

bool isBootstrapPath(const std::string& compilerPath) {
    return lowerCase(compilerPath).find("mvolang_c.exe") != std::string::npos;
}

std::string folderOf(const std::string& path) {
    // The separator is kept so that a file name can be appended directly: "bin/mivo" gives "bin/",
    // and "/mivo" gives "/".
    long long at = lastSeparator(path);
    return at < 0 ? "" : path.substr(0, static_cast<size_t>(at) + 1);
}

std::vector<std::string> commandArguments(const std::vector<std::string>& words, bool bootstrap) {
    size_t first = 1;
    if (bootstrap) {
        first = 2;
        // The last match wins, so words before the source file are skipped too: {interpreter,
        // "mvoc.mvo", "run", "a.mvo"} leaves {"run", "a.mvo"}.
        for (size_t i = 1; i < words.size(); ++i)
            if (endsWith(words[i], "mvoc.mvol") || endsWith(words[i], "mvoc.mvo")) first = i + 1;
    }
    return wordsFrom(words, first);
}

Command parseCommand(std::vector<std::string> w) {
    bool debug = false;
    bool trace = false;
    // Rewritten to run before the trace test, so "debug --trace a.mvo" sets both flags.
    if (w.size() >= 2 && w[0] == "debug") {
        debug = true;
        w[0] = "run";
    }
    // Only the word right after the command counts, and a file must follow; a later --trace goes
    // to the program as its argument.
    if (w.size() >= 3 && w[1] == "--trace" && (w[0] == "run" || w[0] == "build" || w[0] == "check")) {
        trace = true;
        w.erase(w.begin() + 1);
    }

    Command c;
    c.debug = debug;
    c.trace = trace;
    if (w.size() >= 2 && w[0] == "run") {
        c.kind = CommandKind::Run;
        c.file = w[1];
        c.words = wordsFrom(w, 2);
        return c;
    }
    if (w.size() == 1 && w[0] == "repl") {
        c.kind = CommandKind::Repl;
        return c;
    }
    if (w.size() == 2 && w[0] == "check") {
        c.kind = CommandKind::Check;
        c.file = w[1];
        return c;
    }
    if (!w.empty() && w[0] == "test") {
        c.kind = CommandKind::Test;
        c.words = wordsFrom(w, 1);
        return c;
    }
    if (w.size() >= 2 && w[0] == "build") {
        std::vector<std::string> reduced = {w[1]};
        if (w.size() >= 4 && w[2] == "-o") reduced.push_back(w[3]);
        return plainBuild(reduced, debug, trace);
    }
    // Whatever matched no form above is a plain build, so a lone "run" or a misspelt command
    // arrives at buildCommand as a file name.
    if (!w.empty()) return plainBuild(w, debug, trace);
    return c;  // no words: the interactive loop
}

std::string outputNameFor(const std::string& source, const std::optional<std::string>& explicitOutput,
                          const std::string& exeSuffix) {
    // With the suffix ".exe", "a.mvol" gives "a.exe"; an explicit name gets no suffix. With an
    // empty suffix, "prog" would name itself and becomes "prog.out".
    std::string output;
    if (explicitOutput)
        output = *explicitOutput;
    else if (endsWith(source, ".mvol"))
        output = source.substr(0, source.size() - 5) + exeSuffix;
    else if (endsWith(source, ".mvo"))
        output = source.substr(0, source.size() - 4) + exeSuffix;
    else
        output = source + exeSuffix;
    // Never overwrite the source with its own executable.
    if (output == source) output = source + ".out";
    return output;
}

bool isTestFileName(const std::string& name) {
    return endsWith(name, ".mvo") && (startsWith(name, "test_") || endsWith(name, "_test.mvo"));
}

std::vector<std::string> testFilesInFolder(const std::string& folder,
                                           std::vector<std::string> entries,
                                           const std::string& separator) {
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> files;
    // A folder entry carries a trailing "/", so it fails the name test even when called
    // "test_a.mvo/".
    for (const std::string& name : entries)
        if (isTestFileName(name)) files.push_back(folder + separator + name);
    return files;
}

std::string uncaughtErrorLine(int code, const std::string& englishMessage, bool indonesian) {
    std::string message =
        indonesian ? lookupMessage(compileCatalogue(), code, englishMessage) : englishMessage;
    return "error " + errorCode(code) + ": " + message;
}

}  // namespace mivo
