// The machine-code stubs at the start of every code section, the raise
// mechanism's templates, and the Linux stand-ins for the Windows imports.
#include "runtime/stack_guard.h"
#include "runtime/stubs.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codegen/emit.h"
#include "pipeline/compiler.h"

namespace mivo {

namespace {

// Emits each template with its own emitHex call, in order.
void emitEach(Image& im, std::initializer_list<std::string_view> templates) {
    for (std::string_view t : templates) im.emitHexText(t);
}

// "FF 15" + rel32 to import slot k: call [rip+slot].
void emitCallImport(Image& im, int k) {
    im.emitHex("FF 15");
    im.emitRel32(iatSlot(k));
}

void emitPrintIntegerStub(Compiler& c) {
    Image& im = c.image;
    c.stubs.printInt = im.position;
    emitEach(im, {
        "56",                           // push rsi
    });
    im.emitAlignedFrame(80);
    emitEach(im, {
        "48 8D 74 24 50",               // lea rsi, [rsp+80]: end of the digit buffer
        "45 31 D2",                     // xor r10d, r10d: sign flag
        "48 85 C0",                     // test rax, rax
        "79 09",                        // jns over the negation
        "48 F7 D8",                     // neg rax
        "41 BA 01 00 00 00",            // mov r10d, 1
        "B9 0A 00 00 00",               // mov ecx, 10
        "31 D2",                        // digit loop: xor edx, edx
        "48 F7 F1",                     // div rcx
        "80 C2 30",                     // add dl, '0'
        "48 FF CE",                     // dec rsi
        "88 16",                        // mov [rsi], dl
        "48 85 C0",                     // test rax, rax
        "75 EE",                        // jnz digit loop
        "45 85 D2",                     // test r10d, r10d
        "74 06",                        // jz over the sign
        "48 FF CE",                     // dec rsi
        "C6 06 2D",                     // mov byte [rsi], '-'
        "4C 8D 44 24 50",               // lea r8, [rsp+80]
        "49 29 F0",                     // sub r8, rsi: length
        "48 89 F2",                     // mov rdx, rsi
        "48 89 D9",                     // mov rcx, rbx: standard output
        "4C 8D 4C 24 30",               // lea r9, [rsp+48]: count written
        "48 C7 44 24 20 00 00 00 00",   // mov qword [rsp+32], 0
    });
    emitCallImport(im, kImportWriteFile);
    emitEach(im, {
        "48 89 EC",  // mov rsp, rbp
        "5D",        // pop rbp
        "5E",        // pop rsi
        "C3",        // ret
    });
}

void emitWriteStub(Compiler& c) {
    Image& im = c.image;
    c.stubs.write = im.position;
    im.emitAlignedFrame(64);
    emitEach(im, {
        "48 89 D9",                     // mov rcx, rbx
        "4C 8D 4C 24 30",               // lea r9, [rsp+48]
        "48 C7 44 24 20 00 00 00 00",   // mov qword [rsp+32], 0
    });
    emitCallImport(im, kImportWriteFile);
    im.emitEpilogue();
}

void emitPrintStringStub(Compiler& c) {
    Image& im = c.image;
    c.stubs.printString = im.position;
    emitEach(im, {
        "48 89 C2",     // mov rdx, rax
        "48 83 C2 08",  // add rdx, 8: the bytes
        "4C 8B 00",     // mov r8, [rax]: the length
    });
    im.emitJumpTo(c.stubs.write);
}

void emitNewlineStub(Compiler& c) {
    Image& im = c.image;
    c.stubs.newline = im.position;
    im.emitHex("48 8D 15");  // lea rdx, [rip+newline byte]
    im.emitRel32(c.stubs.newlineByte);
    im.emitHex("41 B8 01 00 00 00");  // mov r8d, 1
    im.emitJumpTo(c.stubs.write);
}

// The heap half shared by the allocate and free stubs, up to the second
// import call (HeapAlloc or HeapFree) with flags set by flagsTemplate.
void emitHeapCallBody(Image& im, std::string_view flagsTemplate, int heapImport) {
    im.emitAlignedFrame(64);
    im.emitHex("48 89 4C 24 30");  // mov [rsp+48], rcx: save the argument
    emitCallImport(im, kImportGetProcessHeap);
    im.emitHex("48 89 C1");  // mov rcx, rax: the heap
    im.emitHexText(flagsTemplate);
    im.emitHex("4C 8B 44 24 30");  // mov r8, [rsp+48]
    emitCallImport(im, heapImport);
}

void emitHeapCallEnd(Image& im) {
    im.emitEpilogue();
}

void emitHeapCall(Image& im, std::string_view flagsTemplate, int heapImport) {
    emitHeapCallBody(im, flagsTemplate, heapImport);
    emitHeapCallEnd(im);
}

void emitAllocateStub(Compiler& c) {
    Image& im = c.image;
    c.stubs.allocate = im.position;
    emitHeapCallBody(im, "BA 08 00 00 00", kImportHeapAlloc);  // mov edx, 8: zero the block
    // A refused block (a size no heap can give) is a run-time error rather
    // than a null pointer written through later; the raise stub's tail
    // raises it.
    im.emitHex("48 85 C0");                                  // test rax, rax
    c.stubs.allocateRefused = im.emitJumpPlaceholder("0F 84");  // jz out of memory
    emitHeapCallEnd(im);
}

void emitFreeStub(Compiler& c) {
    Image& im = c.image;
    c.stubs.free = im.position;
    im.emitHex("48 89 C8");  // mov rax, rcx
    im.emitHex("48 BA");     // mov rdx, imm64: run-time address of position 0
    im.emitQword(kCodeBase);
    im.emitHex("48 29 D0");  // sub rax, rdx
    c.stubs.staticLimitField = im.emitDwordPlaceholder("48 3D");  // cmp rax, imm32: the end of the globals
    im.emitHex("73 01 C3");  // jae over the ret; ret: inside the image
    emitHeapCall(im, "31 D2", kImportHeapFree);  // xor edx, edx: flags 0
}

void emitImportCallStub(Compiler& c) {
    Image& im = c.image;
    c.stubs.importCall = im.position;
    im.emitAlignedFrame(64);
    emitEach(im, {
        "48 8B 4D 40",     // mov rcx, [rbp+64]: a1
        "48 8B 55 38",     // mov rdx, [rbp+56]: a2
        "4C 8B 45 30",     // mov r8, [rbp+48]: a3
        "4C 8B 4D 28",     // mov r9, [rbp+40]: a4
        "48 8B 45 20",     // mov rax, [rbp+32]
        "48 89 44 24 20",  // mov [rsp+32], rax: a5
        "48 8B 45 18",     // mov rax, [rbp+24]
        "48 89 44 24 28",  // mov [rsp+40], rax: a6
        "48 8B 45 10",     // mov rax, [rbp+16]
        "48 89 44 24 30",  // mov [rsp+48], rax: a7
        "48 8B 45 48",     // mov rax, [rbp+72]: the index
        "4C 8D 15",        // lea r10, [rip+import address table]
    });
    im.emitRel32(iatSlot(kImportGetStdHandle));  // the table's first slot
    im.emitHex("41 FF 14 C2");  // call [r10+8*rax]
    im.emitEpilogue();
}

// Calls the stacked address with a1..a12 in the Windows x64 convention.
void emitWindowsForeignCallStub(Image& im) {
    im.emitAlignedFrame(112);
    emitEach(im, {
        "48 8B 4D 68",  // mov rcx, [rbp+104]: a1
        "48 8B 55 60",  // mov rdx, [rbp+96]: a2
        "4C 8B 45 58",  // mov r8, [rbp+88]: a3
        "4C 8B 4D 50",  // mov r9, [rbp+80]: a4
    });
    for (int i = 0; i < 8; ++i) {
        im.emitHex("48 8B 45");  // mov rax, [rbp + 72 - 8i]: a5 + i
        im.emitByte(72 - 8 * i);
        im.emitHex("48 89 44 24");  // mov [rsp + 32 + 8i], rax
        im.emitByte(32 + 8 * i);
    }
    emitEach(im, {
        "48 8B 45 70",  // mov rax, [rbp+112]: the address
        "FF D0",        // call rax
    });
    im.emitEpilogue();
}

// Calls the stacked address with a1..a12 in the System V convention.
void emitSystemVForeignCallStub(Image& im) {
    im.emitOpenFrame();
    emitEach(im, {
        "56 57",        // push rsi; push rdi
        "48 83 E4 F0",  // and rsp, -16
        "48 83 EC 30",  // sub rsp, 48
        "48 8B 7D 68",  // mov rdi, [rbp+104]: a1
        "48 8B 75 60",  // mov rsi, [rbp+96]: a2
        "48 8B 55 58",  // mov rdx, [rbp+88]: a3
        "48 8B 4D 50",  // mov rcx, [rbp+80]: a4
        "4C 8B 45 48",  // mov r8, [rbp+72]: a5
        "4C 8B 4D 40",  // mov r9, [rbp+64]: a6
    });
    for (int i = 0; i < 6; ++i) {
        im.emitHex("48 8B 45");  // mov rax, [rbp + 56 - 8i]: a7 + i
        im.emitByte(56 - 8 * i);
        im.emitHex("48 89 44 24");  // mov [rsp + 8i], rax
        im.emitByte(8 * i);
    }
    emitEach(im, {
        "4C 8B 5D 70",  // mov r11, [rbp+112]: the address
        "31 C0",        // xor eax, eax: no vector registers used
        "41 FF D3",     // call r11
        "48 8D 65 F0",  // lea rsp, [rbp-16]
        "5F 5E 5D C3",  // pop rdi; pop rsi; pop rbp; ret
    });
}

void emitForeignCallStub(Compiler& c) {
    c.stubs.foreignCall = c.image.position;
    if (c.linuxTarget)
        emitSystemVForeignCallStub(c.image);
    else
        emitWindowsForeignCallStub(c.image);
}

}  // namespace

void emitEntryStubs(Compiler& c) {
    emitPrintIntegerStub(c);
    emitWriteStub(c);
    emitPrintStringStub(c);
    emitNewlineStub(c);
    emitAllocateStub(c);
    emitFreeStub(c);
    emitImportCallStub(c);
    emitForeignCallStub(c);
}

// Entered with rax = message and slot 14 = code; never returns.
void emitRaiseStub(Compiler& c) {
    Image& im = c.image;
    c.stubs.raise = im.position;

    // Translate the message: rax := mvoTerjemah(message, code).
    im.emitHex("50");                                // push rax
    im.emitGlobalRef("FF 35", kSlotErrorCode);       // push [code]
    emitCall(c, "mvoTerjemah", 2);
    im.emitHex("58");                                // pop rax (merged with the call's push)

    im.emitGlobalRef("48 89 05", kSlotErrorMessage);  // mov [message], rax
    im.emitGlobalRef("48 8B 0D", kSlotTryHead);       // mov rcx, [try head]
    im.emitHex("48 85 C9");                           // test rcx, rcx
    int64_t toHandler = im.emitJumpPlaceholder("0F 85");  // jnz handler path

    // No handler: print the error line and exit with status 1.
    im.emitGlobalRef("FF 35", kSlotErrorMessage);
    im.emitGlobalRef("FF 35", kSlotErrorCode);
    im.emitGlobalRef("FF 35", kSlotLine);
    im.emitGlobalRef("FF 35", kSlotFile);
    emitCall(c, "mvoGalat", 4);
    emitEach(im, {
        "58",              // pop rax
        "48 83 E4 F0",     // and rsp, -16
        "48 83 EC 20",     // sub rsp, 32
        "B9 01 00 00 00",  // mov ecx, 1
    });
    emitCallImport(im, kImportExitProcess);
    im.emitHex("CC");  // int3

    // Handler path: clear the code, unlink the record, resume at its catch.
    im.patchToHere(toHandler);
    im.emitHex("31 C0");                           // xor eax, eax
    im.emitGlobalRef("48 89 05", kSlotErrorCode);  // mov [code], rax
    im.emitHex("48 8B 01");                        // mov rax, [rcx]: previous record
    im.emitGlobalRef("48 89 05", kSlotTryHead);    // mov [try head], rax
    emitStackRearm(c);                             // a caught stack overflow arms the check again
    emitEach(im, {
        "48 8B 61 08",  // mov rsp, [rcx+8]
        "48 8B 69 10",  // mov rbp, [rcx+16]
        "FF 61 18",     // jmp [rcx+24]
    });

    // The allocate stub, emitted before, comes here when the heap refused a block.
    if (c.stubs.allocateRefused != 0) im.patchToHere(c.stubs.allocateRefused);
    emitRaise(c, 0, "out of memory");
}

void emitRaise(Compiler& c, int code, const std::string& message) {
    Image& im = c.image;
    im.emitHex("B8");  // mov eax, code
    im.emitDword(code);
    im.emitGlobalRef("48 89 05", kSlotErrorCode);  // mov [code], rax
    im.emitStringRef(message);
    im.emitCallTo(c.stubs.raise);
}

void emitRaiseUnless(Compiler& c, std::initializer_list<HexLiteral> jumpsOver, int code,
                     const std::string& message) {
    Image& im = c.image;
    std::vector<std::pair<int64_t, bool>> fields;  // each jump's field, and whether it is rel8
    for (HexLiteral jump : jumpsOver) {
        bool near = jump.text().substr(0, 2) == "0F";
        fields.emplace_back(near ? im.emitJumpPlaceholder(jump) : im.emitShortJumpPlaceholder(jump), !near);
    }
    emitRaise(c, code, message);
    for (auto [field, isShort] : fields) isShort ? im.patchShortToHere(field) : im.patchToHere(field);
}

void emitRaiseComputed(Compiler& c) {
    c.image.emitHex("58");  // pop rax: the message
    c.image.emitCallTo(c.stubs.raise);
}

void emitRestoreHandler(Compiler& c, int64_t recordOffset) {
    c.image.emitHex("48 8B 8D");  // mov rcx, [rbp+record]: previous record
    c.image.emitDword(recordOffset);
    c.image.emitGlobalRef("48 89 0D", kSlotTryHead);  // mov [try head], rcx
}

void emitSetCurrentFile(Compiler& c, const std::string& file) {
    c.image.emitStringRef(file);
    c.image.emitGlobalRef("48 89 05", kSlotFile);  // mov [file], rax
}

void emitLockAcquire(Compiler& c) {
    c.image.emitHex("F3 90 B9 01 00 00 00");          // pause; mov ecx, 1
    c.image.emitGlobalRef("48 87 0D", kSlotLock);     // xchg [lock], rcx
    c.image.emitHex("48 85 C9 75 ED");                // test rcx, rcx; jnz back to the pause
}

void emitLockRelease(Compiler& c) {
    c.image.emitHex("31 C9");                      // xor ecx, ecx
    c.image.emitGlobalRef("48 89 0D", kSlotLock);  // mov [lock], rcx
}

namespace {

// Write (system call 1) or read (0) with the WriteFile/ReadFile arguments.
void emitTransferStub(Image& im, std::string_view syscallNumber) {
    // push rsi; push rdi; rdi = fd; rsi = buffer; rdx = count; r10 = done pointer
    im.emitHex("56 57 48 89 CF 48 89 D6 4C 89 C2 4D 89 CA");
    im.emitHexText(syscallNumber);  // mov eax, number
    im.emitHex("0F 05");        // syscall
    // if r10: mov [r10], rax; rax = (rax >= 0); pop rdi; pop rsi; ret
    im.emitHex("4D 85 D2 74 03 49 89 02 48 85 C0 0F 99 C0 0F B6 C0 5F 5E C3");
}

// HeapAlloc/HeapFree: call the library's allocator with r8, locked in a
// dynamic image because threads may exist there.
void emitAllocatorWrapper(Compiler& c, const std::string& function, std::string_view tail) {
    if (c.dynamicImage) emitLockAcquire(c);
    c.image.emitHex("41 50");  // push r8
    emitCall(c, function, 1);
    c.image.emitHex("58");  // pop rax (merged with the call's push)
    if (c.dynamicImage) emitLockRelease(c);
    c.image.emitHexText(tail);
}

void emitLinuxEntryStub(Compiler& c) {
    Image& im = c.image;
    c.stubs.linuxEntry = im.position;
    im.emitHex("31 ED");                               // xor ebp, ebp
    im.emitGlobalRef("48 89 25", kSlotEntryStack);     // mov [entry stack], rsp
    // mmap(0, 256 MiB, read|write, private|anonymous|noreserve, -1, 0)
    im.emitHex("31 FF BE 00 00 00 10 BA 03 00 00 00 41 BA 22 40 00 00 "
               "49 C7 C0 FF FF FF FF 45 31 C9 B8 09 00 00 00 0F 05");
    // unless it failed, rsp = block + 0x0FFFFFC0; and rsp, -16
    im.emitHex("48 3D 00 F0 FF FF 77 07 48 8D A0 C0 FF FF 0F 48 83 E4 F0");
}

}  // namespace

void emitLinuxStubs(Compiler& c) {
    for (int k = 0; k < kLinuxSlotCount; ++k) c.tables.addGlobal("$A" + std::to_string(k), "int", true);

    Image& im = c.image;
    std::vector<int64_t>& slot = c.stubs.linuxSlots;
    slot.assign(kLinuxStubCount, 0);

    slot[kImportGetStdHandle] = im.position;
    im.emitHex("89 C8 F7 D8 83 E8 0A C3");     // mov eax, ecx; neg eax; sub eax, 10; ret

    slot[kImportWriteFile] = im.position;
    emitTransferStub(im, "B8 01 00 00 00");

    slot[kImportReadFile] = im.position;
    emitTransferStub(im, "B8 00 00 00 00");

    slot[kImportExitProcess] = im.position;
    if (c.dynamicImage) {
        // Aligned with "and" rather than "sub 8": the entry code reaches this stub
        // with the stack 8 bytes off the alignment the C library expects.
        im.emitHex("48 89 CF 48 83 E4 F0 FF 15");  // mov rdi, rcx; and rsp, -16; call [exit]
        im.emitRel32(iatSlot(kImportExit));
        im.emitHex("F4");                           // hlt
    } else {
        im.emitHex("48 89 CF B8 E7 00 00 00 0F 05 F4");  // exit_group(rcx); hlt
    }

    slot[kImportGetProcessHeap] = im.position;
    im.emitHex("B8 01 00 00 00 C3");           // mov eax, 1; ret

    slot[kImportHeapAlloc] = im.position;
    emitAllocatorWrapper(c, "mvoMalloc", "C3");

    slot[kImportHeapFree] = im.position;
    emitAllocatorWrapper(c, "mvoFree", "B8 01 00 00 00 C3");  // mov eax, 1; ret

    slot[kImportCreateFileA] = im.position;
    // rdi = path; esi = flags from the access argument in edx
    im.emitHex("56 57 48 89 CF 31 F6 81 FA 00 00 00 80 74 0F BE 41 02 00 00 "
               "83 FA 04 75 05 BE 41 04 00 00");
    // mode 0644; open; a negative result becomes -1
    im.emitHex("BA A4 01 00 00 B8 02 00 00 00 0F 05 5F 5E 48 85 C0 79 07 "
               "48 C7 C0 FF FF FF FF C3");

    slot[kImportGetFileSize] = im.position;
    // lseek(fd, 0, end) kept in r10, lseek(fd, 0, start), return the size
    im.emitHex("56 57 48 89 CF 31 F6 BA 02 00 00 00 B8 08 00 00 00 0F 05 49 89 C2 "
               "31 F6 31 D2 B8 08 00 00 00 0F 05 4C 89 D0 5F 5E C3");

    slot[kImportCloseHandle] = im.position;
    im.emitHex("48 89 CF B8 03 00 00 00 0F 05 B8 01 00 00 00 C3");  // close(rcx); return 1

    slot[kImportSystemCall] = im.position;
    // rax = number; rdi, rsi, rdx, r10, r8, r9 = arguments 2..7; syscall
    im.emitHex("56 57 48 89 C8 48 89 D7 4C 89 C6 4C 89 CA 4C 8B 54 24 38 "
               "4C 8B 44 24 40 4C 8B 4C 24 48 0F 05 5F 5E C3");

    slot[kImportGetCommandLineA] = im.position;
    im.emitHex("31 C0 C3");                    // xor eax, eax; ret
    if (c.dynamicImage) {
        slot[kImportLoadLibraryA] = im.position;  // dlopen(name, bind now)
        im.emitHex("56 57 48 83 EC 08 48 89 CF BE 02 00 00 00 FF 15");
        im.emitRel32(iatSlot(kImportDlopen));
        im.emitHex("48 83 C4 08 5F 5E C3");
        slot[kImportGetProcAddress] = im.position;  // dlsym(handle, name)
        im.emitHex("56 57 48 83 EC 08 48 89 CF 48 89 D6 FF 15");
        im.emitRel32(iatSlot(kImportDlsym));
        im.emitHex("48 83 C4 08 5F 5E C3");
    } else {
        // Nothing to load in a static image: both return 0.
        slot[kImportLoadLibraryA] = slot[kImportGetCommandLineA];
        slot[kImportGetProcAddress] = slot[kImportGetCommandLineA];
    }

    emitLinuxEntryStub(c);
}

}  // namespace mivo
