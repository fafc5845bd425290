// Text variables that are the only holder of their value. Such a variable
// frees its old text when it gets a new one (and a function's local frees
// its text when the function returns), so a loop that rebuilds a text each
// round keeps a steady size. The rule is read from the program's source:
// every use of the name must only read the text (a join, a comparison, a
// print, a map key, a library function that neither keeps nor returns it).
// A name used any other way anywhere keeps the old behaviour.
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "codegen/codegen.h"
#include "codegen/emit.h"
#include "frontend/declare.h"
#include "pipeline/compiler.h"
#include "runtime/stubs.h"

namespace mivo {

namespace {

// A be that sets a plain variable (not an element or a field).
bool storesVariable(const Statement& s) {
    return s.kind == StatementKind::Assign || s.kind == StatementKind::Declare;
}

using Tokens = std::vector<std::string>;

bool isName(const std::string& t) { return !t.empty() && isLetter(t[0]); }

// Whether token t is the one character ch; asked of every token scanned.
bool isChar(const std::string& t, char ch) { return t.size() == 1 && t[0] == ch; }

bool isKeyword(const std::string& t) {
    static const std::array<std::string_view, 8> kWords = {"and", "or", "not", "in", "if", "else", "true", "false"};
    return std::find(kWords.begin(), kWords.end(), t) != kWords.end();
}

// Operators whose result is new or not a text, whichever side the text is on.
bool isReadingOperator(const std::string& t) {
    static const std::array<std::string_view, 9> kOps = {"+", "==", "!=", "<", ">", "<=", ">=", "in", "not"};
    return std::find(kOps.begin(), kOps.end(), t) != kOps.end();
}

}  // namespace

// Library functions that neither keep a text argument nor return it.
bool borrowsTextArguments(const Compiler& c, const std::string& name) {
    static const std::array<std::string_view, 21> kNames = {
        "len",     "contains", "startsWith", "endsWith", "indexOf", "int",       "float",
        "double",  "bool",     "split",      "replace",  "trim",    "lower",     "upper",
        "substr",  "slice",    "writeFile",  "appendFile", "drawText", "write", "ord"};
    if (std::find(kNames.begin(), kNames.end(), name) == kNames.end()) return false;
    // A user function of that name may keep it.
    if (c.tables.findShadow(name) >= 0) return false;
    int f = c.tables.findFunction(name);
    return f < 0 || isLibraryFile(c.tables.statements[c.tables.functions[f].statement].file);
}

void emitCallFreeingTexts(Compiler& c, int index, const std::vector<bool>& fresh) {
    Image& im = c.image;
    int n = static_cast<int>(fresh.size());
    im.emitHex("E8");
    c.freeingCall.fixup = im.position;
    im.emitCallFixup(index);
    im.emitHex("50");  // push rax: the result
    for (int i = 0; i < n; ++i) {
        if (!fresh[i]) continue;
        im.emitHex("48 8B 8C 24");  // mov rcx, [rsp+disp32]: argument i
        im.emitDword(8 + 8 * (n - 1 - i));
        im.emitCallTo(c.stubs.free);
    }
    im.emitHex("58");  // pop rax
    im.emitHex("48 81 C4");
    im.emitDword(8 * n);
    im.emitHex("50");
    c.freeingCall.end = im.position;
}

namespace {

// An operand that sits beside another one is a piece of a join.
bool isOperandToken(const std::string& t) {
    if (t.empty() || isKeyword(t)) return false;
    return t[0] == '"' || isName(t) || isDigit(t[0]);
}

// The name of the function whose argument list holds position i, or "";
// argument tells which of its arguments that is.
std::string enclosingCall(const Tokens& t, size_t i, size_t& argument) {
    int depth = 0;
    argument = 0;
    for (size_t k = i; k-- > 0;) {
        if (isChar(t[k], ')') || isChar(t[k], ']')) ++depth;
        else if (isChar(t[k], '[') && depth > 0) --depth;
        else if (isChar(t[k], ',') && depth == 0) ++argument;
        else if (isChar(t[k], '(')) {
            if (depth > 0) {
                --depth;
                continue;
            }
            if (k == 0 || !isName(t[k - 1]) || isKeyword(t[k - 1])) return "";
            if (k >= 2 && isChar(t[k - 2], '.')) return "";  // a method: its receiver may keep it
            return t[k - 1];
        } else if (isChar(t[k], '[')) {
            return "";
        }
    }
    return "";
}

// Whether the f-text token reads name only inside other text.
bool fTextOnlyReads(const std::string& token, const std::string& name, bool& mentions) {
    std::string body = token.substr(2, token.size() >= 3 ? token.size() - 3 : 0);
    bool bare = false;
    for (size_t open = body.find('{'); open != std::string::npos; open = body.find('{', open + 1)) {
        size_t close = body.find('}', open);
        if (close == std::string::npos) break;
        std::string inside = trim(body.substr(open + 1, close - open - 1));
        std::string head = trim(inside.substr(0, inside.find(':')));
        if (inside.find(name) == std::string::npos) continue;
        mentions = true;
        if (head != name) return false;  // an expression around it: not looked into
        if (open == 0 && close == body.size() - 1 && inside == name) bare = true;
    }
    return !bare;  // f"{name}" alone is the text itself
}

// The tokens of the texts of one record, made once for the scans that read
// the record in the same walk.
class RecordTokens {
public:
    explicit RecordTokens(const Diagnostics& diag) : diag_(diag) {}
    void nextRecord() { used_ = 0; }
    // The tokens of text, a field of the current record; null when it does not tokenize.
    const Tokens* of(const std::string& text) {
        for (size_t k = 0; k < used_; ++k)
            if (entries_[k].text == &text) return entries_[k].ok ? &entries_[k].tokens : nullptr;
        Entry& e = entries_[used_ < entries_.size() ? used_++ : entries_.size() - 1];
        e.text = &text;
        try {
            tokenizeInto(text, diag_, e.tokens);
            e.ok = true;
        } catch (...) {
            e.ok = false;
        }
        return e.ok ? &e.tokens : nullptr;
    }

private:
    struct Entry {
        const std::string* text = nullptr;
        Tokens tokens;
        bool ok = false;
    };
    const Diagnostics& diag_;
    std::array<Entry, 3> entries_;  // a record has at most two texts that are read
    size_t used_ = 0;
};

// A candidate passed to a user function, decided once every body is read.
struct PendingArgument {
    std::string name, callee;
    size_t argument;
};

class OwnershipScan {
public:
    // pending: where the owned-text scan leaves the arguments to user
    // functions; null inside the scan of a function's own body.
    OwnershipScan(const Compiler& c, RecordTokens& tokens, std::vector<PendingArgument>* pending)
        : c_(c), tokens_(tokens), pending_(pending) {}

    // The text variables that may own their text: those set to a text.
    void collectCandidates() {
        const auto& st = c_.tables.statements;
        std::set<std::string> atTop, inFunctions;
        int functionIndent = -1;  // of the function being read, -1 at the top level
        for (int i = 0; i < c_.tables.statementCount; ++i) {
            const Statement& s = st[i];
            if (isLibraryFile(s.file)) continue;
            if (functionIndent >= 0 && s.indent <= functionIndent) functionIndent = -1;
            if (s.kind == StatementKind::Function && functionIndent < 0) functionIndent = s.indent;
            bool stores = (s.kind == StatementKind::Assign && (s.type.empty() || s.type == "string")) ||
                          (s.kind == StatementKind::Declare && s.type == "string");
            if (!stores) continue;
            addCandidate(s.name);
            (functionIndent < 0 ? atTop : inFunctions).insert(s.name);
        }
        // A global that a function replaces could be freed under an
        // expression that is still reading it (print g + change()).
        for (const std::string& n : atTop)
            if (inFunctions.count(n)) rejected_.insert(n);
    }
    bool hasCandidates() const { return !candidates_.empty(); }

    // The candidates left once the pending arguments are decided.
    std::set<std::string> owned(const std::vector<PendingArgument>& pending, const BorrowingParameters& borrowing) {
        for (const PendingArgument& p : pending) {
            auto user = borrowing.find(p.callee);
            if (user == borrowing.end() || p.argument >= user->second.size() || !user->second[p.argument])
                rejected_.insert(p.name);
        }
        for (const std::string& n : rejected_) candidates_.erase(n);
        return candidates_;
    }

    // Reading one function's body: its parameters are the candidates.
    void addParameter(const std::string& name) { addCandidate(name); }
    void scanBodyStatement(const Statement& s) {
        scanStatement(s);
        if (storesVariable(s) && candidates_.count(s.name)) rejected_.insert(s.name);
    }
    // A parameter is only read when nothing rejected it. A body that
    // rejects any other name (a typed local) borrows none of its parameters.
    bool onlyRead(const std::string& parameter) const { return !rejectedOther_ && !rejected_.count(parameter); }

    // One record of the program, for the owned-text scan.
    void scanRecord(const Statement& s) { scanStatement(s); }

private:
    void addCandidate(const std::string& name) {
        candidates_.insert(name);
        if (!name.empty()) candidateStarts_[static_cast<unsigned char>(name[0])] = true;
    }

    // Tested for every token: the first character rules out most of them
    // before the set is searched.
    bool isCandidateToken(const std::string& tok) const {
        return !tok.empty() && candidateStarts_[static_cast<unsigned char>(tok[0])] && candidates_.count(tok);
    }

    // A name rejected whether or not it is a candidate.
    void rejectAlways(const std::string& name) {
        rejected_.insert(name);
        if (!candidates_.count(name)) rejectedOther_ = true;
    }

    void scanStatement(const Statement& s) {
        switch (s.kind) {
            case StatementKind::Assign:
                return scanExpression(s.value, false, s.type.empty() || s.type == "string" ? "" : s.name);
            case StatementKind::Declare:
                if (s.type != "string") rejectAlways(s.name);
                return;
            case StatementKind::Print: return scanExpression(s.text, true);
            case StatementKind::If:
            case StatementKind::ElseIf:
            case StatementKind::Loop: return scanCondition(s.text);
            case StatementKind::IndexedAssign:
                scanExpression(s.name, false);
                return scanExpression(s.value, false);
            case StatementKind::For:
                rejectNamesIn(s.name);
                return rejectNamesIn(s.value);  // the loop would go on reading a text the body may replace
            case StatementKind::Function: return rejectNamesIn(s.params);
            case StatementKind::Else:
            case StatementKind::Try:
            case StatementKind::Break:
            case StatementKind::Continue: return;
            // The rest is checked by the same reading rules or rejects outright.
            case StatementKind::Call:
                if (s.text.rfind("ask ", 0) == 0) return rejectNamesIn(s.text);
                return scanExpression(s.text, false);
            case StatementKind::Return:
            case StatementKind::Throw:
            case StatementKind::Options:
            case StatementKind::Option: return scanExpression(s.text, false);
            case StatementKind::Catch: return rejectNamesIn(s.name);
            case StatementKind::Lock:
                rejectNamesIn(s.name);
                return rejectNamesIn(s.value);
            case StatementKind::Delete: return rejectNamesIn(s.text);
            case StatementKind::Count: return;
        }
    }

    void scanCondition(const std::string& text) {
        if (candidates_.count(trim(text))) return;  // a truth test
        scanExpression(text, false);
    }

    // Whether text may use a candidate: a name that is no part of its text
    // is none of its tokens, so most texts need no tokens when the
    // candidates are few.
    bool mayMention(const std::string& text) const {
        constexpr size_t kFewCandidates = 8;
        if (candidates_.size() > kFewCandidates) return true;
        for (const std::string& n : candidates_)
            if (text.find(n) != std::string::npos) return true;
        return false;
    }

    void rejectNamesIn(const std::string& text) {
        if (!mayMention(text)) return;
        if (const Tokens* t = tokens_.of(text)) {
            for (const std::string& tok : *t)
                if (isCandidateToken(tok)) rejected_.insert(tok);
            return;
        }
        for (const std::string& n : candidates_)
            if (text.find(n) != std::string::npos) rejected_.insert(n);
    }

    // Rejects every candidate that text uses in a way that may keep it.
    // inPrint: the pieces of a print statement are only written out.
    void scanExpression(const std::string& text, bool inPrint, const std::string& alsoReject = "") {
        if (!alsoReject.empty()) rejectAlways(alsoReject);
        if (!mayMention(text)) return;
        const Tokens* read = tokens_.of(text);
        if (!read) {
            rejectNamesIn(text);
            return;
        }
        const Tokens& t = *read;
        int depth = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            const std::string& tok = t[i];
            if (isChar(tok, '(') || isChar(tok, '[')) ++depth;
            if (isChar(tok, ')') || isChar(tok, ']')) --depth;
            if (tok.size() >= 3 && tok[0] == 'f' && tok[1] == '"') {
                for (const std::string& n : candidates_) {
                    bool mentions = false;
                    if (!fTextOnlyReads(tok, n, mentions) && mentions) rejected_.insert(n);
                }
                continue;
            }
            if (!isCandidateToken(tok)) continue;
            if (i > 0 && isChar(t[i - 1], '.')) continue;             // a field of that name
            if (i + 1 < t.size() && isChar(t[i + 1], '(')) continue;  // a function of that name
            if (!onlyReads(t, i, inPrint && depth == 0)) rejected_.insert(tok);
        }
    }

    bool onlyReads(const Tokens& t, size_t i, bool printed) const {
        if (printed) return true;
        size_t lo = i, hi = i;
        // (name) reads as name, unless the parentheses are a call's.
        while (lo > 0 && hi + 1 < t.size() && isChar(t[lo - 1], '(') && isChar(t[hi + 1], ')') &&
               !(lo >= 2 && (isName(t[lo - 2]) || isChar(t[lo - 2], ')') || isChar(t[lo - 2], ']')) &&
                 !isKeyword(t[lo - 2]))) {
            --lo;
            ++hi;
        }
        static const std::string none;
        const std::string& prev = lo > 0 ? t[lo - 1] : none;
        const std::string& next = hi + 1 < t.size() ? t[hi + 1] : none;
        if (next == ".") return false;
        if (isReadingOperator(prev) || isReadingOperator(next)) return true;
        if (next == "[") return true;                   // a character or a slice: a new text
        bool indexed = lo >= 2 && (isName(t[lo - 2]) || t[lo - 2] == ")" || t[lo - 2] == "]") && !isKeyword(t[lo - 2]);
        if (prev == "[" && next == "]") return indexed;  // a key: a map stores its own copy; [name] is a list
        if (prev == "not") return true;
        if ((prev == "(" || prev == ",") && (next == ")" || next == ",")) {
            size_t argument = 0;
            std::string callee = enclosingCall(t, lo, argument);
            if (callee.empty()) return false;
            if (borrowsTextArguments(c_, callee)) return true;
            if (!pending_) return false;
            pending_->push_back({t[i], callee, argument});  // rejected later unless the callee only reads it
            return true;
        }
        return isOperandToken(prev) || isOperandToken(next);  // side by side: a join
    }

    const Compiler& c_;
    RecordTokens& tokens_;
    std::vector<PendingArgument>* pending_;
    std::set<std::string> candidates_, rejected_;
    std::array<bool, 256> candidateStarts_{};  // first characters of the candidates
    bool rejectedOther_ = false;  // a name that was not a candidate was rejected
};

// A program that starts threads (callback, ccallback or _callback names
// the function a thread or C runs) may read a global text while another
// thread replaces it.
bool startsThreads(const Compiler& c) {
    if (c.libraryLoaded("mvo_thread.mvo")) return true;
    for (int i = 0; i < c.tables.statementCount; ++i) {
        const Statement& s = c.tables.statements[i];
        if (isLibraryFile(s.file)) continue;
        for (const std::string* t : {&s.text, &s.name, &s.value, &s.type, &s.params})
            if (t->find("callback") != std::string::npos) return true;
    }
    return false;
}

void emitFreeRcx(Compiler& c) { c.image.emitCallTo(c.stubs.free); }

}  // namespace

// One walk over the records reads each user function's body for the
// parameters it only reads and never sets (an owned text passed there stays
// the caller's alone, and a new text passed there is freed after the call;
// such a body may not hand the parameter on to another user function), and
// each record of the program for the owned texts, tokenizing each text once
// for both. The candidates passed to user functions are decided when the
// walk ends, once every body is read.
void findTextOwnership(Compiler& c) {
    RecordTokens tokens(c.diag);
    std::vector<PendingArgument> pending;
    OwnershipScan program(c, tokens, &pending);
    bool threads = startsThreads(c);
    if (!threads) program.collectCandidates();
    bool scanProgram = !threads && program.hasCandidates();

    BorrowingParameters borrowing;
    std::optional<OwnershipScan> body;
    const Statement* function = nullptr;
    std::vector<std::string> params;
    auto finishBody = [&] {
        std::vector<bool>& reads = borrowing[function->name];
        for (const std::string& p : params) reads.push_back(body->onlyRead(p));
        body.reset();
    };
    const auto& st = c.tables.statements;
    for (int i = 0; i < c.tables.statementCount; ++i) {
        const Statement& s = st[i];
        tokens.nextRecord();
        if (body && s.indent <= 0) finishBody();
        if (body) {
            body->scanBodyStatement(s);
        } else if (s.kind == StatementKind::Function && s.indent == 0 && isUserFile(s.file)) {
            function = &s;
            params.clear();
            for (std::string_view part : splitViews(s.params, ',')) params.push_back(trim(part));
            body.emplace(c, tokens, nullptr);
            for (const std::string& p : params) body->addParameter(p);
        }
        if (scanProgram && !isLibraryFile(s.file)) program.scanRecord(s);
    }
    if (body) finishBody();
    c.ownedTexts = threads ? std::set<std::string>{} : program.owned(pending, borrowing);
    c.borrowingParameters = std::move(borrowing);
}

bool isOwnedText(const Compiler& c, const std::string& name, const std::string& type) {
    return type == "string" && c.fn.userCode && c.ownedTexts.count(name) > 0;
}

void emitOwnedTextStore(Compiler& c, const std::string& name, bool fresh) {
    if (!fresh) {
        // A text someone else may hold: the variable keeps its own copy.
        pushStringLiteral(c, "");
        emitCall(c, "strGabung", 2);
    }
    if (variableType(c, name).empty()) declareVariableSlot(c, name, "string");
    int64_t offset = 0;
    for (const Local& l : c.fn.locals)
        if (l.name == name) offset = l.offset;
    if (offset != 0) {
        c.image.emitHex("48 8B 8D");  // mov rcx, [rbp+disp32]: the old text
        c.image.emitDword(offset);
    } else {
        c.image.emitGlobalRef("48 8B 0D", c.tables.findGlobal(name));  // mov rcx, [global]
    }
    emitFreeRcx(c);
    c.image.emitHex("58");  // pop rax: the new text
    storeVariable(c, name, "string");
}

void emitFreeOwnedLocals(Compiler& c) {
    bool any = false;
    for (const Local& l : c.fn.locals) {
        if (l.offset < 0 && isOwnedText(c, l.name, l.type)) {
            if (!any) c.image.emitHex("50");  // push rax: the result
            any = true;
            c.image.emitHex("48 8B 8D");  // mov rcx, [rbp+disp32]
            c.image.emitDword(l.offset);
            emitFreeRcx(c);
        }
    }
    if (any) c.image.emitHex("58");
}

bool needsClearedFrame(const Compiler& c, int functionStatement) {
    if (c.ownedTexts.empty()) return false;
    const auto& st = c.tables.statements;
    int indent = st[functionStatement].indent;
    for (int i = functionStatement + 1; i < c.tables.statementCount && st[i].indent > indent; ++i)
        if (storesVariable(st[i]) && c.ownedTexts.count(st[i].name)) return true;
    return false;
}

}  // namespace mivo
