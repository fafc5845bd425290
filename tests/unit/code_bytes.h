// Test helpers that read back emitted code.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codegen/image.h"

namespace mivo::fakes {

// Code bytes from position `from` up to `to` (default: the current position), as "48 89 C1".
inline std::string codeHex(const Image& im, int64_t from = 0, int64_t to = -1) {
    if (to < 0) to = im.position;
    std::string out;
    for (int64_t p = from; p < to; ++p) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X", im.readImageByte(p));
        if (!out.empty()) out += ' ';
        out += text;
    }
    return out;
}

// Whether the code at `from` matches a pattern like "48 8D 05 ?? ?? ?? ??" and
// nothing follows it before `to` (default: the current position).
inline ::testing::AssertionResult codeMatches(const Image& im, int64_t from,
                                              const std::string& pattern, int64_t to = -1) {
    if (to < 0) to = im.position;
    std::string actual = codeHex(im, from, to);
    if (actual.size() != pattern.size())
        return ::testing::AssertionFailure() << "code " << actual << "\n pattern " << pattern;
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != '?' && pattern[i] != actual[i])
            return ::testing::AssertionFailure() << "code " << actual << "\n pattern " << pattern;
    return ::testing::AssertionSuccess();
}

// The signed 32-bit field at a code position.
inline int64_t readDword(const Image& im, int64_t position) {
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) bits = (bits << 8) | static_cast<uint32_t>(im.readImageByte(position + i));
    return static_cast<int32_t>(bits);
}

// Where the rel32 field at `field` leads.
inline int64_t rel32Target(const Image& im, int64_t field) { return field + 4 + readDword(im, field); }

}  // namespace mivo::fakes
