// The language server: reads framed JSON-RPC messages, keeps the editor's
// open documents, and answers from the compiler itself (diagnostics) and
// from the sources' declarations (definition, hover).
#include "driver/lsp.h"

#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "diag/diagnostics.h"
#include "driver/help.h"
#include "driver/host.h"
#include "driver/json.h"
#include "pipeline/compiler.h"
#include "pipeline/pipeline.h"

namespace mivo {

namespace {

// Serves an editor over a pair of streams, one message at a time. lspMain takes a body from
// readMessage, parses it and gives it to Server::handle, which finishes its answer before the next
// is read. Opening, changing and saving store the document's whole text in documents_ and then
// compile it through checkDocument, which reports at most one error. Definition and hover don't
// compile: they take the name at the cursor from the stored text and search source lines for its
// declaration.
constexpr int kMethodNotFound = -32601;
constexpr int kParseError = -32700;
constexpr int kSeverityError = 1;

// The real host, except that one path reads as the editor's unsaved text.
class DocumentHost final : public Host {
public:
    // Keeps a reference to the real host, which must outlive this one; the path and text are its
    // own.
    DocumentHost(const Host& real, std::string path, std::string text)
        : real_(real), path_(std::move(path)), text_(std::move(text)) {}

    // Writes go to the real host, so what the compiler produces lands on disk even though the
    // source came from memory.
    bool writeFile(const std::string& path, const uint8_t* data, size_t size, bool exclusive) const override {
        return real_.writeFile(path, data, size, exclusive);
    }
    std::optional<std::string> readFile(const std::string& path) const override {
        // An exact comparison of text, so the compiler must ask for the file under the same
        // spelling as given here. Other files, modules included, come from disk.
        if (path == path_) return text_;
        return real_.readFile(path);
    }
    // A document that was never saved still counts as existing.
    bool fileExists(const std::string& path) const override { return path == path_ || real_.fileExists(path); }
    std::optional<std::vector<std::string>> listFolder(const std::string& path) const override {
        return real_.listFolder(path);
    }
    bool deleteFile(const std::string& path) const override { return real_.deleteFile(path); }
    std::string commandLine() const override { return real_.commandLine(); }
    std::string ownPath() const override { return real_.ownPath(); }
    std::string tempFolder() const override { return real_.tempFolder(); }
    long long processId() const override { return real_.processId(); }
    int runShell(const std::string& command) const override { return real_.runShell(command); }
    std::string runShellCapture(const std::string& command) const override { return real_.runShellCapture(command); }
    std::string shellQuote(const std::string& text) const override { return real_.shellQuote(text); }
    std::string wrapCommand(const std::string& command) const override { return real_.wrapCommand(command); }
    std::string exeSuffix() const override { return real_.exeSuffix(); }
    std::string pathSeparator() const override { return real_.pathSeparator(); }
    int uiLanguage() const override { return real_.uiLanguage(); }
    std::string environment(const std::string& name) const override { return real_.environment(name); }
    bool isWindows() const override { return real_.isWindows(); }
    std::optional<uintptr_t> loadLibrary(const std::string& file) const override { return real_.loadLibrary(file); }
    bool findSymbol(uintptr_t library, const std::string& name) const override {
        return real_.findSymbol(library, name);
    }

private:
    const Host& real_;
    std::string path_;
    std::string text_;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameChar(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Keeps the empty line after a final line break, so the indexes match an editor's 0-based lines:
// "a\r\nb\n" gives "a", "b" and "". An empty text gives one empty line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string trim(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    // A text of blanks alone has no first or last character to cut between.
    if (b == std::string::npos) return "";
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

// "error E0003 in FILE:12: message" or "Error FILE baris 12: message";
// an error in another file (a module) keeps its place in the message.
DocumentError parseErrorLine(const std::string& line, const std::string& path) {
    DocumentError e;
    e.message = line;
    if (line.rfind("error E", 0) == 0) {
        // Starts just after "error E". In "error E0003 in a.mvo:12: text" it runs to 11, so the
        // code is the five characters from 6, "E0003". The place " in a.mvo:" then ends at 21, the
        // line number is 12 and the message starts at 25.
        size_t digits = 7;
        while (digits < line.size() && isDigit(line[digits])) ++digits;
        e.code = line.substr(6, digits - 6);
        // The word before the file differs between messages, so both are tried; the path must
        // match exactly.
        for (const char* word : {" in ", " di "}) {
            std::string place = word + path + ":";
            if (line.compare(digits, place.size(), place) != 0) continue;
            size_t at = digits + place.size();
            size_t end = at;
            while (end < line.size() && isDigit(line[end])) ++end;
            if (end > at && line.compare(end, 2, ": ") == 0) {
                e.line = std::stoll(line.substr(at, end - at));
                e.message = line.substr(end + 2);
            }
        }
        // An error without a place, "error E0003: text", loses its code prefix, as the code is
        // kept apart. One that names another file has no ": " right after the code and stays
        // whole.
        if (e.line == 0 && line.compare(digits, 2, ": ") == 0) e.message = line.substr(digits + 2);
    } else {
        // This form carries no code, so e.code stays empty.
        std::string place = "Error " + path + " baris ";
        if (line.rfind(place, 0) == 0) {
            size_t at = place.size();
            size_t end = at;
            while (end < line.size() && isDigit(line[end])) ++end;
            if (end > at && line.compare(end, 2, ": ") == 0) {
                e.line = std::stoll(line.substr(at, end - at));
                e.message = line.substr(end + 2);
            }
        }
    }
    return e;
}

// Where a function or type is declared: its file, line and header, and the
// comment lines right above it.
struct Declaration {
    std::string file;
    long long line = 0;  // 1-based
    // The trimmed source line, without a leading "ex ".
    std::string header;
    // One line of comment after another, each ending in a line break; empty when there is none.
    std::string doc;
};

// A declaration of name in the lines: "func name(" (also a method, an
// exported function, an overload name__type or a shorter form name_aN) or
// "type name".
std::optional<Declaration> declarationIn(const std::string& file, const std::vector<std::string>& lines,
                                         const std::string& name) {
    // Goes from the top and returns at the first match, so a later declaration of the same name is
    // not reached.
    for (size_t n = 0; n < lines.size(); ++n) {
        std::string t = trim(lines[n]);
        // Removed first so that exported and plain declarations pass through the same tests.
        if (t.rfind("ex ", 0) == 0) t = trim(t.substr(3));
        bool found = false;
        if (t.rfind("func ", 0) == 0) {
            std::string rest = trim(t.substr(5));
            if (rest.compare(0, name.size(), name) == 0) {
                // What follows the name decides, so that a longer name doesn't match. For "add",
                // the lines "func add(a)", "func add__int(a)" and "func add_a2(a, b)" match, while
                // "func adder(a)" leaves "er(a)" and does not.
                std::string after = rest.substr(name.size());
                found = (!after.empty() && (after[0] == '(' || after[0] == ' ')) || after.rfind("__", 0) == 0 ||
                        (after.rfind("_a", 0) == 0 && after.size() > 2 && isDigit(after[2]));
            }
        } else if (t.rfind("type ", 0) == 0) {
            // The rest of the line must be the name and nothing else.
            found = trim(t.substr(5)) == name;
        }
        if (!found) continue;
        Declaration d{file, static_cast<long long>(n) + 1, t, ""};
        size_t k = n;
        std::vector<std::string> comment;
        // Climbs over the comment lines directly above and stops at the first other line or at a
        // "# ---" rule. The test of k comes first, as there is no line above the first.
        while (k > 0 && trim(lines[k - 1]).rfind("#", 0) == 0 && trim(lines[k - 1]).rfind("# ---", 0) != 0) {
            --k;
            // Lines are met from the bottom up, so each goes in front to restore their order.
            comment.insert(comment.begin(), trim(trim(lines[k]).substr(1)));
        }
        for (const std::string& c : comment) d.doc += c + "\n";
        return d;
    }
    return std::nullopt;
}

// Keeps the separator at the end, so a file name can be appended directly: "src/a.mvo" gives
// "src/". A bare name gives "".
std::string folderOfPath(const std::string& path) {
    size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? "" : path.substr(0, at + 1);
}

class Server {
public:
    // Host and output stream are held by reference and must outlive the server.
    Server(const Host& host, std::string compilerFolder, std::ostream& out)
        : host_(host), compilerFolder_(std::move(compilerFolder)), out_(out) {}

    // False once the client has sent exit.
    bool handle(const Json& message) {
        // Absent members read as null and their text as "", so a message of an unexpected shape
        // matches no method instead of failing here.
        const std::string method = message["method"].str();
        const Json& params = message["params"];
        const Json& id = message["id"];
        if (method == "exit") return false;
        if (method == "initialize") {
            reply(id, capabilities());
        } else if (method == "shutdown") {
            // Only remembers the request; messages are still handled until exit, when the flag
            // decides the exit code.
            shutDown_ = true;
            reply(id, Json());
        } else if (method == "textDocument/didOpen") {
            documents_[params["textDocument"]["uri"].str()] = params["textDocument"]["text"].str();
            publish(params["textDocument"]["uri"].str());
        } else if (method == "textDocument/didChange") {
            const auto& changes = params["contentChanges"].items();
            // Each change holds the whole text, as asked for in capabilities(), so the last one
            // alone counts.
            if (!changes.empty()) documents_[params["textDocument"]["uri"].str()] = changes.back()["text"].str();
            publish(params["textDocument"]["uri"].str());
        } else if (method == "textDocument/didSave") {
            // When the save brings no text, the stored one stays. It is checked again either way,
            // since the modules it uses may have changed on disk.
            if (params["text"].kind() == Json::Kind::String)
                documents_[params["textDocument"]["uri"].str()] = params["text"].str();
            publish(params["textDocument"]["uri"].str());
        } else if (method == "textDocument/didClose") {
            documents_.erase(params["textDocument"]["uri"].str());
            // An empty list makes the editor drop the errors it still shows for the closed
            // document.
            notify("textDocument/publishDiagnostics",
                   Json::object().set("uri", params["textDocument"]["uri"]).set("diagnostics", Json::array()));
        } else if (method == "textDocument/definition") {
            reply(id, definition(params));
        } else if (method == "textDocument/hover") {
            reply(id, hover(params));
        } else if (!id.isNull()) {
            // Only a message with an id expects an answer, so unknown notifications are passed
            // over in silence.
            replyError(id, kMethodNotFound, "unknown method " + method);
        }
        return true;
    }

    bool shutDown() const { return shutDown_; }

    void send(const Json& message) {
        std::string body = message.write();
        // The length counts the bytes of the body, not its characters. The flush matters because
        // the editor waits for the message while this side goes back to reading.
        out_ << "Content-Length: " << body.size() << "\r\n\r\n" << body << std::flush;
    }

    void replyError(const Json& id, int code, const std::string& text) {
        send(Json::object().set("jsonrpc", "2.0").set("id", id).set(
            "error", Json::object().set("code", code).set("message", text)));
    }

private:
    Json capabilities() const {
        // A change value of 1 asks the editor for the full text on every change; handle() relies
        // on that, and on includeText for saves.
        Json sync = Json::object()
                        .set("openClose", true)
                        .set("change", 1)
                        .set("save", Json::object().set("includeText", true));
        return Json::object()
            .set("capabilities", Json::object()
                                     .set("textDocumentSync", sync)
                                     .set("definitionProvider", true)
                                     .set("hoverProvider", true))
            .set("serverInfo", Json::object().set("name", "mivo").set("version", versionLine().substr(5)));
    }

    void reply(const Json& id, Json result) {
        send(Json::object().set("jsonrpc", "2.0").set("id", id).set("result", std::move(result)));
    }

    void notify(const std::string& method, Json params) {
        send(Json::object().set("jsonrpc", "2.0").set("method", method).set("params", std::move(params)));
    }

    std::string pathOf(const std::string& uri) const { return uriToPath(uri, host_.isWindows()); }

    // Sends a list even when it is empty or the document is unknown, because each list replaces
    // the one before: that is how a corrected error disappears from the editor.
    void publish(const std::string& uri) {
        Json diagnostics = Json::array();
        auto doc = documents_.find(uri);
        if (doc != documents_.end()) {
            if (std::optional<DocumentError> e = checkDocument(host_, compilerFolder_, pathOf(uri), doc->second)) {
                std::vector<std::string> lines = splitLines(doc->second);
                // The compiler counts lines from 1 and the protocol from 0, so 12 becomes 11. An
                // error without a line is shown on the first one.
                long long line = e->line > 0 ? e->line - 1 : 0;
                // The reported line may lie past the end of the text, so the index is checked
                // before use.
                size_t width = static_cast<size_t>(line) < lines.size() ? lines[line].size() : 0;
                Json range = Json::object()
                                 .set("start", Json::object().set("line", line).set("character", 0))
                                 .set("end", Json::object().set("line", line).set("character",
                                                                                   static_cast<long long>(width)));
                Json d = Json::object().set("range", range).set("severity", kSeverityError).set("source", "mivo");
                if (!e->code.empty()) d.set("code", e->code);
                d.set("message", e->message);
                diagnostics.push(d);
            }
        }
        notify("textDocument/publishDiagnostics",
               Json::object().set("uri", uri).set("diagnostics", diagnostics));
    }

    // The name under the cursor, or "".
    std::string wordAt(const std::string& uri, const Json& position) const {
        auto doc = documents_.find(uri);
        if (doc == documents_.end()) return "";
        std::vector<std::string> lines = splitLines(doc->second);
        auto line = static_cast<size_t>(position["line"].number());
        auto at = static_cast<size_t>(position["character"].number());
        if (line >= lines.size()) return "";
        const std::string& text = lines[line];
        // A column past the end counts as the end of the line, which keeps the scans below inside
        // the text.
        if (at > text.size()) at = text.size();
        // Grows both ways from the cursor, so a cursor right behind a name still finds it: in "x =
        // foo(1)" column 7 gives start 4 and end 7, "foo".
        size_t start = at, end = at;
        while (start > 0 && isNameChar(text[start - 1])) --start;
        while (end < text.size() && isNameChar(text[end])) ++end;
        // Either no name touches the cursor, or what does is a number.
        if (start == end || isDigit(text[start])) return "";
        return text.substr(start, end - start);
    }

    // The program first, then its modules, then the libraries it loads, the
    // standard ones and the built-ins' descriptions.
    std::optional<Declaration> find(const std::string& uri, const std::string& name) const {
        auto doc = documents_.find(uri);
        if (doc == documents_.end() || name.empty()) return std::nullopt;
        std::string path = pathOf(uri);
        std::vector<std::string> lines = splitLines(doc->second);
        // The document comes first, so its own declaration wins over one of the same name in a
        // module or library.
        if (auto d = declarationIn(path, lines, name)) return d;
        std::vector<std::string> others;
        for (const std::string& line : lines) {
            std::string t = trim(line);
            // An "im" line counts only when it starts in the first column, while "lib" below may
            // be indented.
            if (line.rfind("im ", 0) == 0) {
                std::string module = trim(t.substr(3));
                size_t from = module.find(" from ");
                // Keeps only the module's part: from im add from "math" remains "math" in quotes,
                // which then becomes math.mvo in the program's own folder.
                if (from != std::string::npos) module = trim(module.substr(from + 6));
                std::string clean;
                for (char c : module)
                    if (c != '"') clean += c;
                // The size test must come first, because size() - 4 would wrap around for a
                // shorter name.
                if (clean.size() < 4 || clean.compare(clean.size() - 4, 4, ".mvo") != 0) clean += ".mvo";
                others.push_back(folderOfPath(path) + clean);
            } else if (t.rfind("lib ", 0) == 0) {
                others.push_back(compilerFolder_ + "lib/" + trim(t.substr(4)) + ".mvo");
            }
        }
        // The folder is joined without a separator, so compilerFolder_ must bring its own at the
        // end.
        others.push_back(compilerFolder_ + "pustaka.mvo");
        others.push_back(compilerFolder_ + "prelude.mvo");
        others.push_back(compilerFolder_ + "builtins.txt");
        for (const std::string& file : others) {
            // Read through the real host, so modules are searched as saved on disk. A file that
            // can't be read is passed over.
            std::optional<std::string> text = host_.readFile(file);
            if (!text) continue;
            if (auto d = declarationIn(file, splitLines(*text), name)) return d;
        }
        return std::nullopt;
    }

    Json definition(const Json& params) const {
        std::string uri = params["textDocument"]["uri"].str();
        std::optional<Declaration> d = find(uri, wordAt(uri, params["position"]));
        // A null result tells the editor that nothing was found; the request is still answered.
        if (!d) return Json();
        // Back from the 1-based line to the protocol's 0-based one. Start and end are the same
        // point, as only the place to jump to matters.
        Json position = Json::object().set("line", d->line - 1).set("character", 0);
        return Json::object()
            .set("uri", pathToUri(d->file))
            .set("range", Json::object().set("start", position).set("end", position));
    }

    Json hover(const Json& params) const {
        std::string uri = params["textDocument"]["uri"].str();
        std::optional<Declaration> d = find(uri, wordAt(uri, params["position"]));
        if (!d) return Json();
        // The header goes into a fenced block to be shown as code, with the comment as plain text
        // below it.
        std::string text = "```mivo\n" + d->header + "\n```";
        if (!d->doc.empty()) text += "\n" + d->doc;
        return Json::object().set("contents", Json::object().set("kind", "markdown").set("value", text));
    }

    const Host& host_;
    std::string compilerFolder_;
    std::ostream& out_;
    std::map<std::string, std::string> documents_;  // uri -> text
    bool shutDown_ = false;
};

// One framed message's body, or nothing at the end of input.
std::optional<std::string> readMessage(std::istream& in) {
    // Stays -1 until a length is read, since 0 is a valid length.
    long long length = -1;
    std::string header;
    while (std::getline(in, header)) {
        if (!header.empty() && header.back() == '\r') header.pop_back();
        if (header.empty()) {
            // A blank line ends the headers only once a length is known; blank lines before that
            // are skipped.
            if (length >= 0) break;
            continue;
        }
        const std::string field = "content-length:";
        std::string lower;
        // Header names may come in any case, so the start of the line is lowered before it is
        // compared. Other headers are ignored.
        for (char c : header.substr(0, field.size())) lower += static_cast<char>(std::tolower(c));
        if (lower == field) length = std::stoll(trim(header.substr(field.size())));
    }
    // The loop also ends when the input does, possibly in the middle of the headers; there is no
    // body to read then.
    if (length < 0 || !in) return std::nullopt;
    std::string body(static_cast<size_t>(length), '\0');
    in.read(body.data(), length);
    // The input ended inside the body, and a partial message is not passed on.
    if (in.gcount() != length) return std::nullopt;
    return body;
}

// The -1 for other characters lets uriToPath tell a real escape from a lone percent sign.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string uriToPath(const std::string& uri, bool windows) {
    std::string rest = uri.rfind("file://", 0) == 0 ? uri.substr(7) : uri;
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 && hexValue(rest[i + 2]) >= 0) {
            path += static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    // "/c:/x" names a drive on Windows.
    if (windows && path.size() >= 3 && path[0] == '/' && path[2] == ':') path = path.substr(1);
    return path;
}

std::string pathToUri(const std::string& path) {
    std::string uri = "file://";
    if (!path.empty() && path[0] != '/') uri += "/";
    const char* hex = "0123456789ABCDEF";
    for (char c : path) {
        // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 127 as
        // well. A character of several bytes is escaped byte by byte, é as %C3%A9.
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\') {
            uri += '/';
        } else if (isNameChar(c) || c == '/' || c == '.' || c == '-' || c == '~' || c == ':') {
            uri += c;
        } else {
            uri += '%';
            uri += hex[u >> 4];
            uri += hex[u & 15];
        }
    }
    return uri;
}

std::optional<DocumentError> checkDocument(const Host& host, const std::string& compilerFolder,
                                           const std::string& path, const std::string& text) {
    DocumentHost document(host, path, text);
    // The process id keeps servers running side by side from sharing one output file.
    std::string output = host.tempFolder() + "mivolsp_" + std::to_string(host.processId()) + host.exeSuffix();
    // Built on document, which is declared earlier and so is destroyed after the compiler.
    auto c = std::make_unique<Compiler>(document);
    c->compilerFolder = compilerFolder;
    c->options.quiet = true;
    c->options.exclusiveOutput = true;
    std::optional<DocumentError> result;
    try {
        scanErrlang(c->diag, document, path);
        compileFile(*c, path, output);
    } catch (const CompileError& e) {
        // The exception's line is the message text, not a number; parseErrorLine takes the place
        // and code out of it.
        result = parseErrorLine(e.line, path);
    } catch (const std::exception& e) {
        // Other failures become an error without a line instead of ending the server, so the
        // editor can show them.
        result = DocumentError{0, "", std::string("mivo: ") + e.what()};
    }
    // Reached after success and failure alike, as both handlers fall through to here. Only the
    // errors are wanted, not the program.
    host.deleteFile(output);
    return result;
}

int lspMain(const Host& host, const std::string& compilerFolder, std::istream& in, std::ostream& out) {
    Server server(host, compilerFolder, out);
    while (std::optional<std::string> body = readMessage(in)) {
        std::optional<Json> message = Json::parse(*body);
        if (!message) {
            // The id is null because it can't be known from a message that didn't parse. The
            // framing is intact, so reading goes on with the next one.
            server.replyError(Json(), kParseError, "the message is not json");
            continue;
        }
        // The exit code is 0 only when shutdown came before exit; the end of the input below is
        // judged the same way.
        if (!server.handle(*message)) return server.shutDown() ? 0 : 1;
    }
    return server.shutDown() ? 0 : 1;
}

}  // namespace mivo
