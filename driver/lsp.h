// The language server of `mivo lsp`: JSON-RPC over standard input and
// output. Documents are checked in-process on open, change and save, and
// the server answers go-to-definition and hover for functions and types.
#pragma once
#include <iosfwd>
#include <optional>
#include <string>

namespace mivo {

class Host;

// Serves until the client sends exit; the exit status (0 after shutdown).
int lspMain(const Host& host, const std::string& compilerFolder, std::istream& in, std::ostream& out);

// The first error of a document, as the compiler reports it.
struct DocumentError {
    long long line = 0;  // 1-based; 0 when the error names no line of the document
    std::string code;    // "E0003", or "" for the errors without a number
    std::string message;
};

// Compiles the text as the file at path would be (its modules and libraries
// are read from disk); nothing when it has no error.
std::optional<DocumentError> checkDocument(const Host& host, const std::string& compilerFolder,
                                           const std::string& path, const std::string& text);

// "file:///home/a/x%20y.mvo" -> "/home/a/x y.mvo"; on Windows
// "file:///c%3A/a/x.mvo" -> "c:/a/x.mvo".
std::string uriToPath(const std::string& uri, bool windows);
std::string pathToUri(const std::string& path);

}  // namespace mivo
