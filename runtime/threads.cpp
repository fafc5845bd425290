// Per-thread error state: which slots move into each thread's block and
// the Windows TLS directory that makes the loader allocate the blocks (the
// Linux image gets a PT_TLS segment from its writer instead).
#include "runtime/threads.h"

#include <string>

#include "codegen/image.h"
#include "pipeline/compiler.h"
#include "runtime/stubs.h"

namespace mivo {

namespace {

constexpr int64_t kTlsDirectorySize = 40;

bool mentionsCallbacks(const Compiler& c) {
    for (const Statement& s : c.tables.statements)
        for (const std::string* t : {&s.text, &s.name, &s.value, &s.type, &s.params})
            if (t->find("ccallback") != std::string::npos) return true;
    return false;
}

}  // namespace

void decideThreadLocalState(Compiler& c, bool multiFile) {
    if (c.linuxTarget && !c.dynamicImage) return;  // a static image starts no thread
    if (!mentionsCallbacks(c)) return;
    ThreadLocalSlots& t = c.image.threadLocal;
    t.linux = c.linuxTarget;
    t.slots = {kSlotTryHead, kSlotErrorMessage, kSlotLine, kSlotErrorCode};
    // With one user file the file slot is set once at the start and never
    // changes, so every thread can share it.
    if (multiFile) t.slots.push_back(kSlotFile);
}

void registerThreadIndex(Compiler& c) {
    if (c.image.threadLocal.slots.empty() || c.linuxTarget) return;
    c.tables.addGlobal("$T", "int", true);
    c.image.threadLocal.indexSlot = static_cast<int64_t>(c.tables.globals.size()) - 1;
}

void emitThreadDirectory(Compiler& c) {
    if (c.image.threadLocal.slots.empty() || c.linuxTarget) return;
    Image& im = c.image;
    c.stubs.tlsDirectory = im.position;
    // The directory and the empty list of TLS callbacks after it: data that
    // no code reaches, filled when the globals are placed.
    for (int64_t k = 0; k < kTlsDirectorySize + 8; k += 4) im.emitDword(0);
    im.markJumpTarget();
}

void fillThreadDirectory(Compiler& c, int64_t globals) {
    if (c.stubs.tlsDirectory < 0) return;
    Image& im = c.image;
    int64_t at = fileOffset(c.stubs.tlsDirectory);
    int64_t noCallbacks = kCodeBase + c.stubs.tlsDirectory + kTlsDirectorySize;
    im.putQword(at, noCallbacks);       // start of the block's initial bytes: none
    im.putQword(at + 8, noCallbacks);   // their end
    im.putQword(at + 16, kCodeBase + globals + 8 * im.threadLocal.indexSlot);  // where the index goes
    im.putQword(at + 24, noCallbacks);  // the callback list, empty
    im.putDword(at + 32, kThreadBlockSize);  // zero-filled bytes of each block
}

}  // namespace mivo
