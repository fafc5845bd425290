// Host services: the operating-system operations the compiler itself uses.
// Callers never ask which host they run on; they go through this interface.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mivo {

class Host {
public:
    virtual ~Host() = default;

    // Whole-file write through create, write and close. With exclusive set,
    // a stale entry is removed first and the file is created without
    // following links, so nothing planted at a predictable name is reused.
    virtual bool writeFile(const std::string& path, const uint8_t* data, size_t size,
                           bool exclusive = false) const = 0;
    // The file's bytes, or nothing when it is missing or unreadable.
    virtual std::optional<std::string> readFile(const std::string& path) const = 0;
    // An existing, readable regular file.
    virtual bool fileExists(const std::string& path) const = 0;
    // Entries except "." and ".."; folders get a trailing "/". Nothing when
    // the folder cannot be opened.
    virtual std::optional<std::vector<std::string>> listFolder(const std::string& path) const = 0;
    virtual bool deleteFile(const std::string& path) const = 0;

    virtual std::string commandLine() const = 0;
    // The command line as words, the program first. A host that is given
    // its arguments one by one keeps them as they came.
    virtual std::vector<std::string> arguments() const;
    virtual std::string ownPath() const = 0;
    virtual std::string tempFolder() const = 0;
    virtual long long processId() const = 0;
    virtual int runShell(const std::string& command) const = 0;
    virtual std::string runShellCapture(const std::string& command) const = 0;
    // Runs a program with its arguments (the program's path first) and
    // returns its exit status as the shell reports it. By default the words
    // are quoted into one shell command; a host may start it directly.
    // `alongside` is work of this process done while the program runs (or,
    // on a host that cannot, before it starts).
    virtual int runProgram(const std::vector<std::string>& argv, const std::function<void()>& alongside) const;
    int runProgram(const std::vector<std::string>& argv) const { return runProgram(argv, {}); }
    virtual std::string shellQuote(const std::string& text) const = 0;
    virtual std::string wrapCommand(const std::string& command) const = 0;
    virtual std::string exeSuffix() const = 0;
    virtual std::string pathSeparator() const = 0;
    virtual int uiLanguage() const = 0;
    virtual std::string environment(const std::string& name) const = 0;
    virtual bool isWindows() const = 0;

    // --- the compiler's private cache (none by default)
    // The user's cache folder for the compiler, with its trailing separator,
    // created when missing; empty when there is none or it is not the user's
    // own (owned by someone else, or writable by others).
    virtual std::string cacheFolder() const { return ""; }
    // A file of that folder, only when it is a regular file of the user's
    // own that nobody else may write.
    virtual std::optional<std::string> readPrivateFile(const std::string&) const { return std::nullopt; }
    // Replaces the file in one step (written aside, then renamed), readable
    // by the user only.
    virtual bool writePrivateFile(const std::string&, const std::string&) const { return false; }
    // Changes whenever the compiler's own executable is replaced; empty when
    // unknown.
    virtual std::string executableStamp() const { return ""; }

    // The compile-time check of foreign blocks through the host's own
    // loader: a handle of the loaded library, 0 when it cannot be loaded, or
    // nothing when this host has no such check (libraries are then looked up
    // only when the program runs).
    virtual std::optional<uintptr_t> loadLibrary(const std::string& file) const = 0;
    // Whether a library loaded by loadLibrary exports the symbol.
    virtual bool findSymbol(uintptr_t library, const std::string& name) const = 0;

    // A compile is about to start: the heap grows by a megabyte or more
    // from here. A host may lay it out for that; by default nothing.
    virtual void prepareHeapForCompile() const {}
    // Runs work on a stack of kCompilerStack bytes and gives its result: the
    // compiler's nesting limits (expressions, inferences) need more than the
    // few MiB a process starts with. Here: on the caller's own stack.
    virtual int runOnLargeStack(const std::function<int()>& work) const { return work(); }
    // The REPL's line editing: whether standard input is a terminal, and
    // reading it byte by byte with echo and line buffering off (cursor keys
    // then arrive as escape sequences) between begin and end.
    virtual bool inputIsTerminal() const { return false; }
    virtual bool beginRawInput() const { return false; }
    virtual void endRawInput() const {}
    // The next byte of standard input, -1 at its end.
    virtual int readInputByte() const { return -1; }
    // From now on Ctrl-C ends the programs this process runs, not the
    // process itself (the REPL stops a looping entry and goes on).
    virtual void surviveInterrupts() const {}
};

constexpr size_t kCompilerStack = size_t(256) << 20;

// The host this compiler was built for.
const Host& currentHost();

// Host-independent pieces of the services.
std::vector<std::string> splitCommandLine(const std::string& text);
long long lastSeparator(const std::string& path);

// The Linux forms, usable on any host for tests.
std::string linuxShellQuote(const std::string& text);
std::string joinArgumentsAsCommandLine(const std::vector<std::string>& args);

// The Windows forms, usable on any host for tests: splitting a command line
// into words as Windows programs do, and quoting one word for that.
std::vector<std::string> splitWindowsCommandLine(const std::string& text);
std::string windowsQuote(const std::string& text);

}  // namespace mivo
