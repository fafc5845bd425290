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

int Host::runProgram(const std::vector<std::string>& argv) const {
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
