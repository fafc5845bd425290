// The one Host of the unit tests: files and folders live in maps, the shell
// is scripted, and every call that matters is recorded.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/host.h"

namespace mivo::fakes {

// Serves Host requests from public fields that a test fills beforehand and inspects afterwards.
// Writing, reading, checking and deleting files share one map, so a written file can be read back
// at once, while folder listings come from a separate map that writes do not update. The recording
// fields are mutable because the Host methods are const. Shell requests go through two replaceable
// functions, and library lookups need hasLoader set and libraries filled first.
class FakeHost : public Host {
public:
    mutable std::map<std::string, std::string> files;
    std::map<std::string, std::vector<std::string>> folders;
    mutable std::vector<std::string> shellCommands;
    mutable std::vector<std::string> deleted;
    std::function<int(const std::string&)> shell = [](const std::string&) { return 0; };
    std::function<std::string(const std::string&)> capture = [](const std::string&) { return ""; };
    bool writable = true;
    mutable bool lastWriteExclusive = false;
    int language = 9;
    bool windows = false;
    // With a loader, libraries by file name with the symbols they export.
    bool hasLoader = false;
    std::vector<std::pair<std::string, std::vector<std::string>>> libraries;

    // A written file's bytes.
    std::vector<uint8_t> bytes(const std::string& path) const {
        // operator[] adds an empty entry when the path is missing, so asking for the bytes of an
        // unwritten file yields an empty vector and makes fileExists answer true for it from then
        // on.
        const std::string& text = files[path];
        return std::vector<uint8_t>(text.begin(), text.end());
    }

    bool writeFile(const std::string& path, const uint8_t* data, size_t size, bool exclusive) const override {
        // A refused write leaves both the old contents and lastWriteExclusive as they were.
        if (!writable) return false;
        files[path] = std::string(reinterpret_cast<const char*>(data), size);
        lastWriteExclusive = exclusive;
        return true;
    }
    std::optional<std::string> readFile(const std::string& path) const override {
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    bool fileExists(const std::string& path) const override { return files.count(path) > 0; }
    std::optional<std::vector<std::string>> listFolder(const std::string& path) const override {
        auto it = folders.find(path);
        if (it == folders.end()) return std::nullopt;
        return it->second;
    }
    bool deleteFile(const std::string& path) const override {
        // Recorded before the lookup, so an attempt on a missing file shows up here too, although
        // the result is false.
        deleted.push_back(path);
        return files.erase(path) > 0;
    }
    std::string commandLine() const override { return "mivo"; }
    std::string ownPath() const override { return "/opt/mivo/mivo"; }
    std::string tempFolder() const override { return "/tmp/"; }
    long long processId() const override { return 42; }
    int runShell(const std::string& command) const override {
        shellCommands.push_back(command);
        return shell(command);
    }
    std::string runShellCapture(const std::string& command) const override {
        shellCommands.push_back(command);
        return capture(command);
    }
    std::string shellQuote(const std::string& text) const override { return linuxShellQuote(text); }
    std::string wrapCommand(const std::string& command) const override { return command; }
    std::string exeSuffix() const override { return ""; }
    std::string pathSeparator() const override { return windows ? "\\" : "/"; }
    int uiLanguage() const override { return language; }
    std::string environment(const std::string&) const override { return ""; }
    bool isWindows() const override { return windows; }
    // Handles are 1 + the library's index.
    std::optional<uintptr_t> loadLibrary(const std::string& file) const override {
        if (!hasLoader) return std::nullopt;
        for (size_t i = 0; i < libraries.size(); ++i)
            if (libraries[i].first == file) return i + 1;
        // Zero inside the optional means the loader does not know the file; nullopt above means
        // there is no loader. Handles start at 1 to keep 0 free for this.
        return 0;
    }
    bool findSymbol(uintptr_t library, const std::string& name) const override {
        // Handles must be at least 1: for 0 the unsigned subtraction wraps to the largest value
        // and at() throws std::out_of_range.
        const std::vector<std::string>& symbols = libraries.at(library - 1).second;
        return std::find(symbols.begin(), symbols.end(), name) != symbols.end();
    }
};

}  // namespace mivo::fakes
