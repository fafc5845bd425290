// Whole-text rewriting of a source file before its declaration pass:
// foreign blocks into wrapper functions, init lines into constructors,
// default parameter values into shorter variants.
#pragma once
#include <string>

namespace mivo {

struct Compiler;

// The file's text with its foreign blocks, initializers and default
// parameters rewritten into ordinary source lines.
std::string expandSourceText(Compiler& c, const std::string& text);

}  // namespace mivo
