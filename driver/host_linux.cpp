// The Linux host: the services of Host on POSIX calls.
#if defined(__linux__)

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "driver/host.h"

extern char** environ;

namespace mivo {

namespace {

constexpr size_t kOwnPathBuffer = 520;
constexpr size_t kPipeChunk = 4096;
constexpr int kCannotStartShell = 127;
constexpr int kCannotExecute = 126;

// Writes all bytes, resuming after short writes and interruptions.
bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads until end of file in fixed chunks; false on a read error.
bool readAll(int fd, std::string& out) {
    char chunk[kPipeChunk];
    while (true) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out.append(chunk, static_cast<size_t>(n));
    }
}

// A whole file: a regular file is read straight into a buffer of its size,
// anything else (a pipe) in chunks.
bool readWhole(int fd, std::string& out) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        out.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        out.resize(done);
    }
    return readAll(fd, out);
}

// Our own buffered output must reach the console before a child's.
void flushOwnOutput() {
    std::cout.flush();
    std::fflush(stdout);
}

// The child side: /bin/sh -c command with our environment; 127 when the
// shell cannot start.
[[noreturn]] void execShell(const std::string& command) {
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    ::execve("/bin/sh", const_cast<char* const*>(argv), environ);
    ::_exit(kCannotStartShell);
}

// Starts the program with our environment, sharing our memory until it
// execs (nothing is copied for a child that only execs). A program that
// cannot start gets the shell's statuses (127 not found, 126 otherwise) and
// a line saying so.
int spawnProgram(const std::vector<std::string>& argv, pid_t& child) {
    std::vector<char*> words;
    for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    int error = ::posix_spawn(&child, words[0], nullptr, nullptr, words.data(), environ);
    if (error == 0) return 0;
    std::string line = "mivo: cannot start " + argv[0] + "\n";
    writeAll(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(line.data()), line.size());
    return error == ENOENT ? kCannotStartShell : kCannotExecute;
}

// A handler, unlike ignoring the signal, is reset by exec: the children
// still end on Ctrl-C. The line end puts the next prompt below the ^C.
void ignoreInterrupt(int) {
    const char lineEnd = '\n';
    ssize_t written = ::write(STDOUT_FILENO, &lineEnd, 1);
    (void)written;
}

// Waits for the child and returns bits 8 to 15 of its wait status.
int waitForExitStatus(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return kCannotStartShell;
    }
    return (status >> 8) & 0xFF;
}

// The status the shell gives for a child it waited for: its exit status, or
// 128 + the signal that ended it.
int waitAsShell(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return kCannotStartShell;
    }
    if (!WIFSIGNALED(status)) return WEXITSTATUS(status);
    // The shell names the signal too, except for an interrupt or a closed pipe.
    int signal = WTERMSIG(status);
    if (signal != SIGINT && signal != SIGPIPE) std::cerr << ::strsignal(signal) << std::endl;
    return 128 + signal;
}

// Owned by this user and writable by nobody else.
bool ownAndPrivate(const struct stat& info) {
    return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isFolderEntry(const std::string& folder, const dirent& entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_UNKNOWN) return false;
    struct stat info {};
    std::string path = folder + "/" + entry.d_name;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool writeWhole(const std::string& path, int flags, const uint8_t* data, size_t size) {
    int fd = ::open(path.c_str(), flags, 0755);
    if (fd < 0) return false;
    bool written = writeAll(fd, data, size);
    bool closed = ::close(fd) == 0;
    return written && closed;
}

// Something at the name that a rename would replace instead of writing
// through it: a link, a device, a pipe.
bool isSpecialEntry(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// The sanitizers' run times follow a thread's stack but not a stack
// switched to by hand: under them the compiler runs on a thread.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MIVO_STACK_ON_THREAD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MIVO_STACK_ON_THREAD 1
#endif
#endif

struct LargeStackJob {
    const std::function<int()>* work;
    sigset_t signals;  // the caller's signal mask, for the worker
    int result = 0;
    std::exception_ptr failure;  // what work threw, rethrown on the caller's stack
    ucontext_t caller{};
};

void runJob(LargeStackJob& job) {
    try {
        job.result = (*job.work)();
    } catch (...) {
        job.failure = std::current_exception();
    }
}

#ifdef MIVO_STACK_ON_THREAD
void* runWorkOnThread(void* job) {
    auto* j = static_cast<LargeStackJob*>(job);
    pthread_sigmask(SIG_SETMASK, &j->signals, nullptr);
    runJob(*j);
    return nullptr;
}

// A thread of its own: the main thread's stack is bounded by the stack
// limit the process was started with (8 MiB as a rule). The waiting main
// thread blocks every signal, so that signals sent to the process (Ctrl-C
// in the REPL) reach the worker and interrupt what it waits for.
bool runOnThread(LargeStackJob& job) {
    // One arena: a second thread's arena grows a page per system call.
    mallopt(M_ARENA_MAX, 1);
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &job.signals);
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = pthread_attr_init(&attributes) == 0 &&
                   pthread_attr_setstacksize(&attributes, kCompilerStack) == 0 &&
                   pthread_create(&thread, &attributes, runWorkOnThread, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (started) pthread_join(thread, nullptr);
    pthread_sigmask(SIG_SETMASK, &job.signals, nullptr);
    return started;
}
#else
// makecontext hands its function ints only: the job's address in two halves.
void runJobInContext(unsigned high, unsigned low) {
    auto* job = reinterpret_cast<LargeStackJob*>((uintptr_t(high) << 32) | low);
    runJob(*job);
}

// The same thread, switched onto a stack of its own: a second thread would
// cost its start, and the release of its stack at the end a flush of the
// processors' address caches, more than a small program's whole compile.
// The stack is mapped once, with a guard page below it, and kept until
// the process ends.
bool runOnOwnStack(LargeStackJob& job, void*& stack) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    if (stack == nullptr) {
        void* base = ::mmap(nullptr, kCompilerStack + page, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (base == MAP_FAILED) return false;
        ::mprotect(base, page, PROT_NONE);
        stack = base;
    }
    ucontext_t context{};
    if (::getcontext(&context) != 0) return false;
    context.uc_stack.ss_sp = static_cast<char*>(stack) + page;
    context.uc_stack.ss_size = kCompilerStack;
    context.uc_link = &job.caller;
    auto address = reinterpret_cast<uintptr_t>(&job);
    ::makecontext(&context, reinterpret_cast<void (*)()>(runJobInContext), 2,
                  static_cast<unsigned>(address >> 32), static_cast<unsigned>(address & 0xFFFFFFFFu));
    return ::swapcontext(&job.caller, &context) == 0;
}
#endif

// A small program's compile touches about a megabyte of heap: faulting
// that in 4 KiB at a time costs more than clearing one huge page (2 MiB).
// A block larger than any freed one comes from the heap's free top, so its
// address is where the next blocks go; a block that is never touched (only
// its header is written) moves that top to the next 2 MiB boundary, and
// the heap's reserve from there on is advised as huge pages. Where the
// system gives none, the pages are small ones.
void startHeapAtHugePage() {
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    constexpr uintptr_t kHeader = 16;
    constexpr uintptr_t kLeastFiller = 4096;  // so that its end header stays below the boundary
    // Both blocks volatile: the compiler would drop blocks nothing reads.
    // The probe spans the first huge page to come, so the header written
    // after it lies beyond: one small page there would make the whole
    // 2 MiB small pages.
    void* volatile probe = std::malloc(3 * kHugePage);
    if (probe == nullptr) return;
    uintptr_t top = reinterpret_cast<uintptr_t>(probe);
    std::free(probe);  // back into the top
    uintptr_t boundary = (top + kHeader + kLeastFiller + kHugePage - 1) & ~(kHugePage - 1);
    void* volatile filler = std::malloc(boundary - top - kHeader);  // kept for good
    if (reinterpret_cast<uintptr_t>(filler) != top) {
        std::free(filler);  // placed elsewhere: the top did not move
        return;
    }
    uintptr_t end = reinterpret_cast<uintptr_t>(::sbrk(0)) & ~(kHugePage - 1);
    if (end > boundary) ::madvise(reinterpret_cast<void*>(boundary), end - boundary, MADV_HUGEPAGE);
}

// The compiler's heap only grows while it compiles, and the process ends
// soon after: it grows in large steps and is never given back, which saves
// the system calls of each step and of each large block.
void tuneAllocator() {
    constexpr int kStep = 16 << 20;
    mallopt(M_TOP_PAD, kStep);
    mallopt(M_TRIM_THRESHOLD, 4 * kStep);
    mallopt(M_MMAP_THRESHOLD, 2 * kStep);  // the largest it accepts
}

class LinuxHost final : public Host {
public:
    void prepareHeapForCompile() const override {
        if (heapPrepared_) return;
        heapPrepared_ = true;
        startHeapAtHugePage();
    }

    int runOnLargeStack(const std::function<int()>& work) const override {
        // Work already on the stack goes on there: switching again would
        // start the stack over beneath the running frames.
        if (onLargeStack_) return work();
        tuneAllocator();
        LargeStackJob job{&work, {}, 0, nullptr};
        onLargeStack_ = true;
#ifdef MIVO_STACK_ON_THREAD
        bool ran = runOnThread(job);
#else
        bool ran = runOnOwnStack(job, largeStack_);
#endif
        onLargeStack_ = false;
        if (!ran) return work();
        if (job.failure) std::rethrow_exception(job.failure);
        return job.result;
    }

    bool writeFile(const std::string& path, const uint8_t* data, size_t size,
                   bool exclusive) const override {
        constexpr int kFresh = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        if (exclusive) {
            // A planted file or link at this name is removed, and the new
            // file is created only if nothing took its place meanwhile.
            ::unlink(path.c_str());
            return writeWhole(path, kFresh, data, size);
        }
        if (isSpecialEntry(path)) return writeWhole(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, data, size);
        // The bytes go to a file beside the target, which is renamed into
        // place only when complete: a failed write (a full disk) leaves the
        // file that was there untouched and no partial one behind.
        std::string partial = path + ".tmp" + std::to_string(::getpid());
        ::unlink(partial.c_str());
        if (writeWhole(partial, kFresh, data, size) && ::rename(partial.c_str(), path.c_str()) == 0) return true;
        ::unlink(partial.c_str());
        return false;
    }

    std::optional<std::string> readFile(const std::string& path) const override {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        std::string text;
        bool ok = readWhole(fd, text);
        ::close(fd);
        if (!ok) return std::nullopt;
        return text;
    }

    bool fileExists(const std::string& path) const override {
        // Non-blocking so that a named pipe does not hang the test.
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat info {};
        bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        ::close(fd);
        return regular;
    }

    std::optional<std::vector<std::string>> listFolder(const std::string& path) const override {
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) return std::nullopt;
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            names.push_back(isFolderEntry(path, *entry) ? name + "/" : name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

    bool deleteFile(const std::string& path) const override {
        return ::unlink(path.c_str()) == 0;
    }

    std::string commandLine() const override { return joinArgumentsAsCommandLine(arguments()); }

    // Joining and splitting again would lose a double quote inside an
    // argument, so the words come straight from the process.
    std::vector<std::string> arguments() const override {
        std::optional<std::string> raw = readFile("/proc/self/cmdline");
        std::vector<std::string> args;
        if (raw) {
            // Each argument is followed by a zero byte.
            size_t start = 0;
            for (size_t i = 0; i < raw->size(); ++i) {
                if ((*raw)[i] != '\0') continue;
                args.push_back(raw->substr(start, i - start));
                start = i + 1;
            }
            if (start < raw->size()) args.push_back(raw->substr(start));
        }
        return args;
    }

    std::string ownPath() const override {
        char buffer[kOwnPathBuffer];
        ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n < 0) return "";
        return std::string(buffer, static_cast<size_t>(n));
    }

    std::string tempFolder() const override { return "/tmp/"; }

    long long processId() const override { return ::getpid(); }

    int runShell(const std::string& command) const override {
        flushOwnOutput();
        pid_t child = ::fork();
        if (child < 0) return kCannotStartShell;
        if (child == 0) execShell(command);
        return waitForExitStatus(child);
    }

    // No shell in between: the words reach the program exactly as the
    // shell would pass them after quoting, and the start costs one exec.
    using Host::runProgram;
    int runProgram(const std::vector<std::string>& argv, const std::function<void()>& alongside) const override {
        flushOwnOutput();
        pid_t child = 0;
        int failed = spawnProgram(argv, child);
        if (alongside) alongside();
        return failed ? failed : waitAsShell(child);
    }

    std::string runShellCapture(const std::string& command) const override {
        flushOwnOutput();
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return "";
        pid_t child = ::fork();
        if (child < 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            return "";
        }
        if (child == 0) {
            ::dup2(ends[1], STDOUT_FILENO);  // dup2 clears close-on-exec
            execShell(command);
        }
        ::close(ends[1]);
        std::string output;
        readAll(ends[0], output);
        ::close(ends[0]);
        waitForExitStatus(child);
        return output;
    }

    std::string shellQuote(const std::string& text) const override { return linuxShellQuote(text); }
    std::string wrapCommand(const std::string& command) const override { return command; }
    std::string exeSuffix() const override { return ""; }
    std::string pathSeparator() const override { return "/"; }

    int uiLanguage() const override {
        constexpr int kIndonesian = 33;
        constexpr int kEnglish = 9;
        return environment("LANG").rfind("id", 0) == 0 ? kIndonesian : kEnglish;
    }

    std::string environment(const std::string& name) const override {
        const char* value = std::getenv(name.c_str());
        return value ? value : "";
    }

    bool isWindows() const override { return false; }

    std::string cacheFolder() const override {
        std::string base = environment("XDG_CACHE_HOME");
        if (base.empty() || base[0] != '/') {
            std::string home = environment("HOME");
            if (home.empty() || home[0] != '/') return "";
            base = home + "/.cache";
        }
        ::mkdir(base.c_str(), 0700);
        std::string folder = base + "/mivo";
        ::mkdir(folder.c_str(), 0700);
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !ownAndPrivate(info)) return "";
        return folder + "/";
    }

    std::optional<std::string> readPrivateFile(const std::string& path) const override {
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        struct stat info {};
        std::string data;
        bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ownAndPrivate(info) && readWhole(fd, data);
        ::close(fd);
        if (!ok) return std::nullopt;
        return data;
    }

    bool writePrivateFile(const std::string& path, const std::string& data) const override {
        std::string aside = path + "." + std::to_string(::getpid()) + ".new";
        ::unlink(aside.c_str());
        int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        bool written = writeAll(fd, reinterpret_cast<const uint8_t*>(data.data()), data.size());
        bool closed = ::close(fd) == 0;
        // Renamed onto a free name: a rename that replaces a file makes
        // ext4 write the new one out at once (half a millisecond). Meanwhile
        // a reader finds no entry and does the work itself.
        ::unlink(path.c_str());
        if (written && closed && ::rename(aside.c_str(), path.c_str()) == 0) return true;
        ::unlink(aside.c_str());
        return false;
    }

    std::string executableStamp() const override {
        struct stat info {};
        if (::stat("/proc/self/exe", &info) != 0) return "";
        return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) +
               ":" + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    }

    // Foreign blocks of a Linux host are checked when the program runs.
    std::optional<uintptr_t> loadLibrary(const std::string&) const override { return std::nullopt; }
    bool findSymbol(uintptr_t, const std::string&) const override { return false; }

    bool inputIsTerminal() const override { return ::isatty(STDIN_FILENO) == 1; }

    bool beginRawInput() const override {
        if (::tcgetattr(STDIN_FILENO, &cooked_) != 0) return false;
        termios raw = cooked_;
        raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        rawActive_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
        return rawActive_;
    }

    void endRawInput() const override {
        if (rawActive_) ::tcsetattr(STDIN_FILENO, TCSANOW, &cooked_);
        rawActive_ = false;
    }

    int readInputByte() const override {
        unsigned char byte = 0;
        while (true) {
            ssize_t n = ::read(STDIN_FILENO, &byte, 1);
            if (n == 1) return byte;
            if (n < 0 && errno == EINTR) continue;
            return -1;
        }
    }

    void surviveInterrupts() const override {
        struct sigaction action {};
        action.sa_handler = ignoreInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
    }

private:
    // The terminal's settings before raw input, restored after it.
    mutable termios cooked_{};
    mutable bool rawActive_ = false;
#ifndef MIVO_STACK_ON_THREAD
    // The compiler's stack (runOnLargeStack), mapped at its first use.
    mutable void* largeStack_ = nullptr;
#endif
    mutable bool onLargeStack_ = false;
    mutable bool heapPrepared_ = false;
};

}  // namespace

const Host& currentHost() {
    static const LinuxHost host;
    return host;
}

}  // namespace mivo

#endif  // __linux__
