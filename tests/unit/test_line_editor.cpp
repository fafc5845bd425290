// The REPL's line editor fed with the bytes a terminal sends.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/line_editor.h"

namespace mivo {
namespace {

// kEnd begins with ESC O and the others with ESC [, so both forms of key sequence are covered.
// kCtrlLeft serves as a sequence the editor does not know.
const std::string kLeft = "\x1b[D", kRight = "\x1b[C", kUp = "\x1b[A", kDown = "\x1b[B", kHome = "\x1b[H",
                  kEnd = "\x1bOF", kDelete = "\x1b[3~", kCtrlLeft = "\x1b[1;5D";

// Reads lines from the keys until the input ends; returns what each read gave.
std::vector<std::optional<std::string>> lines(const std::string& keys, std::string* screen = nullptr) {
    size_t at = 0;
    std::string shown;
    // The cast keeps bytes from 0x80 up positive, so 0xFF cannot be mistaken for the -1 that means
    // end of input.
    LineEditor editor([&] { return at < keys.size() ? static_cast<unsigned char>(keys[at++]) : -1; },
                      [&](const std::string& text) { shown += text; });
    std::vector<std::optional<std::string>> read;
    // One editor reads all the lines, so history carries over. The closing nullopt is stored too:
    // one typed line gives two entries.
    do read.push_back(editor.readLine("> "));
    while (read.back());
    if (screen) *screen = shown;
    return read;
}

TEST(LineEditor, KeysEditTheLine) {
    // Literals such as "\x05" "d\r" are split because a hex escape swallows every hex digit after
    // it. In the two-byte character case, two steps left put the cursor before t, and Backspace
    // then removes both bytes of the first character.
    struct Case {
        std::string keys;
        std::string line;
    } cases[] = {
        {"abc\r", "abc"},
        {"abc\n", "abc"},
        {"ac" + kLeft + "b\r", "abc"},
        {"bc" + kHome + "a" + kEnd + "d\r", "abcd"},
        {"bc\x01" "a\x05" "d\r", "abcd"},                        // Ctrl-A, Ctrl-E
        {"abx\x7f" "c\r", "abc"},                                // Backspace
        {"abxc" + kLeft + kLeft + kDelete + "\r", "abc"},
        {"axc" + kLeft + kLeft + "\x04\r", "ac"},                 // Ctrl-D inside a line deletes
        {"abc" + kLeft + kLeft + "\x0b\r", "a"},                  // Ctrl-K
        {"abc" + kLeft + "\x15\r", "c"},                          // Ctrl-U
        {"garbage\x03" "ok\r", "ok"},                             // Ctrl-C drops the line
        {"a" + kRight + kRight + "b" + kCtrlLeft + "\r", "ab"},   // unknown sequences do nothing
        {"\xc3\xa9t\xc3\xa9" + kLeft + kLeft + "\x7f" "e\r", "et\xc3\xa9"},  // by characters
        {"\t\x07x\r", "x"},
    };
    for (const Case& c : cases) {
        auto read = lines(c.keys);
        ASSERT_EQ(read.size(), 2u) << c.keys;
        EXPECT_EQ(read[0], c.line) << c.keys;
    }
}

TEST(LineEditor, HistoryOfTheSession) {
    // Up twice from the empty line passes two and reaches one, and ! makes it one!. Later, Up and
    // Down around new bring the unfinished text back. The last Down has nothing newer to go to, so
    // Enter gives an empty line.
    auto read = lines("one\rtwo\r" + kUp + kUp + "!\r" + kUp + kDown + "new" + kUp + kDown + "\r" + kDown + "\r");
    std::vector<std::optional<std::string>> expected = {"one", "two", "one!", "new", "", std::nullopt};
    EXPECT_EQ(read, expected);
}

TEST(LineEditor, EndOfInput) {
    EXPECT_EQ(lines("\x04"), (std::vector<std::optional<std::string>>{std::nullopt}));
    // Input that ends in the middle of a line still delivers what was typed; the end is reported
    // by the next read.
    EXPECT_EQ(lines("half"), (std::vector<std::optional<std::string>>{"half", std::nullopt}));
}

TEST(LineEditor, RedrawsThePromptLineAndPutsTheCursorBack) {
    std::string screen;
    lines("ab" + kLeft + "\r", &screen);
    // Each key redraws from the line start and erases what is left to the right. The redraw leaves
    // the cursor at the end, so after the left key ESC[1D moves it back by one; Enter then starts
    // a new line with the next prompt.
    EXPECT_EQ(screen, "> \r> a\x1b[K\r> ab\x1b[K\r> ab\x1b[K\x1b[1D\r\n> ");
}

}  // namespace
}  // namespace mivo
