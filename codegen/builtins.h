// The built-ins compiled inline, one row each in the table of builtins.cpp,
// and the rules that particular names bring to an ordinary call, one row
// each in the same file: a new built-in is a row plus its compile function.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mivo {

struct Compiler;

// A call whose arguments are compiled and pushed, first to last.
struct CallArguments {
    const std::string& name;
    const std::vector<std::string>& types;
    const std::vector<bool>& fresh;  // the new texts that only this call holds
    size_t firstToken;               // the token index of the first argument
};

// Compiles the first built-in row that matches the call's name and
// arguments and gives its result type; nothing when no row matches and the
// call is an ordinary one.
std::optional<std::string> compileBuiltin(Compiler& c, const CallArguments& call);

// The result type of a library function whose result is an item of its
// first argument, which its declaration cannot name.
enum class ResultOfFirst {
    declared,       // the function's declared return type
    element,        // remove(map or list, ...): the removed item
    listOfElements  // values(map): a list of the map's items
};

// How an ordinary call of one name differs from any other call. A name
// without a row has every field at its default.
struct CallRule {
    std::string_view name;
    // A call in user code whose first argument is a locked global (written
    // alone) raises error 44 when it runs.
    bool guardsLockedFirstArgument = false;
    // Every text argument is a text of its own, copied when it is a bare
    // literal, so that what consumes the result may free it.
    bool copiesLiteralTexts = false;
    // With 2 to this many arguments, all numbers and one of them a double,
    // the ints become doubles so that the double overload serves the call.
    size_t mixedNumbersUpTo = 0;
    // Called in place of the name once standInWhen is a declared function.
    std::string_view standIn = {};
    std::string_view standInWhen = {};
    // The library (a row of the registry) that must be loaded for user
    // code to call the name, whoever else declares it for its own use.
    std::string_view library = {};
    // The result type, for a row named as a chosen overload (values__map).
    ResultOfFirst result = ResultOfFirst::declared;
};

const CallRule& callRule(std::string_view name);

}  // namespace mivo
