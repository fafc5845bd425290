// Error lines, their translation and the choice of language.
#include "diag/diagnostics.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "driver/host.h"

namespace mivo {

// Code 26 becomes E0026; a code that already has four or more digits gets no padding.
std::string errorCode(int code) {
    std::string digits = std::to_string(code);
    while (digits.size() < 4) digits = "0" + digits;
    return "E" + digits;
}

namespace {

// Messages of these codes begin with a type as describeType words it ("a
// number", "text", "a list", "a map", "a " + name) before the given text;
// the Indonesian line names that type in Indonesian (error 350 too, whose
// type comes last).
const char* textAfterTypeDescription(int code) {
    // These literals repeat the wording after the first placeholder in entries 27 and 30 and must
    // change together with them. If they differ, the type is not found and stays English inside
    // the Indonesian sentence.
    if (code == 27) return " has no field ";
    if (code == 30) return " cannot be indexed with [ ]";
    return nullptr;
}

// "a number" has to be tested before the general "a " rule, which would turn it into "number".
// Text that fits no rule, such as a plain name, passes through unchanged.
std::string indonesianTypeDescription(const std::string& english) {
    if (english == "a number") return "angka";
    if (english == "text") return "teks";
    if (english.rfind("a ", 0) == 0) return english.substr(2);  // a list, a map, a bool, a P
    return english;
}

// Runs before the template match and changes just the value, never the literal words, so the
// English pattern still fits: "text has no field x" becomes "teks has no field x", then "teks
// tidak punya field x".
std::string withIndonesianType(int code, const std::string& message) {
    // Error 350 ends with the type: "abs() cannot be used on text".
    const std::string usedOn = " cannot be used on ";
    // The last occurrence is used because the type ends the message; any other ending of a 350
    // message is left as it is.
    size_t on = message.rfind(usedOn);
    if (code == 350 && on != std::string::npos && message.compare(on + usedOn.size(), std::string::npos, "text") == 0)
        return message.substr(0, on + usedOn.size()) + "teks";
    const char* after = textAfterTypeDescription(code);
    size_t end = after ? message.find(after) : std::string::npos;
    if (end == std::string::npos) return message;
    return indonesianTypeDescription(message.substr(0, end)) + message.substr(end);
}

}  // namespace

// Callers always supply English; translation happens here, at the last moment. A code missing from
// the catalogue, or a message that does not fit its entry, gives an Indonesian frame around the
// English sentence.
std::string Diagnostics::formatError(int code, const std::string& englishMessage) const {
    std::string where = file + ":" + std::to_string(line) + ": ";
    if (indonesian)
        return "error " + errorCode(code) + " di " + where +
               lookupMessage(compileCatalogue(), code,
                             withIndonesianType(code, englishMessage));
    return "error " + errorCode(code) + " in " + where + englishMessage;
}

// Consults neither the language flag nor the catalogue, so the line reads the same under both
// settings.
std::string Diagnostics::formatFatal(const std::string& message) const {
    return "Error " + file + " baris " + std::to_string(line) + ": " + message;
}

// The exception carries the finished text, so later changes to file, line or language cannot alter
// it.
void Diagnostics::error(int code, const std::string& englishMessage) const {
    throw CompileError{formatError(code, englishMessage)};
}

void Diagnostics::fatal(const std::string& message) const {
    throw CompileError{formatFatal(message)};
}

namespace {

// A percent sign at the end or before another character is ordinary text. The caller must keep i
// below t.size().
bool isPlaceholderAt(std::string_view t, size_t i) {
    return t[i] == '%' && i + 1 < t.size() && (t[i + 1] == 's' || t[i + 1] == 'd' || t[i + 1] == 'c');
}

// The literal pieces of a template around its placeholders.
std::vector<std::string> literalPieces(std::string_view t) {
    // Starting with one empty piece gives n + 1 pieces for n placeholders, even when the template
    // begins or ends with one: "%s is locked" gives "" and " is locked".
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < t.size(); ++i) {
        if (isPlaceholderAt(t, i)) {
            pieces.emplace_back();
            ++i;
        } else {
            pieces.back() += t[i];
        }
    }
    return pieces;
}

}  // namespace

// Uses the English template as a pattern to recover the values from the finished message, then
// puts them into the Indonesian one. Whenever the message does not fit, it is returned untouched.
std::string translateMessage(std::string_view id, std::string_view en, const std::string& message) {
    std::vector<std::string> pieces = literalPieces(en);
    size_t k = pieces.size() - 1;
    if (k == 0) return std::string(id);
    if (message.compare(0, pieces[0].size(), pieces[0]) != 0) return message;
    std::vector<std::string> values;
    size_t pos = pieces[0].size();
    for (size_t i = 1; i <= k; ++i) {
        const std::string& lit = pieces[i];
        if (i < k) {
            // A middle value ends at the first occurrence of the next literal, so a value
            // containing that literal is cut short and the remainder falls to the following value.
            size_t at = message.find(lit, pos);
            if (at == std::string::npos) return message;
            values.push_back(message.substr(pos, at - pos));
            pos = at + lit.size();
        } else {
            // The last literal is anchored to the end of the message instead, so the last value
            // may itself contain it.
            if (!lit.empty() && (message.size() < lit.size() ||
                                 message.compare(message.size() - lit.size(), lit.size(), lit) != 0))
                return message;
            // Prefix and suffix may have matched the same characters: with "x%sx" the message "x"
            // passes both tests. Without this check the unsigned length below would wrap around.
            if (message.size() < pos + lit.size()) return message;
            values.push_back(message.substr(pos, message.size() - lit.size() - pos));
        }
    }
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < id.size(); ++i) {
        if (isPlaceholderAt(id, i)) {
            if (next < values.size()) out += values[next];
            ++next;
            ++i;
        } else {
            out += id[i];
        }
    }
    return out;
}

std::string lookupMessage(const std::vector<std::string_view>& catalogue, int code,
                          const std::string& message) {
    // The bar belongs to the prefix so that code 3 does not match the entry of code 31.
    std::string prefix = std::to_string(code) + "|";
    for (std::string_view entry : catalogue) {
        if (entry.substr(0, prefix.size()) != prefix) continue;
        std::string_view rest = entry.substr(prefix.size());
        size_t bar = rest.find('|');
        if (bar == std::string_view::npos) return message;
        return translateMessage(rest.substr(0, bar), rest.substr(bar + 1), message);
    }
    return message;
}

namespace {

// Strips spaces only; scanErrlangText turns tabs into spaces first.
std::string trimBlanks(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

}  // namespace

// A file that does not exist counts as empty text, so the flag is still set from the host
// language.
void scanErrlang(Diagnostics& diag, const Host& host, const std::string& path) {
    std::optional<std::string> text;
    if (host.fileExists(path)) text = host.readFile(path);
    scanErrlangText(diag, host, text ? *text : "");
}

void scanErrlangText(Diagnostics& diag, const Host& host, const std::string& text) {
    // The low ten bits of a Windows language identifier hold the primary language: 1057,
    // Indonesian, leaves 33. languageSetting is not reset here and keeps its value unless a valid
    // line is found.
    diag.indonesian = host.uiLanguage() % 1024 == 33;
    auto examine = [&](const std::string& line) {
        if (line.find("errlang") == std::string::npos) return;  // most lines, cheaply
        std::string l = line;
        size_t hash = l.find('#');
        if (hash != std::string::npos) l.resize(hash);
        for (char& ch : l)
            if (ch == '\t') ch = ' ';
        l = trimBlanks(l);
        if (l.rfind("errlang", 0) != 0) return;
        // Rejects longer words such as "errlangs", while a bare "errlang" passes and yields an
        // empty value that changes nothing.
        if (l.size() > 7 && l[7] != ' ' && l[7] != '=') return;
        std::string value;
        // Dropping the equals signs makes "errlang id", "errlang=id" and "errlang = id"
        // equivalent.
        for (char ch : l.substr(7))
            if (ch != '=') value += ch;
        value = trimBlanks(value);
        // Later lines overwrite earlier ones; values other than the exact lower-case id and en are
        // ignored.
        if (value == "id") {
            diag.indonesian = true;
            diag.languageSetting = 1;
        } else if (value == "en") {
            diag.indonesian = false;
            diag.languageSetting = 2;
        }
    };
    // Only a line that names errlang is looked at; the text is searched in
    // place, since it runs over every user file, and most texts have no
    // such line (nor a CR that could hide one) at all.
    const std::string_view word = "errlang";
    // A CR rules out the shortcut because examine sees the line with its CRs removed, which can
    // join a split "errlang".
    if (text.find('\r') == std::string::npos &&
        std::search(text.begin(), text.end(), std::boyer_moore_horspool_searcher(word.begin(), word.end())) ==
            text.end())
        return;
    for (size_t start = 0;;) {
        size_t end = text.find('\n', start);
        std::string_view raw =
            std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (raw.find("errlang") != std::string_view::npos || raw.find('\r') != std::string_view::npos) {
            std::string line;
            for (char ch : raw)
                if (ch != '\r') line += ch;
            examine(line);
        }
        // Tested after the line is examined, so a last line without a newline still counts.
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

}  // namespace mivo
