#include "frontend/tables.h"

namespace mivo {

bool isLibraryFile(const std::string& file) {
    return file == "prelude.mvo" || file == "pustaka.mvo" || file.rfind("lib\\", 0) == 0;
}

bool isUserFile(const std::string& file) { return !isLibraryFile(file) && file != "sintesis"; }

}  // namespace mivo
