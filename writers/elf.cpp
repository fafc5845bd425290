// The Linux ELF images. Code keeps its PE run-time addresses; the import
// slots point at the Linux stubs instead of kernel32 functions.
#include "writers/elf.h"

#include <algorithm>
#include <string_view>

#include "codegen/image.h"
#include "driver/host.h"
#include "writers/imports.h"

namespace mivo {

namespace {

constexpr int64_t kPageSize = 4096;
constexpr int64_t kHeaderPageBase = 0x140000000;  // B: where the dynamic header page loads
constexpr int64_t kElfHeaderSize = 64;
constexpr int64_t kProgramHeaderSize = 56;

constexpr int64_t kLoad = 1, kDynamic = 2, kInterpreter = 3, kThreadLocal = 7, kGnuStack = 0x6474E551;
constexpr int64_t kRead = 4, kWrite = 2, kExecute = 1;

// Page layout of the dynamic image's header page.
constexpr int64_t kInterpreterAt = 344;
constexpr std::string_view kInterpreterPath = "/lib64/ld-linux-x86-64.so.2";
constexpr int64_t kStringTableAt = 376;
constexpr int64_t kStringTableSize = 40;
constexpr int64_t kSymbolTableAt = 416;
constexpr int64_t kSymbolSize = 24;
constexpr int64_t kRelocationsAt = 512;
constexpr int64_t kRelocationSize = 24;
constexpr int64_t kDynamicAt = 584;
constexpr int64_t kDynamicSize = 176;
// With a thread block the six program headers do not fit before the
// interpreter path, so the table moves behind everything else on the page.
constexpr int64_t kMovedProgramHeadersAt = 1024;

// Offsets of the names in the dynamic string table.
constexpr int64_t kLibcName = 1, kLibdlName = 11;
constexpr int64_t kSymbolNames[3] = {22, 29, 35};  // dlopen, dlsym, exit

struct ProgramHeader {
    int64_t type, flags, offset, address, fileSize, memorySize, align;
};

void putElfHeader(Image& out, int64_t entry, int programHeaderCount, int64_t programHeadersAt = kElfHeaderSize) {
    out.putBytes(0, "\x7F" "ELF");
    out.putByte(4, 2);   // 64-bit
    out.putByte(5, 1);   // little-endian
    out.putByte(6, 1);   // version
    out.putWord(16, 2);  // executable
    out.putWord(18, 62); // x86-64
    out.putDword(20, 1);
    out.putQword(24, kCodeBase + entry);
    out.putQword(32, programHeadersAt);
    out.putWord(52, kElfHeaderSize);
    out.putWord(54, kProgramHeaderSize);
    out.putWord(56, programHeaderCount);
    out.putWord(58, 64);  // section header entry size
}

void putProgramHeader(Image& out, int index, const ProgramHeader& h, int64_t tableAt = kElfHeaderSize) {
    int64_t at = tableAt + kProgramHeaderSize * index;
    out.putDword(at, h.type);
    out.putDword(at + 4, h.flags);
    out.putQword(at + 8, h.offset);
    out.putQword(at + 16, h.address);
    out.putQword(at + 24, h.address);  // physical address
    out.putQword(at + 32, h.fileSize);
    out.putQword(at + 40, h.memorySize);
    out.putQword(at + 48, h.align);
}

// The globals: memory only, so they start zero.
ProgramHeader globalsSegment(const SectionLayout& layout) {
    return {kLoad, kRead | kWrite, 0, kCodeBase + layout.globals, 0,
            layout.globalsEnd - layout.globals, kPageSize};
}

void putDynamicStrings(Image& page) {
    int64_t at = kStringTableAt + 1;  // offset 0 is the empty name
    for (std::string_view name : {"libc.so.6", "libdl.so.2", "dlopen", "dlsym", "exit"}) {
        page.putText(at, name);
        at += static_cast<int64_t>(name.size()) + 1;
    }
}

void putSymbols(Image& page) {
    for (int i = 0; i < 3; ++i) {
        int64_t at = kSymbolTableAt + kSymbolSize * (i + 1);  // entry 0 is the null symbol
        page.putDword(at, kSymbolNames[i]);
        page.putByte(at + 4, 0x12);  // global function, undefined
    }
}

void putRelocations(Image& page) {
    constexpr int64_t kGlobDat = 6;
    for (int i = 0; i < 3; ++i) {
        int64_t at = kRelocationsAt + kRelocationSize * i;
        page.putQword(at, kCodeBase + iatSlot(kImportDlopen + i));
        page.putQword(at + 8, (static_cast<int64_t>(i + 1) << 32) + kGlobDat);
        page.putQword(at + 16, 0);
    }
}

void putDynamicSection(Image& page) {
    const int64_t entries[11][2] = {
        {1, kLibcName},                                // NEEDED
        {1, kLibdlName},                               // NEEDED
        {5, kHeaderPageBase + kStringTableAt},         // STRTAB
        {6, kHeaderPageBase + kSymbolTableAt},         // SYMTAB
        {10, kStringTableSize},                        // STRSZ
        {11, kSymbolSize},                             // SYMENT
        {7, kHeaderPageBase + kRelocationsAt},         // RELA
        {8, 3 * kRelocationSize},                      // RELASZ
        {9, kRelocationSize},                          // RELAENT
        {30, 8},                                       // FLAGS: bind now
        {0, 0},                                        // NULL
    };
    for (int i = 0; i < 11; ++i) {
        page.putQword(kDynamicAt + 16 * i, entries[i][0]);
        page.putQword(kDynamicAt + 16 * i + 8, entries[i][1]);
    }
}

// The file: a header page, then code positions 0 .. P-1.
int64_t writeWithHeaderPage(Image& image, const Host& host, const std::string& outputName,
                            const std::vector<uint8_t>& page, int64_t poolEnd, bool exclusive) {
    const std::vector<uint8_t> header(page.begin(), page.begin() + kPageSize);
    bool written = image.writeWithHeader(header, fileOffset(poolEnd), [&](const uint8_t* data, size_t size) {
        return host.writeFile(outputName, data, size, exclusive);
    });
    return written ? kPageSize + poolEnd : -1;
}

}  // namespace

void fillLinuxImportSlots(Image& image, const std::vector<int64_t>& stubPositions) {
    for (size_t k = 0; k < stubPositions.size(); ++k)
        image.putQword(fileOffset(iatSlot(static_cast<int>(k))), kCodeBase + stubPositions[k]);
}

int64_t writeStaticElf(Image& image, const Host& host, const std::string& outputName,
                       const SectionLayout& layout, const std::vector<int64_t>& stubPositions,
                       bool exclusive) {
    fillLinuxImportSlots(image, stubPositions);
    // The headers go into the buffer's still-empty PE header area.
    putElfHeader(image, layout.entry, 2);
    putProgramHeader(image, 0, {kLoad, kRead | kExecute, kPageSize, kCodeBase, layout.poolEnd,
                                layout.poolEnd, kPageSize});
    putProgramHeader(image, 1, globalsSegment(layout));

    int64_t headersEnd = kElfHeaderSize + 2 * kProgramHeaderSize;  // 176
    const std::vector<uint8_t>& buffer = image.bytes(headersEnd);
    std::vector<uint8_t> page(kPageSize, 0);
    std::copy(buffer.begin(), buffer.begin() + headersEnd, page.begin());
    return writeWithHeaderPage(image, host, outputName, page, layout.poolEnd, exclusive);
}

std::vector<uint8_t> dynamicHeaderPage(const SectionLayout& layout) {
    Image page;
    int64_t table = layout.threadBlock ? kMovedProgramHeadersAt : kElfHeaderSize;
    putElfHeader(page, layout.entry, layout.threadBlock ? 6 : 5, table);
    putProgramHeader(page, 0, {kInterpreter, kRead, kInterpreterAt,
                               kHeaderPageBase + kInterpreterAt,
                               static_cast<int64_t>(kInterpreterPath.size()) + 1,
                               static_cast<int64_t>(kInterpreterPath.size()) + 1, 1}, table);
    putProgramHeader(page, 1, {kLoad, kRead | kWrite | kExecute, 0, kHeaderPageBase,
                               kPageSize + layout.poolEnd, kPageSize + layout.poolEnd, kPageSize}, table);
    putProgramHeader(page, 2, globalsSegment(layout), table);
    putProgramHeader(page, 3, {kDynamic, kRead | kWrite, kDynamicAt, kHeaderPageBase + kDynamicAt,
                               kDynamicSize, kDynamicSize, 8}, table);
    putProgramHeader(page, 4, {kGnuStack, kRead | kWrite, 0, 0, 0, 0, 16}, table);
    // Each thread's zero-filled block, just below its thread pointer (the
    // code addresses it as fs:[offset - block size]).
    if (layout.threadBlock)
        putProgramHeader(page, 5, {kThreadLocal, kRead, 0, kCodeBase + layout.globals, 0, kThreadBlockSize, 16},
                         table);
    page.putText(kInterpreterAt, kInterpreterPath);
    putDynamicStrings(page);
    putSymbols(page);
    putRelocations(page);
    putDynamicSection(page);
    return page.bytes(kPageSize);
}

int64_t writeDynamicElf(Image& image, const Host& host, const std::string& outputName,
                        const SectionLayout& layout, const std::vector<int64_t>& stubPositions,
                        bool exclusive) {
    fillLinuxImportSlots(image, stubPositions);
    return writeWithHeaderPage(image, host, outputName, dynamicHeaderPage(layout), layout.poolEnd,
                               exclusive);
}

}  // namespace mivo
