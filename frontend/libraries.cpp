// Look-ups in the library registry.
#include "frontend/libraries.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace mivo {

const LibraryInfo* findLibrary(std::string_view name) {
    // The size test keeps a bare ".mvo" whole; "mvo_json.mvo" becomes "mvo_json", and one
    // extension at most is taken off.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".mvo") name.remove_suffix(4);
    for (const LibraryInfo& library : kLibraries)
        if (library.name == name) return &library;
    return nullptr;
}

std::string shippedLibraryList() {
    std::vector<const LibraryInfo*> listed;
    for (const LibraryInfo& library : kLibraries) listed.push_back(&library);
    // Pointers are sorted because kLibraries itself must keep its hint order. The listedAt values
    // are distinct, so the result does not depend on std::sort being stable.
    std::sort(listed.begin(), listed.end(),
              [](const LibraryInfo* a, const LibraryInfo* b) { return a->listedAt < b->listedAt; });
    std::string list;
    for (const LibraryInfo* library : listed) list += (list.empty() ? "" : ", ") + std::string(library->name);
    return list;
}

}  // namespace mivo
