// The state of one compilation, passed by reference to every pass.
// A process compiles at most one program; nothing here is reset.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "codegen/cursor.h"
#include "codegen/image.h"
#include "diag/diagnostics.h"
#include "frontend/lexer.h"
#include "frontend/tables.h"

namespace mivo {

class Host;

// Positions of the entry stubs, recorded as they are emitted.
struct StubPositions {
    int64_t printInt = 0, write = 0, printString = 0, newline = 0, allocate = 0, free = 0,
            importCall = 0, foreignCall = 0, raise = 0;
    int64_t newlineByte = 0;
    int64_t staticLimitField = 0;
    int64_t allocateRefused = 0;  // the allocate stub's jump to "out of memory"
    int64_t stackCheck = 0;       // the stack overflow check stub
    int stackFloorSlot = 0;       // "$K0"; "$K1" follows it
    int64_t firstCode = 0;
    std::vector<int64_t> linuxSlots;  // positions of the Linux import stubs 0..13
    int64_t linuxEntry = 0;
    int64_t tlsDirectory = -1;  // Windows, with thread-local slots
};

struct Options {
    bool quiet = false;
    bool trace = false;
    bool debug = false;
    // Create the output without following or reusing what is at its name
    // (temporary executables at predictable names).
    bool exclusiveOutput = false;
    // Programs whose Linux allocator overwrites every freed block, so that
    // a use after free shows (MIVO_POISON_FREE=1 when compiling).
    bool poisonFreedBlocks = false;
};

// The cursor's fields are the compiler's own (c.fn, c.tokens), gathered in
// CodegenCursor so that a snapshot takes them whole.
struct Compiler : CodegenCursor {
    explicit Compiler(const Host& h) : host(h) {}

    const Host& host;
    std::string compilerFolder;  // with its trailing separator, or empty
    Options options;
    Diagnostics diag;

    Tables tables;
    Image image;
    StubPositions stubs;

    // Target and loading.
    bool linuxTarget = false;
    bool dynamicImage = false;
    bool usesForeignFunctions = false;
    bool multiFile = false;
    std::vector<std::string> loadedLibraries;  // "mvo_json.mvo"
    std::vector<std::string> importedModules;
    // The functions written for foreign blocks, under their names before and
    // after a module's prefix: their calls mean the library's functions even
    // where the program has its own of the same name.
    std::set<std::string> foreignWrappers;
    std::unordered_map<std::string, std::string> sourceTexts;  // resolved path -> text without CR

    // Code generation, besides the cursor. Hidden option variables keep
    // their numbers through a rewind.
    int optionsCounter = 0;
    int expressionDepth = 0;  // open NestingGuards
    int inferenceDepth = 0;   // nested return-type inferences
    std::set<std::string> ownedTexts;  // text variables that alone hold their value
    std::unordered_map<std::string, std::vector<bool>> borrowingParameters;  // user function -> only-read parameters
    std::map<std::string, std::vector<std::string>> debugSourceLines;  // file -> lines, for debugger stops

    bool libraryLoaded(const std::string& file) const;
};

}  // namespace mivo
