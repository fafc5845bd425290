// The import slots of every image, in one place: the kernel32 functions a
// Windows image imports, in the order of its import tables, and the slots
// the Linux stand-ins and the dynamic loader fill in an ELF image. Code
// calls through slot k at code position iatSlot(k).
#pragma once
#include <array>
#include <string_view>

namespace mivo {

enum ImportSlot : int {
    kImportGetStdHandle,     // 0
    kImportWriteFile,        // 1
    kImportExitProcess,      // 2
    kImportGetProcessHeap,   // 3
    kImportHeapAlloc,        // 4
    kImportHeapFree,         // 5
    kImportCreateFileA,      // 6
    kImportReadFile,         // 7
    kImportGetFileSize,      // 8
    kImportCloseHandle,      // 9
    kImportGetCommandLineA,  // 10
    kImportLoadLibraryA,     // 11
    kImportGetProcAddress,   // 12
    kImportCount,            // the 13 imports of a Windows image
};

// The imported names, indexed by slot.
constexpr std::array<std::string_view, kImportCount> kImportNames = {
    "GetStdHandle", "WriteFile",   "ExitProcess", "GetProcessHeap",  "HeapAlloc",
    "HeapFree",     "CreateFileA", "ReadFile",    "GetFileSize",     "CloseHandle",
    "GetCommandLineA", "LoadLibraryA", "GetProcAddress"};

// Linux images: a stand-in for each import, then the raw system call stub.
constexpr int kImportSystemCall = kImportCount;  // 13
constexpr int kLinuxStubCount = kImportSystemCall + 1;
// Dynamic Linux images: the loader binds these C library functions.
constexpr int kImportDlopen = kLinuxStubCount;  // 14
constexpr int kImportDlsym = kImportDlopen + 1;
constexpr int kImportExit = kImportDlopen + 2;

}  // namespace mivo
