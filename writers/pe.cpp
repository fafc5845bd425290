// The PE32+ console image: one kernel32.dll import directory at the start
// of ".text", the headers, and the single write of the finished file.
#include "writers/pe.h"

#include <array>
#include <string_view>

#include "codegen/image.h"
#include "driver/host.h"
#include "writers/imports.h"

namespace mivo {

namespace {

constexpr std::string_view kLibraryName = "kernel32.dll";

constexpr int64_t kImageBase = 0x140000000;
constexpr int64_t kTimeStamp = 1700000000;

// RVA of a code position.
int64_t rva(int64_t position) { return kSectionAlignment + position; }

// Section header at file offset `at`: name, virtual size and address,
// raw size and pointer, characteristics.
void putSectionHeader(Image& image, int64_t at, std::string_view name, int64_t virtualSize,
                      int64_t virtualAddress, int64_t rawSize, int64_t rawPointer,
                      int64_t characteristics) {
    image.putBytes(at, name);
    image.putDword(at + 8, virtualSize);
    image.putDword(at + 12, virtualAddress);
    image.putDword(at + 16, rawSize);
    image.putDword(at + 20, rawPointer);
    image.putDword(at + 36, characteristics);
}

void putPeHeaders(Image& image, const SectionLayout& layout, int64_t codeFileSize,
                  int64_t dataFileSize) {
    int64_t dataSize = layout.globalsEnd - layout.globals;  // 8n

    image.putBytes(0, "MZ");
    image.putDword(60, 64);            // offset of the PE signature
    image.putDword(64, 0x00004550);    // "PE\0\0"
    image.putWord(68, 0x8664);         // Machine: x86-64
    image.putWord(70, 2);              // NumberOfSections
    image.putDword(72, kTimeStamp);
    image.putWord(84, 240);            // SizeOfOptionalHeader
    image.putWord(86, 0x0022);         // executable, large-address aware

    image.putWord(88, 0x020B);         // PE32+
    image.putByte(90, 1);              // MajorLinkerVersion
    image.putDword(92, codeFileSize);  // SizeOfCode
    image.putDword(104, rva(layout.entry));
    image.putDword(108, rva(0));       // BaseOfCode
    image.putQword(112, kImageBase);
    image.putDword(120, kSectionAlignment);
    image.putDword(124, kHeaderSize);  // FileAlignment
    image.putWord(128, 6);             // MajorOperatingSystemVersion
    image.putWord(136, 6);             // MajorSubsystemVersion
    image.putDword(144, kSectionAlignment + alignUp(layout.globalsEnd, kSectionAlignment));
    image.putDword(148, kHeaderSize);  // SizeOfHeaders
    image.putWord(156, 3);             // Subsystem: console
    image.putWord(158, 0x8100);        // terminal-server aware, NX compatible
    image.putQword(160, 0x10000000);   // SizeOfStackReserve
    image.putQword(168, 0x1000);       // SizeOfStackCommit
    image.putQword(176, 0x100000);     // SizeOfHeapReserve
    image.putQword(184, 0x1000);       // SizeOfHeapCommit
    image.putDword(196, 16);           // NumberOfRvaAndSizes
    image.putDword(208, rva(0));       // import directory
    image.putDword(212, 40);
    if (layout.tlsDirectory >= 0) {
        image.putDword(272, rva(layout.tlsDirectory));  // TLS directory
        image.putDword(276, 40);
    }
    image.putDword(296, rva(kAddressTablePos));  // import address table
    image.putDword(300, 8 * (kImportCount + 1));

    putSectionHeader(image, 328, ".text", layout.globals, rva(0), codeFileSize, kHeaderSize,
                     0x60000020);
    putSectionHeader(image, 368, ".data", dataSize, rva(layout.globals), dataFileSize,
                     kHeaderSize + codeFileSize, 0xC0000040);
}

}  // namespace

ImportLayout writeImportTables(Image& image) {
    std::array<int64_t, kImportCount> hintName{};
    int64_t q = kAddressTablePos + 8 * (kImportCount + 1);
    for (int k = 0; k < kImportCount; ++k) {
        hintName[k] = q;
        q += alignUp(2 + static_cast<int64_t>(kImportNames[k].size()) + 1, 2);
    }
    int64_t libraryName = q;
    int64_t newlineByte = q + static_cast<int64_t>(kLibraryName.size()) + 1;

    // Import descriptor: lookup table, time stamp, forwarder chain, name, address table.
    image.putDword(fileOffset(0), rva(kLookupTablePos));
    image.putDword(fileOffset(4), 0);
    image.putDword(fileOffset(8), 0);
    image.putDword(fileOffset(12), rva(libraryName));
    image.putDword(fileOffset(16), rva(kAddressTablePos));

    for (int k = 0; k < kImportCount; ++k) {
        image.putQword(fileOffset(kLookupTablePos + 8 * k), rva(hintName[k]));
        image.putQword(fileOffset(kAddressTablePos + 8 * k), rva(hintName[k]));
        image.putWord(fileOffset(hintName[k]), 0);  // hint
        image.putText(fileOffset(hintName[k] + 2), kImportNames[k]);
    }
    image.putText(fileOffset(libraryName), kLibraryName);
    image.putByte(fileOffset(newlineByte), 0x0A);

    return {newlineByte, alignUp(newlineByte + 1, 16)};
}

int64_t writePeFile(Image& image, const Host& host, const std::string& outputName,
                    const SectionLayout& layout, bool exclusive) {
    int64_t codeFileSize = alignUp(layout.poolEnd, kHeaderSize);                         // T
    int64_t dataFileSize = alignUp(layout.globalsEnd - layout.globals, kHeaderSize);     // R
    putPeHeaders(image, layout, codeFileSize, dataFileSize);

    int64_t length = kHeaderSize + codeFileSize + dataFileSize;
    const std::vector<uint8_t>& bytes = image.bytes(length);
    if (!host.writeFile(outputName, bytes.data(), static_cast<size_t>(length), exclusive))
        return -1;
    return length;
}

}  // namespace mivo
