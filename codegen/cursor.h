// Where code generation stands: the function being compiled, the statement
// and tokens being read, and the jumps waiting for a loop's end. A snapshot
// and a rewind take back code compiled only to learn something (a return
// type): snapshot, compile, rewind leaves everything as it was.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codegen/image.h"
#include "frontend/lexer.h"

namespace mivo {

struct Compiler;

struct Local {
    std::string name;
    int64_t offset;  // from rbp
    std::string type;
    long long line = -1;  // of the statement that made it; -1 for a parameter
    bool operator==(const Local&) const = default;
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
    // The frame-size fields of self tail calls, patched with the prologue's.
    std::vector<int64_t> frameFixups;
    bool operator==(const FunctionState&) const = default;
};

// The last call that freed its borrowed text arguments: its call field and
// where its code ends.
struct FreeingCall {
    int64_t fixup = -1, end = -1;
    bool operator==(const FreeingCall&) const = default;
};

// A snapshot copies all of it, so nothing here may grow with the program:
// such a list belongs in the tables, or on what it describes.
struct CodegenCursor {
    FunctionState fn;
    bool inFunction = false;
    int currentStatement = 0;
    TokenCursor tokens;
    TokenMemo tokenMemo;
    std::string inferredReturnType;  // what the returns of a body compiled to infer its type gave
    FreeingCall freeingCall;

    // Loop bookkeeping: placeholders of break/continue jumps and, per open
    // loop, the list lengths when its body started.
    std::vector<int64_t> breakFixups, continueFixups;
    std::vector<size_t> breakMarks, continueMarks, tryDepthMarks;

    bool operator==(const CodegenCursor&) const = default;
};

// The cursor, the image's emission state and the compile-time file and line
// at one point. The string list and the function table keep what was added
// after it: indexes into them stay valid.
struct CursorSnapshot {
    Image::Mark image;
    CodegenCursor cursor;
    std::string file;
    long long line;
};

CursorSnapshot snapshotCursor(const Compiler& c);
void rewindCursor(Compiler& c, const CursorSnapshot& snapshot);

}  // namespace mivo
