// The lexer: walks one text character by character and appends token texts.
// String literals become a quote followed by the decoded contents; f-texts
// are rewritten on the spot into a call of fmtTeks.
#include "frontend/lexer.h"

#include <string_view>

#include "diag/diagnostics.h"

namespace mivo {

namespace {

bool isSingleCharToken(char ch) {
    switch (ch) {
        case '+': case '-': case '*': case '/': case '%': case '(': case ')': case ',': case '[':
        case ']': case '.': case '{': case '}': case ':': case '&': case '|': case '^': case '~':
            return true;
        default:
            return false;
    }
}

bool isComparisonStart(char ch) { return ch == '=' || ch == '!' || ch == '<' || ch == '>'; }

bool isWhiteSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

std::string trimWhite(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isWhiteSpace(s[b])) ++b;
    while (e > b && isWhiteSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

class Lexer {
public:
    // Appends to tokens, which keeps its room from an earlier use.
    Lexer(const std::string& text, const Diagnostics& diag, std::vector<std::string>& tokens)
        : text_(text), diag_(diag), tokens_(tokens) {
        tokens_.reserve(text.size() / 2 + 1);
    }

    void run() {
        const size_t size = text_.size();
        while (i_ < size) {
            if (text_[i_] == ' ') {  // most gaps: skipped here, without a step
                ++i_;
                continue;
            }
            step();
        }
    }

private:
    bool has(size_t k) const { return k < text_.size(); }
    char at(size_t k) const { return text_[k]; }

    // One token (or one skipped space) starting at the cursor.
    void step() {
        char ch = at(i_);
        if (ch == ' ') {
            ++i_;
        } else if (ch == '"') {
            ++i_;
            tokens_.push_back("\"" + readStringContents());
        } else if (isDigit(ch)) {
            tokens_.push_back(readNumber());
        } else if (startsFText()) {
            i_ += 2;
            readFText();
        } else if (isLetter(ch)) {
            size_t start = i_;
            skipIdentifier();
            tokens_.emplace_back(text_, start, i_ - start);
        } else if (isComparisonStart(ch)) {
            tokens_.push_back(readComparison());
        } else if (isSingleCharToken(ch)) {
            tokens_.emplace_back(1, ch);
            ++i_;
        } else {
            diag_.fatal(std::string("karakter tidak dikenal: ") + ch);
        }
    }

    // f followed by a quote, not glued to a preceding letter or digit.
    bool startsFText() const {
        if (at(i_) != 'f' || !has(i_ + 1) || at(i_ + 1) != '"') return false;
        if (i_ == 0) return true;
        char before = at(i_ - 1);
        return !isLetter(before) && !isDigit(before);
    }

    // Decodes one escape at the cursor (which is on the backslash) into out.
    void readEscape(std::string& out) {
        if (!has(i_ + 1)) {
            out += '\\';
            ++i_;
            return;
        }
        char next = at(i_ + 1);
        switch (next) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            default:
                out += '\\';
                out += next;
        }
        i_ += 2;
    }

    // Contents up to the closing quote; the cursor ends after it.
    std::string readStringContents() {
        std::string contents;
        while (true) {
            if (!has(i_)) diag_.error(31, "quote \" is not closed");
            char ch = at(i_);
            if (ch == '"') {
                ++i_;
                return contents;
            }
            if (ch == '\\') {
                readEscape(contents);
            } else {
                contents += ch;
                ++i_;
            }
        }
    }

    std::string readDigitRun() {
        size_t start = i_;
        while (has(i_) && isDigit(at(i_))) ++i_;
        return text_.substr(start, i_ - start);
    }

    // Digits, an optional fraction and an optional exponent, each only when complete.
    std::string readNumber() {
        std::string number = readDigitRun();
        if (has(i_ + 1) && at(i_) == '.' && isDigit(at(i_ + 1))) {
            ++i_;
            number += "." + readDigitRun();
        }
        if (has(i_) && (at(i_) == 'e' || at(i_) == 'E')) {
            size_t k = i_ + 1;
            if (has(k) && (at(k) == '+' || at(k) == '-')) ++k;
            if (has(k) && isDigit(at(k))) {
                number += text_.substr(i_, k - i_);
                i_ = k;
                number += readDigitRun();
            }
        }
        return number;
    }

    void skipIdentifier() {
        while (has(i_) && (isLetter(at(i_)) || isDigit(at(i_)))) ++i_;
    }

    std::string readComparison() {
        char ch = at(i_);
        if (has(i_ + 1) && at(i_ + 1) == '=') {
            i_ += 2;
            return std::string(1, ch) + "=";
        }
        if ((ch == '<' || ch == '>') && has(i_ + 1) && at(i_ + 1) == ch) {
            i_ += 2;
            return std::string(2, ch);
        }
        ++i_;
        return std::string(1, ch);
    }

    void flushLiteral(std::string& pending) {
        if (pending.empty()) return;
        tokens_.push_back("\"" + pending);
        pending.clear();
    }

    // The body of an f-text (cursor after f and the quote) as the tokens of
    // fmtTeks("" literal-or-(expression) ...).
    void readFText() {
        tokens_.push_back("fmtTeks");
        tokens_.push_back("(");
        tokens_.push_back("\"");
        std::string pending;
        while (true) {
            if (!has(i_)) diag_.error(31, "quote \" is not closed");
            char ch = at(i_);
            if (ch == '"') {
                ++i_;
                break;
            }
            if (ch == '\\') {
                readEscape(pending);
            } else if (ch == '{' && has(i_ + 1) && at(i_ + 1) == '{') {
                pending += '{';
                i_ += 2;
            } else if (ch == '}' && has(i_ + 1) && at(i_ + 1) == '}') {
                pending += '}';
                i_ += 2;
            } else if (ch == '{') {
                readEmbeddedExpression(pending);
            } else {
                pending += ch;
                ++i_;
            }
        }
        flushLiteral(pending);
        tokens_.push_back(")");
    }

    // A "{ expression }" of an f-text, cursor on the brace.
    void readEmbeddedExpression(std::string& pending) {
        size_t close = text_.find_first_of("}\"", i_ + 1);
        if (close == std::string::npos || at(close) == '"') diag_.error(33, "missing } in the f-text");
        std::string inner = trimWhite(text_.substr(i_ + 1, close - i_ - 1));
        if (inner.empty()) diag_.fatal("f\"...\": isi { } tidak boleh kosong");
        // A format after a colon, as in {x:.2f}, is no part of the language.
        size_t colon = inner.find(':');
        if (colon != std::string::npos) diag_.error(39, "not understood: " + inner.substr(colon));
        flushLiteral(pending);
        tokens_.push_back("(");
        for (std::string& token : tokenize(inner, diag_)) tokens_.push_back(std::move(token));
        tokens_.push_back(")");
        i_ = close + 1;
    }

    const std::string& text_;
    const Diagnostics& diag_;
    size_t i_ = 0;
    std::vector<std::string>& tokens_;
};

}  // namespace

// Plain comparisons: these run for nearly every character the compiler reads.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

Tok tokenCode(std::string_view t) {
    if (t.empty()) return Tok::End;
    char c0 = t[0];
    if (isLetter(c0)) {
        // f-texts are already a call: a token "f\"" never reaches here.
        if (t == "and") return Tok::And;
        if (t == "or") return Tok::Or;
        if (t == "not") return Tok::Not;
        if (t == "in") return Tok::In;
        return Tok::Name;
    }
    if (isDigit(c0)) return Tok::Number;
    if (c0 == '"') return Tok::Text;
    if (t.size() == 2) {
        if (t[1] == '=') {
            switch (c0) {
                case '=': return Tok::Equal;
                case '!': return Tok::NotEqual;
                case '<': return Tok::LessEqual;
                case '>': return Tok::GreaterEqual;
            }
        }
        if (t == "<<") return Tok::ShiftLeft;
        if (t == ">>") return Tok::ShiftRight;
        return Tok::Other;
    }
    if (t.size() != 1) return Tok::Other;
    switch (c0) {
        case '(': return Tok::LParen;
        case ')': return Tok::RParen;
        case '[': return Tok::LBracket;
        case ']': return Tok::RBracket;
        case '{': return Tok::LBrace;
        case '}': return Tok::RBrace;
        case ',': return Tok::Comma;
        case '.': return Tok::Dot;
        case ':': return Tok::Colon;
        case '+': return Tok::Plus;
        case '-': return Tok::Minus;
        case '*': return Tok::Star;
        case '/': return Tok::Slash;
        case '%': return Tok::Percent;
        case '&': return Tok::Amp;
        case '|': return Tok::Pipe;
        case '^': return Tok::Caret;
        case '~': return Tok::Tilde;
        case '<': return Tok::Less;
        case '>': return Tok::Greater;
        default: return Tok::Other;
    }
}

std::vector<std::string> tokenize(const std::string& text, const Diagnostics& diag) {
    std::vector<std::string> tokens;
    Lexer(text, diag, tokens).run();
    return tokens;
}

void tokenizeInto(const std::string& text, const Diagnostics& diag, std::vector<std::string>& tokens) {
    tokens.clear();
    Lexer(text, diag, tokens).run();
}

}  // namespace mivo
