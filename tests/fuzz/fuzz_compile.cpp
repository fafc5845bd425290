// The fuzz target: one input is one program, compiled in-process to a Linux
// ELF and to a Windows PE with the shipped library, over an in-memory host.
// A compile error is the expected way to refuse an input; a crash, a
// sanitizer report, any other exception or a hang is a finding.
//
// The library is read once from the folder given by MIVO_FUZZ_LIBRARY
// (default: the folder of the fuzz executable, where the build puts it).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "diag/diagnostics.h"
#include "pipeline/compiler.h"
#include "pipeline/pipeline.h"
#include "tests/unit/fake_host.h"

namespace {

const std::string kFolder = "/mivo/";

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string libraryFolder() {
    if (const char* given = std::getenv("MIVO_FUZZ_LIBRARY")) return std::string(given) + "/";
    char own[4096];
    ssize_t n = readlink("/proc/self/exe", own, sizeof own - 1);
    std::string path(own, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.find_last_of('/') + 1);
}

mivo::fakes::FakeHost& libraryHost() {
    static mivo::fakes::FakeHost host = [] {
        mivo::fakes::FakeHost h;
        const std::string from = libraryFolder();
        for (const char* name : {"prelude.mvo", "pustaka.mvo"}) h.files[kFolder + name] = readWhole(from + name);
        std::error_code missing;
        for (const auto& entry : std::filesystem::directory_iterator(from + "lib", missing))
            h.files[kFolder + "lib/" + entry.path().filename().string()] = readWhole(entry.path().string());
        return h;
    }();
    return host;
}

void compileFor(mivo::fakes::FakeHost& host, const std::string& output) {
    mivo::Compiler c(host);
    c.compilerFolder = kFolder;
    c.options.quiet = true;
    mivo::scanErrlang(c.diag, host, "prog.mvo");
    try {
        mivo::compileFile(c, "prog.mvo", output);
    } catch (const mivo::CompileError&) {
        // Refused with one diagnostic line: the expected outcome for most inputs.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mivo::fakes::FakeHost& host = libraryHost();
    host.files["prog.mvo"] = std::string(reinterpret_cast<const char*>(data), size);
    // On the compiler's own large stack, as the driver runs it.
    return mivo::currentHost().runOnLargeStack([&host] {
        compileFor(host, "prog");
        compileFor(host, "prog.exe");
        host.files.erase("prog");
        host.files.erase("prog.exe");
        return 0;
    });
}
