// What the driver says to a person at the command line: the usage text,
// the version, and the hints after a command line it could not use.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace mivo {

// The words that print the usage, when no file of that name exists.
bool isHelpWord(const std::string& word);
bool isVersionWord(const std::string& word);

std::string usageText(bool indonesian);
std::string versionLine();

// The command a mistyped first word most likely meant ("bulid" -> "build"),
// or nothing when no command is close.
std::optional<std::string> closestCommand(const std::string& word);

// A line that follows "file X not found" when the argument list names a
// command but misses its file, or misspells one; nothing otherwise.
std::optional<std::string> missingFileHint(const std::vector<std::string>& w, bool indonesian);

// The line after the error of a compiler whose folder lacks prelude.mvo.
std::string libraryMissingLine(const std::string& compilerFolder, bool indonesian);

// The line for a source that holds NUL bytes (most often a built program).
std::string notTextLine(const std::string& file, bool indonesian);
bool looksBinary(const std::string& bytes);

}  // namespace mivo
