// The precedence ladder from and/or down to the multiplicative operators,
// and the type rules every operator and store shares.
#include "codegen/codegen.h"
#include "codegen/emit.h"
#include "pipeline/compiler.h"
#include "runtime/stubs.h"

namespace mivo {

using namespace std::literals;  // "int"sv: type names compare without a call

bool isListType(const std::string& t) { return t.size() > 5 && t.compare(0, 5, "list ") == 0; }
bool isMapType(const std::string& t) { return t.size() > 4 && t.compare(0, 4, "map ") == 0; }
bool isStructType(const Compiler& c, const std::string& t) { return c.tables.findType(t) >= 0; }

std::string typeInName(std::string type) {
    for (char& ch : type)
        if (ch == ' ') ch = '_';
    return type;
}

std::string elementType(const std::string& t) {
    if (isListType(t)) return t.substr(5);
    if (isMapType(t)) return t.substr(4);
    return "";
}

namespace {

std::string compileBitwise(Compiler& c, int level);

bool isNumber(const std::string& t) { return t == "int"sv || t == "double"sv; }

constexpr HexLiteral kSwapTop = "58 59 50 51";          // exchange the two top slots
constexpr HexLiteral kNegateBool = "58 48 83 F0 01 50";  // xor rax, 1

// What a two-operand level remembers before its right operand.
struct FoldPoint {
    int64_t start;
    bool leftPushRemovable;
};

FoldPoint foldPoint(const Compiler& c) {
    const Image& im = c.image;
    return {im.position, im.pushMark == im.position && im.barrier < im.position};
}

// rax = left, rcx = right, by folding the right operand or popping both.
bool foldOrPop(Compiler& c, const FoldPoint& fp) {
    if (c.image.foldRightOperand(fp.start, fp.leftPushRemovable)) return true;
    c.image.emitHex("59 58");
    return false;
}

void emitJsonOperation(Compiler& c, const std::string& fn, int code, const std::string& left,
                       const std::string& right) {
    if (right != "json"sv) emitJsonConversion(c, 0, right, "json");
    if (left != "json"sv) emitJsonConversion(c, 1, left, "json");
    pushImmediate(c, code);
    emitCall(c, fn, 3);
}

// The slot below the top as text, by swapping it up and back; true when
// that made a new text.
bool emitLeftToText(Compiler& c, const std::string& left) {
    c.image.emitHex(kSwapTop);
    bool made = emitToText(c, left);
    c.image.emitHex(kSwapTop);
    return made;
}

// Both slots as text, the left one converted below the right one.
void bothToText(Compiler& c, const std::string& left, const std::string& right) {
    emitToText(c, right);
    emitLeftToText(c, left);
}

void emitSetcc(Compiler& c, const char* cc) {
    c.image.emitHex("0F");  // setcc al; movzx eax, al; push
    c.image.emitHexText(cc);
    c.image.emitHex("C0 0F B6 C0 50");
}

// A comparison with a NaN operand is unordered (ZF, PF and CF all set):
// only != is true then. So < and <= compare the swapped operands with the
// "above" conditions, which unordered fails, and == and != look at PF too.
void emitDoubleComparison(Compiler& c, const std::string& op, const char* cc) {
    Image& im = c.image;
    if (op == "<"sv || op == "<="sv) {
        im.emitHex("66 0F 2E C8");  // ucomisd xmm1, xmm0
        emitSetcc(c, op == "<"sv ? "97" : "93");  // seta / setae
        return;
    }
    im.emitHex("66 0F 2E C1");  // ucomisd xmm0, xmm1
    if (op == "=="sv) {
        im.emitHex("0F 94 C0 0F 9B C1 20 C8 0F B6 C0 50");  // sete al; setnp cl; and al, cl; movzx; push
    } else if (op == "!="sv) {
        im.emitHex("0F 95 C0 0F 9A C1 08 C8 0F B6 C0 50");  // setne al; setp cl; or al, cl; movzx; push
    } else {
        emitSetcc(c, cc);
    }
}

// Errors in the words of in: an item of another type than a list's items
// or a map's text keys cannot be compared with them, and a record holds no
// items. (A json item, an int beside doubles and a number beside texts
// convert as contains' argument.)
void needSearchable(Compiler& c, const std::string& container, const std::string& item) {
    if (isStructType(c, container)) c.diag.error(350, "contains() cannot be used on " + container);
    std::string among = isMapType(container) ? "string" : isListType(container) ? elementType(container) : "";
    if (among.empty() || holdsCollections(c, container) || item == "json"sv || item == among) return;
    if ((among == "double"sv && item == "int"sv) || (among == "string"sv && isNumber(item))) return;  // converted
    c.diag.error(275, "cannot compare " + item + " with " + among +
                          "; convert first with int(...), float(...), or str(...)");
}

std::string compileMembership(Compiler& c, const std::string& left) {
    bool negated = c.tokens.peekIs(Tok::Not);
    if (negated) c.tokens.next();
    c.tokens.next();
    std::string container = compileBitwise(c, 0);
    std::string item = left;
    if (container == "int"sv || container == "double"sv || container == "bool"sv) {
        emitToText(c, container);
        container = "string";
        if (item != "string"sv) {
            emitLeftToText(c, item);
            item = "string";
        }
    }
    needSearchable(c, container, item);
    c.image.emitHex(kSwapTop);
    if (holdsCollections(c, container)) {
        compileCollectionMembership(c, container, item);
    } else {
        compileUserCall(c, "contains", {container, item});
    }
    if (negated) c.image.emitHex(kNegateBool);
    return "bool";
}

struct Comparison {
    Tok token;
    const char* op;
    int jsonCode;
    const char* signedCc;
    const char* doubleCc;
};

const Comparison kComparisons[] = {
    {Tok::Equal, "==", 1, "94", "94"},        {Tok::NotEqual, "!=", 2, "95", "95"},
    {Tok::Less, "<", 3, "9C", "92"},          {Tok::Greater, ">", 4, "9F", "97"},
    {Tok::LessEqual, "<=", 5, "9E", "96"},    {Tok::GreaterEqual, ">=", 6, "9D", "93"},
};

const Comparison* findComparison(Tok t) {
    for (const Comparison& cmp : kComparisons)
        if (t == cmp.token) return &cmp;
    return nullptr;
}

void compileStringComparison(Compiler& c, const std::string& op) {
    if (op == "=="sv || op == "!="sv) {
        emitCall(c, "strSama", 2);
        if (op == "!="sv) c.image.emitHex(kNegateBool);
        return;
    }
    if (op == ">"sv || op == "<="sv) c.image.emitHex(kSwapTop);
    emitCall(c, "strKurang", 2);
    if (op == "<="sv || op == ">="sv) c.image.emitHex(kNegateBool);
}

std::string compileComparison(Compiler& c, const std::string& left, const Comparison& cmp) {
    c.tokens.next();
    FoldPoint fp = foldPoint(c);
    std::string right = compileBitwise(c, 0);
    std::string op = cmp.op;
    if (left == "json"sv || right == "json"sv) {
        emitJsonOperation(c, "jBanding", cmp.jsonCode, left, right);
        return "bool";
    }
    if ((op == "=="sv || op == "!="sv) && left == right && (isListType(left) || isMapType(left))) {
        bothToText(c, left, right);
        emitCall(c, "strSama", 2);
        if (op == "!="sv) c.image.emitHex(kNegateBool);
        return "bool";
    }
    if (left != right && !(isNumber(left) && isNumber(right)))
        c.diag.error(275, "cannot compare " + left + " with " + right +
                              "; convert first with int(...), float(...), or str(...)");
    if (left == "string"sv) {
        compileStringComparison(c, op);
        return "bool";
    }
    if (left == "double"sv || right == "double"sv) {
        c.image.emitHex("59 58");
        emitLoadOperandsXmm(c, op, left, right);
        emitDoubleComparison(c, op, cmp.doubleCc);
        return "bool";
    }
    if (!(left == "bool"sv && (op == "=="sv || op == "!="sv))) {
        needInt(c, left);
        needInt(c, right);
    }
    foldOrPop(c, fp);
    c.image.emitHex("48 39 C8");  // cmp rax, rcx
    emitSetcc(c, cmp.signedCc);
    return "bool";
}

std::string compileComparisonLevel(Compiler& c);

std::string compileNotLevel(Compiler& c) {
    if (!c.tokens.peekIs(Tok::Not)) return compileComparisonLevel(c);
    NestingGuard nesting(c);
    c.tokens.next();
    emitTruth(c, compileNotLevel(c));
    c.image.emitHex("58 48 85 C0 0F 94 C0 0F B6 C0 50");  // test; sete; movzx
    return "bool";
}

std::string compileMultiplicative(Compiler& c);
std::string compileShift(Compiler& c);

// One left-to-right level of int-only bitwise operators.
std::string compileBitwise(Compiler& c, int level) {
    static const char* ops[] = {"|", "^", "&"};
    static const Tok codes[] = {Tok::Pipe, Tok::Caret, Tok::Amp};
    static constexpr HexLiteral templates[] = {"59 58 48 09 C8 50", "59 58 48 31 C8 50", "59 58 48 21 C8 50"};
    auto next = [&]() { return level < 2 ? compileBitwise(c, level + 1) : compileShift(c); };
    std::string left = next();
    while (c.tokens.peekIs(codes[level])) {
        c.tokens.next();
        std::string right = next();
        if (left != "int"sv || right != "int"sv)
            c.diag.error(352, std::string("operator ") + ops[level] + " needs integers, but got " + left +
                                  " and " + right);
        c.image.emitHex(templates[level]);
    }
    return left;
}

std::string compileComparisonLevel(Compiler& c) {
    std::string left = compileBitwise(c, 0);
    Tok t = c.tokens.peekCode();
    if (t == Tok::In || (t == Tok::Not && c.tokens.aheadCode(1) == Tok::In)) return compileMembership(c, left);
    if (const Comparison* cmp = findComparison(t)) return compileComparison(c, left, *cmp);
    return left;
}

std::string compileShift(Compiler& c) {
    std::string left = compileAdditive(c);
    while (c.tokens.peekIs(Tok::ShiftLeft) || c.tokens.peekIs(Tok::ShiftRight)) {
        std::string op = c.tokens.peek();
        c.tokens.next();
        std::string right = compileAdditive(c);
        if (left != "int"sv || right != "int"sv)
            c.diag.error(352, "operator " + op + " needs integers, but got " + left + " and " + right);
        c.image.emitHex("59 58");
        c.image.emitHex(op == "<<"sv ? HexLiteral("48 D3 E0 50") : HexLiteral("48 D3 F8 50"));  // shl / sar rax, cl
    }
    return left;
}

// leftFresh tells whether the left operand is a text only this expression
// holds; it is updated for the step's own result.
std::string additiveStep(Compiler& c, const std::string& op, const std::string& left,
                         const std::string& right, const FoldPoint& fp, bool& leftFresh) {
    if (left == "json"sv || right == "json"sv) {
        emitJsonOperation(c, "jAritm", op == "+"sv ? 1 : 2, left, right);
        return "json";
    }
    if (op == "+"sv && (left == "string"sv || right == "string"sv)) {
        bool rightFresh = right == "string"sv ? topIsNewText(c) : emitToText(c, right);
        if (left != "string"sv) leftFresh = emitLeftToText(c, left);
        emitTextJoin(c, leftFresh, rightFresh);
        leftFresh = true;
        return "string";
    }
    leftFresh = false;
    if (left == "double"sv || right == "double"sv) {
        c.image.emitHex("59 58");
        emitLoadOperandsXmm(c, op, left, right);
        c.image.emitHex(op == "+"sv ? HexLiteral("F2 0F 58 C1") : HexLiteral("F2 0F 5C C1"));  // addsd / subsd
        c.image.emitHex("66 48 0F 7E C0 50");
        return "double";
    }
    needNumber(c, op, left);
    needNumber(c, op, right);
    foldOrPop(c, fp);
    c.image.emitHex(op == "+"sv ? HexLiteral("48 01 C8 50") : HexLiteral("48 29 C8 50"));
    return "int";
}

void emitIntModulo(Compiler& c, bool folded) {
    Image& im = c.image;
    if (folded && im.foldedConstant >= 2 && im.foldedConstant < (int64_t(1) << 31)) {
        emitModConst(c, im.takeFoldedConstant());
        return;
    }
    im.emitHex("48 85 C9");  // test rcx, rcx
    emitRaiseUnless(c, {"75"}, 24, "cannot divide by zero");  // jnz
    // The smallest int by -1 faults in idiv; its remainder is 0.
    im.emitHex("48 83 F9 FF 75 05 31 D2 52 EB 06");  // cmp rcx, -1; jne; xor edx, edx; push rdx; jmp
    im.emitHex("48 99 48 F7 F9 52");  // cqo; idiv rcx; push rdx
}

std::string multiplicativeStep(Compiler& c, const std::string& op, const std::string& left,
                               const std::string& right, const FoldPoint& fp) {
    if (left == "json"sv || right == "json"sv) {
        emitJsonOperation(c, "jAritm", op == "*"sv ? 3 : op == "/"sv ? 4 : 5, left, right);
        return "json";
    }
    if (op == "/"sv || left == "double"sv || right == "double"sv) {
        if (op == "%"sv) {
            if (!isNumber(left) || !isNumber(right)) c.diag.fatal("% hanya untuk angka");
            if (left == "int"sv) emitSlotAsDouble(c, 1);
            if (right == "int"sv) emitSlotAsDouble(c, 0);
            emitCall(c, "fmodD", 2);
            return "double";
        }
        c.image.emitHex("59 58");
        emitLoadOperandsXmm(c, op, left, right);
        if (op == "*"sv) {
            c.image.emitHex("F2 0F 59 C1");  // mulsd
        } else {
            emitDoubleZeroCheck(c);
            c.image.emitHex("F2 0F 5E C1");  // divsd
        }
        c.image.emitHex("66 48 0F 7E C0 50");
        return "double";
    }
    needNumber(c, op, left);
    needNumber(c, op, right);
    bool folded = foldOrPop(c, fp);
    if (op == "*"sv) {
        c.image.emitHex("48 0F AF C1 50");  // imul rax, rcx
    } else {
        emitIntModulo(c, folded);
    }
    return "int";
}

std::string compileMultiplicative(Compiler& c) {
    std::string left = compilePrimary(c);
    while (c.tokens.peekIs(Tok::Star) || c.tokens.peekIs(Tok::Slash) || c.tokens.peekIs(Tok::Percent)) {
        std::string op = c.tokens.peek();
        c.tokens.next();
        FoldPoint fp = foldPoint(c);
        std::string right = compilePrimary(c);
        left = multiplicativeStep(c, op, left, right, fp);
    }
    return left;
}

}  // namespace

// Lists whose items the library's contains cannot search: lists, maps,
// json values and records.
bool holdsCollections(const Compiler& c, const std::string& container) {
    if (!isListType(container)) return false;
    std::string item = elementType(container);
    return isListType(item) || isMapType(item) || item == "json"sv || isStructType(c, item);
}

// With the list and the item pushed: whether an item of the list == it.
void compileCollectionMembership(Compiler& c, const std::string& container, const std::string& item) {
    const std::string element = elementType(container);
    if (element == "json"sv && item != "json"sv && jsonConvertible(item, "json")) {
        emitJsonConversion(c, 0, item, "json");
    } else if (item != element || isStructType(c, element)) {
        c.diag.error(275, "cannot compare " + item + " with " + element +
                              "; convert first with int(...), float(...), or str(...)");
    }
    emitCall(c, membershipFunctionFor(c, container), 2);
}

std::string compileAdditive(Compiler& c) {
    std::string left = compileMultiplicative(c);
    bool leftFresh = left == "string"sv && topIsNewText(c);
    while (c.tokens.peekIs(Tok::Plus) || c.tokens.peekIs(Tok::Minus)) {
        std::string op = c.tokens.peek();
        c.tokens.next();
        FoldPoint fp = foldPoint(c);
        std::string right = compileMultiplicative(c);
        left = additiveStep(c, op, left, right, fp, leftFresh);
    }
    return left;
}

std::string compileExpr(Compiler& c) {
    std::string left = compileNotLevel(c);
    while (c.tokens.peekIs(Tok::And) || c.tokens.peekIs(Tok::Or)) {
        bool isAnd = c.tokens.peekIs(Tok::And);
        c.tokens.next();
        emitTruth(c, left);
        c.image.emitHex("58 48 85 C0");
        int64_t field = c.image.emitJumpPlaceholder(isAnd ? HexLiteral("0F 84") : HexLiteral("0F 85"));  // je / jne past the right operand
        emitTruth(c, compileNotLevel(c));
        c.image.emitHex("58");
        c.image.patchToHere(field);
        c.image.emitHex("50");
        left = "bool";
    }
    return left;
}

void emitTruth(Compiler& c, const std::string& type) {
    if (type == "bool"sv) return;
    if (type == "int"sv) {
        c.image.emitHex("58 48 85 C0 0F 95 C0 0F B6 C0 50");
    } else if (type == "double"sv) {
        c.image.emitHex("58 48 D1 E0 0F 95 C0 0F B6 C0 50");  // shl drops the sign of -0.0
    } else if (type == "string"sv || isListType(type)) {
        c.image.emitHex("58 48 8B 00 48 85 C0 0F 95 C0 0F B6 C0 50");
    } else if (isMapType(type)) {
        c.image.emitHex("58 48 8B 00 48 8B 00 48 85 C0 0F 95 C0 0F B6 C0 50");
    } else {
        c.diag.error(23, "a condition needs a bool, number, text, list, or map, but got " + type);
    }
}

bool acceptType(Compiler& c, const std::string& target, const std::string& value) {
    if (target == value) return true;
    if (target == "double"sv && value == "int"sv) {
        emitSlotAsDouble(c, 0);
        return true;
    }
    if (jsonConvertible(value, target)) {
        emitJsonConversion(c, 0, value, target);
        return true;
    }
    return false;
}

void needNumber(Compiler& c, const std::string& op, const std::string& type) {
    if (isNumber(type)) return;
    if (type == "string"sv)
        c.diag.error(273, "operator " + op +
                              " needs numbers, but got text; convert it first with int(...) or float(...)");
    c.diag.error(274, "operator " + op + " needs numbers, but got " + type);
}

void needInt(Compiler& c, const std::string& type) {
    if (type != "int"sv) c.diag.fatal("butuh int, tetapi tipenya " + type);
}

void needIntIndex(Compiler& c, const std::string& type) {
    if (type != "int"sv) c.diag.error(25, "index must be a number");
}

}  // namespace mivo
