// The PE32+ console image: import tables at the start of the code section,
// the header fields, and the one write of the file.
#pragma once
#include <cstdint>
#include <string>

namespace mivo {

class Image;
class Host;

struct ImportLayout {
    int64_t newlineByte;
    int64_t firstCode;
};

// Descriptor, lookup and address tables, hint/name entries, "kernel32.dll"
// and the newline byte. The same bytes for every program.
ImportLayout writeImportTables(Image& image);

struct SectionLayout {
    int64_t entry;   // E
    int64_t poolEnd; // P
    int64_t globals; // D
    int64_t globalsEnd; // G
    int64_t tlsDirectory = -1;  // code position of the TLS directory, if any
    bool threadBlock = false;   // Linux: a PT_TLS block for each thread
};

// Writes the headers into the buffer and the file; returns the file length,
// or -1 when the file could not be written.
int64_t writePeFile(Image& image, const Host& host, const std::string& outputName,
                    const SectionLayout& layout, bool exclusive);

}  // namespace mivo
