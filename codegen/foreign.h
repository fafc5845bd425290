// Foreign calls and callbacks beside `callp` and `_callback`: arguments and
// results placed by their kinds (integers, doubles, single floats).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mivo {

struct Compiler;
class Image;

// A trampoline emitted where its builtin is called: the code jumps over it,
// and its address is pushed after it.
struct InlineTrampoline {
    int64_t skip;   // the jump's 32-bit field
    int64_t start;  // the trampoline's first byte
};
// Drops the pushed name text, jumps over what follows, and opens the
// trampoline: push rbx; rbx = the standard-output handle generated code expects.
InlineTrampoline openTrampoline(Image& im);
// pop rbx; ret; then, past the trampoline, pushes its address.
void closeTrampoline(Image& im, const InlineTrampoline& t);

// ccall(address, "kinds[:result]", a1, ...): the arguments are pushed; the
// result (rax, or xmm0 as a double) is pushed. Returns its type name.
std::string compileTypedForeignCall(Compiler& c, const std::vector<std::string>& types, size_t firstArgument);

// ccallback("function"): the pushed name is replaced by the address of a
// trampoline that C code can call.
void compileTypedCallback(Compiler& c, const std::vector<std::string>& types, size_t firstArgument);

}  // namespace mivo
