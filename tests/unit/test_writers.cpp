/*
 * Checks the executable writers field by field and, on Linux, by running what they produce.
 * Sections are described by positions in the code image; the tests compare the resulting file
 * offsets, load addresses and sizes, which differ between PE, static ELF and dynamic ELF. Written
 * files land in the fake host's memory, from which the tests read them back. The end-to-end part
 * emits a small program with the real stubs, lays out strings and globals, writes the image,
 * stores it as a temporary file and compares its output.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codegen/image.h"
#include "fake_host.h"
#include "pipeline/compiler.h"
#include "pipeline/pipeline.h"
#include "runtime/stubs.h"
#include "writers/elf.h"
#include "writers/pe.h"

namespace mivo {
namespace {

using Bytes = std::vector<uint8_t>;

// The little-endian field of `width` bytes at `at`.
int64_t field(const Bytes& b, size_t at, int width) {
    // Assembles the value from the highest byte down, in an unsigned type so the shifts are well
    // defined. Fields under 8 bytes are zero-extended, while an 8-byte field with its top bit set
    // comes out negative. at() throws if the field runs past the end.
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
    return static_cast<int64_t>(v);
}

std::string textAt(const Bytes& b, size_t at) {
    // Reads up to the terminating zero; at() throws if the data ends before one is found.
    std::string s;
    while (b.at(at) != 0) s += static_cast<char>(b[at++]);
    return s;
}

// Covers from up to but not including to, so an empty range counts as zero.
bool allZero(const Bytes& b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (b.at(i) != 0) return false;
    return true;
}

// An expected little-endian value of `width` bytes at a file offset.
struct FieldCase {
    size_t offset;
    int width;
    int64_t value;
};

void expectFields(const Bytes& b, const std::vector<FieldCase>& fields) {
    // Reports the offset with each mismatch, since a long table would otherwise not show which
    // field is wrong.
    for (const FieldCase& f : fields)
        EXPECT_EQ(field(b, f.offset, f.width), f.value) << "at offset " << f.offset;
}

TEST(ImportTables, FixedPositionsAndBytes) {
    Image im;
    ImportLayout layout = writeImportTables(im);
    EXPECT_EQ(layout.newlineByte, 507);
    EXPECT_EQ(layout.firstCode, 512);

    const Bytes& b = im.bytes(fileOffset(512));
    // Each entry is a 2-byte hint, the name and a zero, padded to an even length. GetStdHandle
    // takes 2 + 12 + 1 = 15 bytes, rounded to 16, so WriteFile begins at 304 + 16 = 320.
    const std::vector<std::pair<int64_t, std::string>> imports = {
        {304, "GetStdHandle"}, {320, "WriteFile"},    {332, "ExitProcess"},
        {346, "GetProcessHeap"}, {364, "HeapAlloc"},  {376, "HeapFree"},
        {388, "CreateFileA"},  {402, "ReadFile"},     {414, "GetFileSize"},
        {428, "CloseHandle"},  {442, "GetCommandLineA"}, {460, "LoadLibraryA"},
        {476, "GetProcAddress"}};
    // Before loading, the lookup table at 64 and the address table at 192 hold the same values.
    // The Windows loader replaces those in the second one with function addresses. Position p is
    // loaded at relative address 4096 + p.
    for (size_t k = 0; k < imports.size(); ++k) {
        auto [position, name] = imports[k];
        EXPECT_EQ(field(b, fileOffset(64 + 8 * k), 8), 4096 + position) << name;
        EXPECT_EQ(field(b, fileOffset(192 + 8 * k), 8), 4096 + position) << name;
        EXPECT_EQ(field(b, fileOffset(position), 2), 0) << name;
        EXPECT_EQ(textAt(b, fileOffset(position + 2)), name);
    }
    // A zero entry after the thirteen imports ends each table.
    EXPECT_EQ(field(b, fileOffset(64 + 8 * 13), 8), 0);
    EXPECT_EQ(field(b, fileOffset(192 + 8 * 13), 8), 0);
    // Position 0 holds the import descriptor: the lookup table, two zero fields, the library name
    // at 494 and the address table. The zeros checked next include the empty descriptor that ends
    // the list.
    expectFields(b, {{512, 4, 4096 + 64}, {516, 4, 0}, {520, 4, 0}, {524, 4, 4096 + 494},
                     {528, 4, 4096 + 192}});
    EXPECT_TRUE(allZero(b, fileOffset(20), fileOffset(64)));
    EXPECT_EQ(textAt(b, fileOffset(494)), "kernel32.dll");
    EXPECT_EQ(b[fileOffset(507)], 0x0A);
    EXPECT_TRUE(allZero(b, fileOffset(508), fileOffset(512)));
}

TEST(PeWriter, HeaderFieldsForTheBuiltInSlotsOnly) {
    Image im;
    writeImportTables(im);
    fakes::FakeHost host;
    // Entry code at 1000, pool ends at 1300, 18 globals after it.
    SectionLayout layout{1000, 1300, 4096, 4096 + 144};
    int64_t length = writePeFile(im, host, "a.exe", layout, false);
    // The headers take 512 bytes, the code and strings grow from 1300 to 1536, and the 144 bytes
    // of globals grow to 512, each rounded up to a multiple of 512.
    EXPECT_EQ(length, 512 + 1536 + 512);
    ASSERT_EQ(host.files.count("a.exe"), 1u);
    const Bytes b = host.bytes("a.exe");
    ASSERT_EQ(static_cast<int64_t>(b.size()), length);

    EXPECT_EQ(b[0], 'M');
    EXPECT_EQ(b[1], 'Z');
    // The PE header begins at 64, so the optional header is at 88 and the two section headers at
    // 328 and 368. In memory, sections are rounded to 4096: headers, .text and .data take one page
    // each, giving an image size of 12288. The import directory covers two 20-byte descriptors,
    // and the address table 14 * 8 = 112 bytes.
    expectFields(b, {
        {60, 4, 64},          {64, 4, 0x00004550}, {68, 2, 0x8664},      {70, 2, 2},
        {72, 4, 1700000000},  {84, 2, 240},        {86, 2, 0x22},        {88, 2, 0x20B},
        {90, 1, 1},           {92, 4, 1536},       {104, 4, 4096 + 1000}, {108, 4, 4096},
        {112, 8, 0x140000000}, {120, 4, 4096},     {124, 4, 512},        {128, 2, 6},
        {136, 2, 6},          {144, 4, 4096 + 8192}, {148, 4, 512},      {156, 2, 3},
        {158, 2, 0x8100},     {160, 8, 0x10000000}, {168, 8, 0x1000},    {176, 8, 0x100000},
        {184, 8, 0x1000},     {196, 4, 16},        {208, 4, 4096},       {212, 4, 40},
        {296, 4, 4096 + 192}, {300, 4, 112},
        {336, 4, 4096},       {340, 4, 4096},      {344, 4, 1536},       {348, 4, 512},
        {364, 4, 0x60000020},
        {376, 4, 144},        {380, 4, 8192},      {384, 4, 512},        {388, 4, 2048},
        {404, 4, 0xC0000040},
    });
    EXPECT_EQ(textAt(b, 328), ".text");
    EXPECT_EQ(textAt(b, 368), ".data");
    // Untouched header bytes stay zero, e.g. the checksum and other directories.
    EXPECT_TRUE(allZero(b, 2, 60));
    EXPECT_TRUE(allZero(b, 216, 296));
    EXPECT_TRUE(allZero(b, 408, 512));
    EXPECT_EQ(b[fileOffset(507)], 0x0A);  // the import tables went out too
    // The data section follows the code at 512 + 1536 = 2048.
    EXPECT_TRUE(allZero(b, 2048, b.size()));  // the globals' file bytes
}

TEST(PeWriter, SectionSizesAtExactBoundaries) {
    struct Case {
        SectionLayout layout;
        int64_t codeFileSize, dataFileSize, imageSize;
    };
    // A size already on a boundary must not grow by another unit: 1536 stays 1536 and 4096 stays
    // 4096. The 68 globals take 544 bytes and round to 1024, while 64 of them fill 512 exactly.
    const std::vector<Case> cases = {
        {{600, 1536, 4096, 4096 + 8 * 68}, 1536, 1024, 12288},  // pool ends on 512: T = P
        {{600, 4096, 4096, 4096 + 8 * 64}, 4096, 512, 12288},  // pool ends on 4096: D = P
    };
    for (const Case& tc : cases) {
        Image im;
        fakes::FakeHost host;
        int64_t length = writePeFile(im, host, "b.exe", tc.layout, false);
        EXPECT_EQ(length, 512 + tc.codeFileSize + tc.dataFileSize);
        const Bytes b = host.bytes("b.exe");
        expectFields(b, {{92, 4, tc.codeFileSize},
                         {144, 4, tc.imageSize},
                         {336, 4, tc.layout.globals},
                         {344, 4, tc.codeFileSize},
                         {380, 4, 4096 + tc.layout.globals},
                         {384, 4, tc.dataFileSize},
                         {388, 4, 512 + tc.codeFileSize}});
    }
}

TEST(PeWriter, FailedWriteReturnsMinusOne) {
    Image im;
    fakes::FakeHost host;
    // Makes the fake host refuse the write; the writer reports that as -1 in place of a length.
    host.writable = false;
    EXPECT_EQ(writePeFile(im, host, "c.exe", {600, 1000, 4096, 4096 + 144}, false), -1);
}

// Fourteen distinct positions, 600 to 730, so that a stub put into the wrong slot changes the
// value found there.
std::vector<int64_t> sampleStubPositions() {
    std::vector<int64_t> positions;
    for (int k = 0; k < 14; ++k) positions.push_back(600 + 10 * k);
    return positions;
}

// Both ELF kinds share this header. The entry is a position in the code, so 700 becomes address
// 0x140001000 + 700, and the program headers start at 64, directly behind the header.
void expectElfHeader(const Bytes& b, int64_t entry, int programHeaders) {
    EXPECT_EQ(field(b, 0, 4), 0x464C457F);  // 7F 'E' 'L' 'F'
    expectFields(b, {{4, 1, 2}, {5, 1, 1}, {6, 1, 1}, {16, 2, 2}, {18, 2, 62}, {20, 4, 1},
                     {24, 8, 0x140001000 + entry}, {32, 8, 64}, {40, 8, 0}, {48, 4, 0},
                     {52, 2, 64}, {54, 2, 56}, {56, 2, programHeaders}, {58, 2, 64},
                     {60, 2, 0}, {62, 2, 0}});
    EXPECT_TRUE(allZero(b, 7, 16));
}

// Program header i: type, flags, offset, address, file size, memory size, align.
void expectProgramHeader(const Bytes& b, int i, const std::vector<int64_t>& values) {
    // Entries are 56 bytes long. The address is compared twice because the virtual and the
    // physical address field hold the same value.
    size_t at = 64 + 56 * i;
    SCOPED_TRACE("program header " + std::to_string(i));
    expectFields(b, {{at, 4, values[0]}, {at + 4, 4, values[1]}, {at + 8, 8, values[2]},
                     {at + 16, 8, values[3]}, {at + 24, 8, values[3]}, {at + 32, 8, values[4]},
                     {at + 40, 8, values[5]}, {at + 48, 8, values[6]}});
}

TEST(ElfWriter, StaticImage) {
    Image im;
    writeImportTables(im);
    im.putText(fileOffset(990), "end");  // last pool bytes
    fakes::FakeHost host;
    SectionLayout layout{700, 1000, 4096, 4096 + 8 * 68};
    std::vector<int64_t> stubs = sampleStubPositions();
    // The header page of 4096 bytes plus the 1000 positions up to the end of the pool; unlike the
    // PE file, the result is not rounded up.
    EXPECT_EQ(writeStaticElf(im, host, "prog", layout, stubs, false), 4096 + 1000);
    const Bytes b = host.bytes("prog");
    ASSERT_EQ(b.size(), 5096u);

    expectElfHeader(b, 700, 2);
    expectProgramHeader(b, 0, {1, 5, 4096, 0x140001000, 1000, 1000, 4096});
    // The globals have a file size of 0 and a memory size of 544, so the kernel supplies them as
    // zeroed memory and the file holds no bytes for them.
    expectProgramHeader(b, 1, {1, 6, 0, 0x140001000 + 4096, 0, 8 * 68, 4096});
    EXPECT_TRUE(allZero(b, 176, 4096));

    // Code positions follow at 4096, with the import slots aimed at the stubs.
    for (int k = 0; k < 14; ++k)
        EXPECT_EQ(field(b, 4096 + 192 + 8 * k, 8), 0x140001000 + stubs[k]) << "slot " << k;
    EXPECT_EQ(field(b, 4096, 4), 4096 + 64);  // the (unused) import descriptor is still there
    EXPECT_EQ(textAt(b, 4096 + 990), "end");
}

TEST(ElfWriter, DynamicHeaderPage) {
    SectionLayout layout{700, 1000, 4096, 4096 + 8 * 70};
    // The page is a chain of tables, each starting where the previous one ends or at the next
    // multiple of 8: loader path at 344, names at 376, symbols at 416, relocations at 512 and the
    // dynamic section from 584 to 760.
    Bytes page = dynamicHeaderPage(layout);
    ASSERT_EQ(page.size(), 4096u);
    const int64_t base = 0x140000000;

    expectElfHeader(page, 700, 5);
    expectProgramHeader(page, 0, {3, 4, 344, base + 344, 28, 28, 1});
    // This segment starts at file offset 0, so the tables of the header page are in memory for the
    // loader to read. It is also writable, because the loader stores addresses into slots that lie
    // among the code positions.
    expectProgramHeader(page, 1, {1, 7, 0, base, 4096 + 1000, 4096 + 1000, 4096});
    expectProgramHeader(page, 2, {1, 6, 0, 0x140001000 + 4096, 0, 8 * 70, 4096});
    expectProgramHeader(page, 3, {2, 6, 584, base + 584, 176, 176, 8});
    expectProgramHeader(page, 4, {0x6474E551, 6, 0, 0, 0, 0, 16});

    EXPECT_EQ(textAt(page, 344), "/lib64/ld-linux-x86-64.so.2");
    EXPECT_EQ(page[376], 0);
    const std::vector<std::pair<size_t, std::string>> names = {
        {1, "libc.so.6"}, {11, "libdl.so.2"}, {22, "dlopen"}, {29, "dlsym"}, {35, "exit"}};
    for (auto [offset, name] : names) EXPECT_EQ(textAt(page, 376 + offset), name);
    EXPECT_TRUE(allZero(page, 416, 440));  // the null symbol
    // Symbols 1 to 3 are dlopen, dlsym and exit; the first two names are libraries, hence names[i
    // + 1]. Their section and value are zero, which marks them as undefined here and to be found
    // by the loader.
    for (int i = 1; i <= 3; ++i) {
        size_t at = 416 + 24 * i;
        expectFields(page, {{at, 4, static_cast<int64_t>(names[i + 1].first)}, {at + 4, 1, 0x12}, {at + 5, 1, 0},
                            {at + 6, 2, 0}, {at + 8, 8, 0}, {at + 16, 8, 0}});
    }
    // Relocation i fills slot 14 + i with the address of symbol i + 1. For i = 1 that is dlsym at
    // position 192 + 8 * 15 = 312. The upper half of the second field holds the symbol number, the
    // lower half the relocation type.
    for (int i = 0; i < 3; ++i) {
        size_t at = 512 + 24 * i;
        expectFields(page, {{at, 8, 0x140001000 + 192 + 8 * (14 + i)},
                            {at + 8, 8, (int64_t{i} + 1) * (int64_t{1} << 32) + 6},
                            {at + 16, 8, 0}});
    }
    // Pairs of tag and value. The first two name the needed libraries by their offsets in the name
    // table, 72 is the size of three 24-byte relocations, and the flag value 8 asks for all
    // symbols to be bound at load time. The pair of zeros ends the list.
    const std::vector<std::pair<int64_t, int64_t>> dynamic = {
        {1, 1},   {1, 11},  {5, base + 376}, {6, base + 416}, {10, 40}, {11, 24},
        {7, base + 512}, {8, 72}, {9, 24}, {30, 8}, {0, 0}};
    for (size_t i = 0; i < dynamic.size(); ++i) {
        EXPECT_EQ(field(page, 584 + 16 * i, 8), dynamic[i].first) << "tag " << i;
        EXPECT_EQ(field(page, 592 + 16 * i, 8), dynamic[i].second) << "value " << i;
    }
    EXPECT_TRUE(allZero(page, 760, 4096));
}

TEST(ElfWriter, DynamicImageIsHeaderPageThenCode) {
    Image im;
    writeImportTables(im);
    fakes::FakeHost host;
    SectionLayout layout{700, 1000, 4096, 4096 + 8 * 68};
    std::vector<int64_t> stubs = sampleStubPositions();
    EXPECT_EQ(writeDynamicElf(im, host, "dyn", layout, stubs, false), 5096);
    const Bytes b = host.bytes("dyn");
    ASSERT_EQ(b.size(), 5096u);
    // The header page depends on the layout alone, so it can be built separately and compared
    // whole.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4096), dynamicHeaderPage(layout));
    EXPECT_EQ(field(b, 4096 + 192 + 8 * 13, 8), 0x140001000 + stubs[13]);

    host.writable = false;
    EXPECT_EQ(writeDynamicElf(im, host, "dyn2", layout, stubs, false), -1);
}

#ifdef __linux__
#include <unistd.h>

// Builds a whole program the way the pipeline does, but with hand-written
// entry code: print some integers and a string, then exit with status 0.
SectionLayout buildPrintingProgram(Compiler& c, const std::vector<int64_t>& values,
                                   const std::string& text) {
    Image& im = c.image;
    for (const char* name : {"mvoTerjemah", "mvoGalat", "mvoMalloc", "mvoFree"})
        c.tables.addFunction({name, 0, 0, -1, "", "int"});
    startCodeAfterImports(c);
    // The stubs go first, since the entry code calls them by position and must directly follow the
    // Linux entry stub.
    emitRuntimeStubs(c);

    int64_t entry = im.position;
    // The prologue's result must be kept until the end, because the exit code takes it as an
    // argument.
    int64_t frameField = emitEntryPrologue(c);
    for (int64_t v : values) {
        im.emitHex("48 B8");  // mov rax, imm64
        // The full 64-bit immediate lets INT64_MIN and INT64_MAX through unchanged.
        im.emitQword(v);
        im.emitCallTo(c.stubs.printInt);
        im.emitCallTo(c.stubs.newline);
    }
    im.emitStringRef(text);
    im.emitCallTo(c.stubs.printString);
    im.emitCallTo(c.stubs.newline);
    emitAtExitAndExit(c, frameField);

    // The runtime hooks are never reached here; they all return at once.
    int64_t ret = im.position;
    im.emitHex("C3");
    for (FunctionRow& f : c.tables.functions) f.codePosition = ret;
    patchCalls(c);

    // The string pool is laid out first, as the inner call, because the globals are placed after
    // its end. No literal may be added from here on.
    SectionLayout layout = placeGlobals(c, entry, layOutStringPool(c));
    // The process has to start at the Linux entry stub, which sets up the stack, and not at the
    // code that follows it.
    layout.entry = c.stubs.linuxEntry;
    EXPECT_EQ(entry, c.stubs.linuxEntry + 63);  // the entry stub falls through into it
    return layout;
}

// Writes the bytes as an executable, runs it and returns its output.
std::string runExecutable(const Bytes& bytes, const std::string& name, int& status) {
    std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    {
        // The inner scope closes the file before it is run; Linux refuses to execute a file that
        // is still open for writing.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A newly created file has no execute permission.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    std::string output;
    FILE* pipe = popen(path.c_str(), "r");
    if (pipe == nullptr) return output;
    char chunk[256];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    // pclose returns the wait status, which is 0 only for a normal exit with code 0.
    status = pclose(pipe);
    std::filesystem::remove(path);
    return output;
}

const char* kExpectedOutput = "0\n-1\n9223372036854775807\n-9223372036854775808\n42\nmivo\n";
// Chosen for the edges of integer printing: zero, a negative number and both limits. INT64_MIN is
// special because its magnitude does not fit in a signed 64-bit integer.
const std::vector<int64_t> kPrintedValues = {0, -1, INT64_MAX, INT64_MIN, 42};

TEST(EndToEnd, StaticElfPrintsThroughTheStubs) {
    fakes::FakeHost host;
    Compiler c{host};
    // The target must be set before the program is built, because the stubs are chosen while they
    // are emitted.
    c.linuxTarget = true;
    SectionLayout layout = buildPrintingProgram(c, kPrintedValues, "mivo");
    ASSERT_GT(writeStaticElf(c.image, host, "e2e", layout, c.stubs.linuxSlots, false), 0);
    int status = -1;
    // The process id in the name keeps test runs at the same time from overwriting each other's
    // file.
    std::string name = "mivo_backend_static_" + std::to_string(::getpid());
    EXPECT_EQ(runExecutable(host.bytes("e2e"), name, status), kExpectedOutput);
    EXPECT_EQ(status, 0);
}

TEST(EndToEnd, DynamicElfExitsThroughTheCLibrary) {
    // The program header names this loader, so without it the kernel could not start the file.
    if (!std::filesystem::exists("/lib64/ld-linux-x86-64.so.2")) GTEST_SKIP() << "no loader";
    fakes::FakeHost host;
    Compiler c{host};
    c.linuxTarget = true;
    // Selects the stubs that call the C library, which in turn needs the slots that only the
    // dynamic writer has the loader fill.
    c.dynamicImage = true;
    SectionLayout layout = buildPrintingProgram(c, kPrintedValues, "mivo");
    ASSERT_GT(writeDynamicElf(c.image, host, "e2e", layout, c.stubs.linuxSlots, false), 0);
    int status = -1;
    std::string name = "mivo_backend_dynamic_" + std::to_string(::getpid());
    EXPECT_EQ(runExecutable(host.bytes("e2e"), name, status), kExpectedOutput);
    EXPECT_EQ(status, 0);
}

#endif

}  // namespace
}  // namespace mivo
