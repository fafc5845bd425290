// The interactive loop: every entry becomes a whole program, built and run
// by the compiler itself in child processes.
#pragma once
#include <iosfwd>
#include <optional>
#include <string>

namespace mivo {

class Host;

// Runs the loop on standard input and output until the user quits; returns
// the exit status (1 only when the temporary source cannot be written).
int replMain(const Host& host, const std::string& compilerPath);
// The same loop over given streams.
int replLoop(const Host& host, const std::string& compilerPath, std::istream& in,
             std::ostream& out);

// Makes the first "<repl>:" line number relative to the entry by taking
// off the lines of the remembered definitions in front of it.
std::string adjustReplLine(const std::string& text, long long prefixLines);
// A child's output as shown: carriage returns dropped, the source path
// shown as "<repl>", trimmed, line-adjusted.
std::string cleanReplOutput(const std::string& output, const std::string& sourcePath,
                            long long prefixLines);
// The folder named by a shell "cd" command, or nothing when the command is
// not a cd.
std::optional<std::string> cdTarget(const std::string& command);

}  // namespace mivo
