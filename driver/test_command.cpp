// The test command: collect the test files and run each one through the
// compiler's own run command.
#include <iostream>

#include "driver/driver.h"
#include "driver/host.h"

namespace mivo {

namespace {

constexpr int kListFilesError = 319;

void say(const std::string& line) { std::cout << line << "\n" << std::flush; }

// The uncaught run-time error line of a folder that cannot be listed.
std::string missingFolderLine(const Host& host, const std::string& folder) {
    return uncaughtErrorLine(kListFilesError, "listFiles: folder " + folder + " not found",
                             host.uiLanguage() % 1024 == 33);
}

// A file path is a test itself; a folder contributes its test files.
std::optional<std::vector<std::string>> collectTestFiles(const Host& host,
                                                         const std::vector<std::string>& paths) {
    std::vector<std::string> testFiles;
    for (const std::string& path : paths) {
        if (host.fileExists(path)) {
            testFiles.push_back(path);
            continue;
        }
        std::optional<std::vector<std::string>> entries = host.listFolder(path);
        if (!entries) {
            say(missingFolderLine(host, path));
            return std::nullopt;
        }
        for (std::string& file : testFilesInFolder(path, *entries, host.pathSeparator()))
            testFiles.push_back(std::move(file));
    }
    return testFiles;
}

}  // namespace

int runTests(const Host& host, const std::string& compilerPath, std::vector<std::string> paths) {
    if (paths.empty()) paths.push_back(".");
    std::optional<std::vector<std::string>> testFiles = collectTestFiles(host, paths);
    if (!testFiles) return 1;

    int passes = 0;
    int failures = 0;
    for (const std::string& file : *testFiles) {
        // Started directly, so no shell reads the signs a file name may hold.
        if (host.runProgram({compilerPath, "run", file}) == 0) {
            say("PASS  " + file);
            ++passes;
        } else {
            say("FAIL  " + file);
            ++failures;
        }
    }
    say(std::to_string(passes) + " passed, " + std::to_string(failures) + " failed");
    if (testFiles->empty()) say("mivo: no test files found (test_*.mvo or *_test.mvo)");
    return failures > 0 || testFiles->empty() ? 1 : 0;
}

}  // namespace mivo
