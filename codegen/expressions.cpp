// Primaries and their accessors: literals, variables, parentheses, list and
// map literals, prefix forms, ask, indexing, fields and method calls.
#include "codegen/codegen.h"
#include "codegen/emit.h"
#include "pipeline/compiler.h"
#include "runtime/stubs.h"

namespace mivo {

using namespace std::literals;  // "int"sv: type names compare without a call

namespace {

// Turns the tokens of a primary expression into x86-64 machine code that leaves one 8-byte value
// on the run-time stack, while the value's type goes back to the caller as a string.
// compilePrimary picks the form from the next token; applyAccessors then lets [ ] and . replace
// the value on top by an item, a field or a call result. Nested parts go back through compileExpr
// or compileAdditive. Tokens, emitted code and stack move in step: an operand must be on the stack
// before the call that takes it is emitted.
bool isStringToken(const std::string& t) { return !t.empty() && t[0] == '"'; }

// An exponent is enough to make a literal a double: 1e5 has no point, yet it is not read as an
// int.
bool hasDecimalMark(const std::string& t) {
    for (char ch : t)
        if (ch == '.' || ch == 'e' || ch == 'E') return true;
    return false;
}

// Looks ahead from the cursor for a decimal literal at the list's own depth.
bool listHoldsDecimalLiteral(const Compiler& c) {
    // Counts brackets opened since the cursor: in [1, 2.5] the 2.5 is found at depth 0, in [1,
    // f(2.5)] it sits at depth 1 and is passed over. A closing bracket met at depth 0 is the
    // list's own end.
    int depth = 0;
    for (size_t i = c.tokens.pos; i < c.tokens.tokens.size(); ++i) {
        const std::string& t = c.tokens.tokens[i];
        if (t == "("sv || t == "["sv || t == "{"sv) ++depth;
        if (t == ")"sv || t == "]"sv || t == "}"sv) {
            if (depth == 0) return false;
            --depth;
        }
        if (depth == 0 && isDigit(t[0]) && t.find('.') != std::string::npos) return true;
    }
    return false;
}

void expect(Compiler& c, const std::string& token, int code, const std::string& message) {
    if (c.tokens.peek() != token) c.diag.error(code, message);
    c.tokens.next();
}

// The items of a list literal, of the element type given (empty: the first
// item's). guessed: "double" comes from a decimal literal among the items,
// which a comparison of doubles (a bool) also holds; an item that does not
// fit then clears guessed, and the caller compiles the items again.
std::string compileListItems(Compiler& c, std::string element, bool& guessed) {
    // The list stays on the stack throughout. Each round pushes a copy of it and then the item,
    // and listTambah uses up both, so the original is on top again for the next round. A comma
    // before the closing bracket is accepted, because the loop tests for ] again after it.
    while (c.tokens.peek() != "]"sv) {
        c.image.emitHex("48 8B 04 24 50");  // mov rax, [rsp]; push rax: a second copy of the list
        std::string item = compileExpr(c);
        if (element.empty()) {
            element = item;
        } else if (!acceptType(c, element, item)) {
            // Returns with the copy and the item still pushed by the code emitted so far; that is
            // harmless only because the caller rewinds the image before compiling the items again.
            if (guessed) return guessed = false, "";
            c.diag.error(233, "list items must all be one type, but found " + element + " and " + item);
        }
        callDiscard(c, "listTambah", 2);
        if (c.tokens.peek() == ","sv) {
            c.tokens.next();
        } else if (c.tokens.peek() != "]"sv) {
            c.diag.error(35, "missing ]");
        }
    }
    return element;
}

std::string compileListLiteral(Compiler& c) {
    c.tokens.next();
    emitCall(c, "listBaru", 0);
    // Marked after the call to listBaru, so a rewind drops the code of the items but keeps the new
    // list they are added to.
    const Image::Mark start = c.image.mark();
    const size_t firstItem = c.tokens.pos;
    bool guessed = listHoldsDecimalLiteral(c);
    std::string element = compileListItems(c, guessed ? "double" : "", guessed);
    // An empty element means either a wrong guess or a list without items. After a wrong guess the
    // second pass takes the type from the first item, and with guessed now false a mismatch is
    // reported as error 233. For [] the second pass stops at once and the fatal below follows.
    if (element.empty()) {
        c.image.rewind(start);
        c.tokens.pos = firstItem;
        element = compileListItems(c, "", guessed);
    }
    c.tokens.next();
    if (element.empty()) c.diag.fatal("[] kosong tidak diketahui jenis isinya; tulis: be x list int");
    return "list " + element;
}

// Works like the list literal, but without a guess or a second pass: the first value fixes the
// type for the rest. Each entry pushes a copy of the map, the key and the value, the three
// arguments mapSet takes, which leaves the map itself on top.
std::string compileMapLiteral(Compiler& c) {
    c.tokens.next();
    emitCall(c, "mapBaru", 0);
    std::string element;
    while (c.tokens.peek() != "}"sv) {
        c.image.emitHex("48 8B 04 24 50");
        if (compileExpr(c) != "string"sv) c.diag.fatal("key map harus berupa teks");
        if (c.tokens.peek() != ":"sv) c.diag.fatal("tanda : diharapkan setelah key map");
        c.tokens.next();
        std::string value = compileExpr(c);
        if (element.empty()) {
            element = value;
        } else if (!acceptType(c, element, value)) {
            c.diag.error(233, "map values must all be one type, but found " + element + " and " + value);
        }
        callDiscard(c, "mapSet", 3);
        if (c.tokens.peek() == ","sv) {
            c.tokens.next();
        } else if (c.tokens.peek() != "}"sv) {
            c.diag.error(33, "missing }");
        }
    }
    c.tokens.next();
    if (element.empty()) c.diag.fatal("{} kosong tidak diketahui jenis isinya; tulis: be x map int");
    return "map " + element;
}

// The operand is a primary with its accessors, so -a.b negates the field, and - -x works by
// recursion.
std::string compileNegation(Compiler& c) {
    c.tokens.next();
    std::string type = compilePrimary(c);
    if (type == "double"sv) {
        // pop rax; mov ecx, 1; shl rcx, 63; xor rax, rcx; push rax. Flipping the bit also turns
        // 0.0 into -0.0, which subtracting from zero would not do.
        c.image.emitHex("58 B9 01 00 00 00 48 C1 E1 3F 48 31 C8 50");  // flip the sign bit
        return "double";
    }
    if (type != "int"sv) c.diag.error(41, "- needs a number");
    c.image.emitHex("58 48 F7 D8 50");  // pop rax; neg rax; push rax
    return "int";
}

// Entered with the cursor just past ask. A dot here is followed by int, as compileNamed has
// checked, so both tokens can be skipped unread.
std::string compileAsk(Compiler& c) {
    bool asksInt = false;
    if (c.tokens.peek() == "."sv) {
        c.tokens.next();
        c.tokens.next();
        asksInt = true;
    }
    TextChain prompt{c};
    // Pieces written side by side form one prompt, as in ask "Age of " name. Each is added right
    // after it is compiled, because the chain converts and joins the value on top of the stack.
    prompt.add(compileAdditive(c));
    while (startsOperand(c.tokens.peek())) prompt.add(compileAdditive(c));
    if (asksInt) {
        emitCall(c, "askInt", 1);
        return "int";
    }
    emitCall(c, "askLine", 1);
    return "string";
}

bool isLocal(const Compiler& c, const std::string& name) {
    for (const Local& l : c.fn.locals)
        if (l.name == name) return true;
    return false;
}

// The type returned by one accessor decides how the next is compiled: for people[0].name it goes
// from list Person to Person to the type of the field name.
std::string applyAccessors(Compiler& c, std::string type) {
    while (c.tokens.peekIs(Tok::LBracket) || c.tokens.peekIs(Tok::Dot)) type = compileAccessor(c, type);
    return type;
}

// Order matters here: true, false and the ask and wait forms are tried before calls and variables,
// so those spellings win over a declared name.
std::string compileNamed(Compiler& c) {
    std::string name = c.tokens.peek();
    c.tokens.next();
    if (name == "true"sv || name == "false"sv) {
        c.image.emitHex(name == "true"sv ? HexLiteral("6A 01") : HexLiteral("6A 00"));
        return "bool";
    }
    if (name == "ask"sv) {
        const std::string& t = c.tokens.peek();
        if (startsOperand(t) || (t == "."sv && c.tokens.ahead(1) == "int"sv)) return compileAsk(c);
        // A bare ask reads a line with an empty prompt, unless a local has that name; then it
        // falls through and is loaded as a variable.
        if (!isLocal(c, "ask")) {
            pushStringLiteral(c, "");
            emitCall(c, "askLine", 1);
            return "string";
        }
    }
    // Drops the dot and the type word so that the cursor stands on the parenthesis, where
    // compileCall is also entered for a plain call.
    if (name == "wait"sv && c.tokens.peek() == "."sv &&
        (c.tokens.ahead(1) == "float"sv || c.tokens.ahead(1) == "double"sv) && c.tokens.ahead(2) == "("sv) {
        c.tokens.next();
        c.tokens.next();
        return compileCall(c, name);
    }
    if (c.tokens.peekIs(Tok::LParen)) return applyAccessors(c, compileCall(c, name));
    return applyAccessors(c, loadVariable(c, name));
}

}  // namespace

// Tells whether a token can begin another piece of text in a row of them. The four operator words
// are ruled out first, since they start with a letter and would otherwise pass for names.
bool startsOperand(const std::string& t) {
    if (t.empty() || t == "and"sv || t == "or"sv || t == "in"sv || t == "not"sv) return false;
    return t[0] == '"' || t[0] == '(' || isLetter(t[0]) || isDigit(t[0]);
}

std::string describeType(const std::string& type) {
    if (type == "int"sv || type == "double"sv) return "a number";
    if (type == "string"sv) return "text";
    if (isListType(type)) return "a list";
    if (isMapType(type)) return "a map";
    return "a " + type;
}

// Tokens left after the first expression are further pieces: "x = " x compiles two expressions and
// joins them, and the result is then a string whatever the types of the pieces.
std::string compileExprText(Compiler& c, const std::string& text) {
    c.tokens.installTokensOf(text, c.tokenMemo, c.diag);
    std::string type = compileExpr(c);
    if (c.tokens.atEnd()) return type;
    TextChain pieces{c};
    pieces.add(type);
    while (!c.tokens.atEnd()) pieces.add(compileExpr(c));
    return "string";
}

// Texts and collections, whose empty slot (0) is no value of theirs.
bool isPointerVariableType(const std::string& type) {
    return type == "string"sv || type == "json"sv || isListType(type) || isMapType(type);
}

// A lone [] or {} has no item to take a type from, so the wanted type supplies it and the new
// collection is made directly, without moving the token cursor. Other text, or a pair that does
// not suit the target, is compiled as usual.
std::string compileExprTextAs(Compiler& c, const std::string& text, const std::string& target) {
    const std::vector<std::string>& tokens = c.tokenMemo.tokensOf(text, c.diag);
    bool emptyPair = tokens.size() == 2 && ((tokens[0] == "["sv && tokens[1] == "]"sv && isListType(target)) ||
                                            (tokens[0] == "{"sv && tokens[1] == "}"sv && isMapType(target)));
    if (!emptyPair) return compileExprText(c, text);
    bool list = tokens[0] == "["sv;
    c.tokenMemo.held = false;  // used up here, as a compile would
    emitCall(c, list ? "listBaru" : "mapBaru", 0);
    return target;
}

namespace {

// Inside a method (its record is the parameter own): whether the record's
// type has a field of that name.
bool receiverHasField(const Compiler& c, const std::string& name) {
    for (const Local& l : c.fn.locals) {
        if (l.name != "own"sv) continue;
        int type = c.tables.findType(l.type);
        if (type < 0) return false;
        for (const std::string& field : c.tables.types[type].fieldNames)
            if (field == name) return true;
    }
    return false;
}

}  // namespace

// Locals hide globals of the same name, and globals are looked up only for user code, so a library
// function cannot pick up a user's variable by accident. The empty check tests rax, so it stands
// between the load and the push.
std::string loadVariable(Compiler& c, const std::string& name) {
    for (const Local& l : c.fn.locals) {
        if (l.name != name) continue;
        c.image.emitHex("48 8B 85");  // mov rax, [rbp+disp32]
        c.image.emitDword(l.offset);
        // Zeroed on entry: still empty when its be was skipped.
        if (c.fn.userCode && l.offset < 0 && isPointerVariableType(l.type))
            emitRecordCheck(c, 260, "variable " + name + " has no value yet: its be line has not run");
        c.image.emitHex("50");
        return l.type;
    }
    if (c.fn.userCode) {
        int slot = c.tables.findGlobal(name);
        if (slot >= 0) {
            const std::string& type = c.tables.globals[slot].type;
            c.image.emitGlobalRef("48 8B 05", slot);
            // A function called before the global's first be, or a be that
            // was skipped, leaves the slot empty; texts and collections
            // must not be used through that null pointer.
            if (isPointerVariableType(type))
                emitRecordCheck(c, 260, "variable " + name + " has no value yet: its be line has not run");
            c.image.emitHex("50");
            return type;
        }
    }
    // Only the wording of the error depends on this: inside a method, a bare field name gets the
    // hint to write own. in front.
    if (receiverHasField(c, name))
        c.diag.error(366, "variable " + name + " has not been created: a method reads its record's field as own." +
                              name);
    c.diag.error(3, "variable " + name + " has not been created (if you meant text, use quotes: \"" +
                        name + "\")");
}

int64_t integerLiteralValue(Compiler& c, const std::string& digits) {
    uint64_t v = 0;
    for (char ch : digits) {
        if (!isDigit(ch)) break;
        int d = ch - '0';
        // Tested before multiplying, so v cannot pass 9223372036854775807. For
        // 9223372036854775808, v is 922337203685477580 when the last digit 8 arrives; 8 is above
        // 7, so error 362 is raised.
        if (v > 922337203685477580ULL || (v == 922337203685477580ULL && d > 7))
            c.diag.error(362, "int(): \"" + digits + "\" is too large for a whole number");
        v = v * 10 + d;
    }
    return static_cast<int64_t>(v);
}

// Bounds the compiler's own recursion: 1000 primaries may be open inside one another, and the next
// one is fatal.
constexpr int kMaxExpressionDepth = 1000;

// The limit is tested before the count goes up, because a constructor left by an exception gets no
// destructor call to take the count down again.
NestingGuard::NestingGuard(Compiler& c) : c_(c) {
    if (c_.expressionDepth == kMaxExpressionDepth) c_.diag.fatal("ekspresi terlalu dalam bertingkat");
    ++c_.expressionDepth;
}

NestingGuard::~NestingGuard() { --c_.expressionDepth; }

// Dispatches on the token code first and on the token's first character last. Prefix forms call
// back into compilePrimary, so they bind tighter than a binary operator. Number literals return
// without looking for accessors.
std::string compilePrimary(Compiler& c) {
    NestingGuard nesting(c);
    // Read before the cursor moves; nothing below replaces the token list
    // while it is still used.
    const std::string& t = c.tokens.peek();
    const Tok code = c.tokens.peekCode();
    if (t.empty()) c.diag.fatal("ekspresi belum lengkap");
    if (code == Tok::Name) return compileNamed(c);
    if (code == Tok::LParen) {
        c.tokens.next();
        std::string type = compileExpr(c);
        expect(c, ")", 34, "missing )");
        return applyAccessors(c, type);
    }
    if (code == Tok::Minus) return compileNegation(c);
    if (code == Tok::Tilde) {
        c.tokens.next();
        std::string type = compilePrimary(c);
        if (type != "int"sv)
            c.diag.error(352, "operator ~ needs integers, but got " + type + " and " + type);
        c.image.emitHex("58 48 F7 D0 50");  // pop rax; not rax; push rax
        return "int";
    }
    if (code == Tok::LBracket) return applyAccessors(c, compileListLiteral(c));
    if (code == Tok::LBrace) return applyAccessors(c, compileMapLiteral(c));
    if (code == Tok::Not) {
        c.tokens.next();
        // emitTruth is given the operand's type to prepare the value on top; the code after it
        // pushes 1 for zero and 0 for anything else.
        emitTruth(c, compilePrimary(c));
        c.image.emitHex("58 48 85 C0 0F 94 C0 0F B6 C0 50");  // test; sete al; movzx
        return "bool";
    }
    if (isStringToken(t)) {
        c.tokens.next();
        // The leading quote only marks the token as text, so it is cut off and the rest is pushed.
        pushStringLiteral(c, t.substr(1));
        return applyAccessors(c, "string");
    }
    if (isDigit(t[0])) {
        c.tokens.next();
        if (hasDecimalMark(t)) {
            emitDoubleLiteral(c, t);
            return "double";
        }
        int64_t value = integerLiteralValue(c, t);
        c.image.emitHex("48 B8");  // mov rax, imm64
        // The low half goes first, as x86 is little-endian: 4294967298 is emitted as 2 and then 1.
        // pushImmediate would not do, since its instruction holds only 32 bits.
        c.image.emitDword(value & 0xFFFFFFFF);
        c.image.emitDword((value >> 32) & 0xFFFFFFFF);
        c.image.emitHex("50");
        return "int";
    }
    if (isLetter(t[0])) return compileNamed(c);
    c.diag.error(39, "not understood: " + t);
}

// Expects the value in rax. A nonzero value jumps over the raise and is still in rax for the code
// that follows.
void emitRecordCheck(Compiler& c, int code, const std::string& message) {
    c.image.emitHex("48 85 C0");  // test rax, rax
    emitRaiseUnless(c, {"0F 85"}, code, message);  // jnz
}

// Expects the index in rcx and the list in rax, with the item count at the start of the list. The
// jump compares unsigned, so one test covers both ends: with 3 items, 0 to 2 pass, 3 fails, and -1
// fails as a huge number.
void emitBoundsCheck(Compiler& c) {
    c.image.emitHex("48 3B 08");  // cmp rcx, [rax]
    // A short jump reaches at most 127 bytes ahead; the raise takes 16, 3 for the pushes and 13
    // for the call with its cleanup.
    int64_t field = c.image.emitShortJumpPlaceholder("72");  // jb over the raise
    c.image.emitHex("51 FF 30");  // push rcx; push qword [rax]: index and count
    emitCall(c, "idxGalat", 2);
    c.image.patchShortToHere(field);
}

namespace {

// Entered with the indexed value on the stack and the cursor on [. The index is pushed above it,
// so the library calls get value and index as two arguments, while a list item is loaded inline.
std::string compileIndex(Compiler& c, const std::string& type) {
    if (type == "json"sv) {
        c.tokens.next();
        std::string key = compileExpr(c);
        expect(c, "]", 35, "missing ]");
        if (key == "string"sv) {
            emitCall(c, "jAmbilK", 2);
        } else if (key == "int"sv) {
            emitCall(c, "jAmbilI", 2);
        } else {
            c.diag.fatal("indeks json harus teks atau int");
        }
        return "json";
    }
    if (isMapType(type)) {
        c.tokens.next();
        std::string key = compileExpr(c);
        if (key == "int"sv || key == "double"sv) {
            // Map keys are texts, so a number is converted while it is still on top: m[5] looks up
            // "5".
            emitToText(c, key);
        } else if (key != "string"sv) {
            c.diag.fatal("key map harus berupa teks");
        }
        expect(c, "]", 35, "missing ]");
        emitCall(c, "mapGet", 2);
        return elementType(type);
    }
    if (type == "string"sv) {
        c.tokens.next();
        needIntIndex(c, compileExpr(c));
        expect(c, "]", 35, "missing ]");
        emitCall(c, "idxTeks", 2);
        return "string";
    }
    if (!isListType(type)) c.diag.error(30, describeType(type) + " cannot be indexed with [ ]");
    c.tokens.next();
    needIntIndex(c, compileExpr(c));
    expect(c, "]", 35, "missing ]");
    c.image.emitHex("59 58");  // pop rcx: index; pop rax: list
    emitBoundsCheck(c);
    // The item pointer is at offset 16 of the list and items are 8 bytes wide, so index 2 loads
    // from offset 16 of the items.
    c.image.emitHex("48 8B 40 10 48 8B 04 C8 50");  // items pointer; load item; push
    return elementType(type);
}

int fieldIndex(const Compiler& c, int typeIndex, const std::string& field) {
    const TypeDecl& decl = c.tables.types[typeIndex];
    for (size_t i = 0; i < decl.fieldNames.size(); ++i)
        if (decl.fieldNames[i] == field) return static_cast<int>(i);
    return -1;
}

// A method is a function named type, two underscores, member. It is chosen only when a parenthesis
// follows; without one the member is read as a field.
std::string compileMember(Compiler& c, const std::string& type) {
    c.tokens.next();
    std::string member = c.tokens.peek();
    c.tokens.next();
    int typeIndex = c.tables.findType(type);
    std::string method = type + "__" + member;
    bool methodExists = c.tables.findFunction(method) >= 0;
    if (c.tokens.peek() == "("sv && !methodExists && typeIndex >= 0 && fieldIndex(c, typeIndex, member) < 0)
        c.diag.error(257, "type " + type + " has no method " + member);
    if (c.tokens.peek() == "("sv && methodExists) {
        c.tokens.next();
        // The record already on the stack is the first argument, so its type opens the list and
        // the first written argument has position 1.
        std::vector<std::string> types{type};
        while (c.tokens.peek() != ")"sv) {
            std::string empty;
            types.push_back(compileEmptyArgument(c, method, types.size(), empty) ? empty : compileExpr(c));
            if (c.tokens.peek() == ","sv) c.tokens.next();
        }
        c.tokens.next();
        return compileUserCall(c, method, types);
    }
    if (typeIndex < 0) c.diag.error(27, describeType(type) + " has no field " + member);
    int field = fieldIndex(c, typeIndex, member);
    if (field < 0) c.diag.error(27, type + " has no field " + member);
    // The record is tested for empty before it is read through. Fields lie 8 bytes apart in
    // declaration order, so the third, index 2, is loaded from offset 16.
    c.image.emitHex("58");  // pop rax: the record
    emitRecordCheck(c, 258, "empty " + type + " value: field " + member + " cannot be read");
    c.image.emitHex("48 8B 80");  // mov rax, [rax+disp32]
    c.image.emitDword(8 * field);
    c.image.emitHex("50");
    return c.tables.types[typeIndex].fieldTypes[field];
}

}  // namespace

// Callers come here with the cursor on [ or a dot; whatever is not [ is taken as the dot and
// skipped unchecked.
std::string compileAccessor(Compiler& c, const std::string& type) {
    if (c.tokens.peek() == "["sv) return compileIndex(c, type);
    return compileMember(c, type);
}

}  // namespace mivo
