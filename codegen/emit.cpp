// Calls by name and the small push helpers shared by the statement compilers.
#include "codegen/emit.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "codegen/codegen.h"
#include "pipeline/compiler.h"

namespace mivo {

void emitCall(Compiler& c, const std::string& name, int argumentCount) {
    int index = c.tables.findFunction(name);
    if (index < 0) reportUnknownFunction(c, name, 0, {});
    c.image.emitHex("E8");
    c.image.emitCallFixup(index);
    if (argumentCount > 0) {
        c.image.emitHex("48 81 C4");
        c.image.emitDword(8 * argumentCount);
    }
    c.image.emitHex("50");
}

void callDiscard(Compiler& c, const std::string& name, int argumentCount) {
    emitCall(c, name, argumentCount);
    c.image.emitHex("58");
}

void pushStringLiteral(Compiler& c, const std::string& text) {
    c.image.emitStringRef(text);
    c.image.emitHex("50");
}

void pushImmediate(Compiler& c, int64_t value) {
    c.image.emitHex("48 C7 C0");
    c.image.emitDword(value);
    c.image.emitHex("50");
}

bool topIsNewText(const Compiler& c) {
    static const std::array<std::string_view, 16> kMakers = {
        "str",          "dblStr",        "chr",           "strGabung",       "strGabungLepas",
        "jTeks",        "teksPotong",    "nolNol",        "fmtTeks",         "trim__string",
        "lower__string", "upper__string", "replace__string", "substr",        "slice",
        "askLine"};
    const Image& im = c.image;
    if (im.callFixups.empty() || im.pushMark != im.position) return false;
    const Fixup& call = im.callFixups.back();
    // The last push must be the call's own, right after "48 81 C4" + 8n,
    // or the end of a call that then freed its borrowed arguments.
    bool freeingCall = call.position == c.freeingCall.fixup && im.position == c.freeingCall.end;
    if (!freeingCall && im.position != call.position + 4 + 7 + 1) return false;
    const std::string& name = c.tables.functions[call.target].name;
    return std::find(kMakers.begin(), kMakers.end(), name) != kMakers.end();
}

}  // namespace mivo
