// The libraries that ship with the compiler, one row each. Which libraries
// keep a Linux image static, the hint a call of one of their functions gets
// when the library is not loaded, and the list in the not-found message all
// come from these rows, so a new library is one row plus its lib/ sources.
#pragma once
#include <string>
#include <string_view>

namespace mivo {

struct LibraryInfo {
    std::string_view name;   // loaded by "lib NAME" from lib/NAME.mvo (and lib/NAME_linux.mvo)
    bool staticImage;        // a Linux program may stay a static image with it loaded
    int hintCode;            // the error that names it to a call it would serve; 351 is the generic one
    std::string_view label;  // its name in that error's text
    int listedAt;            // its place in the list of the not-found error (114)
};

// In the order the hints are tried: the first library that declares a name wins.
constexpr LibraryInfo kLibraries[] = {
    {"mvo_window", false, 112, "window", 0},
    {"mvo_keyboard", false, 60, "keyboard", 3},
    {"mvo_sound", false, 62, "sound", 5},
    {"mvo_json", true, 63, "JSON", 6},
    {"mvo_console", false, 64, "console", 4},
    {"mvo_rand", true, 65, "random", 1},
    {"mvo_crudfile", true, 66, "file", 2},
    {"mvo_http", false, 292, "HTTP", 7},
    {"mvo_3d", false, 299, "3D", 8},
    {"mvo_os", true, 351, "os", 9},
    {"mvo_db", false, 351, "db", 10},
    {"mvo_net", false, 351, "net", 11},
    {"mvo_big", true, 351, "big", 12},
    {"mvo_thread", false, 351, "thread", 13},
};

// The row of a library by its name, with or without ".mvo"; null for a
// library the compiler does not ship.
const LibraryInfo* findLibrary(std::string_view name);

// "mvo_window, mvo_rand, ...": the shipped libraries in their listed order.
std::string shippedLibraryList();

}  // namespace mivo
