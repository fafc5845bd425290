// The REPL's line editor: a one-line buffer with a cursor, redrawn in full
// after each key, which keeps the terminal's state out of the logic.
#include "driver/line_editor.h"

namespace mivo {

namespace {

// Edits one line of input from a stream of bytes, with a history of earlier lines. readLine turns
// each byte into a direct edit or a Key, applies the Key and redraws; readEscape takes the further
// bytes of an escape sequence from the same source. line_ holds UTF-8 and cursor_ is a byte offset
// into it, which the helpers here move by whole characters. While browsing_ equals history_.size()
// the new line is being edited; a smaller value names the history entry shown.
constexpr int kCtrlA = 1, kCtrlB = 2, kCtrlC = 3, kCtrlD = 4, kCtrlE = 5, kCtrlF = 6, kBackspaceH = 8,
              kLineFeed = 10, kCtrlK = 11, kCtrlL = 12, kReturn = 13, kCtrlN = 14, kCtrlP = 16, kCtrlU = 21,
              kEscape = 27, kBackspace = 127;

// The cursor moves by characters: a UTF-8 continuation byte is no stop.
bool isContinuation(char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; }

// Counts the characters from a byte offset to the end by counting the bytes that start one.
size_t columns(const std::string& text, size_t from) {
    size_t n = 0;
    for (size_t i = from; i < text.size(); ++i)
        if (!isContinuation(text[i])) ++n;
    return n;
}

// Steps back at least one byte, then on to the byte that starts the character. In "aé", bytes 61
// C3 A9, it goes from 3 past the A9 at 2 and stops at 1.
size_t previousStart(const std::string& text, size_t at) {
    if (at == 0) return 0;
    do --at;
    while (at > 0 && isContinuation(text[at]));
    return at;
}

size_t nextStart(const std::string& text, size_t at) {
    if (at >= text.size()) return text.size();
    do ++at;
    while (at < text.size() && isContinuation(text[at]));
    return at;
}

}  // namespace

// After ESC: "[" or "O", an optional number, then the final letter or "~".
LineEditor::Key LineEditor::readEscape() {
    // Reads straight from the input, so the bytes of the sequence never reach readLine as text.
    // "ESC [ 3 ~" gives number 3 and so Delete; in "ESC [ 1 ; 5 C" the ";5" is skipped and the C
    // gives Right.
    int kind = readByte_();
    if (kind != '[' && kind != 'O') return Key::None;
    int number = 0;
    int ch = readByte_();
    while (ch >= '0' && ch <= '9') {
        number = number * 10 + (ch - '0');
        ch = readByte_();
    }
    while (ch == ';' || (ch >= '0' && ch <= '9')) ch = readByte_();  // modifiers
    switch (ch) {
        case 'A': return Key::Up;
        case 'B': return Key::Down;
        case 'C': return Key::Right;
        case 'D': return Key::Left;
        case 'H': return Key::Home;
        case 'F': return Key::End;
        case '~':
            if (number == 1 || number == 7) return Key::Home;
            if (number == 4 || number == 8) return Key::End;
            if (number == 3) return Key::Delete;
            return Key::None;
        default: return Key::None;
    }
}

// Carriage return, prompt and line, clear the rest, then the cursor back.
void LineEditor::redraw() {
    // The clearing comes after the line, to wipe what is left on screen of a longer earlier one.
    std::string out = "\r" + prompt_ + line_ + "\x1b[K";
    size_t back = columns(line_, cursor_);
    // Terminals take a count of 0 as 1, so nothing is sent when the cursor is already at the end.
    if (back > 0) out += "\x1b[" + std::to_string(back) + "D";
    write_(out);
}

void LineEditor::recall(size_t entry) {
    // The new line is saved only when it is being left, and before line_ is overwritten. Moving
    // between entries must not replace it.
    if (browsing_ == history_.size()) unfinished_ = line_;
    browsing_ = entry;
    // An entry equal to history_.size() brings the unfinished line back. line_ is a copy, so
    // editing a recalled entry leaves the history as it was.
    line_ = entry == history_.size() ? unfinished_ : history_[entry];
    cursor_ = line_.size();
}

std::optional<std::string> LineEditor::readLine(const std::string& prompt) {
    prompt_ = prompt;
    line_.clear();
    cursor_ = 0;
    browsing_ = history_.size();
    unfinished_.clear();
    write_(prompt_);
    while (true) {
        int ch = readByte_();
        Key key = Key::None;
        if (ch < 0) {
            if (line_.empty()) return std::nullopt;
            ch = kReturn;  // the input ended in the middle of a line
        }
        switch (ch) {
            case kReturn:
            case kLineFeed:
                write_("\r\n");
                // Empty lines and a repeat of the latest entry are not added.
                if (!line_.empty() && (history_.empty() || history_.back() != line_)) history_.push_back(line_);
                return line_;
            case kCtrlD:
                if (line_.empty()) {
                    write_("\r\n");
                    return std::nullopt;
                }
                // With text in the line, Ctrl-D deletes the character under the cursor.
                key = Key::Delete;
                break;
            case kCtrlC:
                // The line is dropped and a fresh prompt shown, as shells do.
                write_("^C\r\n");
                line_.clear();
                cursor_ = 0;
                browsing_ = history_.size();
                write_(prompt_);
                // Skips the redraw, since the fresh prompt is already written and the line is
                // empty.
                continue;
            case kBackspace:
            case kBackspaceH:
                if (cursor_ > 0) {
                    size_t start = previousStart(line_, cursor_);
                    line_.erase(start, cursor_ - start);
                    cursor_ = start;
                }
                break;
            case kCtrlA: key = Key::Home; break;
            case kCtrlE: key = Key::End; break;
            case kCtrlB: key = Key::Left; break;
            case kCtrlF: key = Key::Right; break;
            case kCtrlP: key = Key::Up; break;
            case kCtrlN: key = Key::Down; break;
            case kCtrlK: line_.erase(cursor_); break;
            case kCtrlU:
                line_.erase(0, cursor_);
                cursor_ = 0;
                break;
            // Only clears the screen; the redraw at the end of the loop puts prompt and line back.
            case kCtrlL: write_("\x1b[H\x1b[2J"); break;
            case kEscape: key = readEscape(); break;
            // A character of several bytes arrives as several turns of the loop, each inserting
            // one byte and moving the cursor past it.
            default:
                // Other control bytes are ignored; text (UTF-8 included) is inserted.
                if (ch >= 32) line_.insert(cursor_++, 1, static_cast<char>(ch));
                break;
        }
        switch (key) {
            case Key::Left: cursor_ = previousStart(line_, cursor_); break;
            case Key::Right: cursor_ = nextStart(line_, cursor_); break;
            case Key::Home: cursor_ = 0; break;
            case Key::End: cursor_ = line_.size(); break;
            // At the end of the line nextStart returns the cursor itself, so nothing is erased.
            case Key::Delete: line_.erase(cursor_, nextStart(line_, cursor_) - cursor_); break;
            case Key::Up:
                if (browsing_ > 0) recall(browsing_ - 1);
                break;
            case Key::Down:
                // The last step down passes history_.size(), which returns to the unfinished line.
                if (browsing_ < history_.size()) recall(browsing_ + 1);
                break;
            case Key::None: break;
        }
        redraw();
    }
}

}  // namespace mivo
