// The state of one compilation, passed by reference to every pass.
// A process compiles at most one program; nothing here is reset.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "codegen/image.h"
#include "diag/diagnostics.h"
#include "frontend/lexer.h"
#include "frontend/tables.h"

namespace mivo {

class Host;

struct Local {
    std::string name;
    int64_t offset;  // from rbp
    std::string type;
};

// Reset for each function compiled; the top level uses it too.
struct FunctionState {
    std::vector<Local> locals;
    int localCount = 0;
    std::vector<int64_t> tryStack;  // frame offsets of open try records, outermost first
    std::string returnType;         // "?" while inferring
    std::string name;               // up to "#"
    bool userCode = true;
    int64_t bodyStart = 0;
    size_t frameFixupStart = 0;
};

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

struct Compiler {
    explicit Compiler(const Host& h) : host(h) {}

    const Host& host;
    std::string compilerFolder;  // with its trailing separator, or empty
    Options options;
    Diagnostics diag;

    Tables tables;
    Image image;
    TokenCursor tokens;
    TokenMemo tokenMemo;
    StubPositions stubs;

    // Target and loading.
    bool linuxTarget = false;
    bool dynamicImage = false;
    bool usesForeignFunctions = false;
    bool multiFile = false;
    std::vector<std::string> loadedLibraries;  // "mvo_json.mvo"
    std::vector<std::string> importedModules;
    std::string pendingModulePrefix;
    std::string pendingSource;  // used instead of reading the next file
    // The functions written for foreign blocks, under their names before and
    // after a module's prefix: their calls mean the library's functions even
    // where the program has its own of the same name.
    std::set<std::string> foreignWrappers;
    std::unordered_map<std::string, std::string> sourceTexts;  // resolved path -> text without CR

    // Code generation.
    FunctionState fn;
    bool inFunction = false;
    int currentStatement = 0;
    std::vector<int64_t> frameFixups;
    std::string inferredReturnType;
    int optionsCounter = 0;
    bool loopVariableLocal = false;
    bool loopVariable = false;
    std::string currentOperator = "+";
    int expressionDepth = 0;  // open NestingGuards
    int inferenceDepth = 0;   // nested return-type inferences
    std::vector<std::pair<std::string, long long>> declaredVariables;  // name, line
    std::set<std::string> ownedTexts;  // text variables that alone hold their value
    std::unordered_map<std::string, std::vector<bool>> borrowingParameters;  // user function -> only-read parameters
    struct {
        int64_t fixup = -1, end = -1;
    } freeingCall;  // the last call that freed its borrowed text arguments
    std::map<std::string, std::vector<std::string>> debugSourceLines;  // file -> lines, for debugger stops

    // Loop bookkeeping: placeholders of break/continue jumps and, per open
    // loop, the list lengths when its body started.
    std::vector<int64_t> breakFixups, continueFixups;
    std::vector<size_t> breakMarks, continueMarks, tryDepthMarks;

    bool libraryLoaded(const std::string& file) const;
};

}  // namespace mivo
