/*
 * Checks the machine-code buffer by emitting x86-64 templates as hex text and comparing the bytes
 * that result. Emission goes through a small peephole stage: pushMark remembers where a trailing
 * push rax ended, and barrier remembers the last known jump target, so that a push is merged or
 * folded away only when no jump can land after it. Fields that refer to globals, texts and
 * functions are emitted as zeros and recorded as fixups, which must stay in step when code slides.
 * Positions count from the start of the code, whereas the raw put calls take offsets in the file,
 * which begins with a header.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "codegen/image.h"
#include "code_bytes.h"

namespace mivo {
namespace {

using fakes::codeHex;

// Each template is a separate emission. The division matters, because a merge joins the push that
// ends one template with the pop that begins the next.
void emitAll(Image& im, const std::vector<std::string>& templates) {
    for (const std::string& t : templates) im.emitHexText(t);
}

struct PeepholeCase {
    std::vector<std::string> templates;
    std::string expected;
    // Whether the last byte still counts as a push that a following pop could cancel.
    bool pushMarkAtEnd;
};

TEST(Peephole, MergesPushWithFollowingPopOnlyWhereAllowed) {
    // 50 is push rax. A following 58, pop rax, cancels it, and a following 59, pop rcx, turns the
    // pair into 48 89 C1, mov rcx, rax. With two pushes and two pops the inner pair cancels, but
    // the mark does not return to the outer push, so 50 58 remains. In the blocked cases, 50 is
    // the second byte of push r8 or the operand of a longer instruction, and removing it would
    // break that instruction.
    const std::vector<PeepholeCase> cases = {
        {{"50", "58"}, "", false},
        {{"50", "59"}, "48 89 C1", false},
        {{"50", "59 58"}, "48 89 C1 58", false},
        {{"50", "58 48 F7 D8 50"}, "48 F7 D8 50", true},
        {{"50", "58 48 F7 D8 50", "58"}, "48 F7 D8", false},
        {{"50", "50", "58", "58"}, "50 58", false},  // only the push just before merges
        {{"58"}, "58", false},
        {{"50", "5A"}, "50 5A", false},
        {{"50", "58C3"}, "50 58 C3", false},  // not "58" + blank
        {{"41 50", "58"}, "41 50 58", false},
        {{"48 83 EC 50", "58"}, "48 83 EC 50 58", false},
        {{"48 8D 74 24 50", "58"}, "48 8D 74 24 50 58", false},
        {{"4C 8D 44 24 50", "59"}, "4C 8D 44 24 50 59", false},
        {{"4C 8B 4D 50", "58"}, "4C 8B 4D 50 58", false},
        // The test is textual: an operand byte 50 after a blank still sets the mark.
        {{"6A 50"}, "6A 50", true},
        {{"48 C7 C0 50"}, "48 C7 C0 50", true},
        {{"48 8B 45 50"}, "48 8B 45 50", true},
        {{""}, "", false},
    };
    for (const auto& tc : cases) {
        Image im;
        emitAll(im, tc.templates);
        SCOPED_TRACE(tc.templates.back());
        EXPECT_EQ(codeHex(im), tc.expected);
        // The case with an empty template needs a new image whose pushMark differs from position
        // 0; otherwise the first pop would merge with a push that was never emitted.
        EXPECT_EQ(im.pushMark == im.position, tc.pushMarkAtEnd);
    }
}

TEST(Peephole, JumpTargetBarrierKeepsPushBeforeLabel) {
    // The field is at 1 and ends at 5, the push takes byte 5, and the target is 6, so the
    // displacement is 6 - 5 = 1. The jump arrives without having run the push, so the pop must
    // remain for it.
    Image im;
    im.emitHex("E9");  // jmp rel32 to the label after the push
    int64_t field = im.position;
    im.emitDword(0);
    im.emitHex("50");
    im.patchRel32(field, im.position);
    im.emitHex("58");
    EXPECT_EQ(codeHex(im), "E9 01 00 00 00 50 58");
    EXPECT_EQ(im.barrier, 6);

    Image marked;
    marked.emitHex("50");
    marked.markJumpTarget();
    marked.emitHex("59");
    EXPECT_EQ(codeHex(marked), "50 59");

    // Patching to an earlier target leaves the barrier alone.
    Image earlier;
    earlier.emitHex("E9");
    earlier.emitDword(0);
    earlier.emitHex("50");
    // The field ends at 5 and the target is 0, giving -5, or FB FF FF FF. Since no jump lands
    // after the push, the pair still cancels.
    earlier.patchRel32(1, 0);
    earlier.emitHex("58");
    EXPECT_EQ(codeHex(earlier), "E9 FB FF FF FF");
}

TEST(Jumps, ShortPlaceholderPatchedToHereIsAJumpTarget) {
    Image im;
    im.emitHex("48 85 C9");
    // The opcode is at 3 and the returned field at 4. Two bytes follow it, so the displacement
    // counted from 5 to the target 7 is 2.
    int64_t field = im.emitShortJumpPlaceholder("75");
    im.emitHex("CC 50");
    im.patchShortToHere(field);
    im.emitHex("58");  // a jump lands between the push and this pop: both stay
    EXPECT_EQ(codeHex(im), "48 85 C9 75 02 CC 50 58");

    Image far;
    int64_t farField = far.emitShortJumpPlaceholder("EB");
    // A short jump holds a signed byte, so 127 is the furthest forward distance. With 128 bytes to
    // cross, patching has to throw instead of wrapping round to a backward jump.
    for (int i = 0; i < 128; ++i) far.emitHex("90");
    EXPECT_THROW(far.patchShortToHere(farField), std::logic_error);
}

TEST(Jumps, JumpIfFalseFusesAPushedComparison) {
    // A comparison stored by setcc, widened and pushed is cut back to the bare cmp, and the jump
    // tests the opposite condition because it is taken when the result is false. Any other value,
    // such as the pushed 1, is popped, tested against itself and jumped on when zero.
    struct Case {
        std::vector<std::string> before;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"48 39 C8 0F 9C C0 0F B6 C0 50"}, "48 39 C8 0F 8D 00 00 00 00"},  // setl -> jge
        {{"48 39 C8 0F 94 C0 0F B6 C0 50"}, "48 39 C8 0F 85 00 00 00 00"},  // sete -> jne
        {{"6A 01"}, "6A 01 58 48 85 C0 0F 84 00 00 00 00"},
        {{"48 39 C8 0F 9C C0 0F B6 C0", "50"}, "48 39 C8 0F 8D 00 00 00 00"},
    };
    for (const Case& tc : cases) {
        Image im;
        emitAll(im, tc.before);
        SCOPED_TRACE(tc.expected);
        int64_t field = im.emitJumpIfFalse();
        EXPECT_EQ(codeHex(im), tc.expected);
        // The returned field is the four-byte displacement at the very end, ready for patchRel32.
        EXPECT_EQ(field, im.position - 4);
    }
    // A jump landing inside the comparison keeps the value and tests it
    // (the push and pop after the landing still cancel).
    Image landed;
    landed.emitHex("48 39 C8 0F 9C C0 0F B6 C0");
    landed.markJumpTarget();
    landed.emitHex("50");
    landed.emitJumpIfFalse();
    EXPECT_EQ(codeHex(landed), "48 39 C8 0F 9C C0 0F B6 C0 48 85 C0 0F 84 00 00 00 00");
}

TEST(Peephole, AnythingEmittedAfterThePushBlocksTheMerge) {
    Image im;
    im.emitHex("50");
    // Raw data moves position past pushMark without going through a template, and that alone must
    // be enough to stop the merge.
    im.emitDword(0x11223344);
    im.emitHex("58");
    EXPECT_EQ(codeHex(im), "50 44 33 22 11 58");
}

// Templates built at run time may reuse one buffer: each emission gives the
// bytes of the text it has now, short or long.
TEST(EmitHex, TextChangedInPlaceGivesItsOwnBytes) {
    Image im;
    std::string t = "48 89 C1";
    im.emitHexText(t);
    // The text keeps its address and length while its content changes, so an emitter that
    // remembered decoded bytes by address alone would repeat C1 here instead of giving C2.
    t[7] = '2';
    im.emitHexText(t);
    std::string longer = "48 B8 01 02 03 04 05 06 07 08 48 89 C1";
    im.emitHexText(longer);
    longer[7] = 'F';
    im.emitHexText(longer);
    EXPECT_EQ(codeHex(im), "48 89 C1 48 89 C2 48 B8 01 02 03 04 05 06 07 08 48 89 C1 "
                           "48 B8 0F 02 03 04 05 06 07 08 48 89 C1");
}

TEST(EmitHex, AcceptsAnyWhiteSpaceBetweenTokens) {
    Image im;
    im.emitHex("  48\t89\nC1 \r");
    im.emitHex("AB CD EF");
    EXPECT_EQ(codeHex(im), "48 89 C1 AB CD EF");
    EXPECT_EQ(im.bufferSize(), fileOffset(6));  // code lives after the 512-byte header
}

// Compiles "left" then "right" as the two operands of an integer operator.
struct FoldSetup {
    Image im;
    // Where the right operand's code begins, just after the left operand's push.
    int64_t start = 0;
    bool removable = false;
};

void emitLeftLocal(FoldSetup& s) {
    s.im.emitHex("48 8B 85 F8 FF FF FF 50");  // mov rax, [rbp-8]; push rax
    s.start = s.im.position;
    // The left push may be dropped only if it is the last thing emitted and no jump lands right
    // after it; this must be worked out before the right operand is emitted.
    s.removable = s.im.pushMark == s.im.position && s.im.barrier < s.im.position;
}

TEST(FoldRightOperand, LiteralWithRemovableLeftPush) {
    FoldSetup s;
    emitLeftLocal(s);
    s.im.emitHex("48 B8 07 00 00 00 00 00 00 00 50");
    ASSERT_TRUE(s.removable);
    // The left push at 7 disappears and the literal is loaded into rcx instead of rax, so the load
    // slides back one byte, from 8 to 7. The left value simply stays in rax, and no push remains
    // to be merged.
    EXPECT_EQ(s.im.foldRightOperand(s.start, true), 1);
    EXPECT_EQ(codeHex(s.im), "48 8B 85 F8 FF FF FF 48 B9 07 00 00 00 00 00 00 00");
    EXPECT_EQ(s.im.foldedConstant, 7);
    EXPECT_EQ(s.im.foldedLoadPosition, s.start - 1);
    EXPECT_EQ(s.im.readImageByte(s.im.foldedLoadPosition + 1), 0xB9);
    EXPECT_EQ(s.im.pushMark, -1);
}

TEST(FoldRightOperand, LiteralWithLeftStillPushed) {
    FoldSetup s;
    emitLeftLocal(s);
    s.im.emitHex("48 B8 07 00 00 00 00 00 00 00 50");
    // With the left push kept, its value is still on the stack, so the load into rcx is followed
    // by a pop into rax in place of the right operand's push.
    EXPECT_EQ(s.im.foldRightOperand(s.start, false), 1);
    EXPECT_EQ(codeHex(s.im), "48 8B 85 F8 FF FF FF 50 48 B9 07 00 00 00 00 00 00 00 58");
    EXPECT_EQ(s.im.foldedLoadPosition, s.start);
    // The divisor-extraction rule: one "58" follows the ten-byte load.
    EXPECT_EQ(s.im.position - s.im.foldedLoadPosition - 10, 1);
}

TEST(FoldRightOperand, GlobalLoadMovesItsFixupWithTheSlide) {
    FoldSetup s;
    emitLeftLocal(s);
    s.im.emitGlobalRef("48 8B 05", 5);  // mov rax, [rip+slot 5]
    s.im.emitHex("50");
    EXPECT_EQ(s.im.foldRightOperand(s.start, true), 1);
    EXPECT_EQ(codeHex(s.im), "48 8B 85 F8 FF FF FF 48 8B 0D 00 00 00 00");
    ASSERT_EQ(s.im.globalFixups.size(), 1u);
    // The slide moves the four-byte field back by one, and the recorded fixup has to move with it,
    // or linking would patch the wrong bytes. A global's value is not known here, so
    // foldedConstant is -1.
    EXPECT_EQ(s.im.globalFixups[0].position, s.im.position - 4);
    EXPECT_EQ(s.im.globalFixups[0].target, 5);
    EXPECT_EQ(s.im.foldedConstant, -1);
}

TEST(FoldRightOperand, LocalLoadWithLeftStillPushed) {
    FoldSetup s;
    emitLeftLocal(s);
    s.im.emitHex("48 8B 85 F0 FF FF FF 50");
    EXPECT_EQ(s.im.foldRightOperand(s.start, false), 1);
    // Only the register part of the operand byte changes, 85 to 8D, which turns the load of rax
    // into one of rcx with the same stack offset.
    EXPECT_EQ(codeHex(s.im, s.start), "48 8B 8D F0 FF FF FF 58");
}

TEST(FoldRightOperand, LeavesOtherOperandsAlone) {
    const std::vector<std::string> rights = {
        "E8 00 00 00 00 50",                 // a call
        "48 8B 85 F0 FF FF FF 48 8B 00 50",  // a load and an indexed read
        "48 8B 95 F0 FF FF FF 50",           // not a load of rax
        "48 B8 07 00 00 00 00 00 00 00",     // no push at the end
    };
    for (const std::string& right : rights) {
        FoldSetup s;
        emitLeftLocal(s);
        s.im.emitHexText(right);
        std::string before = codeHex(s.im);
        int64_t mark = s.im.pushMark;
        // The leftover value shows that a refused fold also resets foldedConstant, so a caller
        // cannot mistake an earlier literal for this operand's.
        s.im.foldedConstant = 99;
        SCOPED_TRACE(right);
        EXPECT_EQ(s.im.foldRightOperand(s.start, s.removable), 0);
        EXPECT_EQ(codeHex(s.im), before);
        EXPECT_EQ(s.im.pushMark, mark);
        EXPECT_EQ(s.im.foldedConstant, -1);
    }

    // A label inside the right operand forbids the rewrite.
    FoldSetup s;
    emitLeftLocal(s);
    s.im.markJumpTarget();
    s.im.emitHex("48 B8 07 00 00 00 00 00 00 00 50");
    EXPECT_EQ(s.im.foldRightOperand(s.start, false), 0);
}

TEST(Stores, WidthsAreLittleEndianTwosComplement) {
    // Signed and unsigned spellings of the same bits are both accepted: 4294967295 and -1 each
    // store FF FF FF FF. Bytes 14 and 15 are never written and must read as zero.
    Image im;
    im.putDword(0, 4294967295);
    im.putDword(4, -1);
    im.putWord(8, 65535);
    im.putWord(10, -2);
    im.putByte(12, 255);
    im.putByte(13, -128);
    im.putQword(16, 0x0102030405060708);
    im.putText(24, "ab");
    const std::vector<uint8_t> expected = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0x80, 0,    0,
                                           8,    7,    6,    5,    4,    3,    2,    1,
                                           'a',  'b',  0};
    const std::vector<uint8_t>& bytes = im.bytes(27);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 27), expected);
}

TEST(Stores, BufferGrowsZeroFilled) {
    Image im;
    im.putByte(10000, 1);
    EXPECT_EQ(im.bufferSize(), 10001);
    // Asking for fewer bytes than the buffer holds does not shrink it, so index 9999 is still
    // valid here.
    EXPECT_EQ(im.bytes(9000)[9999], 0);
    EXPECT_EQ(im.bytes(20000).size(), 20000u);
    EXPECT_EQ(im.readImageByte(1 << 20), 0);  // beyond the buffer reads as zero
    // The write takes a file offset and the read a code position, so both name the same eight
    // bytes.
    im.putQword(fileOffset(100), -2);
    EXPECT_EQ(im.readQwordAt(100), -2);
}

// The file given to the writer is the header and then the code, and the
// image keeps its own header area and code for whatever comes next.
TEST(Stores, FileWithAnotherHeaderLeavesTheImageAsItWas) {
    Image im;
    im.putText(0, "PE");
    im.startCodeAt(0);
    im.emitHex("48 B8 07 00 00 00 00 00 00 00 50");
    const std::vector<uint8_t> before = im.bytes(fileOffset(11));
    // This header is longer than the image's own header area, so the code sits further along in
    // the file than in the buffer.
    std::vector<uint8_t> header(4096, 0x7F);
    std::vector<uint8_t> written;
    EXPECT_TRUE(im.writeWithHeader(header, fileOffset(11), [&](const uint8_t* data, size_t size) {
        // The bytes are copied inside the callback, since the image returns to its own layout once
        // the call ends.
        written.assign(data, data + size);
        return true;
    }));
    std::vector<uint8_t> expected = header;
    expected.insert(expected.end(), before.begin() + kHeaderSize, before.end());
    EXPECT_EQ(written, expected);
    EXPECT_EQ(im.bytes(fileOffset(11)), before);
    // The writer's failure is passed on as the result, and the image must be intact after it too.
    EXPECT_FALSE(im.writeWithHeader(header, fileOffset(11), [](const uint8_t*, size_t) { return false; }));
    EXPECT_EQ(im.bytes(fileOffset(11)), before);
}

TEST(AlignUp, RoundsToTheNextMultiple) {
    EXPECT_EQ(alignUp(9, 8), 16);
    EXPECT_EQ(alignUp(16, 8), 16);
    EXPECT_EQ(alignUp(0, 4096), 0);
    EXPECT_EQ(alignUp(1, 512), 512);
    EXPECT_EQ(alignUp(4097, 4096), 8192);
}

TEST(References, LeaveZeroFieldsAndRecordThem) {
    Image im;
    im.emitGlobalRef("FF 35", 14);
    im.emitStringRef("hi");
    // The same text is stored twice instead of being shared, so the second reference has index 1.
    im.emitStringRef("hi");
    im.emitHex("E8");
    im.emitCallFixup(3);
    EXPECT_EQ(codeHex(im),
              "FF 35 00 00 00 00 48 8D 05 00 00 00 00 48 8D 05 00 00 00 00 E8 00 00 00 00");
    ASSERT_EQ(im.globalFixups.size(), 1u);
    EXPECT_EQ(im.globalFixups[0].position, 2);
    EXPECT_EQ(im.globalFixups[0].target, 14);
    EXPECT_EQ(im.strings, (std::vector<std::string>{"hi", "hi"}));
    ASSERT_EQ(im.stringFixups.size(), 2u);
    EXPECT_EQ(im.stringFixups[0].position, 9);
    EXPECT_EQ(im.stringFixups[1].position, 16);
    EXPECT_EQ(im.stringFixups[1].target, 1);
    ASSERT_EQ(im.callFixups.size(), 1u);
    EXPECT_EQ(im.callFixups[0].position, 21);
    EXPECT_EQ(im.callFixups[0].target, 3);
}

TEST(References, RelativeCallsAndJumps) {
    Image im;
    im.startCodeAt(100);
    // Displacements count from the end of the field: 50 - 105 = -55 is C9 FF FF FF, and 200 - 110
    // = 90 is 5A.
    im.emitCallTo(50);   // 50 - 105
    im.emitJumpTo(200);  // 200 - 110
    im.emitRel32(114);   // a field reaching just past itself: 0
    EXPECT_EQ(codeHex(im, 100), "E8 C9 FF FF FF E9 5A 00 00 00 00 00 00 00");
}

TEST(Mark, RewindRestoresTheEmissionStateAndDropsLaterReferences) {
    Image im;
    im.startCodeAt(0x40);
    im.emitGlobalRef("48 8B 05", 3);
    im.emitHex("50");
    Image::Mark before = im.mark();
    int64_t start = im.position;
    im.emitHex("48 B8 05 00 00 00 00 00 00 00 50");
    // The fold removes the push that lies before the mark and clears pushMark, so rewinding has to
    // undo more than what was emitted later.
    ASSERT_EQ(im.foldRightOperand(start, true), 1);
    im.markJumpTarget();
    im.emitStringRef("x");
    im.emitHex("E8");
    im.emitCallFixup(2);
    im.emitGlobalRef("48 89 05", 4);
    im.emitHex("50");
    // Makes sure that the state really has changed; otherwise the comparison after the rewind
    // would prove nothing.
    ASSERT_FALSE(im.mark() == before);
    im.rewind(before);
    EXPECT_TRUE(im.mark() == before);
    EXPECT_EQ(im.pushMark, im.position);  // the push before the mark still merges
    EXPECT_EQ(im.strings.size(), 1u);     // texts stay, so string indexes stay valid
}

}  // namespace
}  // namespace mivo
