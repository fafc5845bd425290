// Assignments whose target goes through accessors: list elements, map
// entries, json members and struct fields. Every accessor but the last is
// compiled as a read; the last one decides the store.
#include "codegen/codegen.h"
#include "codegen/emit.h"
#include "pipeline/compiler.h"
#include "runtime/stubs.h"

namespace mivo {

using namespace std::literals;  // "int"sv: type names compare without a call

namespace {

bool isLocal(const Compiler& c, const std::string& name) {
    for (const Local& l : c.fn.locals)
        if (l.name == name) return true;
    return false;
}

// Locked globals are only visible, and only locked, in user code.
bool isLockedGlobal(const Compiler& c, const std::string& name) {
    if (isLocal(c, name) || !c.fn.userCode) return false;
    int slot = c.tables.findGlobal(name);
    return slot >= 0 && c.tables.globals[slot].locked;
}

// Token index just past the accessor at the cursor, without moving it.
size_t accessorEnd(const Compiler& c) {
    const std::vector<std::string>& tokens = c.tokens.tokens;
    size_t at = c.tokens.pos;
    const std::string& t = c.tokens.peek();
    if (t == "."sv) return at + 2;
    if (t != "["sv) c.diag.fatal("akses tidak valid: " + t);
    int depth = 0;
    for (size_t i = at; i < tokens.size(); ++i) {
        if (tokens[i] == "["sv) ++depth;
        if (tokens[i] == "]"sv && --depth == 0) return i + 1;
    }
    c.diag.error(35, "missing ]");
}

void expectClosingBracket(Compiler& c) {
    if (c.tokens.peek() != "]"sv) c.diag.error(35, "missing ]");
    c.tokens.next();
}

// After the last "]" of a target nothing may follow.
void expectTargetEnd(Compiler& c) {
    if (!c.tokens.atEnd()) c.diag.error(39, "not understood: " + c.tokens.peek());
}

int fieldIndex(const TypeDecl& decl, const std::string& field) {
    for (size_t i = 0; i < decl.fieldNames.size(); ++i)
        if (decl.fieldNames[i] == field) return static_cast<int>(i);
    return -1;
}

// Record pushed; stores the value into one of its fields.
void storeField(Compiler& c, const std::string& type, const std::string& value) {
    c.tokens.next();
    std::string field = c.tokens.peek();
    c.tokens.next();
    int typeIndex = c.tables.findType(type);
    if (typeIndex < 0) c.diag.error(27, describeType(type) + " has no field " + field);
    const TypeDecl& decl = c.tables.types[typeIndex];
    int index = fieldIndex(decl, field);
    if (index < 0) c.diag.error(27, type + " has no field " + field);
    const std::string fieldType = decl.fieldTypes[index];
    std::string valueType = compileExprTextAs(c, value, fieldType);
    if (!acceptType(c, fieldType, valueType))
        c.diag.error(256, "field " + field + " in type " + type + " has type " + fieldType + ", it cannot hold " +
                              valueType);
    c.image.emitHex("5A 58");  // pop rdx: value; pop rax: record
    emitRecordCheck(c, 259, "empty " + type + " value: field " + field + " cannot be set");
    c.image.emitHex("48 89 90");  // mov [rax+disp32], rdx
    c.image.emitDword(8 * index);
}

// Json value pushed; stores a member by text key or an item by index.
void storeJson(Compiler& c, const std::string& value, bool compound) {
    c.tokens.next();
    std::string key = compileExpr(c);
    expectClosingBracket(c);
    expectTargetEnd(c);
    if (key != "string"sv && key != "int"sv) c.diag.fatal("indeks json harus teks atau int");
    if (compound) c.diag.fatal("+= pada elemen json belum didukung; tulis be x[k] = x[k] + ...");
    std::string valueType = compileExprText(c, value);
    if (valueType != "json"sv) emitJsonConversion(c, 0, valueType, "json");
    callDiscard(c, key == "string"sv ? "jIsiK" : "jIsiI", 3);
}

// Map pushed; stores the entry of a text key. A compound assignment first
// makes sure the entry exists, so that the value text can read it.
void storeMapEntry(Compiler& c, const std::string& name, const std::string& type, const std::string& value,
                   bool compound) {
    c.tokens.next();
    if (compileExpr(c) != "string"sv) c.diag.fatal("key map harus berupa teks");
    expectClosingBracket(c);
    expectTargetEnd(c);
    const std::string element = elementType(type);
    if (compound) {
        c.image.emitHex("48 8B 44 24 08 50 48 8B 44 24 08 50");  // push copies of map and key
        if (element == "string"sv) {
            pushStringLiteral(c, "");
        } else {
            c.image.emitHex("6A 00");  // push 0
        }
        callDiscard(c, "mapDefault", 3);
    }
    std::string valueType = compileExprTextAs(c, value, element);
    if (!acceptType(c, element, valueType))
        c.diag.error(228, name + " holds " + element + " values, it cannot hold " + valueType);
    callDiscard(c, "mapSet", 3);
}

// List pushed; stores one element after the bounds check.
void storeListElement(Compiler& c, const std::string& name, const std::string& type, const std::string& value) {
    if (!isListType(type)) c.diag.error(30, describeType(type) + " cannot be indexed with [ ]");
    c.tokens.next();
    needIntIndex(c, compileExpr(c));
    expectClosingBracket(c);
    expectTargetEnd(c);
    const std::string element = elementType(type);
    std::string valueType = compileExprTextAs(c, value, element);
    if (!acceptType(c, element, valueType))
        c.diag.error(228, name + " holds " + element + " values, it cannot hold " + valueType);
    c.image.emitHex("5A 59 58");  // pop rdx: value; pop rcx: index; pop rax: list
    emitBoundsCheck(c);
    c.image.emitHex("48 8B 40 10 48 89 14 C8");  // mov rax, [rax+16]; mov [rax+rcx*8], rdx
}

}  // namespace

void storeIndexed(Compiler& c, const std::string& target, const std::string& value, bool compound) {
    c.tokens.install(tokenize(target, c.diag));
    const std::string name = c.tokens.peek();
    c.tokens.next();
    // A locked global still gets its store compiled: the error is raised
    // when the statement runs, so a try around it can catch it.
    if (isLockedGlobal(c, name)) emitRaise(c, 81, name + " is locked, its contents cannot be changed");
    std::string type = loadVariable(c, name);
    while (accessorEnd(c) != c.tokens.tokens.size()) type = compileAccessor(c, type);

    if (c.tokens.peek() == "."sv) return storeField(c, type, value);
    if (type == "json"sv) return storeJson(c, value, compound);
    if (isMapType(type)) return storeMapEntry(c, name, type, value, compound);
    storeListElement(c, name, type, value);
}

void compileIndexedAssignment(Compiler& c) {
    const Statement& s = c.tables.statements[c.currentStatement];  // records stay where they are as more are added
    storeIndexed(c, s.name, s.value, s.compound);
    ++c.currentStatement;
}

}  // namespace mivo
