// Whole-text rewriting of a source file before its declaration pass:
// initializers into constructors, default parameter values into shorter
// variants and foreign functions into wrappers, generated as ordinary
// source after the file's lines.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace mivo {

struct Compiler;

// The file's text with its initializers, default parameters and foreign
// blocks rewritten into ordinary source lines. A module's foreign functions
// are known under its private-name prefix too.
std::string expandSourceText(Compiler& c, const std::string& text, const std::string& modulePrefix = "");
// The same, or nothing when no line needs rewriting (most programs): the
// text is then used as it is, without a copy.
std::optional<std::string> rewrittenSourceText(Compiler& c, const std::string& text,
                                               const std::string& modulePrefix = "");

// The full header without defaults; appends to `generated` one variant
// name_aK per shorter argument count, marked with line `line`.
std::string expandDefaultParameters(Compiler& c, const std::string& header, long long line,
                                    std::vector<std::string>& generated);

// Index of the ")" matching the "(" at `open`, or -1 (strings skipped).
long long matchingParenthesis(const std::string& text, size_t open);
// Pieces between commas outside strings and brackets, trimmed.
std::vector<std::string> splitTopLevelCommas(const std::string& text);

}  // namespace mivo
