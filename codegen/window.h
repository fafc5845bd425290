// The window description language: newWindow(...) statements and the
// lines of their windowTemplate blocks.
#pragma once
#include <cstdint>
#include <string>

namespace mivo {

struct Compiler;

// One newWindow(title, width, height, templates and styles...) statement.
void compileNewWindow(Compiler& c, const std::string& text);
// One template line, with the frame offsets of the window and element slots.
void compileElement(Compiler& c, const std::string& line, int64_t windowSlot, int64_t elementSlot);

}  // namespace mivo
