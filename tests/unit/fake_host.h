// An in-memory Host for front-end tests: files live in a map, nothing runs.
#pragma once
#include <map>
#include <string>

#include "driver/host.h"

namespace mivo::testing {

class FakeHost : public Host {
public:
    std::map<std::string, std::string> files;
    bool windows = false;

    bool writeFile(const std::string& path, const uint8_t* data, size_t size, bool) const override {
        const_cast<FakeHost*>(this)->files[path] = std::string(reinterpret_cast<const char*>(data), size);
        return true;
    }
    std::optional<std::string> readFile(const std::string& path) const override {
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    bool fileExists(const std::string& path) const override { return files.count(path) > 0; }
    std::optional<std::vector<std::string>> listFolder(const std::string&) const override { return std::nullopt; }
    bool deleteFile(const std::string& path) const override {
        return const_cast<FakeHost*>(this)->files.erase(path) > 0;
    }
    std::string commandLine() const override { return ""; }
    std::string ownPath() const override { return ""; }
    std::string tempFolder() const override { return "/tmp/"; }
    long long processId() const override { return 1; }
    int runShell(const std::string&) const override { return 0; }
    std::string runShellCapture(const std::string&) const override { return ""; }
    std::string shellQuote(const std::string& text) const override { return text; }
    std::string wrapCommand(const std::string& command) const override { return command; }
    std::string exeSuffix() const override { return ""; }
    std::string pathSeparator() const override { return windows ? "\\" : "/"; }
    int uiLanguage() const override { return 0; }
    std::string environment(const std::string&) const override { return ""; }
    bool isWindows() const override { return windows; }
};

}  // namespace mivo::testing
