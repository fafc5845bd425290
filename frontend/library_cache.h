// The tables that declaring the prelude and pustaka produces, kept in the
// user's cache folder so that a compile does not declare them again. The
// cache is keyed by the compiler's executable and the texts of both files;
// a cache file that does not match, is damaged or is not the user's own is
// ignored and rewritten.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace mivo {

struct Compiler;
struct Tables;

// Declares "prelude.mvo" and, when it exists, "pustaka.mvo", from the cache
// when a valid entry is there, else by the declaration pass (then saving it).
void declareCoreLibrary(Compiler& c);

// The byte form of the declared tables, and back (nothing when the bytes
// are not a complete, well-formed form). Exposed for tests.
std::string encodeDeclaredTables(const Compiler& c);
bool decodeDeclaredTables(std::string_view bytes, Compiler& c);

}  // namespace mivo
