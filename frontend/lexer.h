// The lexer: one statement or expression text into a list of token texts.
// A token's first character tells its kind (letter, digit, quote, other).
#pragma once
#include <string>
#include <vector>

namespace mivo {

struct Diagnostics;

std::vector<std::string> tokenize(const std::string& text, const Diagnostics& diag);

// The one current token list and its cursor. Replaced, never stacked;
// code that compiles other text mid-expression saves and restores it.
struct TokenCursor {
    std::vector<std::string> tokens;
    size_t pos = 0;

    const std::string& peek() const {
        static const std::string empty;
        return pos < tokens.size() ? tokens[pos] : empty;
    }
    void next() { ++pos; }
    bool atEnd() const { return pos >= tokens.size(); }
    // Token at cursor + k, or "" past the end.
    const std::string& ahead(size_t k) const {
        static const std::string empty;
        return pos + k < tokens.size() ? tokens[pos + k] : empty;
    }
    void install(std::vector<std::string> list) {
        tokens = std::move(list);
        pos = 0;
    }
};

bool isLetter(char c);
bool isDigit(char c);

}  // namespace mivo
