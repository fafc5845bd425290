#include "frontend/tables.h"

namespace mivo {

bool isLibraryFile(const std::string& file) {
    // Asked for every statement: most names fail on their first letter.
    if (file.empty() || (file[0] != 'p' && file[0] != 'l')) return false;
    return file == "prelude.mvo" || file == "pustaka.mvo" || file.rfind("lib\\", 0) == 0;
}

bool isUserFile(const std::string& file) {
    return !isLibraryFile(file) && (file.empty() || file[0] != 's' || file != "sintesis");
}

}  // namespace mivo
