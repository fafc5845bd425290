// Where sources come from: path resolution, lib lines, im lines and the
// prefixing that keeps a module's private names private.
#pragma once
#include <string>

namespace mivo {

struct Compiler;

std::string resolveSourcePath(const Compiler& c, const std::string& name);
// The text of a source file without CR; a missing file is error 134.
const std::string& readSourceText(Compiler& c, const std::string& name);
void libraryScan(Compiler& c, const std::string& file);
void importScan(Compiler& c, const std::string& file);
std::string modulePrefixing(const std::string& text, const std::string& prefix);

}  // namespace mivo
