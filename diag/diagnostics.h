// Compile-time diagnostics: the two line formats, the bilingual catalogue
// and the translation of an English message into its Indonesian wording.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace mivo {

// A finished diagnostic line. Thrown by the compiler, printed by main,
// which then ends the process with status 1.
struct CompileError {
    std::string line;
};

class Host;

// Where the compiler stands and which language it speaks.
struct Diagnostics {
    std::string file;       // compile-time file
    long long line = 0;     // compile-time line
    bool indonesian = false;
    int languageSetting = 0;  // 0 none, 1 Indonesian, 2 English (from errlang)

    // Numbered error: composes the line for the English message and throws.
    [[noreturn]] void error(int code, const std::string& englishMessage) const;
    // Fatal line error: one fixed wording, no code.
    [[noreturn]] void fatal(const std::string& message) const;
    // The formatted line without throwing (for tests and the REPL).
    std::string formatError(int code, const std::string& englishMessage) const;
    std::string formatFatal(const std::string& message) const;
};

// The 100 compile-time entries "code|indonesian|english".
const std::vector<std::string_view>& compileCatalogue();

std::string translateMessage(std::string_view id, std::string_view en, const std::string& message);
std::string lookupMessage(const std::vector<std::string_view>& catalogue, int code,
                          const std::string& message);

// "E" + code padded to four digits.
std::string errorCode(int code);

// Sets the Indonesian flag and the language setting from the host language
// and the last valid errlang line of the file at path.
void scanErrlang(Diagnostics& diag, const Host& host, const std::string& path);
// The same for the text of the source, already read.
void scanErrlangText(Diagnostics& diag, const Host& host, const std::string& text);

}  // namespace mivo
