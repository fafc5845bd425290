// The image buffer and the emission primitives: little-endian stores,
// hex templates with the push/pop peephole, rel32 fields and the
// reference templates that leave a zero field for the pipeline to patch.
#include "codegen/image.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace mivo {

namespace {

bool isBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// The value of an upper-case hex digit, by table: every byte of every
// template passes here.
constexpr std::array<uint8_t, 256> kHexValues = [] {
    std::array<uint8_t, 256> values{};
    for (int d = 0; d < 10; ++d) values['0' + d] = static_cast<uint8_t>(d);
    for (int d = 0; d < 6; ++d) values['A' + d] = static_cast<uint8_t>(10 + d);
    return values;
}();

int hexDigit(char ch) { return kHexValues[static_cast<unsigned char>(ch)]; }
char hexChar(int value) { return "0123456789ABCDEF"[value & 15]; }

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A template that is a pop, or begins with one ("58", "59", "58 ...",
// "59 ..."), can absorb a preceding push. Tested by characters: it runs
// for every template.
bool beginsWithPop(std::string_view t) {
    return t.size() >= 2 && t[0] == '5' && (t[1] == '8' || t[1] == '9') && (t.size() == 2 || t[2] == ' ');
}

// Stub templates whose last byte 0x50 is an operand, not a push rax.
constexpr std::array<std::string_view, 4> kOperandFiftyPrefixes = {"48 83 EC", "48 8D 74",
                                                                   "4C 8D 44", "4C 8B 4D"};

// Whether a template ends in a "50" that pushes rax.
bool endsWithPush(std::string_view t) {
    if (t.size() < 2 || t[t.size() - 2] != '5' || t[t.size() - 1] != '0') return false;
    if (t != "50" && (t.size() < 3 || t[t.size() - 3] != ' ')) return false;
    if (t == "41 50") return false;
    for (std::string_view prefix : kOperandFiftyPrefixes)
        if (startsWith(t, prefix)) return false;
    return true;
}

}  // namespace

int64_t alignUp(int64_t x, int64_t a) { return (x + a - 1) / a * a; }

// Grows the zero-filled buffer so that offsets below end are valid, a
// chunk at a time: its pages are touched just before they are written.
void Image::grow(int64_t end) {
    // A quarter of the image, from a page to 64 KiB: a small program touches no more than before.
    size_t chunk = std::clamp<size_t>(buffer_.size() / 4, 4096, 64 * 1024);
    size_t wanted = std::max(static_cast<size_t>(end), buffer_.size() + chunk);
    if (buffer_.capacity() < wanted) buffer_.reserve(std::max(wanted, 2 * buffer_.capacity()));
    buffer_.resize(wanted, 0);
}

// The image now ends at end; the bytes up to it are zero where nothing was written.
void Image::extendTo(int64_t end) {
    if (end > static_cast<int64_t>(buffer_.size())) grow(end);
    size_ = end;
}

void Image::putByte(int64_t offset, int64_t v) {
    ensure(offset + 1);
    buffer_[offset] = static_cast<uint8_t>(v & 0xFF);
}

void Image::putWord(int64_t offset, int64_t v) {
    ensure(offset + 2);
    for (int i = 0; i < 2; ++i) buffer_[offset + i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

void Image::putDword(int64_t offset, int64_t v) {
    ensure(offset + 4);
    for (int i = 0; i < 4; ++i) buffer_[offset + i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

void Image::putQword(int64_t offset, int64_t v) {
    ensure(offset + 8);
    uint64_t bits = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) buffer_[offset + i] = static_cast<uint8_t>((bits >> (8 * i)) & 0xFF);
}

void Image::putText(int64_t offset, std::string_view text) {
    putBytes(offset, text);
    putByte(offset + static_cast<int64_t>(text.size()), 0);
}

void Image::putBytes(int64_t offset, std::string_view bytes) {
    ensure(offset + static_cast<int64_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), buffer_.begin() + offset);
}

int Image::readImageByte(int64_t position) const {
    int64_t offset = fileOffset(position);
    return offset < bufferSize() ? buffer_[offset] : 0;
}

int64_t Image::readQwordAt(int64_t position) const {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<uint64_t>(readImageByte(position + i));
    return static_cast<int64_t>(bits);
}

void Image::startCodeAt(int64_t start) { position = start; }

int64_t Image::placeStringPool() {
    int64_t pos = alignUp(position, 8);
    std::vector<int64_t> positions;
    positions.reserve(strings.size());
    for (const std::string& s : strings) {
        positions.push_back(pos);
        putQword(fileOffset(pos), static_cast<int64_t>(s.size()));
        putText(fileOffset(pos + 8), s);
        pos += alignUp(static_cast<int64_t>(s.size()) + 9, 8);
    }
    for (const Fixup& f : stringFixups) putDword(fileOffset(f.position), positions[f.target] - (f.position + 4));
    position = pos;
    return pos;
}

// The bytes of a template into out, which holds half its length; returns their count.
size_t Image::parseTemplate(std::string_view hexTemplate, uint8_t* out) const {
    size_t n = 0;
    const char* t = hexTemplate.data();
    for (size_t i = 0, size = hexTemplate.size(); i + 1 < size; ++i) {
        if (isBlank(t[i])) continue;
        out[n++] = static_cast<uint8_t>(hexDigit(t[i]) << 4 | hexDigit(t[i + 1]));
        ++i;
    }
    return n;
}

const Image::ParsedTemplate* Image::parsedShort(std::string_view hexTemplate, bool known) {
    constexpr int kSlotBits = 10;
    constexpr size_t kSlots = size_t(1) << kSlotBits;
    if (hexTemplate.size() > ParsedTemplate{}.text.size()) return nullptr;
    if (parsedTemplates_.empty()) parsedTemplates_.resize(kSlots);
    uintptr_t address = reinterpret_cast<uintptr_t>(hexTemplate.data());
    // Fibonacci hashing spreads the nearby addresses of a file's literals
    // over the whole table: two templates emitted in turn rarely share a slot.
    uint64_t key = (address ^ hexTemplate.size() << 48) * 0x9E3779B97F4A7C15ULL;
    ParsedTemplate& p = parsedTemplates_[key >> (64 - kSlotBits)];
    // A literal's text needs no second look; a built text may have taken
    // the place of another one.
    if (p.address != hexTemplate.data() || p.textSize != hexTemplate.size() ||
        (!known && hexTemplate.compare(0, hexTemplate.size(), p.text.data(), p.textSize) != 0)) {
        p.address = hexTemplate.data();
        p.textSize = static_cast<uint8_t>(hexTemplate.size());
        std::copy(hexTemplate.begin(), hexTemplate.end(), p.text.begin());
        p.byteCount = static_cast<uint8_t>(parseTemplate(hexTemplate, p.bytes.data()));
        p.beginsWithPop = beginsWithPop(hexTemplate);
        p.endsWithPush = endsWithPush(hexTemplate);
    }
    return &p;
}

// The bytes at the current position, advancing it.
void Image::appendBytes(const uint8_t* bytes, size_t count) {
    if (count == 0) return;
    putBytes(fileOffset(position), std::string_view(reinterpret_cast<const char*>(bytes), count));
    position += static_cast<int64_t>(count);
}

// Writes the template's bytes at the current position, advancing it. A
// long one (stubs, emitted once) is parsed into a small buffer, so the
// image grows once per piece.
void Image::emitTemplateBytes(std::string_view hexTemplate) {
    uint8_t parsed[128];
    size_t n = 0;
    const char* t = hexTemplate.data();
    for (size_t i = 0, size = hexTemplate.size(); i + 1 < size; ++i) {
        if (isBlank(t[i])) continue;
        if (n == sizeof parsed) {
            appendBytes(parsed, n);
            n = 0;
        }
        parsed[n++] = static_cast<uint8_t>(hexDigit(t[i]) << 4 | hexDigit(t[i + 1]));
        ++i;
    }
    appendBytes(parsed, n);
}

void Image::emitHex(HexLiteral t) { emitHexFrom(t.text(), true); }

void Image::emitHexText(std::string_view t) { emitHexFrom(t, false); }

void Image::emitHexFrom(std::string_view t, bool known) {
    const ParsedTemplate* p = parsedShort(t, known);
    // A push directly followed by a pop cancels out, unless a jump may
    // land between them.
    if (pushMark == position && position > barrier && (p ? p->beginsWithPop : beginsWithPop(t))) {
        --position;
        pushMark = -1;
        if (t[1] == '9') emitHex("48 89 C1");  // mov rcx, rax
        if (t.size() > 3) emitHexFrom(t.substr(3), known);
        return;
    }
    if (p) {
        appendBytes(p->bytes.data(), p->byteCount);
        pushMark = p->endsWithPush ? position : -1;
        return;
    }
    emitTemplateBytes(t);
    pushMark = endsWithPush(t) ? position : -1;
}

void Image::emitByte(int64_t v) {
    putByte(fileOffset(position), v);
    ++position;
}

void Image::emitDword(int64_t v) {
    putDword(fileOffset(position), v);
    position += 4;
}

void Image::emitQword(int64_t v) {
    putQword(fileOffset(position), v);
    position += 8;
}

void Image::patchDword(int64_t field, int64_t v) { putDword(fileOffset(field), v); }

void Image::emitRel32(int64_t target) { emitDword(target - (position + 4)); }

void Image::patchRel32(int64_t at, int64_t target) {
    putDword(fileOffset(at), target - (at + 4));
    if (target == position) markJumpTarget();
}

int64_t Image::emitDwordPlaceholder(HexLiteral instruction) {
    emitHex(instruction);
    int64_t field = position;
    emitDword(0);
    return field;
}

int64_t Image::emitJumpPlaceholder(HexLiteral instruction) { return emitDwordPlaceholder(instruction); }

void Image::patchToHere(int64_t field) { patchRel32(field, position); }

int64_t Image::emitShortJumpPlaceholder(HexLiteral instruction) {
    emitHex(instruction);
    int64_t field = position;
    emitByte(0);
    return field;
}

// A short jump reaches 127 bytes: a longer skip is a fault of the code
// that chose the short form.
void Image::patchShortToHere(int64_t field) {
    int64_t distance = position - (field + 1);
    if (distance < 0 || distance > 127) throw std::logic_error("short jump out of reach");
    putByte(fileOffset(field), distance);
    markJumpTarget();
}

void Image::markJumpTarget() {
    barrier = position;
    pushMark = -1;
}

int Image::foldRightOperand(int64_t start, bool leftPushRemovable) {
    foldedConstant = -1;
    if (pushMark != position || barrier >= start) return 0;

    int64_t length = position - start;
    bool globalLoad = false;
    if (length == 11 && readImageByte(start) == 0x48 && readImageByte(start + 1) == 0xB8) {
        putByte(fileOffset(start + 1), 0xB9);  // mov rax, imm64 -> mov rcx, imm64
        foldedConstant = readQwordAt(start + 2);
        foldedLoadPosition = start;
    } else if (length == 8 && readImageByte(start) == 0x48 && readImageByte(start + 1) == 0x8B &&
               (readImageByte(start + 2) == 0x05 || readImageByte(start + 2) == 0x85)) {
        // mov rax, [rip+d] / [rbp+d] -> mov rcx, the same operand
        globalLoad = readImageByte(start + 2) == 0x05;
        putByte(fileOffset(start + 2), readImageByte(start + 2) + 8);
    } else {
        return 0;
    }

    --position;  // the operand's push
    pushMark = -1;

    if (leftPushRemovable) {
        // Slide the load over the left operand's push.
        for (int64_t p = start; p <= start + length - 2; ++p)
            putByte(fileOffset(p - 1), readImageByte(p));
        --position;
        foldedLoadPosition = start - 1;
        if (globalLoad && !globalFixups.empty()) --globalFixups.back().position;
    } else {
        emitHex("58");  // pop rax
    }
    return 1;
}

void Image::emitOpenFrame() { emitHex("55 48 89 E5"); }  // push rbp; mov rbp, rsp

int64_t Image::emitPrologue() {
    emitOpenFrame();
    return emitDwordPlaceholder("48 81 EC");  // sub rsp, frame size
}

void Image::emitAlignedFrame(int64_t reserve) {
    emitOpenFrame();
    emitHex("48 83 E4 F0 48 83 EC");  // and rsp, -16; sub rsp, reserve
    emitByte(reserve);
}

void Image::emitEpilogue() { emitHex("48 89 EC 5D C3"); }  // mov rsp, rbp; pop rbp; ret

int64_t Image::takeFoldedConstant() {
    bool popFollowed = position - foldedLoadPosition - 10 == 1;  // the left's pop stayed after the load
    position = foldedLoadPosition;
    pushMark = -1;
    if (popFollowed) emitHex("58");
    return foldedConstant;
}

// The condition code (0..15) of a comparison just emitted as cmp rax, rcx;
// setcc al; movzx eax, al; push rax with no jump landing inside it, or -1.
int Image::pushedComparison() const {
    constexpr int64_t kLength = 10;
    constexpr std::array<int, kLength> kPattern = {0x48, 0x39, 0xC8, 0x0F, -1, 0xC0, 0x0F, 0xB6, 0xC0, 0x50};
    int64_t start = position - kLength;
    if (pushMark != position || start <= barrier || start < 0) return -1;
    for (int64_t i = 0; i < kLength; ++i)
        if (kPattern[i] >= 0 && readImageByte(start + i) != kPattern[i]) return -1;
    int setcc = readImageByte(start + 4);
    return setcc >= 0x90 && setcc <= 0x9F ? setcc - 0x90 : -1;
}

int64_t Image::emitJumpIfFalse() {
    if (int cc = pushedComparison(); cc >= 0) {
        position -= 7;  // keep the cmp; drop setcc, movzx and push
        pushMark = -1;
        // jcc rel32 on the inverse condition
        static constexpr HexLiteral kJumpIf[] = {"0F 80", "0F 81", "0F 82", "0F 83", "0F 84", "0F 85",
                                                 "0F 86", "0F 87", "0F 88", "0F 89", "0F 8A", "0F 8B",
                                                 "0F 8C", "0F 8D", "0F 8E", "0F 8F"};
        return emitJumpPlaceholder(kJumpIf[cc ^ 1]);
    }
    emitHex("58 48 85 C0");  // pop rax; test rax, rax
    return emitJumpPlaceholder("0F 84");  // je
}

void Image::emitGlobalRef(HexLiteral hexTemplate, int64_t slot) {
    if (int64_t offset = threadLocal.offsetOf(slot); offset >= 0) return emitThreadLocalRef(hexTemplate.text(), offset);
    emitHex(hexTemplate);
    globalFixups.push_back({position, slot});
    emitDword(0);
}

int64_t ThreadLocalSlots::offsetOf(int64_t slot) const {
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i] == slot) return 8 * static_cast<int64_t>(i);
    return -1;
}

// The same instruction with its [rip+d] operand turned into the thread's
// slot: fs:[offset - block size] on Linux; on Windows r11 is first loaded
// with the thread's block and the operand becomes [r11+offset].
void Image::emitThreadLocalRef(std::string_view hexTemplate, int64_t offset) {
    std::vector<int> bytes;
    for (size_t i = 0; i < hexTemplate.size();) {
        if (isBlank(hexTemplate[i])) {
            ++i;
            continue;
        }
        bytes.push_back(hexDigit(hexTemplate[i]) * 16 + hexDigit(hexTemplate[i + 1]));
        i += 2;
    }
    int reg = bytes.back() & 0x38;  // the ModRM's register field
    bytes.pop_back();
    bool rex = (bytes.front() & 0xF0) == 0x40;
    auto hex = [](int b) { return std::string{hexChar(b >> 4), hexChar(b), ' '}; };
    std::string rewritten;
    if (threadLocal.linux) {
        rewritten = "64 ";  // fs:
        for (int b : bytes) rewritten += hex(b);
        rewritten += hex(reg | 0x04) + "25";  // ModRM [SIB]; SIB: disp32 alone
        emitHexText(rewritten);
        emitDword(offset - kThreadBlockSize);
        return;
    }
    emitHex("65 4C 8B 1C 25 58 00 00 00");  // mov r11, gs:[0x58]: the thread's TLS array
    emitGlobalRef("44 8B 15", threadLocal.indexSlot);  // mov r10d, [TLS index]
    emitHex("4F 8B 1C D3");  // mov r11, [r11+8*r10]: the thread's block
    if (!rex) rewritten = "41 ";
    for (size_t i = 0; i < bytes.size(); ++i) rewritten += hex(i == 0 && rex ? bytes[i] | 0x01 : bytes[i]);
    rewritten += hex(0x80 | reg | 0x03);  // ModRM [r11+disp32] (REX.B)
    emitHexText(rewritten.substr(0, rewritten.size() - 1));
    emitDword(offset);
}

void Image::emitStringRef(const std::string& text) {
    strings.push_back(text);
    emitHex("48 8D 05");  // lea rax, [rip+string]
    stringFixups.push_back({position, static_cast<int64_t>(strings.size()) - 1});
    emitDword(0);
}

void Image::emitCallFixup(int64_t functionIndex) {
    callFixups.push_back({position, functionIndex});
    emitDword(0);
}

void Image::emitCallTo(int64_t target) {
    emitHex("E8");  // call rel32
    emitRel32(target);
}

void Image::emitJumpTo(int64_t target) {
    emitHex("E9");  // jmp rel32
    emitRel32(target);
}

Image::Mark Image::mark() const {
    return {position, pushMark, barrier, foldedConstant, foldedLoadPosition,
            callFixups.size(), globalFixups.size(), stringFixups.size()};
}

void Image::rewind(const Mark& m) {
    position = m.position;
    pushMark = m.pushMark;
    barrier = m.barrier;
    foldedConstant = m.foldedConstant;
    foldedLoadPosition = m.foldedLoadPosition;
    callFixups.resize(m.calls);
    globalFixups.resize(m.globals);
    stringFixups.resize(m.strings);
}

bool Image::writeWithHeader(const std::vector<uint8_t>& header, int64_t end,
                            const std::function<bool(const uint8_t*, size_t)>& write) {
    ensure(end);
    const auto extra = static_cast<std::ptrdiff_t>(header.size()) - kHeaderSize;
    const std::vector<uint8_t> replaced(buffer_.begin(), buffer_.begin() + kHeaderSize);
    // Within the room reserved at the start this moves the bytes up; it
    // touches no memory the image had not touched.
    buffer_.insert(buffer_.begin() + kHeaderSize, extra, 0);
    std::copy(header.begin(), header.end(), buffer_.begin());
    bool written = write(buffer_.data(), header.size() + static_cast<size_t>(end - kHeaderSize));
    buffer_.erase(buffer_.begin() + kHeaderSize, buffer_.begin() + kHeaderSize + extra);
    std::copy(replaced.begin(), replaced.end(), buffer_.begin());
    return written;
}

const std::vector<uint8_t>& Image::bytes(int64_t size) {
    ensure(size);
    buffer_.resize(static_cast<size_t>(size_));  // the chunk ahead is no part of the image
    return buffer_;
}

}  // namespace mivo
