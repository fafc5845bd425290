// The lexer: one statement or expression text into a list of token texts.
// A token's first character tells its kind (letter, digit, quote, other).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mivo {

struct Diagnostics;

std::vector<std::string> tokenize(const std::string& text, const Diagnostics& diag);
// The same into tokens, replacing what they held: a caller that tokenizes
// text after text reuses one list's room.
void tokenizeInto(const std::string& text, const Diagnostics& diag, std::vector<std::string>& tokens);

// What the expression compiler asks of a token again and again, found
// once per token: its operator or keyword, else only its kind.
enum class Tok : uint8_t {
    End,  // past the last token
    Name, Number, Text, Other,
    LParen, RParen, LBracket, RBracket, LBrace, RBrace, Comma, Dot, Colon,
    Plus, Minus, Star, Slash, Percent, Amp, Pipe, Caret, Tilde,
    Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual, ShiftLeft, ShiftRight,
    And, Or, Not, In,
};

Tok tokenCode(std::string_view token);

struct TokenMemo;

// The one current token list and its cursor. Replaced, never stacked;
// code that compiles other text mid-expression saves and restores it.
struct TokenCursor {
    std::vector<std::string> tokens;
    std::vector<Tok> codes;  // tokenCode of each token
    size_t pos = 0;

    const std::string& peek() const {
        static const std::string empty;
        return pos < tokens.size() ? tokens[pos] : empty;
    }
    Tok peekCode() const { return pos < codes.size() ? codes[pos] : Tok::End; }
    bool peekIs(Tok code) const { return peekCode() == code; }
    void next() { ++pos; }
    bool atEnd() const { return pos >= tokens.size(); }
    // Token at cursor + k, or "" past the end.
    const std::string& ahead(size_t k) const {
        static const std::string empty;
        return pos + k < tokens.size() ? tokens[pos + k] : empty;
    }
    Tok aheadCode(size_t k) const { return pos + k < codes.size() ? codes[pos + k] : Tok::End; }
    void install(std::vector<std::string> list) {
        tokens = std::move(list);
        startReading();
    }
    // The tokens of text: those the memo keeps for it (the memo gets this
    // list's room in exchange), else its tokenization into this list.
    void installTokensOf(const std::string& text, TokenMemo& memo, const Diagnostics& diag);
    void startReading() {
        codes.resize(tokens.size());
        for (size_t i = 0; i < tokens.size(); ++i) codes[i] = tokenCode(tokens[i]);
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
    // The tokens of t, kept for its compile.
    const std::vector<std::string>& tokensOf(const std::string& t, const Diagnostics& diag) {
        if (!held || text != t) {
            tokenizeInto(t, diag, tokens);
            text = t;
            held = true;
        }
        return tokens;
    }
    bool operator==(const TokenMemo&) const = default;
};

inline void TokenCursor::installTokensOf(const std::string& text, TokenMemo& memo, const Diagnostics& diag) {
    if (memo.held && memo.text == text) {
        tokens.swap(memo.tokens);
        memo.held = false;
    } else {
        tokenizeInto(text, diag, tokens);
    }
    startReading();
}

bool isLetter(char c);
bool isDigit(char c);

}  // namespace mivo
