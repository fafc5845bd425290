#include "frontend/tables.h"

#include <functional>
#include <string_view>

namespace mivo {

bool isLibraryFile(const std::string& file) {
    // Asked for every statement: most names fail on their first letter.
    if (file.empty() || (file[0] != 'p' && file[0] != 'l')) return false;
    return file == "prelude.mvo" || file == "pustaka.mvo" || file.rfind("lib\\", 0) == 0;
}

bool isUserFile(const std::string& file) {
    return !isLibraryFile(file) && (file.empty() || file[0] != 's' || file != "sintesis");
}

namespace {

// FNV-1a with a final mix: names are short, and a lookup of one runs for
// nearly every call, variable and type the compiler meets.
uint64_t hashName(const std::string& name) {
    uint64_t h = 0xCBF29CE484222325ULL;
    for (unsigned char ch : name) h = (h ^ ch) * 0x100000001B3ULL;
    return h ^ (h >> 29);
}

}  // namespace

size_t NameIndex::slotOf(uint64_t hash, const std::string& name) const {
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.name < 0 || (s.hash == hash && names_[s.name] == name)) return i;
    }
}

void NameIndex::rehash(size_t slotCount) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slotCount, Slot{});
    size_t mask = slotCount - 1;
    for (const Slot& s : old) {
        if (s.name < 0) continue;
        size_t i = s.hash & mask;
        while (slots_[i].name >= 0) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

void NameIndex::reserve(size_t names) {
    size_t wanted = 16;
    while (wanted < 2 * names) wanted *= 2;
    if (wanted > slots_.size()) rehash(wanted);
    names_.reserve(names);
}

void NameIndex::add(const std::string& name, int index) {
    if (2 * (names_.size() + 1) > slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size());
    uint64_t hash = hashName(name);
    Slot& s = slots_[slotOf(hash, name)];
    if (s.name >= 0) return;  // the first row of a name keeps it
    s = {hash, static_cast<int>(names_.size()), index};
    names_.push_back(name);
}

int NameIndex::find(const std::string& name) const {
    if (slots_.empty()) return -1;
    const Slot& s = slots_[slotOf(hashName(name), name)];
    return s.name < 0 ? -1 : s.index;
}

namespace {

// Positions p where name continues with an overload suffix after its first p characters.
template <typename F>
void forEachOverloadSuffix(const std::string& full, F&& atPrefix) {
    for (size_t p = 1; p + 2 < full.size(); ++p) {
        bool types = full[p] == '_' && full[p + 1] == '_';
        bool count = full[p] == '_' && full[p + 1] == 'a' && full[p + 2] >= '0' && full[p + 2] <= '9';
        if (types || count) atPrefix(p);
    }
}

}  // namespace

bool Tables::hasOverloadVariants(const std::string& name) {
    // Rows may also come whole from the library cache: they are indexed here, as they are met.
    for (; prefixesIndexed_ < functions.size(); ++prefixesIndexed_) {
        const std::string& full = functions[prefixesIndexed_].name;
        forEachOverloadSuffix(full, [&](size_t p) { overloadPrefixes_.add(full.substr(0, p), 0); });
    }
    return overloadPrefixes_.find(name) >= 0;
}

int Tables::findShadow(const std::string& name) const {
    for (; !anyShadow_ && shadowsLookedAt_ < functions.size(); ++shadowsLookedAt_)
        anyShadow_ = functions[shadowsLookedAt_].name.starts_with("u$");
    return anyShadow_ ? findFunction("u$" + name) : -1;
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
        forEachOverloadSuffix(full, [&](size_t p) {
            libraryOverloads_.add(full.substr(0, p), static_cast<int>(overloadsIndexed_));
        });
    }
    return libraryOverloads_.find(name);
}

}  // namespace mivo
