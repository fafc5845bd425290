// The usage text, the version and the driver's hints, in both languages.
#include "driver/help.h"

#include <algorithm>

#ifndef MIVO_VERSION
// Used when the build defines no version of its own.
#define MIVO_VERSION "0.0.0"
#endif

namespace mivo {

namespace {

// The candidates of closestCommand; of two equally close ones the earlier is suggested.
const char* const kCommands[] = {"run", "build", "check", "test", "repl", "debug", "help"};

// There is no newline at the end, since the driver's say adds it. The Indonesian text below lists
// the same forms, so a changed form has to be edited in both.
const char* const kUsageEnglish =
    "usage: mivo COMMAND [arguments]\n"
    "\n"
    "  mivo run prog.mvo [args...]     compile and run a program\n"
    "  mivo build prog.mvo [-o out]    write the program prog (out.exe: a Windows program)\n"
    "  mivo prog.mvo [out]             the same as build\n"
    "  mivo check prog.mvo             compile only, report the first error\n"
    "  mivo test [paths...]            run the test_*.mvo and *_test.mvo files\n"
    "  mivo debug prog.mvo [args...]   run with the debugger\n"
    "  mivo run --trace prog.mvo       print every function call\n"
    "  mivo repl                       interactive loop (also mivo alone)\n"
    "  mivo lsp                        language server for editors\n"
    "  mivo help, --help, -h           this text\n"
    "  mivo --version                  the compiler's version\n"
    "\n"
    "The guide is docs/guide.md, the reference of every function docs/reference.md.";

const char* const kUsageIndonesian =
    "pemakaian: mivo PERINTAH [argumen]\n"
    "\n"
    "  mivo run prog.mvo [argumen...]    kompilasi lalu jalankan program\n"
    "  mivo build prog.mvo [-o hasil]    tulis program prog (hasil.exe: program Windows)\n"
    "  mivo prog.mvo [hasil]             sama dengan build\n"
    "  mivo check prog.mvo               hanya kompilasi, laporkan kesalahan pertama\n"
    "  mivo test [path...]               jalankan berkas test_*.mvo dan *_test.mvo\n"
    "  mivo debug prog.mvo [argumen...]  jalankan dengan debugger\n"
    "  mivo run --trace prog.mvo         cetak setiap pemanggilan fungsi\n"
    "  mivo repl                         mode interaktif (juga mivo saja)\n"
    "  mivo lsp                          server bahasa untuk editor\n"
    "  mivo help, --help, -h             teks ini\n"
    "  mivo --version                    versi kompiler\n"
    "\n"
    "Panduannya docs/panduan.md, rujukan semua fungsi docs/reference.md.";

// Edit distance counting an exchange of two neighbours as one edit, the
// commonest typing slip.
size_t typingDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b. Row and
    // column 0 stand for an empty text, where each character costs one edit.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // The last two characters are each other's reverse, so the exchange costs one edit on
            // top of the prefixes before both. For "bulid" and "build", d[4][4] becomes d[2][2] +
            // 1 = 1, where two replacements would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// Only builds the line, unlike the driver's function of the same name, which prints it.
std::string say(bool indonesian, const std::string& id, const std::string& en) {
    return "mivo: " + (indonesian ? id : en);
}

}  // namespace

bool isHelpWord(const std::string& word) { return word == "help" || word == "--help" || word == "-h"; }

bool isVersionWord(const std::string& word) { return word == "--version"; }

std::string usageText(bool indonesian) { return indonesian ? kUsageIndonesian : kUsageEnglish; }

// One side must be a std::string, as two character pointers cannot be added.
std::string versionLine() { return std::string("mivo ") + MIVO_VERSION; }

std::optional<std::string> closestCommand(const std::string& word) {
    // A word with a dot or a separator names a file, never a command.
    if (word.size() < 2 || word.find_first_of("./\\") != std::string::npos) return std::nullopt;
    std::optional<std::string> best;
    // One more than the largest distance allowed below, so the first acceptable command is always
    // taken.
    size_t bestDistance = 3;
    for (const char* command : kCommands) {
        size_t d = typingDistance(word, command);
        // In a word of two or three letters, two edits would replace most of it and match
        // unrelated commands.
        size_t allowed = word.size() <= 3 ? 1 : 2;
        // A distance of 0 is the command itself, which is no correction. The strict comparison
        // with bestDistance keeps the earlier command on a tie.
        if (d > 0 && d <= allowed && d < bestDistance) {
            best = command;
            bestDistance = d;
        }
    }
    return best;
}

// buildCommand asks for this after parseCommand has treated the words as a plain build, so the
// tests below describe command lines that fitted no command form. Their order matters: the exact
// command names are handled before the guess at a misspelling.
std::optional<std::string> missingFileHint(const std::vector<std::string>& w, bool indonesian) {
    if (w.empty()) return std::nullopt;
    const std::string& first = w[0];
    if (w.size() == 1 && (first == "run" || first == "build" || first == "check" || first == "debug"))
        return say(indonesian, first + " perlu nama berkas: mivo " + first + " prog.mvo",
                   first + " needs a file: mivo " + first + " prog.mvo");
    // With exactly one file parseCommand would have chosen the check command, so only the surplus
    // needs explaining.
    if (first == "check" && w.size() > 2)
        return say(indonesian, "check menerima satu berkas saja: mivo check prog.mvo",
                   "check takes one file: mivo check prog.mvo");
    // Must stay before the guess below: "repl" is two edits from "help" (one replacement and one
    // exchange), so closestCommand would suggest help.
    if (first == "repl")
        return say(indonesian, "repl tidak menerima berkas: mivo repl", "repl takes no file: mivo repl");
    if (std::optional<std::string> meant = closestCommand(first))
        return say(indonesian, "maksudnya " + *meant + "?", "did you mean " + *meant + "?");
    // The message about the missing file then stands alone.
    return std::nullopt;
}

std::string libraryMissingLine(const std::string& compilerFolder, bool indonesian) {
    // The folder is empty under the bootstrap interpreter or when the compiler's path has no
    // separator; "." keeps the sentence readable.
    std::string folder = compilerFolder.empty() ? "." : compilerFolder;
    return say(indonesian,
               "pustaka kompiler (prelude.mvo, pustaka.mvo, lib/) tidak ada di samping kompiler di " + folder +
                   ": pasang dengan cmake --install, atau salin mivo bersama berkas-berkas itu",
               "the compiler's library (prelude.mvo, pustaka.mvo, lib/) is not beside it in " + folder +
                   ": install it with cmake --install, or copy mivo together with those files");
}

// The search is for a char on purpose: the literal "\0" would be taken as an empty string, which
// is found in every text. A single NUL anywhere is enough, so UTF-16 text with ASCII letters
// counts as binary too.
bool looksBinary(const std::string& bytes) { return bytes.find('\0') != std::string::npos; }

std::string notTextLine(const std::string& file, bool indonesian) {
    return say(indonesian,
               file + " bukan sumber Mivo: isinya data biner (program hasil build dijalankan langsung)",
               file + " is not a Mivo source: it holds binary data (a built program runs by itself)");
}

}  // namespace mivo
