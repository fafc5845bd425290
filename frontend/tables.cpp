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

int Tables::findLibraryOverload(const std::string& name) {
    for (; overloadsIndexed_ < functions.size(); ++overloadsIndexed_) {
        const FunctionRow& f = functions[overloadsIndexed_];
        // A row is indexed once its record is there (tables built by hand
        // may name records yet to come).
        if (static_cast<size_t>(f.statement) >= statements.size()) break;
        if (!isLibraryFile(statements[f.statement].file)) continue;
        const std::string& full = f.name;
        // Every prefix that ends where an overload suffix begins is a name
        // this row provides.
        for (size_t p = 1; p + 2 < full.size(); ++p) {
            bool types = full[p] == '_' && full[p + 1] == '_';
            bool count = full[p] == '_' && full[p + 1] == 'a' && full[p + 2] >= '0' && full[p + 2] <= '9';
            if (types || count) libraryOverloads_.add(full.substr(0, p), static_cast<int>(overloadsIndexed_));
        }
    }
    return libraryOverloads_.find(name);
}

}  // namespace mivo
