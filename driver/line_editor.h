// Line editing for the REPL on a terminal: the keys arrive one byte at a
// time (cursor keys as escape sequences), the line is redrawn after each.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mivo {

class LineEditor {
public:
    // readByte gives the next input byte, or -1 at the end of input; write
    // sends text to the terminal.
    LineEditor(std::function<int()> readByte, std::function<void(const std::string&)> write)
        : readByte_(std::move(readByte)), write_(std::move(write)) {}

    // Reads one line after the prompt: left and right, Home and End (also
    // Ctrl-A and Ctrl-E), Backspace and Delete, Ctrl-K and Ctrl-U, Up and
    // Down through the session's history, Ctrl-C clears the line, Ctrl-D on
    // an empty line ends the input (nothing is returned then).
    std::optional<std::string> readLine(const std::string& prompt);

    // Entries of the session, oldest first; a line is added once it is read.
    const std::vector<std::string>& history() const { return history_; }

private:
    enum class Key { None, Left, Right, Up, Down, Home, End, Delete };
    Key readEscape();
    void redraw();
    void recall(size_t entry);

    std::function<int()> readByte_;
    std::function<void(const std::string&)> write_;
    std::vector<std::string> history_;
    std::string prompt_;
    std::string line_;
    size_t cursor_ = 0;
    size_t browsing_ = 0;  // index into history_, history_.size() for the new line
    std::string unfinished_;  // the new line while the history is browsed
};

}  // namespace mivo
