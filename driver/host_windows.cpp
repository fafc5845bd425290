// The Windows host: the services of Host on kernel32.dll, and the shell
// through the C run-time library of msvcrt.dll.
#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include "driver/host.h"

namespace mivo {

namespace {

constexpr DWORD kOwnPathBuffer = 520;
constexpr DWORD kTempPathBuffer = 500;
constexpr size_t kPipeChunk = 4096;
constexpr DWORD kLargestWrite = 1u << 30;
constexpr int kCannotStartShell = 127;

// The shell functions of msvcrt.dll. They are taken from that library
// itself, so the stream _popen opens is read by the fread that knows it,
// whatever run-time library the compiler was linked with.
struct ShellFunctions {
    using SystemFn = int(__cdecl*)(const char*);
    using PopenFn = FILE*(__cdecl*)(const char*, const char*);
    using FreadFn = size_t(__cdecl*)(void*, size_t, size_t, FILE*);
    using PcloseFn = int(__cdecl*)(FILE*);

    SystemFn runCommand = nullptr;
    PopenFn openPipe = nullptr;
    FreadFn readPipe = nullptr;
    PcloseFn closePipe = nullptr;
};

// Casts a looked-up address to the function type of the target pointer.
template <typename Fn>
void bind(HMODULE library, const char* name, Fn& target) {
    target = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

ShellFunctions loadShellFunctions() {
    ShellFunctions fns;
    HMODULE msvcrt = ::LoadLibraryA("msvcrt.dll");
    if (msvcrt == nullptr) return fns;
    bind(msvcrt, "system", fns.runCommand);
    bind(msvcrt, "_popen", fns.openPipe);
    bind(msvcrt, "fread", fns.readPipe);
    bind(msvcrt, "_pclose", fns.closePipe);
    return fns;
}

// Our own buffered output must reach the console before a child's.
void flushOwnOutput() {
    std::cout.flush();
    std::fflush(stdout);
}

// Writes all bytes, in pieces a single WriteFile accepts.
bool writeAll(HANDLE file, const uint8_t* data, size_t size) {
    while (size > 0) {
        DWORD piece = static_cast<DWORD>(std::min<size_t>(size, kLargestWrite));
        DWORD written = 0;  // the scratch cell WriteFile reports into
        if (!::WriteFile(file, data, piece, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// Reads the announced size, stopping early at end of file.
bool readAll(HANDLE file, DWORD size, std::string& out) {
    out.resize(size);
    DWORD total = 0;
    while (total < size) {
        DWORD got = 0;
        if (!::ReadFile(file, out.data() + total, size - total, &got, nullptr)) return false;
        if (got == 0) break;
        total += got;
    }
    out.resize(total);
    return true;
}

HANDLE openForReading(const std::string& path) {
    return ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool writeWhole(const std::string& path, DWORD disposition, DWORD flags, const uint8_t* data, size_t size) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool written = writeAll(file, data, size);
    bool closed = ::CloseHandle(file) != 0;
    return written && closed;
}

// Something at the name that a move would replace instead of writing
// through it: a folder, a link.
bool isSpecialEntry(const std::string& path) {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0;
}

// The search pattern of every entry of a folder.
std::string allEntriesPattern(const std::string& folder) {
    bool endsInSeparator = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
    return folder + (endsInSeparator ? "*" : "\\*");
}

class WindowsHost final : public Host {
public:
    WindowsHost() : shell_(loadShellFunctions()) {
        // Lines end in a bare line feed, as the programs we build write them.
        _setmode(_fileno(stdout), _O_BINARY);
    }

    bool writeFile(const std::string& path, const uint8_t* data, size_t size,
                   bool exclusive) const override {
        constexpr DWORD kFresh = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
        if (exclusive) {
            // A planted file or link at this name is removed, and the new
            // file is created only if nothing took its place meanwhile.
            ::DeleteFileA(path.c_str());
            return writeWhole(path, CREATE_NEW, kFresh, data, size);
        }
        if (isSpecialEntry(path)) return writeWhole(path, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, data, size);
        // The bytes go to a file beside the target, which is moved into
        // place only when complete: a failed write (a full disk) leaves the
        // file that was there untouched and no partial one behind.
        std::string partial = path + ".tmp" + std::to_string(::GetCurrentProcessId());
        ::DeleteFileA(partial.c_str());
        if (writeWhole(partial, CREATE_NEW, kFresh, data, size) &&
            ::MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
            return true;
        ::DeleteFileA(partial.c_str());
        return false;
    }

    std::optional<std::string> readFile(const std::string& path) const override {
        HANDLE file = openForReading(path);
        if (file == INVALID_HANDLE_VALUE) return std::nullopt;
        DWORD high = 0;
        DWORD size = ::GetFileSize(file, &high);
        std::string text;
        bool ok = size != INVALID_FILE_SIZE && high == 0 && readAll(file, size, text);
        ::CloseHandle(file);
        if (!ok) return std::nullopt;
        return text;
    }

    bool fileExists(const std::string& path) const override {
        // Opening a folder this way fails; devices such as NUL are no files.
        HANDLE file = openForReading(path);
        if (file == INVALID_HANDLE_VALUE) return false;
        bool onDisk = ::GetFileType(file) == FILE_TYPE_DISK;
        ::CloseHandle(file);
        return onDisk;
    }

    std::optional<std::vector<std::string>> listFolder(const std::string& path) const override {
        WIN32_FIND_DATAA entry{};
        HANDLE search = ::FindFirstFileA(allEntriesPattern(path).c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) return std::nullopt;
        std::vector<std::string> names;
        do {
            std::string name = entry.cFileName;
            if (name == "." || name == "..") continue;
            bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            names.push_back(folder ? name + "/" : name);
        } while (::FindNextFileA(search, &entry));
        ::FindClose(search);
        std::sort(names.begin(), names.end());
        return names;
    }

    bool deleteFile(const std::string& path) const override { return ::DeleteFileA(path.c_str()) != 0; }

    std::string commandLine() const override { return ::GetCommandLineA(); }
    // Split as the programs this compiler builds split theirs.
    std::vector<std::string> arguments() const override { return splitWindowsCommandLine(commandLine()); }

    std::string ownPath() const override {
        char buffer[kOwnPathBuffer];
        DWORD n = ::GetModuleFileNameA(nullptr, buffer, kOwnPathBuffer);
        return std::string(buffer, std::min(n, kOwnPathBuffer));
    }

    std::string tempFolder() const override {
        char buffer[kTempPathBuffer];
        DWORD n = ::GetTempPathA(kTempPathBuffer, buffer);
        // A longer path is not written at all; the current folder serves.
        if (n == 0 || n >= kTempPathBuffer) return "";
        return std::string(buffer, n);
    }

    long long processId() const override { return ::GetCurrentProcessId(); }

    int runShell(const std::string& command) const override {
        if (shell_.runCommand == nullptr) return kCannotStartShell;
        flushOwnOutput();
        return shell_.runCommand(command.c_str());
    }

    std::string runShellCapture(const std::string& command) const override {
        if (shell_.openPipe == nullptr || shell_.readPipe == nullptr || shell_.closePipe == nullptr) return "";
        flushOwnOutput();
        FILE* pipe = shell_.openPipe(command.c_str(), "r");
        if (pipe == nullptr) return "";
        std::string output;
        char chunk[kPipeChunk];
        while (size_t n = shell_.readPipe(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
        shell_.closePipe(pipe);
        return output;
    }

    // For the words of a program the command processor starts; paths, which
    // hold no double quote, also pass the command processor unchanged.
    std::string shellQuote(const std::string& text) const override { return windowsQuote(text); }

    // Started directly, not through the command processor, which would
    // read &, | or < in an argument holding an escaped double quote.
    using Host::runProgram;
    int runProgram(const std::vector<std::string>& argv, const std::function<void()>& alongside) const override {
        std::string line;
        for (const std::string& word : argv) line += (line.empty() ? "" : " ") + windowsQuote(word);
        flushOwnOutput();
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        bool started = !argv.empty() && ::CreateProcessA(argv[0].c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                                         nullptr, nullptr, &startup, &child);
        if (alongside) alongside();
        if (!started) return kCannotStartShell;
        ::WaitForSingleObject(child.hProcess, INFINITE);
        DWORD status = 1;
        ::GetExitCodeProcess(child.hProcess, &status);
        ::CloseHandle(child.hThread);
        ::CloseHandle(child.hProcess);
        return static_cast<int>(status);
    }

    // The command processor strips one outer pair of quotes.
    std::string wrapCommand(const std::string& command) const override { return '"' + command + '"'; }
    std::string exeSuffix() const override { return ".exe"; }
    std::string pathSeparator() const override { return "\\"; }
    int uiLanguage() const override { return ::GetUserDefaultUILanguage(); }

    std::string environment(const std::string& name) const override {
        DWORD size = ::GetEnvironmentVariableA(name.c_str(), nullptr, 0);
        if (size == 0) return "";
        std::string value(size, '\0');
        DWORD n = ::GetEnvironmentVariableA(name.c_str(), value.data(), size);
        value.resize(n < size ? n : 0);
        return value;
    }

    bool isWindows() const override { return true; }

    std::optional<uintptr_t> loadLibrary(const std::string& file) const override {
        return reinterpret_cast<uintptr_t>(::LoadLibraryA(file.c_str()));
    }

    bool findSymbol(uintptr_t library, const std::string& name) const override {
        return ::GetProcAddress(reinterpret_cast<HMODULE>(library), name.c_str()) != nullptr;
    }

    // The REPL reads the console in its own line mode, which already edits
    // the line and keeps a history, so this host offers no raw input.

private:
    ShellFunctions shell_;
};

}  // namespace

const Host& currentHost() {
    static const WindowsHost host;
    return host;
}

}  // namespace mivo

#endif  // _WIN32
