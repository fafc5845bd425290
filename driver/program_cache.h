// The programs `mivo run` built, kept in the user's cache folder with every
// question their compile asked the host and the answer it got (the files it
// read, by hash and length; the files it looked for; the environment it
// read). The compile is a function of those answers, so when a later run
// gets the same answers to the same questions, the bytes it would build are
// the kept ones: they are written without compiling.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/host.h"

namespace mivo {

// The real host, passing every call on, that notes each question a compile
// asks with its answer and keeps the bytes written to the output. A call
// whose effect a kept program could not repeat (a shell command, a library
// loaded to check a foreign block) makes the compile one not to keep.
class RecordingHost final : public Host {
public:
    RecordingHost(const Host& real, std::string output) : real_(real), output_(std::move(output)) {}

    struct Question {
        int kind;
        std::string argument;
        std::string answer;
    };
    const std::vector<Question>& questions() const { return questions_; }
    // The output's bytes, when the compile wrote it once and did nothing a
    // replay could not repeat.
    std::optional<std::string> keptOutput() const;

    bool writeFile(const std::string& path, const uint8_t* data, size_t size, bool exclusive) const override;
    std::optional<std::string> readFile(const std::string& path) const override;
    bool fileExists(const std::string& path) const override;
    std::optional<std::vector<std::string>> listFolder(const std::string& path) const override;
    bool deleteFile(const std::string& path) const override;
    std::string commandLine() const override;
    std::vector<std::string> arguments() const override;
    std::string ownPath() const override;
    std::string tempFolder() const override;
    long long processId() const override;
    int runShell(const std::string& command) const override;
    std::string runShellCapture(const std::string& command) const override;
    using Host::runProgram;
    int runProgram(const std::vector<std::string>& argv, const std::function<void()>& alongside) const override;
    std::string shellQuote(const std::string& text) const override { return real_.shellQuote(text); }
    std::string wrapCommand(const std::string& command) const override { return real_.wrapCommand(command); }
    std::string exeSuffix() const override;
    std::string pathSeparator() const override;
    int uiLanguage() const override;
    std::string environment(const std::string& name) const override;
    bool isWindows() const override;
    // The declared-tables cache repeats exactly what declaring would give,
    // so its own files are not questions of the compile.
    std::string cacheFolder() const override { return real_.cacheFolder(); }
    std::optional<std::string> readPrivateFile(const std::string& path) const override {
        return real_.readPrivateFile(path);
    }
    bool writePrivateFile(const std::string& path, const std::string& data) const override {
        return real_.writePrivateFile(path, data);
    }
    std::string executableStamp() const override { return real_.executableStamp(); }
    std::optional<uintptr_t> loadLibrary(const std::string& file) const override;
    bool findSymbol(uintptr_t library, const std::string& name) const override;
    void prepareHeapForCompile() const override { real_.prepareHeapForCompile(); }
    int runOnLargeStack(const std::function<int()>& work) const override { return real_.runOnLargeStack(work); }

private:
    void note(int kind, const std::string& argument, std::string answer) const;
    void unrepeatable() const { keepable_ = false; }

    const Host& real_;
    std::string output_;
    mutable std::vector<Question> questions_;
    mutable std::optional<std::string> written_;
    mutable bool keepable_ = true;
};

// What a compile of `mivo run` is besides the host's answers: the source
// as named, the compiler's folder, the target and the instrumentation.
struct RunCompile {
    std::string source;
    std::string compilerFolder;
    bool windowsTarget = false;
    bool trace = false;
    bool debug = false;
};

// Writes the kept program of this compile to output (created exclusively)
// when there is one whose questions all get the same answers now; false
// when there is none, it no longer holds, or it cannot be written.
bool writeKeptProgram(const Host& host, const RunCompile& compile, const std::string& output);
// Keeps what the recorded compile wrote, replacing the entry it shares a
// place with.
void keepProgram(const Host& host, const RunCompile& compile, const RecordingHost& record);

}  // namespace mivo
