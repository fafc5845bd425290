// Values to text, and json to and from the other types. Lists, maps and
// structs get a converter written in the language and compiled on demand.
#include "codegen/codegen.h"
#include "codegen/emit.h"
#include "frontend/declare.h"
#include "pipeline/compiler.h"

namespace mivo {

using namespace std::literals;  // "int"sv: type names compare without a call

namespace {


std::string structConverterSource(const Compiler& c, const std::string& name, const std::string& type) {
    const TypeDecl& decl = c.tables.types[c.tables.findType(type)];
    std::string e = "\"" + type + "{\"";
    for (size_t i = 0; i < decl.fieldNames.size(); ++i) {
        if (i > 0) e += " + \", \"";
        std::string field = "o." + decl.fieldNames[i];
        if (decl.fieldTypes[i] == "json"sv) field = "jTeks(" + field + ")";
        e += " + \"" + decl.fieldNames[i] + ": \" + " + field;
    }
    e += " + \"}\"";
    // A struct field never given a value holds the empty record.
    return "func " + name + "(o " + type + ") string\n    if asInt(o) == 0\n        return \"null\"\n    return " + e +
           "\n";
}

// An item as the converter joins it: "+" with a json item would be json
// arithmetic, so json items (and json fields) are written through their text first.
std::string itemAsText(const std::string& type, const std::string& item) {
    return elementType(type) == "json"sv ? "jTeks(" + item + ")" : item;
}

// The item texts are collected and joined once at the end, so the text of
// a long collection costs time and memory in proportion to its length.
std::string listConverterSource(const std::string& name, const std::string& type) {
    return "func " + name + "(xs " + type +
           ") string\n    be parts list string\n    for i in range(len(xs))\n"
           "        add(parts, \"\" + " + itemAsText(type, "xs[i]") + ")\n"
           "    return \"[\" + _sambung(parts, \", \") + \"]\"\n";
}

std::string mapConverterSource(const std::string& name, const std::string& type) {
    return "func " + name + "(m " + type +
           ") string\n    be ks = keys(m)\n    be parts list string\n    for i in range(len(ks))\n"
           "        add(parts, ks[i] + \": \" + " + itemAsText(type, "m[ks[i]]") + ")\n"
           "    return \"{\" + _sambung(parts, \", \") + \"}\"\n";
}

// Declares the converter of a collection or struct type once, under the
// pseudo file of synthesized source, keeping the current tokens intact.
std::string converterFor(Compiler& c, const std::string& type) {
    bool isStruct = !isListType(type) && !isMapType(type);
    std::string name = (isStruct ? "strukStr__" : "koleksiStr__") + typeInName(type);
    if (c.tables.findFunction(name) >= 0) return name;
    TokenCursor saved = c.tokens;
    std::string savedFile = c.diag.file;
    long long savedLine = c.diag.line;
    std::string source = isStruct           ? structConverterSource(c, name, type)
                         : isListType(type) ? listConverterSource(name, type)
                                            : mapConverterSource(name, type);
    declareSourceText(c, "sintesis", source);
    c.tokens = saved;
    c.diag.file = savedFile;
    c.diag.line = savedLine;
    return name;
}

// Declares synthesized source, keeping the current tokens and place intact.
void declareSynthesized(Compiler& c, const std::string& source) {
    TokenCursor saved = c.tokens;
    std::string savedFile = c.diag.file;
    long long savedLine = c.diag.line;
    declareSourceText(c, "sintesis", source);
    c.tokens = saved;
    c.diag.file = savedFile;
    c.diag.line = savedLine;
}

}  // namespace

namespace {

// A search of xs for v by ==, declared once per list type under prefix.
std::string searchFunctionFor(Compiler& c, const std::string& prefix, const std::string& listType,
                              const std::string& result, const std::string& found, const std::string& missing) {
    std::string name = prefix + typeInName(listType);
    if (c.tables.findFunction(name) >= 0) return name;
    declareSynthesized(c, "func " + name + "(xs " + listType + ", v " + elementType(listType) + ") " + result +
                              "\n    for i in range(len(xs))\n        if xs[i] == v\n"
                              "            return " + found + "\n    return " + missing + "\n");
    return name;
}

}  // namespace

std::string membershipFunctionFor(Compiler& c, const std::string& listType) {
    return searchFunctionFor(c, "koleksiAda__", listType, "bool", "true", "false");
}

std::string positionFunctionFor(Compiler& c, const std::string& listType) {
    return searchFunctionFor(c, "koleksiPosisi__", listType, "int", "i", "-1");
}

bool emitToText(Compiler& c, const std::string& type) {
    if (type == "string"sv) return false;
    if (type == "int"sv) return emitCall(c, "str", 1), true;
    if (type == "bool"sv) return emitCall(c, "boolStr", 1), false;  // its texts are literals
    if (type == "double"sv) return emitCall(c, "dblStr", 1), true;
    if (type == "json"sv) return emitCall(c, "jTeks", 1), true;
    if (isListType(type) || isMapType(type) || isStructType(c, type))
        return emitCall(c, converterFor(c, type), 1), false;
    c.diag.fatal("tidak bisa digabung sebagai teks: " + type);
}

// Joins the two top texts. An operand that only this join can reach (a text
// just converted from a number, or an earlier join of the same chain) is
// freed once its bytes are copied, so a long-running program does not keep
// every piece of every text it ever built.
void emitTextJoin(Compiler& c, bool freeLeft, bool freeRight) {
    if (!freeLeft && !freeRight) return emitCall(c, "strGabung", 2);
    pushImmediate(c, (freeLeft ? 1 : 0) | (freeRight ? 2 : 0));
    emitCall(c, "strGabungLepas", 3);
}

void TextChain::add(const std::string& type) {
    bool made = type == "string"sv ? topIsNewText(c) : emitToText(c, type);
    if (pieces++ == 0) {
        fresh = made;
        return;
    }
    emitTextJoin(c, fresh, made);
    fresh = true;
}

void emitSlotToText(Compiler& c, int slot, const std::string& type) {
    c.image.emitHex("48 8B 84 24");  // copy the slot to the top
    c.image.emitDword(8 * slot);
    c.image.emitHex("50");
    emitToText(c, type);
    c.image.emitHex("58 48 89 84 24");  // write the text back
    c.image.emitDword(8 * slot);
}

bool jsonConvertible(const std::string& value, const std::string& target) {
    bool scalar = [](const std::string& t) {
        return t == "int"sv || t == "string"sv || t == "double"sv || t == "bool"sv;
    }(target == "json"sv ? value : target);
    if (target == "json"sv) return scalar || isListType(value) || isMapType(value);
    return value == "json"sv && scalar;
}

void emitJsonConversion(Compiler& c, int slot, const std::string& value, const std::string& target) {
    std::string name = value == "json"sv ? "fromJ__" + target : "toJ__" + typeInName(value);
    c.image.emitHex("48 8B 84 24");
    c.image.emitDword(8 * slot);
    c.image.emitHex("50");
    emitCall(c, name, 1);
    c.image.emitHex("58 48 89 84 24");
    c.image.emitDword(8 * slot);
}

}  // namespace mivo
