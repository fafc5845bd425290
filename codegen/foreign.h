// Foreign calls and callbacks beside `callp` and `_callback`: arguments and
// results placed by their kinds (integers, doubles, single floats).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace mivo {

struct Compiler;

// ccall(address, "kinds[:result]", a1, ...): the arguments are pushed; the
// result (rax, or xmm0 as a double) is pushed. Returns its type name.
std::string compileTypedForeignCall(Compiler& c, const std::vector<std::string>& types, size_t firstArgument);

// ccallback("function"): the pushed name is replaced by the address of a
// trampoline that C code can call.
void compileTypedCallback(Compiler& c, const std::vector<std::string>& types, size_t firstArgument);

}  // namespace mivo
