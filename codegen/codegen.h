// The code generator's interface, in the order a statement meets it:
// statements hand texts to expressions, which reach operators, primaries,
// calls and conversions. Every expression compiler leaves one 8-byte value
// pushed and returns its type name.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace mivo {

struct Compiler;
struct LibraryInfo;

// --- statements
struct Statement;
void compileBlock(Compiler& c, int minIndent);
int enterBlock(Compiler& c, int headerIndent);
int64_t compileCondition(Compiler& c, const std::string& text);  // jump-if-false placeholder
bool lineStoreNeeded(Compiler& c, const Statement& s);
void compilePrint(Compiler& c);
void compileCallStatement(Compiler& c);
void skipFunction(Compiler& c);  // a function's body is compiled when it is needed
void compileIf(Compiler& c);     // with its else if and else parts
void compileOptions(Compiler& c);
void compileReturn(Compiler& c);
void compileIntText(Compiler& c, const std::string& text);
void compileTextText(Compiler& c, const std::string& text);

// --- loops
void compileLoop(Compiler& c);
void compileFor(Compiler& c);
void compileBreakContinue(Compiler& c, bool isBreak);

// --- try, catch and throw
void compileTry(Compiler& c);  // with its catch
void compileThrow(Compiler& c);

// --- variables
// A for loop's variable is always its function's own, never a global, and
// a clash of its type names the line where the variable was made.
enum class StoreRole { Assignment, LoopVariable };
void storeVariable(Compiler& c, const std::string& name, const std::string& type,
                   StoreRole role = StoreRole::Assignment);
int64_t newLocalSlot(Compiler& c);
std::string variableType(const Compiler& c, const std::string& name);
// madeAt: for a loop variable, the line where the variable it meets was made (-1: none).
[[noreturn]] void assignTypeError(Compiler& c, const std::string& name, const std::string& oldType,
                                  const std::string& newType, long long madeAt = -1);
void compileDeclaration(Compiler& c);
void compileAssignment(Compiler& c);
void compileLock(Compiler& c);
void compileDelete(Compiler& c);

// --- indexed and field stores
void storeIndexed(Compiler& c, const std::string& target, const std::string& value, bool compound);
void compileIndexedAssignment(Compiler& c);

// --- expressions
std::string compileExprText(Compiler& c, const std::string& text);
// As compileExprText, but an empty [] or {} takes its element type from the
// list or map type of the place it goes to.
std::string compileExprTextAs(Compiler& c, const std::string& text, const std::string& target);
// An argument written as a bare [] or {} for parameter index (the receiver
// of a method counts) of the program's own function callee: pushes a new
// empty list or map and gives the parameter's type.
bool compileEmptyArgument(Compiler& c, const std::string& callee, size_t index, std::string& type);
std::string compileExpr(Compiler& c);
std::string compileAdditive(Compiler& c);
std::string compilePrimary(Compiler& c);

// Counts one level of expression nesting while it lives. The expression
// compilers recurse on the machine stack, so a line nested deeper than any
// real program stops with a fatal error instead of overflowing it.
class NestingGuard {
public:
    explicit NestingGuard(Compiler& c);
    ~NestingGuard();
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    Compiler& c_;
};
std::string compileAccessor(Compiler& c, const std::string& type);
std::string loadVariable(Compiler& c, const std::string& name);
void emitBoundsCheck(Compiler& c);
// With a record in rax: raises code with message when it is the empty (null) record.
void emitRecordCheck(Compiler& c, int code, const std::string& message);
bool startsOperand(const std::string& token);
std::string describeType(const std::string& type);

// --- type rules
bool isListType(const std::string& type);
bool isMapType(const std::string& type);
bool isStructType(const Compiler& c, const std::string& type);
std::string elementType(const std::string& type);
// A type as it appears in function names: spaces become "_" (list int -> list_int).
std::string typeInName(std::string type);
void emitTruth(Compiler& c, const std::string& type);
bool acceptType(Compiler& c, const std::string& target, const std::string& value);
void needNumber(Compiler& c, const std::string& op, const std::string& type);  // an operand of op
void needInt(Compiler& c, const std::string& type);
void needIntIndex(Compiler& c, const std::string& type);

// --- numbers
void emitLoadOperandsXmm(Compiler& c, const std::string& op, const std::string& left, const std::string& right);
void emitSlotAsDouble(Compiler& c, int slot);
void emitRaxAsDouble(Compiler& c);
void emitDoubleZeroCheck(Compiler& c);
void emitDoubleLiteral(Compiler& c, const std::string& text);
void emitModConst(Compiler& c, int64_t d);
uint64_t modMagic(int64_t d, int k);

// --- conversions
bool emitToText(Compiler& c, const std::string& type);  // true when it made a new text
void emitTextJoin(Compiler& c, bool freeLeft, bool freeRight);

// Pieces joined into one text, left to right, each converted as it comes;
// fresh tells whether the text on top was made by the chain itself.
struct TextChain {
    Compiler& c;
    int pieces = 0;
    bool fresh = false;
    void add(const std::string& type);
};
void emitSlotToText(Compiler& c, int slot, const std::string& type);
bool jsonConvertible(const std::string& value, const std::string& target);
void emitJsonConversion(Compiler& c, int slot, const std::string& value, const std::string& target);
// The synthesized function that tells whether a list of lists, maps or
// json values holds an item equal (==) to the given one.
std::string membershipFunctionFor(Compiler& c, const std::string& listType);
// The synthesized function giving the first position of an item equal (==)
// to the given one, or -1.
std::string positionFunctionFor(Compiler& c, const std::string& listType);
// Lists of lists, maps, json values or records, which contains and in
// search through membershipFunctionFor (records are an error).
bool holdsCollections(const Compiler& c, const std::string& container);
// Code the program wrote itself (not a library's, synthesized or a foreign
// block's), where the program's own names shadow the library's.
bool writtenByProgram(const Compiler& c);
// With the list and the item pushed: pushes whether an item of the list == it.
void compileCollectionMembership(Compiler& c, const std::string& container, const std::string& item);

// --- text variables that alone hold their value (ownership.cpp)
// User function -> whether each parameter is only read.
using BorrowingParameters = std::unordered_map<std::string, std::vector<bool>>;
// Fills c.borrowingParameters (per user function, whether each parameter is
// only read) and c.ownedTexts (text variables that alone hold their value).
void findTextOwnership(Compiler& c);
bool isOwnedText(const Compiler& c, const std::string& name, const std::string& type);
// With the new text pushed: frees the variable's old text and stores it
// (a copy of it unless fresh, that is unless no one else can hold it).
void emitOwnedTextStore(Compiler& c, const std::string& name, bool fresh);
// Before a return, with the result in rax: frees the owned texts of the locals.
void emitFreeOwnedLocals(Compiler& c);
// A library function that neither keeps a text argument nor returns it.
bool borrowsTextArguments(const Compiler& c, const std::string& name);
// Calls function index, then frees the arguments marked fresh (texts only
// the call held); leaves the result pushed.
void emitCallFreeingTexts(Compiler& c, int index, const std::vector<bool>& fresh);
// Whether a function must start with its locals cleared.
bool needsClearedFrame(const Compiler& c, int functionStatement);
// The variable's slot, made as its first store would make it.
void declareVariableSlot(Compiler& c, const std::string& name, const std::string& type);

// --- calls
std::string compileCall(Compiler& c, const std::string& name);
std::string compileUserCall(Compiler& c, const std::string& name, std::vector<std::string> types,
                            const std::vector<bool>& freshTexts = {});
std::string displayName(const Compiler& c, const std::string& name);
bool isConstructorName(const std::string& name, size_t sep);
// The argument texts of a `return` that can become a jump to the body's
// start, or empty when the self tail call does not apply.
std::vector<std::string> tailCallArguments(Compiler& c, const std::string& value);
void emitSelfTailCall(Compiler& c, const std::vector<std::string>& arguments);

// --- call diagnostics (never return)
[[noreturn]] void reportUnknownFunction(Compiler& c, const std::string& name, size_t n,
                                        const std::vector<std::string>& types);
[[noreturn]] void reportArgumentCount(Compiler& c, const std::string& name, int function, size_t n);
// The hint that the library must be loaded for the call of name.
[[noreturn]] void reportLibraryHint(Compiler& c, const LibraryInfo& library, const std::string& name);

// Integer literal text to its value; error 362 beyond 2^63 - 1.
int64_t integerLiteralValue(Compiler& c, const std::string& digits);

}  // namespace mivo
