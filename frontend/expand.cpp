#include "frontend/expand.h"

#include "pipeline/compiler.h"

namespace mivo {

// Not written yet: the text passes through, so foreign blocks, init lines
// and default parameter values are not rewritten.
std::string expandSourceText(Compiler&, const std::string& text) { return text; }

}  // namespace mivo
