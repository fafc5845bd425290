// compileFile reads as its steps: load, check the prelude, lay out imports,
// emit the stubs and the entry code, compile functions, resolve references,
// place the pool and the globals, and write the file.
#include <algorithm>
#include <cctype>
#include <iostream>
#include <set>

#include "codegen/codegen.h"
#include "codegen/emit.h"
#include "diag/diagnostics.h"
#include "driver/host.h"
#include "frontend/declare.h"
#include "frontend/libraries.h"
#include "frontend/library_cache.h"
#include "frontend/sources.h"
#include "pipeline/compiler.h"
#include "pipeline/pipeline.h"
#include "runtime/stack_guard.h"
#include "runtime/stubs.h"
#include "runtime/threads.h"
#include "writers/elf.h"
#include "writers/pe.h"

namespace mivo {

// Takes one program from source text to a written executable, with each step reading and extending
// the same Compiler. Code goes out at the image's current position, and addresses not yet known
// are left as fields to be filled later. Call fields wait until the needed functions have code,
// and global fields wait until the string pool's end is known. Loading therefore comes before
// emission, and the patching steps come last.
bool Compiler::libraryLoaded(const std::string& file) const {
    return std::find(loadedLibraries.begin(), loadedLibraries.end(), file) != loadedLibraries.end();
}

namespace {

// Takes its own copy of the name to lower-case, so "App.EXE" counts as well.
bool endsWithExe(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".exe") == 0;
}

// A missing prelude is reported like an uncaught run-time error.
void requirePrelude(Compiler& c) {
    std::string path = resolveSourcePath(c, "prelude.mvo");
    if (c.host.fileExists(path)) return;
    std::string message = "readFile: file " + path + " not found or cannot be opened";
    if (c.diag.indonesian) message = lookupMessage(compileCatalogue(), 134, message);
    throw CompileError{"error " + errorCode(134) + ": " + message};
}

void loadSources(Compiler& c, const std::string& source) {
    requirePrelude(c);
    declareCoreLibrary(c);
    libraryScan(c, source);
    importScan(c, source);
    declareSource(c, source);
}

// Runs after loading, because it reads what loading collected. One library that findLibrary does
// not know, or that has no static image, is enough to make the whole image dynamic.
void decideLinuxImageKind(Compiler& c) {
    if (!c.linuxTarget) return;
    c.dynamicImage = c.usesForeignFunctions;
    for (const std::string& lib : c.loadedLibraries) {
        const LibraryInfo* shipped = findLibrary(lib);
        if (!shipped || !shipped->staticImage) c.dynamicImage = true;
    }
}

void checkRequiredFunctions(const Compiler& c) {
    for (const char* name : {"listBaru", "listTambah", "listHapus", "strGabung", "strSama", "boolStr"})
        if (c.tables.findFunction(name) < 0)
            throw CompileError{std::string("prelude.mvo tidak lengkap: fungsi ") + name + " tidak ada"};
}

// Whether statements come from two or more distinct user files.
bool spansSeveralUserFiles(const Compiler& c, std::string& firstUserFile) {
    std::set<std::string> files;
    const FileName* previous = nullptr;
    // The caller's firstUserFile is left as it was when no statement comes from a user file.
    for (const Statement& s : c.tables.statements) {
        // A run of records of one file needs one look.
        if (previous && s.file.sameCopy(*previous)) continue;
        previous = &s.file;
        if (!isUserFile(s.file)) continue;
        if (files.empty()) firstUserFile = s.file;
        files.insert(s.file);
    }
    return files.size() >= 2;
}

// c.fn is not reset here: the entry prologue, the top level and the exit hooks share one frame,
// whose size is taken from localCount at the end.
void compileTopLevel(Compiler& c) {
    c.currentStatement = 0;
    c.inFunction = false;
    c.fn.userCode = true;
    compileBlock(c, 0);
}

void writeOutput(Compiler& c, const std::string& output, SectionLayout layout) {
    bool exclusive = c.options.exclusiveOutput;
    int64_t length;
    std::string kind;
    if (c.linuxTarget) {
        // On Linux the process starts at the Linux entry stub, so this replaces the entry position
        // that placeGlobals stored.
        layout.entry = c.stubs.linuxEntry;
        length = c.dynamicImage ? writeDynamicElf(c.image, c.host, output, layout, c.stubs.linuxSlots, exclusive)
                                : writeStaticElf(c.image, c.host, output, layout, c.stubs.linuxSlots, exclusive);
        kind = c.dynamicImage ? ", linux, dynamic" : ", linux";
    } else {
        length = writePeFile(c.image, c.host, output, layout, exclusive);
    }
    if (length < 0) throw CompileError{"mivo: cannot write " + output};
    if (!c.options.quiet)
        std::cout << "Done: " << output << " (" << length << " bytes" << kind << ")" << std::endl;
}

}  // namespace

// Globals are addressed by slot number, so the order of these calls matters: generated code refers
// to built-in slots through constants such as kSlotStdout.
void registerBuiltinGlobals(Compiler& c) {
    c.tables.addGlobal("$H", "int", true);
    c.tables.addGlobal("$E", "string", true);
    for (int k = 0; k < kSystemSlotCount; ++k) c.tables.addGlobal("$S" + std::to_string(k), "int", true);
}

// Generous room for the image, so that it is never copied as it grows: a
// statement compiles to far fewer bytes than this on average.
int64_t imageRoom(const Compiler& c) { return (int64_t(1) << 20) + 256 * static_cast<int64_t>(c.tables.statementCount); }

void startCodeAfterImports(Compiler& c) {
    // Reserved before the first byte is written. A program of 1,000 statements gets 1,048,576 +
    // 256,000 = 1,304,576 bytes.
    c.image.reserve(imageRoom(c));
    ImportLayout imports = writeImportTables(c.image);
    c.stubs.newlineByte = imports.newlineByte;
    c.stubs.firstCode = imports.firstCode;
    c.image.startCodeAt(imports.firstCode);
}

void emitRuntimeStubs(Compiler& c) {
    emitEntryStubs(c);
    registerBuiltinGlobals(c);
    registerThreadIndex(c);
    reserveStackSlots(c);
    // Taken just before the stub is emitted, so it is the address of its first byte.
    c.stubs.raise = c.image.position;
    emitRaiseStub(c);
    emitStackCheckStub(c);
    emitThreadDirectory(c);
    if (c.linuxTarget) emitLinuxStubs(c);
    registerStackSlots(c);
}

int64_t emitEntryPrologue(Compiler& c) {
    Image& im = c.image;
    int64_t frameField = im.emitPrologue();
    emitStackBounds(c);
    im.emitHex("B9 F5 FF FF FF");  // GetStdHandle(-11)
    im.emitHex("FF 15");
    im.emitRel32(iatSlot(kImportGetStdHandle));
    // rbx is preserved across calls in both the Windows and the System V convention, so the handle
    // survives later calls.
    im.emitHex("48 89 C3");  // rbx keeps the standard-output handle
    im.emitGlobalRef("48 89 05", kSlotStdout);
    // A setting of 0 emits nothing and leaves the slot at its initial value. Otherwise the 32-bit
    // move into eax clears the upper half of rax, so the 64-bit store writes a whole slot.
    if (c.diag.languageSetting != 0) {
        im.emitHex("B8");
        im.emitDword(c.diag.languageSetting);
        im.emitGlobalRef("48 89 05", kSlotLanguage);
    }
    if (c.options.poisonFreedBlocks && c.linuxTarget) {
        im.emitHex("B8 01 00 00 00");     // mov eax, 1
        im.emitGlobalRef("48 89 05", kSlotPoisonSwitch);
    }
    std::string firstUserFile;
    c.multiFile = spansSeveralUserFiles(c, firstUserFile);
    if (!firstUserFile.empty()) emitSetCurrentFile(c, firstUserFile);
    return frameField;
}

void emitAtExitAndExit(Compiler& c, int64_t frameField) {
    // Hooks run in this order, and one whose library is not loaded is skipped.
    for (const char* hook : {"winSelesai", "mvoAtExit", "mvoPenutup"})
        if (c.tables.findFunction(hook) >= 0) callDiscard(c, hook, 0);
    Image& im = c.image;
    im.emitHex("31 C9");  // ExitProcess(0)
    im.emitHex("FF 15");
    im.emitRel32(iatSlot(kImportExitProcess));
    // An int3 that traps if ExitProcess should ever return.
    im.emitHex("CC");
    // Only now is the number of locals final, since the top level and the hooks can add some. With
    // 5 locals, 40 bytes round up to 48, and the field receives 112.
    im.patchDword(frameField, alignUp(8 * static_cast<int64_t>(c.fn.localCount), 16) + 64);
}

// A call's displacement counts from the end of its 4-byte field: a field at 1000 calling code at
// 1500 receives 496. Run this after compileNeededFunctions, because a function not yet compiled
// has codePosition -1.
void patchCalls(Compiler& c) {
    Image& im = c.image;
    for (const Fixup& f : im.callFixups)
        im.putDword(fileOffset(f.position), c.tables.functions[f.target].codePosition - (f.position + 4));
}

int64_t layOutStringPool(Compiler& c) { return c.image.placeStringPool(); }

// The globals table must be complete, since its size fixes the end g. With poolEnd 0x5234 and 10
// globals, d is 0x6000 and g is 0x6050; slot 3 then lies at d + 24. A poolEnd already on a page
// boundary stays there.
SectionLayout placeGlobals(Compiler& c, int64_t entry, int64_t poolEnd) {
    Image& im = c.image;
    int64_t d = alignUp(poolEnd, 4096);
    int64_t g = d + 8 * static_cast<int64_t>(c.tables.globals.size());
    for (const Fixup& f : im.globalFixups)
        im.putDword(fileOffset(f.position), d + 8 * f.target - (f.position + 4));
    im.patchDword(c.stubs.staticLimitField, g);
    fillThreadDirectory(c, d);
    SectionLayout layout{entry, poolEnd, d, g};
    layout.tlsDirectory = c.stubs.tlsDirectory;
    layout.threadBlock = c.linuxTarget && !im.threadLocal.slots.empty();
    return layout;
}

void compileFile(Compiler& c, const std::string& source, const std::string& output) {
    // The output name alone picks the target: "app.exe" gives a Windows image, "app" a Linux one.
    // Later steps branch on this flag, so it is set first.
    c.linuxTarget = !endsWithExe(output);
    loadSources(c, source);
    decideLinuxImageKind(c);
    checkRequiredFunctions(c);
    checkDeclaredTypes(c);
    std::string firstUserFile;
    // Settled before any stub is emitted, because the thread index and thread directory are part
    // of the stubs. The file name returned here is not needed.
    decideThreadLocalState(c, spansSeveralUserFiles(c, firstUserFile));

    startCodeAfterImports(c);
    emitRuntimeStubs(c);

    int64_t entry = c.image.position;
    int64_t frameField = emitEntryPrologue(c);
    findTextOwnership(c);
    compileTopLevel(c);
    emitAtExitAndExit(c, frameField);

    c.inFunction = true;
    // Functions follow the top level because its recorded calls show which library functions are
    // needed.
    compileNeededFunctions(c);
    patchCalls(c);
    // Function bodies can still add literals, so the pool is placed only once all code exists.
    int64_t poolEnd = layOutStringPool(c);
    writeOutput(c, output, placeGlobals(c, entry, poolEnd));
}

}  // namespace mivo
