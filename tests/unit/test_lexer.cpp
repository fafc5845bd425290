#include <gtest/gtest.h>

#include "diag/diagnostics.h"
#include "frontend/lexer.h"

namespace mivo {
namespace {

using Tokens = std::vector<std::string>;

Diagnostics diagAt(long long line) {
    Diagnostics diag;
    diag.file = "prog.mvo";
    diag.line = line;
    return diag;
}

Tokens lex(const std::string& text) { return tokenize(text, diagAt(7)); }

// The finished error line that tokenizing text stops with.
std::string lexError(const std::string& text, bool indonesian = false) {
    Diagnostics diag = diagAt(7);
    // Must be set before tokenize runs, since the line in e.line is already complete when it is
    // caught.
    diag.indonesian = indonesian;
    try {
        tokenize(text, diag);
    } catch (const CompileError& e) {
        return e.line;
    }
    // Reached when tokenize returns normally; it equals no expected line, so a missing error shows
    // up as a failed comparison.
    return "no error";
}

struct LexCase {
    std::string text;
    Tokens tokens;
};

TEST(Lexer, TokenLists) {
    // The longest known operator wins, but += and ** are not operators: a<<=b gives << and =,
    // while 2**3 gives two stars. In an f-text the lone quote after the opening parenthesis is an
    // empty text, and the parts follow without commas: f"Hi {name}!" gives "Hi , then ( name ),
    // then "! . Doubled braces give one brace, and a single } outside a field stays as it is.
    const LexCase cases[] = {
        {"", {}},
        {"    ", {}},
        {"a==b", {"a", "==", "b"}},
        {"x=<y", {"x", "=", "<", "y"}},
        {"a<<=b", {"a", "<<", "=", "b"}},
        {"a>>b >= c <= d != e", {"a", ">>", "b", ">=", "c", "<=", "d", "!=", "e"}},
        {"!x", {"!", "x"}},
        {"a+=1", {"a", "+", "=", "1"}},
        {"2**3", {"2", "*", "*", "3"}},
        {"f(a, b[1]).c{d:e}", {"f", "(", "a", ",", "b", "[", "1", "]", ")", ".", "c", "{", "d", ":", "e", "}"}},
        {"a&b|c^~d%e-f/g", {"a", "&", "b", "|", "c", "^", "~", "d", "%", "e", "-", "f", "/", "g"}},
        {"_x1 y_2", {"_x1", "y_2"}},
        // Numbers take a fraction or exponent only when it is complete.
        {"1.x", {"1", ".", "x"}},
        {"1.5e3", {"1.5e3"}},
        {"2e-4 3E+2", {"2e-4", "3E+2"}},
        {"12ab", {"12", "ab"}},
        {"1e", {"1", "e"}},
        {"3e+x", {"3", "e", "+", "x"}},
        {"1.2.3", {"1.2", ".", "3"}},
        {"-5", {"-", "5"}},
        // String literals: a quote plus the decoded contents.
        {"\"\"", {"\""}},
        {"\"a\\qb\"", {"\"a\\qb"}},
        {"\"say \\\"hi\\\"\"", {"\"say \"hi\""}},
        {"\"\\n\\t\\r\\\\\"", {"\"\n\t\r\\"}},
        {"\"a # b\" c", {"\"a # b", "c"}},
        {"if\"x\"", {"if", "\"x"}},
        {"2f\"x\"", {"2", "f", "\"x"}},
        // f-texts become a call of fmtTeks.
        {"f\"Hi {name}!\"", {"fmtTeks", "(", "\"", "\"Hi ", "(", "name", ")", "\"!", ")"}},
        {"f\"{x}\"", {"fmtTeks", "(", "\"", "(", "x", ")", ")"}},
        {"f\"{{a}}\"", {"fmtTeks", "(", "\"", "\"{a}", ")"}},
        {"f\"\"", {"fmtTeks", "(", "\"", ")"}},
        {"f\"a}b\\n{ x + 1 }\"", {"fmtTeks", "(", "\"", "\"a}b\n", "(", "x", "+", "1", ")", ")"}},
        {"print f\"{a}{b}\"", {"print", "fmtTeks", "(", "\"", "(", "a", ")", "(", "b", ")", ")"}},
    };
    for (const LexCase& c : cases) EXPECT_EQ(lex(c.text), c.tokens) << "text: " << c.text;
}

TEST(Lexer, ErrorsNameTheCompileTimeLine) {
    // A quote ends an f-text even between braces, so f"a {x" + "}" lacks its } although one stands
    // further on. With a field still open the brace error wins over the unclosed quote. The lines
    // without an E number are Indonesian even though the language flag is off here.
    const std::pair<std::string, std::string> cases[] = {
        {"\"abc", "error E0031 in prog.mvo:7: quote \" is not closed"},
        {"\"abc\\", "error E0031 in prog.mvo:7: quote \" is not closed"},
        {"f\"abc", "error E0031 in prog.mvo:7: quote \" is not closed"},
        {"f\"a {x", "error E0033 in prog.mvo:7: missing } in the f-text"},
        {"f\"a {x\" + \"}\"", "error E0033 in prog.mvo:7: missing } in the f-text"},
        {"f\"{  }\"", "Error prog.mvo baris 7: f\"...\": isi { } tidak boleh kosong"},
        {"a\tb", "Error prog.mvo baris 7: karakter tidak dikenal: \t"},
        {"a $ b", "Error prog.mvo baris 7: karakter tidak dikenal: $"},
        {"x; y", "Error prog.mvo baris 7: karakter tidak dikenal: ;"},
        {"f\"{a $}\"", "Error prog.mvo baris 7: karakter tidak dikenal: $"},
    };
    for (const auto& [text, line] : cases) EXPECT_EQ(lexError(text), line) << "text: " << text;
    EXPECT_EQ(lexError("\"abc", true), "error E0031 di prog.mvo:7: tanda kutip \" belum ditutup");
}

TEST(Lexer, CursorOverEmptyListYieldsEmptyToken) {
    TokenCursor cursor;
    cursor.install(lex("  "));
    EXPECT_TRUE(cursor.atEnd());
    EXPECT_EQ(cursor.peek(), "");
    cursor.install(lex("a b"));
    // One step leaves the cursor on the last of two tokens, so looking one ahead is already past
    // the end and must give an empty string.
    cursor.next();
    EXPECT_EQ(cursor.peek(), "b");
    EXPECT_EQ(cursor.ahead(1), "");
}

// Each token's code, as the cursor gives it, for a line that holds every
// operator and keyword the expression compiler asks for by code.
TEST(Lexer, CursorGivesEachTokenItsCode) {
    TokenCursor cursor;
    cursor.install(lex("and or not in andy x1 7 2.5 \"s\" \"==\" ( ) [ ] { } , . : + - * / % & | ^ ~ "
                       "== != < > <= >= << >> = !"));
    // andy is a Name although it begins with and, and the literal "==" is Text because its mark
    // keeps it apart from the operator. A single = or ! has no code of its own and comes out as
    // Other.
    const std::vector<Tok> expected = {
        Tok::And, Tok::Or, Tok::Not, Tok::In, Tok::Name, Tok::Name, Tok::Number, Tok::Number, Tok::Text,
        Tok::Text, Tok::LParen, Tok::RParen, Tok::LBracket, Tok::RBracket, Tok::LBrace, Tok::RBrace,
        Tok::Comma, Tok::Dot, Tok::Colon, Tok::Plus, Tok::Minus, Tok::Star, Tok::Slash, Tok::Percent,
        Tok::Amp, Tok::Pipe, Tok::Caret, Tok::Tilde, Tok::Equal, Tok::NotEqual, Tok::Less, Tok::Greater,
        Tok::LessEqual, Tok::GreaterEqual, Tok::ShiftLeft, Tok::ShiftRight, Tok::Other, Tok::Other};
    // Stops the test on a wrong count, which would pair later tokens with the wrong codes.
    ASSERT_EQ(cursor.tokens.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i, cursor.next())
        EXPECT_EQ(cursor.peekCode(), expected[i]) << "token " << i << ": " << cursor.peek();
    EXPECT_EQ(cursor.peekCode(), Tok::End);
    EXPECT_EQ(cursor.aheadCode(3), Tok::End);
}

TEST(Lexer, CharacterClasses) {
    EXPECT_TRUE(isLetter('_'));
    EXPECT_TRUE(isLetter('Z'));
    EXPECT_FALSE(isLetter('5'));
    EXPECT_FALSE(isLetter('\0'));
    // 0xC3 starts a two-byte UTF-8 character and is negative where char is signed; it must not
    // count as a letter either way.
    EXPECT_FALSE(isLetter(static_cast<char>(0xC3)));
    EXPECT_TRUE(isDigit('0'));
    EXPECT_FALSE(isDigit('a'));
    EXPECT_FALSE(isDigit('\0'));
}

}  // namespace
}  // namespace mivo
