// Doubles move through xmm0/xmm1 only for one operation; decimal literals
// are read by the compiler into their nearest double; modulo by a constant
// avoids idiv.
#include <bit>
#include <charconv>
#include <limits>

#include "codegen/codegen.h"
#include "pipeline/compiler.h"
#include "runtime/stubs.h"

namespace mivo {

using namespace std::literals;  // "int"sv: type names compare without a call

namespace {

// Beyond 10^400 (counted from the mantissa's first digit) every value is
// infinity or rounds to 0.0, so the scale is clamped there: the exponent
// arithmetic cannot overflow and the text read stays short.
constexpr int64_t kMaxLiteralScale = 400;

int64_t literalScale(int64_t exponent, int64_t digitShift, int64_t mantissaDigits) {
    // digitShift is bounded by the length of the source line, far below 2^62.
    constexpr int64_t kExponentLimit = int64_t(1) << 62;
    if (exponent > kExponentLimit) exponent = kExponentLimit;
    if (exponent < -kExponentLimit) exponent = -kExponentLimit;
    int64_t s = exponent + digitShift;
    if (s > kMaxLiteralScale) return kMaxLiteralScale;
    if (s < -kMaxLiteralScale - mantissaDigits) return -kMaxLiteralScale - mantissaDigits;
    return s;
}

// The double nearest to digits x 10^scale (ties to even), as the bits of
// its IEEE 754 form. from_chars reads it exactly; past the range it
// reports the range error, which is infinity or 0.0 here.
uint64_t nearestDoubleBits(const std::string& digits, int64_t scale) {
    std::string text = digits + "e" + std::to_string(scale);
    double value = 0.0;
    auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (problem == std::errc::result_out_of_range)
        value = scale > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return std::bit_cast<uint64_t>(value);
}

}  // namespace

void emitLoadOperandsXmm(Compiler& c, const std::string& op, const std::string& left,
                         const std::string& right) {
    needNumber(c, op, left);
    c.image.emitHexText(left == "int"sv ? "F2 48 0F 2A C0" : "66 48 0F 6E C0");  // xmm0 = rax
    needNumber(c, op, right);
    c.image.emitHexText(right == "int"sv ? "F2 48 0F 2A C9" : "66 48 0F 6E C9");  // xmm1 = rcx
}

void emitSlotAsDouble(Compiler& c, int slot) {
    c.image.emitHex("F2 48 0F 2A 84 24");  // cvtsi2sd xmm0, [rsp+d]
    c.image.emitDword(8 * slot);
    c.image.emitHex("F2 0F 11 84 24");  // movsd [rsp+d], xmm0
    c.image.emitDword(8 * slot);
}

void emitRaxAsDouble(Compiler& c) { c.image.emitHex("F2 48 0F 2A C0 66 48 0F 7E C0"); }

void emitDoubleZeroCheck(Compiler& c) {
    Image& im = c.image;
    im.emitHex("66 0F 57 D2");  // xorpd xmm2, xmm2
    im.emitHex("66 0F 2E CA");  // ucomisd xmm1, xmm2
    emitRaiseUnless(c, {"0F 85", "0F 8A"}, 24, "cannot divide by zero");  // jne; jp: NaN is not zero
}

void emitDoubleLiteral(Compiler& c, const std::string& text) {
    std::string mantissa;
    int fractionDigits = 0;
    bool afterPoint = false;
    int64_t exponent = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == 'e' || ch == 'E') {
            std::string rest = text.substr(i + 1);
            if (!rest.empty() && rest[0] == '+') rest = rest.substr(1);
            bool negative = !rest.empty() && rest[0] == '-';
            int64_t v = integerLiteralValue(c, negative ? rest.substr(1) : rest);
            exponent = negative ? -v : v;
            break;
        }
        if (ch == '.') {
            afterPoint = true;
        } else {
            mantissa += ch;
            if (afterPoint) ++fractionDigits;
        }
    }
    while (mantissa.size() > 1 && mantissa[0] == '0') mantissa.erase(0, 1);
    int64_t scale = literalScale(exponent, -static_cast<int64_t>(fractionDigits), static_cast<int64_t>(mantissa.size()));
    c.image.emitHex("48 B8");  // mov rax, the double's bits; push rax
    c.image.emitQword(static_cast<int64_t>(nearestDoubleBits(mantissa, scale)));
    c.image.emitHex("50");
}

uint64_t modMagic(int64_t d, int k) {
    // floor(2^(63+k) / d) + 1 by long division in base 2^15, so that no
    // intermediate value leaves 64 bits.
    const int e = 63 + k;
    const int n = e / 15;
    uint64_t low = 0, high = 0;  // low stays below 2^32; its overflow moves to high
    uint64_t remainder = 0;
    const uint64_t divisor = static_cast<uint64_t>(d);
    for (int i = 0; i <= n; ++i) {
        uint64_t digit = i == 0 ? uint64_t(1) << (e - 15 * n) : 0;
        uint64_t part = remainder * 32768 + digit;
        uint64_t q = part / divisor;
        remainder = part % divisor;
        low = (low << 15) + q;
        high = (high << 15) + (low >> 32);
        low &= 0xFFFFFFFF;
    }
    low += 1;
    high += low >> 32;
    low &= 0xFFFFFFFF;
    return (high << 32) | low;
}

void emitModConst(Compiler& c, int64_t d) {
    int k = 0;
    while ((int64_t(1) << k) < d) ++k;
    Image& im = c.image;
    if ((int64_t(1) << k) == d) {
        im.emitHex("48 89 C2 48 C1 FA 3F 48 C1 EA");  // rdx = sign bits shifted to a bias
        im.emitByte(64 - k);
        im.emitHex("48 01 C2 48 C1 FA");
        im.emitByte(k);
        im.emitHex("48 C1 E2");
        im.emitByte(k);
        im.emitHex("48 29 D0 50");
        return;
    }
    uint64_t magic = modMagic(d, k);
    im.emitHex("49 89 C0 48 B9");  // mov r8, rax; mov rcx, magic
    im.emitQword(static_cast<int64_t>(magic));
    im.emitHex("48 F7 E9 4C 01 C2 48 C1 FA");  // imul rcx; add rdx, r8; sar rdx, k-1
    im.emitByte(k - 1);
    im.emitHex("4C 89 C0 48 C1 F8 3F 48 29 C2");  // quotient truncated toward zero
    im.emitHex("48 69 D2");
    im.emitDword(d);
    im.emitHex("4C 89 C0 48 29 D0 50");  // remainder = dividend - quotient * d
}

}  // namespace mivo
