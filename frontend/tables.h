// The compiler's tables: statements, functions, globals, types and window
// templates. Rows are only appended; an index is stable for the whole run.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "frontend/statement_kind.h"

namespace mivo {

bool isLibraryFile(const std::string& file);
bool isUserFile(const std::string& file);

// The name of the file a record came from, one copy shared by every
// record of that file: a program of many lines holds one pointer per
// record, not a copy of its path. The copy knows what kind of file it
// names, which is asked of nearly every record.
class FileName {
public:
    FileName() = default;
    explicit FileName(std::string name) : entry_(std::make_shared<const Entry>(std::move(name))) {}
    const std::string& str() const {
        static const std::string none;
        return entry_ ? entry_->name : none;
    }
    operator const std::string&() const { return str(); }
    bool operator==(const char* other) const { return str() == other; }
    bool operator==(const std::string& other) const { return str() == other; }
    // The same shared copy: records of one file, without comparing texts.
    bool sameCopy(const FileName& other) const { return entry_ == other.entry_; }
    bool library() const { return entry_ ? entry_->library : isLibraryFile(""); }
    bool user() const { return entry_ ? entry_->user : isUserFile(""); }

private:
    struct Entry {
        explicit Entry(std::string n) : name(std::move(n)), library(isLibraryFile(name)), user(isUserFile(name)) {}
        std::string name;
        bool library, user;
    };
    std::shared_ptr<const Entry> entry_;
};

inline bool isLibraryFile(const FileName& file) { return file.library(); }
inline bool isUserFile(const FileName& file) { return file.user(); }

// One logical line. Each form fills only the fields it has; the others
// stay empty. The fields that walks over all records read (kind, indent,
// file) come first, within one cache line.
struct Statement {
    StatementKind kind = StatementKind::Call;
    bool compound = false;  // an indexed store written "+=" and the like (value already repeats the target)
    int indent = 0;
    long long line = 0;
    FileName file;
    std::string text;    // what follows the keyword (condition, values, message, names), or the whole call
    std::string name;    // the variable, function, lock or loop variable; a catch's variable; a store's target
    std::string value;   // the value of be and lock; the source of for
    std::string type;    // the type written after the name in be
    std::string params;  // a function's parameter names, joined with ","
};

struct FunctionRow {
    std::string name;
    int paramCount = 0;
    int statement = 0;  // index of the "f" record
    int64_t codePosition = -1;
    std::string paramTypes;  // joined with ","
    std::string returnType;  // "?" until inferred
};

struct GlobalVar {
    std::string name;
    std::string type;
    bool locked = false;
    long long line = -1;  // of the statement that made it, when one did
};

struct TypeDecl {
    std::string name;
    std::vector<std::string> fieldNames, fieldTypes, fieldDefaults;
    std::string file{};                   // where the type is declared
    std::vector<long long> fieldLines{};  // the line of each field
};

struct TemplateBlock {
    std::string kind;  // "s" templateStyle, "t" windowTemplate
    std::string name;
    std::string body;
};

// Name -> first index with that name, so lookups are O(1) while the
// first row of a name keeps winning. Open addressing over compact slots:
// most lookups are of names that do not exist (overload and shadow
// candidates), and such a miss reads one slot, not a chain of nodes.
class NameIndex {
public:
    void add(const std::string& name, int index);
    void reserve(size_t names);
    int find(const std::string& name) const;

private:
    struct Slot {
        uint64_t hash = 0;
        int name = -1;  // into names_; -1 while the slot is free
        int index = -1;
    };
    size_t slotOf(uint64_t hash, const std::string& name) const;  // its slot, or the free one where it goes
    void rehash(size_t slotCount);

    std::vector<Slot> slots_;  // a power of two in size, at most half full
    std::vector<std::string> names_;
};

struct Tables {
    // A deque, so that a reference to a record stays valid while synthesized
    // source appends more records.
    std::deque<Statement> statements;
    int statementCount = 0;  // updated at the end of each declaration pass

    std::vector<FunctionRow> functions;
    NameIndex functionIndex;
    std::unordered_set<int> typedFunctions;  // statement indexes of user functions with a declared return type

    std::vector<GlobalVar> globals;
    NameIndex globalIndex;

    std::vector<TypeDecl> types;
    NameIndex typeIndex;

    std::vector<TemplateBlock> templates;

    int findFunction(const std::string& name) const { return functionIndex.find(name); }
    int findGlobal(const std::string& name) const { return globalIndex.find(name); }
    int findType(const std::string& name) const { return typeIndex.find(name); }

    int addFunction(FunctionRow row) {
        int index = static_cast<int>(functions.size());
        functionIndex.add(row.name, index);
        functions.push_back(std::move(row));
        return index;
    }
    int addGlobal(const std::string& name, const std::string& type, bool locked) {
        int index = static_cast<int>(globals.size());
        globalIndex.add(name, index);
        globals.push_back({name, type, locked});
        return index;
    }
    int addType(TypeDecl decl) {
        int index = static_cast<int>(types.size());
        typeIndex.add(decl.name, index);
        types.push_back(std::move(decl));
        return index;
    }

    // The first library function that provides name for some argument
    // types or counts (name__int, name_a1), or -1. The index grows with
    // the rows, so declaring many functions stays linear.
    int findLibraryOverload(const std::string& name);

    // Whether some function's name is name followed by an overload suffix
    // ("__" + types, "_a" + count): without one, a call needs no search
    // among the suffixed names.
    bool hasOverloadVariants(const std::string& name);
    // The row of "u$" + name, the program's function that shadows the
    // library's name, or -1; most programs have none, and then no name is built.
    int findShadow(const std::string& name) const;

private:
    NameIndex libraryOverloads_;
    size_t overloadsIndexed_ = 0;
    NameIndex overloadPrefixes_;
    size_t prefixesIndexed_ = 0;
    // How far the rows were looked at for a "u$" name, and whether one was found.
    mutable size_t shadowsLookedAt_ = 0;
    mutable bool anyShadow_ = false;
};

// A library file is the prelude, pustaka or anything under lib\ ;
// a user file is neither that nor synthesized source (declared above,
// with the faster forms for a record's file name).

}  // namespace mivo
