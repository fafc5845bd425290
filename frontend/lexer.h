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
    bool operator==(const TokenCursor&) const = default;
};

// The tokens of a text examined before it is compiled (the line-store test),
// handed to the compile of the same text so that it is tokenized once.
struct TokenMemo {
    std::string text;
    std::vector<std::string> tokens;
    bool held = false;

    void keep(const std::string& t, std::vector<std::string> list) {
        text = t;
        tokens = std::move(list);
        held = true;
    }
    // The kept tokens when they belong to t, else a fresh tokenization.
    std::vector<std::string> take(const std::string& t, const Diagnostics& diag) {
        if (held && text == t) {
            held = false;
            return std::move(tokens);
        }
        return tokenize(t, diag);
    }
    bool operator==(const TokenMemo&) const = default;
};

bool isLetter(char c);
bool isDigit(char c);

}  // namespace mivo
