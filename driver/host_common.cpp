// The host services that behave the same on every host, and the Linux
// text forms that tests exercise on any host.
#include "driver/host.h"

namespace mivo {

// Words separated by spaces; a double quote toggles quoting and is dropped,
// so "" yields an empty word. There is no escape character.
std::vector<std::string> Host::arguments() const { return splitCommandLine(commandLine()); }

std::vector<std::string> splitCommandLine(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (true) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size()) return words;
        std::string word;
        bool quoting = false;
        for (; i < text.size() && (quoting || text[i] != ' '); ++i) {
            if (text[i] == '"')
                quoting = !quoting;
            else
                word += text[i];
        }
        words.push_back(word);
    }
}

int Host::runProgram(const std::vector<std::string>& argv, const std::function<void()>& alongside) const {
    if (alongside) alongside();
    std::string command;
    for (const std::string& word : argv) command += (command.empty() ? "" : " ") + shellQuote(word);
    return runShell(wrapCommand(command));
}

// Index of the last backslash or slash, or -1.
long long lastSeparator(const std::string& path) {
    size_t at = path.find_last_of("\\/");
    return at == std::string::npos ? -1 : static_cast<long long>(at);
}

// Single quotes, each inner quote closed, escaped and reopened: '\''.
std::string linuxShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char ch : text) {
        if (ch == '\'')
            quoted += "'\\''";
        else
            quoted += ch;
    }
    return quoted + "'";
}

namespace {

bool isBlank(char ch) { return ch == ' ' || ch == '\t'; }

// The program's name: up to the next double quote when it starts with one,
// else up to a blank; backslashes are plain there.
std::string windowsProgramName(const std::string& text, size_t& i) {
    std::string name;
    if (i < text.size() && text[i] == '"') {
        for (++i; i < text.size() && text[i] != '"'; ++i) name += text[i];
        if (i < text.size()) ++i;
    } else {
        for (; i < text.size() && !isBlank(text[i]); ++i) name += text[i];
    }
    return name;
}

// One argument from i: 2n backslashes before a double quote give n and the
// quote turns quoting on or off, 2n+1 give n and a literal quote, two
// double quotes inside quotes give one; other backslashes are plain.
std::string windowsArgument(const std::string& text, size_t& i) {
    std::string word;
    bool quoted = false;
    while (i < text.size() && (quoted || !isBlank(text[i]))) {
        size_t slashes = 0;
        while (i < text.size() && text[i] == '\\') ++slashes, ++i;
        if (i < text.size() && text[i] == '"') {
            word.append(slashes / 2, '\\');
            if (slashes % 2 == 1) {
                word += '"';
                ++i;
            } else if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                word += '"';
                i += 2;
            } else {
                quoted = !quoted;
                ++i;
            }
        } else if (slashes > 0) {
            word.append(slashes, '\\');
        } else {
            word += text[i++];
        }
    }
    return word;
}

}  // namespace

std::vector<std::string> splitWindowsCommandLine(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    if (text.empty()) return words;
    words.push_back(windowsProgramName(text, i));
    while (true) {
        while (i < text.size() && isBlank(text[i])) ++i;
        if (i >= text.size()) return words;
        words.push_back(windowsArgument(text, i));
    }
}

// In double quotes, a quote escaped with a backslash and the backslashes
// before a quote (or the closing one) doubled, so splitting gives it back.
std::string windowsQuote(const std::string& text) {
    std::string quoted = "\"";
    size_t slashes = 0;
    for (char ch : text) {
        if (ch == '\\') {
            ++slashes;
            continue;
        }
        quoted.append(ch == '"' ? 2 * slashes + 1 : slashes, '\\');
        slashes = 0;
        quoted += ch;
    }
    quoted.append(2 * slashes, '\\');
    return quoted + "\"";
}

// Arguments joined with single spaces; an empty argument or one holding a
// space or tab is put in double quotes so splitting gives it back.
std::string joinArgumentsAsCommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) line += ' ';
        const std::string& arg = args[i];
        if (arg.empty() || arg.find_first_of(" \t") != std::string::npos)
            line += '"' + arg + '"';
        else
            line += arg;
    }
    return line;
}

}  // namespace mivo
