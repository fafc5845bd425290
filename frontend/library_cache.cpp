// The cache of the declared prelude and pustaka: a file per compiler and
// library texts in the user's cache folder, holding the tables that the
// declaration pass made from them.
#include "frontend/library_cache.h"

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "driver/cache_file.h"
#include "driver/host.h"
#include "frontend/declare.h"
#include "frontend/sources.h"
#include "pipeline/compiler.h"

namespace mivo {

namespace {

constexpr std::string_view kMagic = "mivo declared tables 5\n";

// Saving and Loading take the same calls, so that one description of the
// fields (describeTables) both writes an entry and reads it back.
class Saving {
public:
    void field(const std::string& s) { out_.text(s); }
    // A record's file is written once for a run of records that share it.
    void field(const FileName& f) {
        bool same = f.sameCopy(lastFile_);
        out_.number(same ? 0 : 1);
        if (!same) out_.text(f.str());
        lastFile_ = f;
    }
    // Texts most of which are empty: a bit for each that is not, then those.
    template <class... Texts>
    void texts(const Texts&... fields) {
        int mask = 0, k = 0;
        ((mask |= (fields.empty() ? 0 : 1) << k++), ...);
        out_.number(mask);
        ((fields.empty() ? void() : out_.text(fields)), ...);
    }
    void field(StatementKind kind) { out_.number(static_cast<int64_t>(kind)); }
    template <std::integral N>
    void field(N n) { out_.number(static_cast<int64_t>(n)); }
    // An index into a table of limit rows (checked when loading).
    void index(int n, size_t) { out_.number(n); }
    // A list whose items take at least minItemBytes bytes each.
    template <class List, class Describe>
    void list(const List& items, size_t, Describe describe) {
        out_.number(static_cast<int64_t>(items.size()));
        for (const auto& item : items) describe(item);
    }
    // A set of indexes, written in ascending order.
    void indexSet(const std::unordered_set<int>& set, size_t limit) {
        std::vector<int> sorted(set.begin(), set.end());
        std::sort(sorted.begin(), sorted.end());
        list(sorted, 1, [&](int n) { index(n, limit); });
    }
    std::string& bytes() { return out_.bytes(); }

private:
    ByteWriter out_;
    FileName lastFile_;
};

class Loading {
public:
    explicit Loading(std::string_view in) : in_(in) {}
    // Most fields of a record are empty; a text is built whole and moved
    // in, cheaper than assigning into the empty string.
    void field(std::string& s) {
        std::string_view text = in_.text();
        if (!text.empty()) s = std::string(text);
    }
    // The records of one file share one copy of its name, as declaring them does.
    void field(FileName& f) {
        if (in_.index(2) == 1) lastFile_ = FileName(std::string(in_.text()));
        f = lastFile_;
    }
    template <class... Texts>
    void texts(Texts&... fields) {
        int mask = in_.index(size_t(1) << sizeof...(fields));
        int k = 0;
        (((mask & (1 << k++)) != 0 ? field(fields) : void()), ...);
    }
    void field(StatementKind& kind) { kind = static_cast<StatementKind>(in_.index(kStatementKindCount)); }
    void field(bool& b) { b = in_.number() != 0; }
    template <std::integral N>
    void field(N& n) { n = static_cast<N>(in_.number()); }
    void index(int& n, size_t limit) { n = in_.index(limit); }
    template <class List, class Describe>
    void list(List& items, size_t minItemBytes, Describe describe) {
        items.resize(in_.count(minItemBytes));
        for (auto& item : items) describe(item);
    }
    void indexSet(std::unordered_set<int>& set, size_t limit) {
        size_t n = in_.count(1);
        for (size_t i = 0; i < n; ++i) set.insert(in_.index(limit));
    }
    void invalid() { in_.invalid(); }
    bool complete() const { return in_.ok() && in_.atEnd(); }

private:
    ByteReader in_;
    FileName lastFile_;
};

// Every field of the declared tables, and the compile-time place the pass
// ended at. A list's minimum item size is its number of fields, one byte
// each at least, so that a damaged count is refused before anything is
// allocated for it. Code positions are not kept: none is known yet.
template <class Io, class T, class D>
void describeTables(Io& io, T& t, D& diag) {
    auto texts = [&](auto& list) { io.list(list, 1, [&](auto& s) { io.field(s); }); };
    io.list(t.statements, 6, [&](auto& s) {
        io.field(s.kind);
        io.texts(s.text, s.name, s.value, s.type, s.params);
        io.field(s.compound);
        io.field(s.line);
        io.field(s.file);
        io.field(s.indent);
    });
    io.index(t.statementCount, t.statements.size() + 1);
    io.list(t.functions, 5, [&](auto& f) {
        io.field(f.name);
        io.field(f.paramCount);
        io.index(f.statement, t.statements.size());
        io.field(f.paramTypes);
        io.field(f.returnType);
    });
    io.indexSet(t.typedFunctions, t.statements.size());
    io.list(t.globals, 3, [&](auto& g) {
        io.field(g.name);
        io.field(g.type);
        io.field(g.locked);
    });
    io.list(t.types, 4, [&](auto& d) {
        io.field(d.name);
        texts(d.fieldNames);
        texts(d.fieldTypes);
        texts(d.fieldDefaults);
    });
    io.list(t.templates, 3, [&](auto& b) {
        io.field(b.kind);
        io.field(b.name);
        io.field(b.body);
    });
    io.field(diag.file);
    io.field(diag.line);
}

// The name indexes that adding the rows one by one would have built.
void indexRows(Tables& t) {
    t.functionIndex.reserve(t.functions.size());
    for (size_t i = 0; i < t.functions.size(); ++i) t.functionIndex.add(t.functions[i].name, static_cast<int>(i));
    for (size_t i = 0; i < t.globals.size(); ++i) t.globalIndex.add(t.globals[i].name, static_cast<int>(i));
    for (size_t i = 0; i < t.types.size(); ++i) t.typeIndex.add(t.types[i].name, static_cast<int>(i));
}

bool sameFieldCounts(const TypeDecl& d) {
    return d.fieldTypes.size() == d.fieldNames.size() && d.fieldDefaults.size() == d.fieldNames.size();
}

// What makes a cached entry valid: the compiler's executable and the exact
// library texts.
std::string cacheKey(const std::string& stamp, const std::string& prelude, const std::string* pustaka) {
    std::string key = std::string(kMagic) + stamp + "\n" + hex(hashBytes(prelude)) + ":" + std::to_string(prelude.size());
    if (pustaka) key += "\n" + hex(hashBytes(*pustaka)) + ":" + std::to_string(pustaka->size());
    return key;
}

}  // namespace

std::string encodeDeclaredTables(const Compiler& c) {
    Saving io;
    describeTables(io, c.tables, c.diag);
    return std::move(io.bytes());
}

bool decodeDeclaredTables(std::string_view bytes, Compiler& c) {
    Loading io(bytes);
    Tables t;
    Diagnostics place;
    describeTables(io, t, place);
    for (const TypeDecl& d : t.types)
        if (!sameFieldCounts(d)) io.invalid();
    if (!io.complete()) return false;
    indexRows(t);
    c.tables = std::move(t);
    c.diag.file = std::move(place.file);
    c.diag.line = place.line;
    return true;
}

void declareCoreLibrary(Compiler& c) {
    bool withPustaka = c.host.fileExists(resolveSourcePath(c, "pustaka.mvo"));
    std::string stamp = c.host.executableStamp();
    std::string folder = stamp.empty() || !c.tables.statements.empty() ? "" : c.host.cacheFolder();
    if (folder.empty()) {
        declareSource(c, "prelude.mvo");
        if (withPustaka) declareSource(c, "pustaka.mvo");
        return;
    }
    const std::string& prelude = readSourceText(c, "prelude.mvo");
    const std::string* pustaka = withPustaka ? &readSourceText(c, "pustaka.mvo") : nullptr;
    std::string key = cacheKey(stamp, prelude, pustaka);
    // One file per installation (named by where its prelude is), holding the
    // entry of its current compiler and library texts.
    std::string path = folder + "declared-" + hex(hashBytes(resolveSourcePath(c, "prelude.mvo"))) + ".bin";
    if (std::optional<std::string> file = c.host.readPrivateFile(path)) {
        std::optional<std::string_view> payload = unwrapCacheEntry(*file, kMagic, key);
        if (payload && decodeDeclaredTables(*payload, c)) return;
    }
    declareSource(c, "prelude.mvo");
    if (withPustaka) declareSource(c, "pustaka.mvo");
    c.host.writePrivateFile(path, wrapCacheEntry(kMagic, key, encodeDeclaredTables(c)));
}

}  // namespace mivo
