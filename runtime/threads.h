// Per-thread error state: in a program that makes C-callable functions
// (`ccallback`), which is how programs start threads, the raise state
// (try chain, message, line, code, and the file when several user files
// take part) lives in each thread's own block instead of the globals.
#pragma once
#include <cstdint>

namespace mivo {

struct Compiler;

// Decides after loading, before any code: a Windows or dynamic Linux
// program whose source mentions ccallback gets thread-local slots.
void decideThreadLocalState(Compiler& c, bool multiFile);
// Windows: the global the loader writes the TLS index into (after the
// built-in globals), and the TLS directory emitted as data after the
// raise stub; both only with thread-local slots.
void registerThreadIndex(Compiler& c);
void emitThreadDirectory(Compiler& c);
// Fills the directory's addresses once the globals are placed at code
// position `globals`.
void fillThreadDirectory(Compiler& c, int64_t globals);

}  // namespace mivo
