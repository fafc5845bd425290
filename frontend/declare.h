// The declaration pass: a source file, line by line, into the statement,
// function, type and template tables. Nothing is compiled here.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace mivo {

struct Compiler;

// Declares a source file; an imported module's private names get its
// prefix ("mvom1_").
void declareSource(Compiler& c, const std::string& fileName, const std::string& modulePrefix = "");
// Declares text that stands for a file of that name (synthesized source).
void declareSourceText(Compiler& c, const std::string& fileName, const std::string& text);

std::string stripComment(const std::string& text);
std::string codeOfLine(std::string_view line);  // trim(stripComment(line))
std::string trim(std::string_view text);  // spaces, tabs, LF, CR
std::vector<std::string> splitWhite(std::string_view text);
// Every piece between separators, empty ones included.
std::vector<std::string> splitAt(std::string_view text, char separator);
// The same pieces as views into text, for reading them without copies.
std::vector<std::string_view> splitViews(std::string_view text, char separator);
// "array", "list float" -> "list double"; "float" -> "double"; "map float" -> "map double".
std::string normalizeType(const std::string& type);

}  // namespace mivo
