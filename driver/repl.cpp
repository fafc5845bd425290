// The interactive loop. It interprets nothing itself: each entry, behind
// the remembered definitions, is built by a child compiler and run.
#include "driver/repl.h"

#include <filesystem>
#include <iostream>
#include <vector>

#include "driver/driver.h"
#include "driver/host.h"
#include "driver/line_editor.h"

namespace mivo {

namespace {

// Blank lines are counted in a row, since any other line sets the count back to 0: the 20th still
// gets a new prompt and the 21st ends the session.
constexpr int kMaxEmptyEntries = 20;
constexpr int kWriteFileError = 135;

const char* const kHelpLines[] = {
    "  type code and press Enter. An expression prints its value: 1 + 2",
    "  blocks (func, type, if, for, loop, try) continue on the next lines; an empty line ends them",
    "  be, func, type, lock, lib, im are remembered. :defs shows them, :reset forgets them, :quit exits",
    "  each line runs in a fresh process: sh cd and state of earlier statements do not carry over",
};

// Only the first word of an entry is looked up here, and a match makes the prompt ask for more
// lines. A word may also be in the next list: func and type read a block and are then remembered.
const char* const kBlockWords[] = {"func", "type", "if", "for", "loop", "try", "options", "else", "catch"};
const char* const kDefinitionWords[] = {"func", "type", "lock", "lib", "im", "ffi", "be"};

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    size_t b = text.find_first_not_of(blanks);
    if (b == std::string::npos) return "";
    size_t e = text.find_last_not_of(blanks);
    return text.substr(b, e - b + 1);
}

std::string withoutCarriageReturns(const std::string& text) {
    std::string out;
    for (char ch : text)
        if (ch != '\r') out += ch;
    return out;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. An empty search text would match at every step and never end, hence the
// early return.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Expects trimmed text, as a leading blank would give an empty word. Without a blank the whole
// text is the word.
std::string firstWord(const std::string& trimmed) {
    return trimmed.substr(0, trimmed.find_first_of(" \t"));
}

template <size_t N>
bool isOneOf(const std::string& word, const char* const (&words)[N]) {
    for (const char* w : words)
        if (word == w) return true;
    return false;
}

// Only the text is lowered, so head must be given in lower case. The cast matters because tolower
// is undefined for negative char values.
bool startsWithNoCase(const std::string& text, const std::string& head) {
    if (text.size() < head.size()) return false;
    for (size_t i = 0; i < head.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != head[i]) return false;
    return true;
}

// Thrown when the temporary source cannot be written; ends the loop.
struct SourceNotWritten {
    std::string line;
};

// One session, built around a pair of temporary files that every entry reuses. Nothing stays alive
// between entries except the text in definitions_, which is put in front of each new source. The
// host and both streams are held by reference and must outlive the session.
class ReplSession {
public:
    ReplSession(const Host& host, const std::string& compilerPath, std::istream& in, std::ostream& out,
                bool terminal)
        : host_(host), compilerPath_(compilerPath), in_(in), out_(out) {
        if (terminal)
            editor_.emplace([&host] { return host.readInputByte(); },
                            [&out](const std::string& text) { out << text << std::flush; });
        // The process id keeps two sessions running at once from sharing files. The name is
        // appended directly, so the folder has to end with its separator.
        std::string stem = host.tempFolder() + "mivo_repl_" + std::to_string(host.processId());
        sourcePath_ = stem + ".mvo";
        exePath_ = stem + host.exeSuffix();
    }

    int run() {
        out_ << "Mivo REPL. :help for help, :quit to exit.\n" << std::flush;
        int status = 0;
        try {
            loop();
        } catch (const SourceNotWritten& e) {
            out_ << e.line << "\n" << std::flush;
            status = 1;
        }
        host_.deleteFile(sourcePath_);
        host_.deleteFile(exePath_);
        return status;
    }

private:
    void loop() {
        int emptyEntries = 0;
        while (true) {
            std::optional<std::string> read = askLine("> ");
            if (!read) {  // end of input: no more prompts to answer
                // Without the editor the last prompt is still open on its line; the newline closes
                // it.
                if (!editor_) out_ << "\n" << std::flush;
                return;
            }
            std::string line = *read;
            std::string t = trim(line);
            if (t.empty()) {
                if (++emptyEntries > kMaxEmptyEntries) return;
                continue;
            }
            emptyEntries = 0;
            if (t == ":quit" || t == ":q" || t == ":exit") return;
            if (t == ":help") {
                for (const char* help : kHelpLines) say(help);
            } else if (t == ":reset") {
                definitions_.clear();
                say("forgotten");
            } else if (t == ":defs") {
                for (const std::string& d : definitions_) say(d);
            } else {
                // The word comes from the trimmed copy, but the entry goes on as typed, with its
                // indentation.
                handleEntry(line, firstWord(t));
            }
        }
    }

    void handleEntry(std::string entry, const std::string& word) {
        if (isOneOf(word, kBlockWords)) {
            while (true) {
                std::optional<std::string> more = askLine(". ");
                // End of input closes a block just as an empty line does, and what was read so far
                // is still built.
                if (!more || trim(*more).empty()) break;
                entry += "\n" + *more;
            }
        }
        bool definition = isOneOf(word, kDefinitionWords);
        std::string shown;
        // A block word followed at once by an empty line leaves an entry without a newline; unless
        // it is a definition, it goes through evaluate like any single line.
        if (definition || entry.find('\n') != std::string::npos) {
            // Built before it is remembered: a definition that does not compile would otherwise
            // stand in front of every later entry and make each of them fail.
            std::optional<std::string> error = build(prefix() + entry);
            if (error) {
                shown = *error;
            } else {
                shown = runProgram();
                // Remembered only after the run, because runProgram takes the prefix length from
                // definitions_. Added earlier, the entry's own lines would count as prefix and its
                // error lines would come out too small.
                if (definition) definitions_.push_back(entry);
            }
        } else {
            shown = evaluate(entry);
        }
        if (!shown.empty()) say(shown);
    }

    // One line that may be an expression: printing it is tried first.
    std::string evaluate(const std::string& entry) {
        // For the entry 1 + 2 this builds "print 1 + 2". A failed build runs nothing, so falling
        // back to the plain statement never executes the entry twice.
        std::optional<std::string> printError = build(prefix() + "print " + entry);
        if (!printError) return runProgram();
        std::optional<std::string> statementError = build(prefix() + entry);
        if (!statementError) return runProgram();
        // E0113: not a statement at all, so the print attempt says more.
        if (statementError->find("E0113") != std::string::npos) return *printError;
        return *statementError;
    }

    // Nothing on success, else the compiler's error text as shown.
    std::optional<std::string> build(const std::string& source) {
        if (!host_.writeFile(sourcePath_, reinterpret_cast<const uint8_t*>(source.data()),
                             source.size(), true))
            throw SourceNotWritten{uncaughtErrorLine(
                kWriteFileError, "writeFile: file " + sourcePath_ + " cannot be written",
                host_.uiLanguage() % 1024 == 33)};
        // The executable's name is predictable too: claim it exclusively, so
        // the child compiler rewrites a file of ours, never a planted link.
        if (!host_.writeFile(exePath_, nullptr, 0, true))
            throw SourceNotWritten{uncaughtErrorLine(
                kWriteFileError, "writeFile: file " + exePath_ + " cannot be written",
                host_.uiLanguage() % 1024 == 33)};
        std::string command = host_.shellQuote(compilerPath_) + " build " +
                              host_.shellQuote(sourcePath_) + " -o " + host_.shellQuote(exePath_);
        std::string output = capture(host_.wrapCommand(command));
        // Success is read from the start of the compiler's output, as the capture gives text and
        // no exit status. Any other text is taken as the error.
        if (output.rfind("Done:", 0) == 0) return std::nullopt;
        return cleanReplOutput(output, sourcePath_, prefixLineCount());
    }

    // Runs whatever the last build left at exePath_, so call it only after build returned nothing,
    // and before definitions_ changes.
    std::string runProgram() {
        return cleanReplOutput(capture(host_.shellQuote(exePath_)), sourcePath_, prefixLineCount());
    }

    // Runs a shell command with its error output captured too; a cd is
    // carried out here instead, since a child's cd would be lost.
    std::string capture(const std::string& command) {
        if (std::optional<std::string> folder = cdTarget(command)) {
            changeFolder(*folder);
            return "";
        }
        return withoutCarriageReturns(host_.runShellCapture(command + " 2>&1"));
    }

    void changeFolder(const std::string& folder) {
        std::error_code failed;
        if (folder.empty()) {
            say(std::filesystem::current_path(failed).string());
            return;
        }
        std::filesystem::current_path(folder, failed);
        if (failed)
            say(host_.isWindows() ? "The system cannot find the path specified."
                                  : "cd: no such directory: " + folder);
    }

    std::string prefix() const {
        std::string text;
        for (size_t i = 0; i < definitions_.size(); ++i) {
            if (i > 0) text += "\n";
            text += definitions_[i];
        }
        return text + "\n";
    }

    long long prefixLineCount() const {
        long long count = 0;
        for (char ch : prefix())
            if (ch == '\n') ++count;
        return count;
    }

    // Writes the prompt and reads one line without its end; nothing at the
    // end of input.
    std::optional<std::string> askLine(const std::string& prompt) {
        // Raw input lasts for one line only and is ended before the entry is built or run, so
        // child programs do not start in that mode. If it cannot begin, the plain read below
        // serves instead.
        if (editor_ && host_.beginRawInput()) {
            std::optional<std::string> line = editor_->readLine(prompt);
            host_.endRawInput();
            return line;
        }
        out_ << prompt << std::flush;
        std::string line;
        // A last line without a newline is still returned; the read fails only when no characters
        // are left.
        if (!std::getline(in_, line)) return std::nullopt;
        return withoutCarriageReturns(line);
    }

    void say(const std::string& line) { out_ << line << "\n" << std::flush; }

    const Host& host_;
    std::string compilerPath_;
    std::istream& in_;
    std::ostream& out_;
    std::string sourcePath_;
    std::string exePath_;
    // Whole entries in the order typed; a later definition is added behind the earlier ones and
    // replaces none.
    std::vector<std::string> definitions_;
    std::optional<LineEditor> editor_;  // on a terminal only
};

}  // namespace

// Turns a line number of the built source into one of the entry: with 4 prefix lines "<repl>:7"
// becomes "<repl>:3". Only the first marker in the text is adjusted.
std::string adjustReplLine(const std::string& text, long long prefixLines) {
    const std::string marker = "<repl>:";
    size_t at = text.find(marker);
    if (at == std::string::npos || prefixLines <= 0) return text;
    size_t digitsStart = at + marker.size();
    size_t digitsEnd = digitsStart;
    long long value = 0;
    constexpr long long kLargeLine = 1'000'000'000'000LL;  // far beyond any source
    while (digitsEnd < text.size() && text[digitsEnd] >= '0' && text[digitsEnd] <= '9') {
        // Past the limit the value stops growing, staying below ten times the limit and so clear
        // of overflow, while the remaining digits are still skipped.
        if (value < kLargeLine) value = value * 10 + (text[digitsEnd] - '0');
        ++digitsEnd;
    }
    if (digitsEnd == digitsStart) return text;
    long long line = value - prefixLines;
    if (line < 1) return text;  // the error lies in the remembered definitions
    return text.substr(0, digitsStart) + std::to_string(line) + text.substr(digitsEnd);
}

// The path must become <repl> before the line is adjusted, since adjustReplLine searches for that
// marker. Program output passes through here too, so it loses its leading and trailing blanks.
std::string cleanReplOutput(const std::string& output, const std::string& sourcePath,
                            long long prefixLines) {
    std::string shown = replaceAll(withoutCarriageReturns(output), sourcePath, "<repl>");
    return adjustReplLine(trim(shown), prefixLines);
}

// Nothing means the command is no cd, while an empty string means a cd without a folder. The text
// cd /D "C:\my files" gives C:\my files: first the switch is dropped, then the quotes.
std::optional<std::string> cdTarget(const std::string& command) {
    std::string t = trim(command);
    if (t != "cd" && t.rfind("cd ", 0) != 0) return std::nullopt;
    std::string folder = trim(t.substr(2));
    if (startsWithNoCase(folder, "/d ")) folder = trim(folder.substr(3));
    // The size check keeps a lone quote from being taken as both the opening and the closing one.
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
        folder = folder.substr(1, folder.size() - 2);
    return folder;
}

// Never uses the line editor, so prompts and answers go through the given streams alone.
int replLoop(const Host& host, const std::string& compilerPath, std::istream& in,
             std::ostream& out) {
    return ReplSession(host, compilerPath, in, out, false).run();
}

// On a terminal the editor gets its keys from the host, and std::cin is read only when raw input
// cannot begin.
int replMain(const Host& host, const std::string& compilerPath) {
    bool terminal = host.inputIsTerminal();
    if (terminal) host.surviveInterrupts();
    return ReplSession(host, compilerPath, std::cin, std::cout, terminal).run();
}

}  // namespace mivo
