// A Host for tests: files live in memory, everything else is inert.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/host.h"

namespace mivo::fakes {

// Keeps written files as byte vectors in a map and answers the remaining Host calls with fixed
// values. A written path stays visible to reads and existence checks until it is deleted; folders
// have no counterpart, so listings return nullopt. Setting failWrites makes later writes fail
// without disturbing the stored files.
class MemoryHost : public Host {
public:
    mutable std::map<std::string, std::vector<uint8_t>> files;
    bool failWrites = false;

    bool writeFile(const std::string& path, const uint8_t* data, size_t size,
                   bool /*exclusive*/) const override {
        if (failWrites) return false;
        // assign replaces the old contents whole, even when the caller asked for an exclusive
        // write. A size of 0 stores an empty file, which still counts as existing.
        files[path].assign(data, data + size);
        return true;
    }
    std::optional<std::string> readFile(const std::string& path) const override {
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        // Built from an iterator pair, the string keeps zero bytes and has the file's full length.
        return std::string(it->second.begin(), it->second.end());
    }
    bool fileExists(const std::string& path) const override { return files.count(path) > 0; }
    std::optional<std::vector<std::string>> listFolder(const std::string&) const override {
        return std::nullopt;
    }
    bool deleteFile(const std::string& path) const override { return files.erase(path) > 0; }
    std::string commandLine() const override { return ""; }
    std::string ownPath() const override { return ""; }
    std::string tempFolder() const override { return "/tmp/"; }
    long long processId() const override { return 1; }
    int runShell(const std::string&) const override { return 0; }
    std::string runShellCapture(const std::string&) const override { return ""; }
    std::string shellQuote(const std::string& text) const override { return text; }
    std::string wrapCommand(const std::string& command) const override { return command; }
    std::string exeSuffix() const override { return ""; }
    std::string pathSeparator() const override { return "/"; }
    int uiLanguage() const override { return 0; }
    std::string environment(const std::string&) const override { return ""; }
    bool isWindows() const override { return false; }
};

}  // namespace mivo::fakes
