// The cache of the declared prelude and pustaka: a file per compiler and
// library texts in the user's cache folder, holding the tables that the
// declaration pass made from them.
#include "frontend/library_cache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "driver/host.h"
#include "frontend/declare.h"
#include "frontend/sources.h"
#include "pipeline/compiler.h"

namespace mivo {

namespace {

constexpr std::string_view kMagic = "mivo declared tables 3\n";

// A 64-bit hash taken a word at a time (it runs over every library text on
// every compile): multiply-xorshift rounds, the tail bytes and the length
// folded in last.
uint64_t hashBytes(std::string_view bytes) {
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    uint64_t hash = 0x243F6A8885A308D3ull ^ bytes.size();
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        hash = (hash ^ word) * kMultiplier;
        hash ^= hash >> 29;
    }
    uint64_t tail = 0;
    for (size_t k = 0; i + k < bytes.size(); ++k) tail |= uint64_t(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    hash = (hash ^ tail) * kMultiplier;
    return hash ^ (hash >> 32);
}

std::string hex(uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) out[i] = digits[value & 15];
    return out;
}

class Writer {
public:
    void number(int64_t v) {
        uint64_t bits = static_cast<uint64_t>(v);
        for (int i = 0; i < 8; ++i) out_ += static_cast<char>((bits >> (8 * i)) & 0xFF);
    }
    void text(std::string_view s) {
        number(static_cast<int64_t>(s.size()));
        out_ += s;
    }
    void texts(const std::vector<std::string>& list) {
        number(static_cast<int64_t>(list.size()));
        for (const std::string& s : list) text(s);
    }
    std::string& bytes() { return out_; }

private:
    std::string out_;
};

// Reads what Writer wrote; any read past the end, or a count that cannot fit
// in what is left, makes the whole read fail.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}

    int64_t number() {
        if (in_.size() - pos_ < 8) return fail();
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(in_[pos_ + i]);
        pos_ += 8;
        return static_cast<int64_t>(bits);
    }
    // A count of items that take at least `itemSize` bytes each.
    size_t count(size_t itemSize) {
        int64_t n = number();
        if (n < 0 || static_cast<uint64_t>(n) > (in_.size() - pos_) / itemSize) return static_cast<size_t>(fail());
        return static_cast<size_t>(n);
    }
    int index(size_t limit) {
        int64_t n = number();
        if (n < 0 || static_cast<uint64_t>(n) >= limit) return static_cast<int>(fail());
        return static_cast<int>(n);
    }
    std::string_view view() {
        size_t n = count(1);
        if (!ok_) return "";
        std::string_view s = in_.substr(pos_, n);
        pos_ += n;
        return s;
    }
    std::string text() { return std::string(view()); }
    std::vector<std::string> texts() {
        std::vector<std::string> list(count(8));
        for (std::string& s : list) s = text();
        return list;
    }
    void invalid() { fail(); }
    bool ok() const { return ok_; }
    bool atEnd() const { return pos_ == in_.size(); }

private:
    int64_t fail() {
        ok_ = false;
        pos_ = in_.size();
        return 0;
    }
    std::string_view in_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// What makes a cached entry valid: the compiler's executable and the exact
// library texts.
std::string cacheKey(const std::string& stamp, const std::string& prelude, const std::string* pustaka) {
    std::string key = std::string(kMagic) + stamp + "\n" + hex(hashBytes(prelude)) + ":" + std::to_string(prelude.size());
    if (pustaka) key += "\n" + hex(hashBytes(*pustaka)) + ":" + std::to_string(pustaka->size());
    return key;
}

std::string wrapEntry(const std::string& key, const std::string& payload) {
    Writer w;
    w.bytes() += kMagic;
    w.text(key);
    w.text(payload);
    w.number(static_cast<int64_t>(hashBytes(payload)));
    return std::move(w.bytes());
}

// The payload of an entry written for key (a view into file), or nothing.
std::optional<std::string_view> unwrapEntry(const std::string& file, const std::string& key) {
    if (file.compare(0, kMagic.size(), kMagic) != 0) return std::nullopt;
    Reader r(std::string_view(file).substr(kMagic.size()));
    if (r.view() != key) return std::nullopt;
    std::string_view payload = r.view();
    uint64_t checksum = static_cast<uint64_t>(r.number());
    if (!r.ok() || !r.atEnd() || checksum != hashBytes(payload)) return std::nullopt;
    return payload;
}

}  // namespace

std::string encodeDeclaredTables(const Compiler& c) {
    const Tables& t = c.tables;
    Writer w;
    w.number(static_cast<int64_t>(t.statements.size()));
    for (const Statement& s : t.statements) {
        w.number(static_cast<int64_t>(s.kind));
        w.text(s.text);
        w.text(s.name);
        w.text(s.value);
        w.text(s.type);
        w.text(s.params);
        w.number(s.compound);
        w.number(s.line);
        w.text(s.file.str());
        w.number(s.indent);
    }
    w.number(t.statementCount);
    w.number(static_cast<int64_t>(t.functions.size()));
    for (const FunctionRow& f : t.functions) {
        w.text(f.name);
        w.number(f.paramCount);
        w.number(f.statement);
        w.text(f.paramTypes);
        w.text(f.returnType);
    }
    std::vector<int> typed(t.typedFunctions.begin(), t.typedFunctions.end());
    std::sort(typed.begin(), typed.end());
    w.number(static_cast<int64_t>(typed.size()));
    for (int s : typed) w.number(s);
    w.number(static_cast<int64_t>(t.globals.size()));
    for (const GlobalVar& g : t.globals) {
        w.text(g.name);
        w.text(g.type);
        w.number(g.locked);
    }
    w.number(static_cast<int64_t>(t.types.size()));
    for (const TypeDecl& d : t.types) {
        w.text(d.name);
        w.texts(d.fieldNames);
        w.texts(d.fieldTypes);
        w.texts(d.fieldDefaults);
    }
    w.number(static_cast<int64_t>(t.templates.size()));
    for (const TemplateBlock& b : t.templates) {
        w.text(b.kind);
        w.text(b.name);
        w.text(b.body);
    }
    w.text(c.diag.file);
    w.number(c.diag.line);
    return std::move(w.bytes());
}

bool decodeDeclaredTables(std::string_view bytes, Compiler& c) {
    Reader r(bytes);
    Tables t;
    // Smallest encodings: a statement is 6 texts and 4 numbers, a
    // function 3 texts and 2 numbers, and so on.
    t.statements.resize(r.count(10 * 8));
    FileName recordFile;  // shared by the run of records of one file
    for (Statement& s : t.statements) {
        s.kind = static_cast<StatementKind>(r.index(kStatementKindCount));
        s.text = r.text();
        s.name = r.text();
        s.value = r.text();
        s.type = r.text();
        s.params = r.text();
        s.compound = r.number() != 0;
        s.line = r.number();
        std::string name = r.text();
        if (name != recordFile.str()) recordFile = FileName(std::move(name));
        s.file = recordFile;
        s.indent = static_cast<int>(r.number());
    }
    t.statementCount = static_cast<int>(r.index(t.statements.size() + 1));
    size_t functions = r.count(5 * 8);
    t.functions.reserve(functions);
    t.functionIndex.reserve(functions);
    for (size_t i = 0; i < functions && r.ok(); ++i) {
        FunctionRow f;
        f.name = r.text();
        f.paramCount = static_cast<int>(r.number());
        f.statement = r.index(t.statements.size());
        f.paramTypes = r.text();
        f.returnType = r.text();
        t.addFunction(std::move(f));
    }
    size_t typed = r.count(8);
    for (size_t i = 0; i < typed && r.ok(); ++i) t.typedFunctions.insert(r.index(t.statements.size()));
    size_t globals = r.count(3 * 8);
    for (size_t i = 0; i < globals && r.ok(); ++i) {
        std::string name = r.text();
        std::string type = r.text();
        t.addGlobal(name, type, r.number() != 0);
    }
    size_t types = r.count(4 * 8);
    for (size_t i = 0; i < types && r.ok(); ++i) {
        TypeDecl d;
        d.name = r.text();
        d.fieldNames = r.texts();
        d.fieldTypes = r.texts();
        d.fieldDefaults = r.texts();
        if (d.fieldTypes.size() != d.fieldNames.size() || d.fieldDefaults.size() != d.fieldNames.size()) r.invalid();
        t.addType(std::move(d));
    }
    t.templates.resize(r.count(3 * 8));
    for (TemplateBlock& b : t.templates) {
        b.kind = r.text();
        b.name = r.text();
        b.body = r.text();
    }
    std::string file = r.text();
    long long line = r.number();
    if (!r.ok() || !r.atEnd()) return false;
    c.tables = std::move(t);
    c.diag.file = std::move(file);
    c.diag.line = line;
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
        std::optional<std::string_view> payload = unwrapEntry(*file, key);
        if (payload && decodeDeclaredTables(*payload, c)) return;
    }
    declareSource(c, "prelude.mvo");
    if (withPustaka) declareSource(c, "pustaka.mvo");
    c.host.writePrivateFile(path, wrapEntry(key, encodeDeclaredTables(c)));
}

}  // namespace mivo
